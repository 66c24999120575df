// The text routines and the wildcard matcher, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "util/text.h"
#include "util/wildcard.h"

namespace {

using util::Binary;
using util::TextCompare;

// Left-to-right, non-overlapping occurrences from a 1-based start: what the windowed search must agree with.
std::size_t NaiveFind(std::size_t start, const std::string& text, const std::string& find, long long occurrence) {
  long long seen = 0;
  // Positions are 1-based outside and 0-based in std::string, hence the - 1 here and the + 1 on
  // return; that leaves 0 free to mean "not found".
  std::size_t p = start - 1;
  while ((p = text.find(find, p)) != std::string::npos) {
    if (++seen == occurrence) return p + 1;
    // Stepping over the whole match keeps matches from overlapping: "aa" is found in "aaaa" at 1
    // and 3, not at 2.
    p += find.size();
  }
  return 0;
}

// A count of -1 replaces every match and 0 replaces none; a count above the number of matches acts
// like -1.
struct ReplaceCase {
  const char* text;
  const char* find;
  const char* replacement;
  int mode;
  long long count;
  const char* expected;
};

TEST(ReplaceText, Table) {
  // The scan goes on behind each match and does not read the replacement again: "aaa" with "aa" to
  // "b" gives "ba", and doubling the slashes of "/x/" ends after two. An empty find string leaves
  // the text as it is.
  const ReplaceCase cases[] = {
      {"a/b/c", "/", "\\", Binary, -1, "a\\b\\c"},
      {"a/b/c", "/", "\\", Binary, 1, "a\\b/c"},
      {"a/b/c", "/", "\\", Binary, 0, "a/b/c"},
      {"a/b/c", "/", "\\", Binary, 2, "a\\b\\c"},
      {"a/b/c", "/", "\\", Binary, 99, "a\\b\\c"},
      {"xABx ab Ab", "ab", "-", TextCompare, -1, "x-x - -"},
      {"xABx ab Ab", "ab", "-", Binary, -1, "xABx - Ab"},
      {"a&AMP;b&amp;", "&amp;", "&", TextCompare, -1, "a&b&"},
      {"1+1=2", "+", " plus ", TextCompare, -1, "1 plus 1=2"},
      {"aaaa", "aa", "b", Binary, -1, "bb"},
      {"aaa", "aa", "b", Binary, -1, "ba"},
      {"abc", "", "x", Binary, -1, "abc"},
      {"abc", "z", "x", Binary, -1, "abc"},
      {"abcabc", "abc", "", Binary, -1, ""},
      {"", "a", "b", Binary, -1, ""},
      {"/x/", "/", "//", Binary, -1, "//x//"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " find " + c.find + " count " + std::to_string(c.count));
    EXPECT_EQ(util::ReplaceText(c.text, c.find, c.replacement, c.mode, c.count), c.expected);
  }
}

TEST(ReplaceText, TextModeWithoutLettersMatchesBinaryMode) {
  std::mt19937 rng(7);
  // None of these ten characters has a letter case, so ignoring case must change nothing and both
  // modes have to give the same text.
  const std::string alphabet = "/\\.-_ 0123";
  for (int round = 0; round < 200; ++round) {
    std::string text, find;
    for (int i = 0; i < 40; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
    // One to three characters from so small an alphabet are often found in a text of 40, so the
    // rounds exercise real replacements too.
    for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i) find.push_back(alphabet[rng() % alphabet.size()]);
    EXPECT_EQ(util::ReplaceText(text, find, "<>", TextCompare, -1), util::ReplaceText(text, find, "<>", Binary, -1))
        << text << " / " << find;
  }
}

TEST(ReplaceText, LongReplacementOverTextMadeOfFind) {
  const std::string text(5000, '/');
  const std::string ten = "0123456789";
  std::string out = util::ReplaceText(text, "/", ten, Binary, -1);
  ASSERT_EQ(out.size(), text.size() * 10);
  // The result is 50000 characters long. Comparing it in blocks of ten shows that no copy is lost,
  // cut or shifted, and ASSERT stops at the first bad block instead of reporting thousands.
  for (std::size_t i = 0; i < out.size(); i += 10) ASSERT_EQ(out.compare(i, 10, ten), 0) << i;
}

TEST(ReplaceText, LongTextReplacesEveryMatchAcrossWindows) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "ab/";
  std::string out = util::ReplaceText(text, "/", "\\", Binary, -1);
  // One character replaces one character, so three facts together prove the result: no slash is
  // left, the length of 150000 is unchanged, and there are exactly 50000 backslashes.
  EXPECT_EQ(out.find('/'), std::string::npos);
  EXPECT_EQ(out.size(), text.size());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\\'), 50000);
}

struct SplitCase {
  std::string text;
  std::string delimiter;
  int mode;
  bool quoteAware;
  std::vector<std::string> expected;
};

TEST(SplitText, Table) {
  // There is always at least one piece, so an empty text gives one empty string, and an empty
  // delimiter gives the whole text. When quote-aware, a delimiter between double quotes does not
  // split and the quotes stay in the piece; a quote that is never closed holds the rest together,
  // as in "a,b,c with one leading quote.
  const SplitCase cases[] = {
      {"x,y,,z", ",", Binary, false, {"x", "y", "", "z"}},
      {"", ",", Binary, false, {""}},
      {"", ",", Binary, true, {""}},
      {",", ",", Binary, false, {"", ""}},
      {"abc", ",", Binary, false, {"abc"}},
      {"abc", "", Binary, false, {"abc"}},
      {"a,b", "", Binary, true, {"a,b"}},
      {"a::b::", "::", Binary, false, {"a", "b", ""}},
      {"aXbxc", "x", TextCompare, false, {"a", "b", "c"}},
      {"aXbxc", "x", Binary, false, {"aXb", "c"}},
      {"a,\"b,c\",d", ",", Binary, true, {"a", "\"b,c\"", "d"}},
      {"a,\"b,c\",d", ",", Binary, false, {"a", "\"b", "c\"", "d"}},
      {"\"a,b,c", ",", Binary, true, {"\"a,b,c"}},
      {"\"\",x", ",", Binary, true, {"\"\"", "x"}},
      {"aSEPb\"SEP\"sepc", "sep", TextCompare, true, {"a", "b\"SEP\"", "c"}},
      {"1 2  3", " ", Binary, true, {"1", "2", "", "3"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text + " on " + c.delimiter + (c.quoteAware ? " quote-aware" : ""));
    EXPECT_EQ(util::SplitText(c.text, c.delimiter, c.mode, c.quoteAware), c.expected);
  }
}

TEST(SplitText, NDelimitersGiveNPlusOnePiecesInLongText) {
  std::string text;
  // Each number is followed by a delimiter, the last one too, so 30000 delimiters leave an empty
  // piece at the end, at index 30000.
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + ";";
  auto pieces = util::SplitText(text, ";");
  ASSERT_EQ(pieces.size(), 30001u);
  EXPECT_EQ(pieces[0], "0");
  EXPECT_EQ(pieces[29999], "29999");
  EXPECT_EQ(pieces[30000], "");
}

// Both start and expected are 1-based, and an expected 0 means that there is no such occurrence.
struct FindCase {
  std::size_t start;
  std::string text;
  std::string find;
  int mode;
  long long occurrence;
  std::size_t expected;
};

TEST(FindText, ShortTable) {
  // Occurrences are counted from the start position without overlap, so the second "aa" in "aaaa"
  // is at 3. An occurrence of 0 is taken as the first, while an empty find string or a start past
  // the end gives 0.
  const FindCase cases[] = {
      {1, "abcabc", "bc", Binary, 1, 2},
      {3, "abcabc", "bc", Binary, 1, 5},
      {1, "abcabc", "bc", Binary, 2, 5},
      {1, "abcabc", "bc", Binary, 3, 0},
      {1, "abcabc", "", Binary, 1, 0},
      {1, "abc", "abcd", Binary, 1, 0},
      {1, "xABC", "abc", TextCompare, 1, 2},
      {1, "xABC", "abc", Binary, 1, 0},
      {1, "aaaa", "aa", Binary, 2, 3},
      {1, "aaaa", "aa", Binary, 0, 1},
      {7, "abcabc", "a", Binary, 1, 0},
      {4, "abcabc", "abc", Binary, 1, 4},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.text + " find " + c.find + " from " + std::to_string(c.start));
    EXPECT_EQ(util::FindText(c.start, c.text, c.find, c.mode, c.occurrence), c.expected);
  }
}

TEST(FindText, LongTextOnlyMatchAt150000) {
  std::string text(200000, 'x');
  // Index 150000 - 1 is the 1-based position 150000. Six characters replace six, so the text keeps
  // its length of 200000.
  text.replace(150000 - 1, 6, "needle");
  EXPECT_EQ(util::FindText(1, text, "needle", Binary, 1), 150000u);
  EXPECT_EQ(util::FindText(1, text, "NEEDLE", TextCompare, 1), 150000u);
  // A start one character behind the beginning of the only match must miss it, even though the
  // rest of the word is still ahead.
  EXPECT_EQ(util::FindText(150001, text, "needle", Binary, 1), 0u);
  EXPECT_EQ(util::FindText(1, text, "needle", Binary, 2), 0u);
}

TEST(FindText, MatchStraddlingAWindowEdge) {
  // Windows start at the start position and every 64000 characters after it; a match that begins 3 characters
  // before the second window's first character must be found, and counted once.
  for (std::size_t start : {std::size_t{1}, std::size_t{1001}}) {
    const std::size_t edge = start + 64000;  // 1-based first character of the second window
    std::string text(200000, '.');
    // With start 1 the edge is 64001 and the match covers 63998 to 64003, three characters on each
    // side, so neither window holds it whole unless they overlap.
    text.replace(edge - 3 - 1, 6, "ABCDEF");
    SCOPED_TRACE(start);
    EXPECT_EQ(util::FindText(start, text, "ABCDEF", Binary, 1), edge - 3);
    text.replace(edge + 100 - 1, 6, "ABCDEF");
    // Were the straddling match counted twice, occurrence 2 would come back as edge - 3, and
    // occurrence 3 would be found instead of giving 0.
    EXPECT_EQ(util::FindText(start, text, "ABCDEF", Binary, 2), edge + 100);
    EXPECT_EQ(util::FindText(start, text, "ABCDEF", Binary, 3), 0u);
  }
}

TEST(FindText, OccurrencesInLongTextAgreeWithNaiveScan) {
  const std::string as(200000, 'a');
  // Without overlap, occurrence n of "aa" begins at 2n - 1, so number 40000 is at 79999. The
  // 200000 letters hold exactly 100000 pairs, which makes number 100001 the first one missing.
  EXPECT_EQ(util::FindText(1, as, "aa", Binary, 40000), 79999u);
  EXPECT_EQ(util::FindText(1, as, "aa", Binary, 100000), 199999u);
  EXPECT_EQ(util::FindText(1, as, "aa", Binary, 100001), 0u);

  std::mt19937 rng(11);
  std::string text(140000, 'a');
  // The comparison gives 0 or 1 as the index into "ab", so about one letter in sixteen is a b, or
  // some 8750 in all. The higher occurrence numbers therefore give both hits and misses.
  for (char& c : text) c = "ab"[rng() % 16 == 0];
  for (const std::string find : {"b", "ba", "bab", "aaab"}) {
    for (long long occ : {1LL, 2LL, 500LL, 4000LL, 8000LL}) {
      // The last two starts lie just below and just above 64000, the window length, so the windows
      // fall on different places in the same text.
      for (std::size_t start : {std::size_t{1}, std::size_t{63990}, std::size_t{64003}}) {
        SCOPED_TRACE(find + " #" + std::to_string(occ) + " from " + std::to_string(start));
        EXPECT_EQ(util::FindText(start, text, find, Binary, occ), NaiveFind(start, text, find, occ));
      }
    }
  }
}

TEST(TrimNull, Table) {
  // The text is cut at the first NUL and spaces are then trimmed from both ends, which is why "ab
  // c" loses the space that stood before the NUL. Tabs stay. The explicit lengths are needed
  // because a plain literal would end at its first NUL.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("abc\0def", 7), "abc"},
      {"  abc  ", "abc"},
      {std::string("  ab c \0 x", 10), "ab c"},
      {std::string("\0abc", 4), ""},
      {"", ""},
      {"   ", ""},
      {"\tabc\t", "\tabc\t"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::TrimNull(in), out) << in.size();
}

TEST(Utf8, EncodeTable) {
  // Each 16-bit unit is encoded by itself: up to 7F as one byte, up to 7FF as two, and the rest as
  // three. The row with five units tests both sides of these limits.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"A", "A"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\u9F8D", "\xE9\xBE\x8D"},
      {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      // A surrogate pair (U+1F600) becomes two three-byte sequences.
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(util::EncodeUtf8(text), bytes);
}

TEST(Utf8, DecodeTable) {
  // Continuation bytes are not checked; their low six bits are simply taken. In F0 9F 98 the lead
  // adds 0, 1F shifted by six gives 7C0, and 18 makes it 07D8. In 85 5A, 5 shifted by six is 140
  // and 1A makes it 015A.
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xE9\xBE\x8D", u"\u9F8D"},
      {"abc", u"abc"},
      {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
      // No four-byte form: F0 is read by the three-byte rule, and the fourth byte leads a sequence of its own
      // (0x80 by the two-byte rule, which takes the "A" as its second byte).
      {"\xF0\x9F\x98\x80" "AB", std::u16string({char16_t{0x07D8}, char16_t{0x0001}, u'B'})},
      // Stray continuation bytes read as lead bytes: 0x80..0x9F two-byte, 0xA0..0xBF three-byte.
      {"\x85Z", std::u16string({char16_t{0x015A}})},
      {"\xA1\x81\x82", std::u16string({char16_t{0x1042}})},
      // Cut short by the end: the missing bytes count as 0.
      {"\xC3", std::u16string({char16_t{0x00C0}})},
      {"a\xE2\x82", std::u16string({u'a', char16_t{0x2080}})},
      {"", u""},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(util::DecodeUtf8(bytes), text) << bytes.size();
}

TEST(Utf8, RoundTripOfEveryCodeUnit) {
  std::u16string all;
  // This includes NUL and the surrogates D800 to DFFF, which standard UTF-8 refuses but which must
  // survive here. The counter is wider than 16 bits because a char16_t would wrap at FFFF and the
  // loop would not end.
  for (unsigned u = 0; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
  EXPECT_EQ(util::DecodeUtf8(util::EncodeUtf8(all)), all);
}

struct WildCase {
  const char* text;
  const char* pattern;
  bool matches;
};

TEST(WildcardMatch, Table) {
  // The pattern has to cover the whole text, with letter case kept: "x#" takes x5 but not x55.
  // Inside brackets *, ?, # and [ stand for themselves, and an empty [] matches no characters, so
  // "a[]b" fits "ab". The two bytes of an accented letter count as one character for "?".
  const WildCase cases[] = {
      {"", "*", true},
      {"abc", "*", true},
      {"abc", "a*", true},
      {"abc", "*c", true},
      {"ac", "a*c", true},
      {"abd", "a*c", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"x5", "x#", true},
      {"xa", "x#", false},
      {"x55", "x#", false},
      {"b", "[abc]", true},
      {"d", "[abc]", false},
      {"m", "[a-z]", true},
      {"M", "[a-z]", false},
      {"d", "[!abc]", true},
      {"a", "[!abc]", false},
      {"*", "[*]", true},
      {"a", "[*]", false},
      {"?", "[?]", true},
      {"x", "[?]", false},
      {"#", "[#]", true},
      {"5", "[#]", false},
      {"[", "[[]", true},
      {"ab", "a[]b", true},
      {"", "[]", true},
      {"a", "[]", false},
      {"a]", "a]", true},
      {"]", "]", true},
      {"ABC", "abc", false},
      {"abc", "ABC", false},
      {"Hello", "*[A-Za-z]*", true},
      {"/./", "*[A-Za-z]*", false},
      {"http://host/x", "http://*", true},
      {"https://host/x", "http://*", false},
      {"list -la", "list*", true},
      {"LIST", "list*", false},
      {"file.txt", "*.txt", true},
      {"file.txt.bak", "*.txt", false},
      {"a.b.c", "*.*.*", true},
      {"PS3_GAME", "PS3_????", true},
      {"BLES01234", "[A-Z][A-Z][A-Z][A-Z]#####", true},
      {"BLES0123X", "[A-Z][A-Z][A-Z][A-Z]#####", false},
      {"\xC3\xA9", "?", true},
      {"aXbXc", "*X*X*", true},
      {"aXbc", "*X*X*", false},
      {"abc", "a[b", false},
      {"a[b", "a[b", true},
  };
  for (const WildCase& c : cases)
    EXPECT_EQ(util::WildcardMatch(c.text, c.pattern), c.matches) << '"' << c.text << "\" ~ \"" << c.pattern << '"';
}

TEST(MatchesAny, Table) {
  // A text matches if it equals an entry or fits it as a pattern, which matters for names that
  // hold brackets themselves. Letter case counts in both.
  const std::vector<std::string> patterns = {"*.PKG", "exact[1]", "PARAM.SFO"};
  EXPECT_TRUE(util::MatchesAny("GAME.PKG", patterns));
  EXPECT_FALSE(util::MatchesAny("game.pkg", patterns));
  EXPECT_TRUE(util::MatchesAny("exact[1]", patterns));  // equal, though as a pattern it means "exact1"
  EXPECT_TRUE(util::MatchesAny("exact1", patterns));
  EXPECT_TRUE(util::MatchesAny("PARAM.SFO", patterns));
  EXPECT_FALSE(util::MatchesAny("PARAM.SFX", patterns));
  EXPECT_FALSE(util::MatchesAny("anything", {}));
  // An empty list matches nothing, not even an empty text, while the pattern "*" does accept an
  // empty text.
  EXPECT_FALSE(util::MatchesAny("", {}));
  EXPECT_TRUE(util::MatchesAny("", {"*"}));
}

}  // namespace
