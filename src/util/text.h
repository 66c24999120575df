#pragma once
// Text routines shared by the whole program. Texts are byte strings (std::string); UTF-16 texts, where the
// program needs them (EncodeUtf8/DecodeUtf8), are std::u16string.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

enum CompareMode : int { Binary = 0, TextCompare = 1 };

// count: maximum replacements, negative means all.
std::string ReplaceText(std::string_view text, std::string_view find, std::string_view replacement,
                        int mode = Binary, long long count = -1);
std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter, int mode = Binary,
                                   bool quoteAware = false);
// 1-based positions; 0 when absent.
std::size_t FindText(std::size_t start, std::string_view text, std::string_view find, int mode = Binary,
                     long long occurrence = 1);
std::string TrimNull(std::string_view text);
std::string EncodeUtf8(std::u16string_view text);
std::u16string DecodeUtf8(std::string_view bytes);

// Conveniences for the rest of the program (plain UTF-8 <-> UTF-16 through the two routines above).
std::string LowerAscii(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

}  // namespace util
