/*
 * Searches, replaces, splits, trims and converts byte strings. FindText is the shared search:
 * ReplaceText and the plain form of SplitText call it again from the end of each match, so matches
 * do not overlap, while quote-aware splitting walks the text itself. Positions are 1-based in
 * FindText's interface, with 0 for absent, and 0-based elsewhere, hence the steps of one between
 * them. Case folding touches ASCII letters alone.
 */
#include "util/text.h"

#include "util/wildcard.h"

#include <algorithm>

namespace util {
namespace {

constexpr std::size_t kWindow = 64000;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualAt(std::string_view text, std::size_t pos, std::string_view find, int mode) {
  if (pos + find.size() > text.size()) return false;
  if (mode != TextCompare) return text.compare(pos, find.size(), find) == 0;
  for (std::size_t i = 0; i < find.size(); ++i)
    if (FoldAscii(text[pos + i]) != FoldAscii(find[i])) return false;
  return true;
}

// 0-based search within [from, limit) for a match that lies wholly inside; npos when absent.
std::size_t SearchIn(std::string_view text, std::size_t from, std::size_t limit, std::string_view find, int mode) {
  limit = std::min(limit, text.size());
  if (from >= limit || limit - from < find.size()) return std::string_view::npos;
  if (mode != TextCompare) {
    std::string_view slice = text.substr(from, limit - from);
    std::size_t p = slice.find(find);
    // The slice counts from its own start, so the hit is shifted back by from.
    return p == std::string_view::npos ? p : from + p;
  }
  for (std::size_t p = from; p + find.size() <= limit; ++p)
    if (EqualAt(text, p, find, mode)) return p;
  return std::string_view::npos;
}

bool HasAsciiLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

std::size_t FindText(std::size_t start, std::string_view text, std::string_view find, int mode,
                     long long occurrence) {
  if (find.empty()) return 0;
  if (start < 1) start = 1;
  std::size_t from = start - 1;
  if (from >= text.size()) return 0;
  if (occurrence <= 1 && text.size() <= kWindow + find.size()) {
    std::size_t p = SearchIn(text, from, text.size(), find, mode);
    return p == std::string_view::npos ? 0 : p + 1;
  }
  if (occurrence < 1) occurrence = 1;
  long long found = 0;
  // Windows overlap by the length of find; a match is counted in the first window that holds it, so the
  // search in a later window resumes after the last counted match.
  std::size_t resume = from;
  // With a two-byte find the first window covers offsets 0 to 64001 and the second starts at
  // 64000. A match at 64000 is counted in the first and sets resume to 64002, so the second does
  // not count it again.
  for (std::size_t windowStart = from; windowStart < text.size(); windowStart += kWindow) {
    std::size_t windowEnd = std::min(text.size(), windowStart + kWindow + find.size());
    std::size_t p = std::max(resume, windowStart);
    while (true) {
      p = SearchIn(text, p, windowEnd, find, mode);
      if (p == std::string_view::npos) break;
      if (++found == occurrence) return p + 1;
      // Stepping over the whole match keeps occurrences apart: in "aaaa" the second "aa" is at
      // position 3, not 2.
      p += find.size();
      resume = p;
    }
    if (windowEnd == text.size()) break;
  }
  return 0;
}

std::string ReplaceText(std::string_view text, std::string_view find, std::string_view replacement, int mode,
                        long long count) {
  if (find.empty()) return std::string(text);
  // Folding changes letters alone, so without one in find both modes match the same places and the
  // byte-by-byte folding can be skipped.
  if (mode == TextCompare && !HasAsciiLetter(find)) mode = Binary;
  std::size_t match = FindText(1, text, find, mode, 1);
  if (match == 0) return std::string(text);
  std::string out;
  // Upper bound when the text grows: 10 bytes with a find of 3 and a replacement of 5 reserve (3 +
  // 1) * 5 = 20, and at most 3 * 5 + 1 = 16 are used.
  if (find.size() < replacement.size())
    out.reserve((text.size() / find.size() + 1) * replacement.size());
  else
    out.reserve(text.size());
  std::size_t copied = 0;  // 0-based end of the previous match
  // A negative count moves away from zero and so does not stop the loop; a count of 0 returns the
  // text unchanged.
  while (match != 0 && count != 0) {
    std::size_t at = match - 1;
    out.append(text.substr(copied, at - copied));
    out.append(replacement);
    copied = at + find.size();
    // The search goes on in the source text, not in out, so replacing "a" with "aa" comes to an
    // end.
    match = copied < text.size() ? FindText(copied + 1, text, find, mode, 1) : 0;
    --count;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter, int mode, bool quoteAware) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  if (!quoteAware) {
    std::size_t begin = 0;
    while (true) {
      // A delimiter at the very end leaves begin at text.size(), which ends the loop and adds an
      // empty last piece: "a,b," gives "a", "b" and "".
      std::size_t m = begin < text.size() ? FindText(begin + 1, text, delimiter, mode, 1) : 0;
      if (m == 0) break;
      pieces.emplace_back(text.substr(begin, m - 1 - begin));
      begin = m - 1 + delimiter.size();
    }
    pieces.emplace_back(text.substr(std::min(begin, text.size())));
    return pieces;
  }
  bool outside = true;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Quotes stay in the pieces: a,"b,c",d gives a, "b,c" and d. An unclosed quote keeps the rest
    // in one piece.
    if (text[i] == '"') {
      outside = !outside;
      ++i;
    } else if (outside && EqualAt(text, i, delimiter, mode)) {
      pieces.emplace_back(text.substr(begin, i - begin));
      i += delimiter.size();
      begin = i;
    } else {
      ++i;
    }
  }
  pieces.emplace_back(text.substr(std::min(begin, text.size())));
  return pieces;
}

// The cut at the first NUL comes before the trimming, so spaces just ahead of the NUL go too; tabs
// and line ends stay.
std::string TrimNull(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(' ');
  return std::string(text.substr(b, e - b + 1));
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char16_t ch : text) {
    unsigned u = ch;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // A sequence cut short by the end reads the missing bytes as 0.
  auto at = [&](std::size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned b = at(i);
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      i += 1;
    } else if (b & 0x20) {
      // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      unsigned v = ((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
      out.push_back(static_cast<char16_t>(v));
      i += 3;
    } else {
      unsigned v = ((b & 0x1F) << 6) | (at(i + 1) & 0x3F);
      out.push_back(static_cast<char16_t>(v));
      i += 2;
    }
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: for a longer suffix the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace util
