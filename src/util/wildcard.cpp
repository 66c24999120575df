/*
 * Matches a text against a wildcard pattern without recursion or allocation. Match walks both
 * strings together and, on a mismatch, returns to the latest "*" and lets it take one more
 * character. CharLen and CodeAt give it whole characters for "?" and brackets, while literals are
 * compared byte by byte. ParseBracket finds where a list ends before InBracket tests a character
 * against it.
 */
#include "util/wildcard.h"

#include <cstdint>

namespace util {
namespace {

// Length of the character at i: a well-formed UTF-8 sequence counts as one character, any other byte alone.
std::size_t CharLen(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A sequence that is cut short or has a bad continuation byte counts as one byte, so the result
  // is at least 1 and the loops advance.
  if (n == 1 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

std::uint32_t CodeAt(std::string_view s, std::size_t i, std::size_t len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (len == 1) return b;
  // The mask keeps the lead byte's payload: for C3 A9 it is 0x1F, giving (3 << 6) | 0x29 = 0xE9.
  std::uint32_t v = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return v;
}

// One bracket list starting at p (the '['). Sets end to the position after the ']'.
// Returns false when the list is unterminated (the '[' is then an ordinary character).
bool ParseBracket(std::string_view pat, std::size_t p, std::size_t& end) {
  std::size_t q = p + 1;
  while (q < pat.size() && pat[q] != ']') q += CharLen(pat, q);
  if (q >= pat.size()) return false;
  end = q + 1;
  return true;
}

bool InBracket(std::string_view pat, std::size_t open, std::size_t close, std::uint32_t ch) {
  std::size_t q = open + 1;
  bool negate = false;
  if (q < close && pat[q] == '!') {
    negate = true;
    ++q;
  }
  bool hit = false;
  while (q < close) {
    std::size_t l1 = CharLen(pat, q);
    std::uint32_t lo = CodeAt(pat, q, l1);
    q += l1;
    // A "-" right before the "]" is no range but a member: "[a-]" accepts "a" or "-".
    if (q + 1 < close && pat[q] == '-') {
      std::size_t l2 = CharLen(pat, q + 1);
      std::uint32_t hi = CodeAt(pat, q + 1, l2);
      q += 1 + l2;
      if (lo <= ch && ch <= hi) hit = true;
    } else if (lo == ch) {
      hit = true;
    }
  }
  return hit != negate;
}

bool Match(std::string_view text, std::size_t t, std::string_view pat, std::size_t p) {
  // Iterative with one backtrack point for the last '*': linear for the common patterns.
  std::size_t starP = std::string_view::npos, starT = 0;
  while (true) {
    if (p < pat.size()) {
      char c = pat[p];
      if (c == '*') {
        starP = ++p;
        starT = t;
        continue;
      }
      if (c == '[') {
        std::size_t end = 0;
        if (ParseBracket(pat, p, end)) {
          if (end == p + 2) {  // "[]" matches the empty string
            p = end;
            continue;
          }
          if (t < text.size()) {
            std::size_t len = CharLen(text, t);
            if (InBracket(pat, p, end - 1, CodeAt(text, t, len))) {
              t += len;
              p = end;
              continue;
            }
          }
          // A terminated list that fails must not fall through, or its "[" would be compared as a
          // literal.
          goto backtrack;
        }
      }
      if (t < text.size()) {
        if (c == '?') {
          t += CharLen(text, t);
          ++p;
          continue;
        }
        if (c == '#') {
          if (text[t] >= '0' && text[t] <= '9') {
            ++t;
            ++p;
            continue;
          }
          goto backtrack;
        }
        if (text[t] == c) {
          ++t;
          ++p;
          continue;
        }
      }
    } else if (t == text.size()) {
      return true;
    }
  backtrack:
    // Only the latest "*" needs retrying, since earlier ones already took the shortest run that
    // works. For "aXbXc" and "*Xc", the star grows from "" to "aXb" before "Xc" fits the end.
    if (starP == std::string_view::npos || starT >= text.size()) return false;
    starT += CharLen(text, starT);
    t = starT;
    p = starP;
  }
}

}  // namespace

bool WildcardMatch(std::string_view text, std::string_view pattern) { return Match(text, 0, pattern, 0); }

bool MatchesAny(std::string_view value, const std::vector<std::string>& patterns) {
  // The equality test lets a value with pattern characters match its own spelling: as a pattern,
  // "[1].txt" fits "1.txt" but not "[1].txt".
  for (const auto& p : patterns)
    if (value == p || WildcardMatch(value, p)) return true;
  return false;
}

}  // namespace util
