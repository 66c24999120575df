#pragma once
// The program's one pattern matcher: "*" any run, "?" one character, "#" one digit, [abc] [a-z] [!abc] one
// character of (or outside) the list; inside brackets *, ?, # and [ stand for themselves; "[]" matches the
// empty string; a "]" outside brackets is an ordinary character. Case-sensitive; the whole text must match.
// Characters are bytes, except that a UTF-8 sequence counts as one character for "?" and brackets.
#include <string>
#include <string_view>
#include <vector>

namespace util {

bool WildcardMatch(std::string_view text, std::string_view pattern);
// True when the value equals an element or matches it as a pattern; an empty list gives false.
bool MatchesAny(std::string_view value, const std::vector<std::string>& patterns);

}  // namespace util
