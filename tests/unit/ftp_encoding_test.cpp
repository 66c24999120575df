// The text encodings of the FTP client: percent-encoding of every byte, and UTF-8 encoding and decoding
// that must agree with the program's own text helpers byte for byte (the listing decodes names with those).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ftp/clsFTP.h"
#include "util/text.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(FtpEncoding, URLEncodeWritesEveryByteAsUpperCaseHex) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"ab", "%61%62"},
      {"a b", "%61%20%62"},
      {"AZaz09", "%41%5A%61%7A%30%39"},
      {"/?#&=%+", "%2F%3F%23%26%3D%25%2B"},
      {Bytes({0x00, 0x0A, 0x0D, 0x7F}), "%00%0A%0D%7F"},
      {Bytes({0xC3, 0xA9, 0xFF, 0x80}), "%C3%A9%FF%80"},
  };
  for (const Case& c : cases) EXPECT_EQ(clsFTP::URLEncode(c.in), c.out) << c.out;
}

TEST(FtpEncoding, URLEncodeCoversAllByteValues) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string encoded = clsFTP::URLEncode(all);
  ASSERT_EQ(encoded.size(), 256u * 3);
  static const char kHex[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const std::string expected = {'%', kHex[b >> 4], kHex[b & 15]};
    EXPECT_EQ(encoded.substr(static_cast<std::size_t>(b) * 3, 3), expected) << b;
  }
}

TEST(FtpEncoding, UTF8EncodeGivesTheDocumentedBytes) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u007F", Bytes({0x7F})},
      {u"\u0080", Bytes({0xC2, 0x80})},
      {u"\u00E9", Bytes({0xC3, 0xA9})},
      {u"\u07FF", Bytes({0xDF, 0xBF})},
      {u"\u0800", Bytes({0xE0, 0xA0, 0x80})},
      {u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
      {u"\u9F8D", Bytes({0xE9, 0xBE, 0x8D})},
      {u"\uFFFF", Bytes({0xEF, 0xBF, 0xBF})},
      // A surrogate pair goes unit by unit (U+1F600).
      {u"\U0001F600", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
      {std::u16string(1, u'\0') + u"x", Bytes({0x00, 'x'})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clsFTP::UTF8_Encode(c.in), c.out);
    EXPECT_EQ(clsFTP::UTF8_Encode(c.in), util::EncodeUtf8(c.in));
  }
}

TEST(FtpEncoding, UTF8EncodeEqualsEncodeUtf8ForEveryUnit) {
  std::u16string all;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const std::u16string one(1, static_cast<char16_t>(u));
    ASSERT_EQ(clsFTP::UTF8_Encode(one), util::EncodeUtf8(one)) << u;
    all += static_cast<char16_t>(u);
  }
  EXPECT_EQ(clsFTP::UTF8_Encode(all), util::EncodeUtf8(all));
}

TEST(FtpEncoding, UTF8DecodeGivesTheDocumentedCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"plain", u"plain"},
      {Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {Bytes({0xC3, 0xA9}), u"\u00E9"},
      {Bytes({0xE9, 0xBE, 0x8D, 'a'}), u"\u9F8Da"},
      // No checks: a continuation byte with bit 0x20 starts a three-byte sequence of its own.
      {Bytes({0xA0, 0x80, 0x80}), std::u16string(1, u'\0')},
      // Four-byte sequences are not supported: F0 9F 98 80 reads as F0 9F 98 (three) and a lone 80.
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), std::u16string{char16_t{0x07D8}, char16_t{0x0000}}},
      // Cut off by the end: the missing bytes count as 0.
      {Bytes({'x', 0xE2, 0x82}), std::u16string{u'x', char16_t{0x2080}}},
      {Bytes({0xE2}), std::u16string{char16_t{0x2000}}},
      {Bytes({0xC3}), std::u16string{char16_t{0x00C0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clsFTP::UTF8_Decode(c.in), c.out);
    EXPECT_EQ(clsFTP::UTF8_Decode(c.in), util::DecodeUtf8(c.in));
  }
}

TEST(FtpEncoding, UTF8DecodeEqualsDecodeUtf8) {
  // Every one- and two-byte input, every lead byte with cut-off and complete sequences...
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(clsFTP::UTF8_Decode(one), util::DecodeUtf8(one)) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(clsFTP::UTF8_Decode(two), util::DecodeUtf8(two)) << a << " " << b;
      const std::string three = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(255 - b)};
      ASSERT_EQ(clsFTP::UTF8_Decode(three), util::DecodeUtf8(three)) << a << " " << b;
    }
  }
  // ... and random byte strings of any length.
  std::mt19937 random(20240917);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 20000; ++i) {
    std::string s(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : s) c = static_cast<char>(byte(random));
    ASSERT_EQ(clsFTP::UTF8_Decode(s), util::DecodeUtf8(s)) << i;
  }
}

TEST(FtpEncoding, DecodeUndoesEncodeForEveryUnit) {
  std::u16string all;
  for (unsigned u = 0; u <= 0xFFFF; ++u) all += static_cast<char16_t>(u);
  EXPECT_EQ(clsFTP::UTF8_Decode(clsFTP::UTF8_Encode(all)), all);
}

}  // namespace
