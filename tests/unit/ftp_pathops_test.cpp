// The pure path operations of the FTP client, for console and local paths alike.
#include <gtest/gtest.h>

#include <string>

#include "ftp/clsFTP.h"
#include "platform/listparse.h"

namespace {

// The second argument is the slash to append for NormalizeFTPPath and the base folder for
// ExtractFile.
struct TwoArgs {
  std::string path;
  std::string second;
  std::string expected;
};

// The result ends in a slash, and one already there is not doubled. For local paths the slash
// argument is ignored: C:/a/b with "/" still becomes C:\a\b\. An empty path yields just the slash
// asked for.
TEST(FtpPathOps, NormalizeFTPPath) {
  const TwoArgs cases[] = {
      {"", "/", "/"},
      {"", "\\", "\\"},
      {"/", "/", "/"},
      {"/dev_hdd0", "/", "/dev_hdd0/"},
      {"/dev_hdd0/", "/", "/dev_hdd0/"},
      {"/dev_hdd0", "\\", "/dev_hdd0\\"},  // not local: its slashes stay
      {"C:/a/b", "/", "C:\\a\\b\\"},
      {"C:/a/b", "\\", "C:\\a\\b\\"},
      {"c:/a/b/", "/", "c:\\a\\b\\"},
      {"Z:\\home\\me\\", "/", "Z:\\home\\me\\"},
      {"\\\\host/share/x", "/", "\\\\host\\share\\x\\"},
      {"x\\y", "/", "x\\y\\"},  // a relative backslash path counts as local
      {"dev_hdd0", "/", "dev_hdd0/"},
      {"/a b/c#d", "/", "/a b/c#d/"},
  };
  for (const TwoArgs& c : cases)
    EXPECT_EQ(clsFTP::NormalizeFTPPath(c.path, c.second), c.expected) << c.path << " | " << c.second;
  // Without a second argument the slash is "/".
  EXPECT_EQ(clsFTP::NormalizeFTPPath("/x"), "/x/");
}

struct OneArg {
  std::string input;
  std::string expected;
};

// At most one slash of either kind goes, so "//" leaves "/", and a path that is only a slash
// stays, which keeps the root intact.
TEST(FtpPathOps, RemoveLastSlash) {
  const OneArg cases[] = {
      {"/dev_hdd0//", "/dev_hdd0/"}, {"/", "/"},       {"\\", "\\"},   {"/dev_hdd0/", "/dev_hdd0"},
      {"C:\\a\\", "C:\\a"},           {"a\\/", "a\\"}, {"abc", "abc"}, {"", ""},
      {"//", "/"},
  };
  for (const OneArg& c : cases) EXPECT_EQ(clsFTP::RemoveLastSlash(c.input), c.expected) << c.input;
}

// The extension comes back without its dot and is looked for only after the last separator, so the
// dot in dir.d/name does not count.
TEST(FtpPathOps, ExtractExt) {
  const OneArg cases[] = {
      {"a/b.c", "c"},   {"file.tar.gz", "gz"}, {".hidden", "hidden"}, {"name.", ""},       {"dir.d/name", ""},
      {"dir.d\\name", ""}, {"", ""},           {"noext", ""},         {"C:\\x\\PARAM.SFO", "SFO"},
  };
  for (const OneArg& c : cases) EXPECT_EQ(clsFTP::ExtractExt(c.input), c.expected) << c.input;
}

// Local paths are cut after the last backslash, console paths after the last "/". The separator is
// kept, so a path that ends in one comes back whole, and a bare name gives an empty string.
TEST(FtpPathOps, ExtractPath) {
  const OneArg cases[] = {
      {"/a/b.txt?x=1/2", "/a/b.txt?x=1/"},  // "?" is part of a name, as in save folders
      {"/dev_hdd0/WHAT?/X", "/dev_hdd0/WHAT?/"},
      {"Z:\\tmp\\Why?\\f.dat", "Z:\\tmp\\Why?\\"},
      {"/dev_hdd0/a\\b/c.txt", "/dev_hdd0/a\\b/"},  // a console name may hold a backslash
      {"/dev_hdd0/a\\b", "/dev_hdd0/"},
      {"name", ""},
      {"", ""},
      {"/a/b/", "/a/b/"},
      {"/dev_hdd0/game/X/a.dat", "/dev_hdd0/game/X/"},
      {"C:\\x\\y/z.txt", "C:\\x\\"},  // the backslash test comes first
      {"C:\\a/b", "C:\\"},
      {"\\\\host\\share\\f", "\\\\host\\share\\"},
      {"?/a/b", "?/a/"},
  };
  for (const OneArg& c : cases) EXPECT_EQ(clsFTP::ExtractPath(c.input), c.expected) << c.input;
}

// With an empty base the result is what follows the last separator. Otherwise as many characters
// as the base has are cut from the front: /dev_hdd0/game/ is 15 long, which leaves X/a.dat. A base
// longer than the path gives an empty string.
TEST(FtpPathOps, ExtractFile) {
  const TwoArgs cases[] = {
      {"/a/b/c.txt", "", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/a/b/", "", ""},
      {"/dev_hdd0/game/X/a.dat", "/dev_hdd0/game/", "X/a.dat"},
      {"/x/y", "123", "y"},  // the base is not tested, only its length counts
      {"abc", "abcdef", ""},
      {"C:\\sync\\dev_hdd0\\a.txt", "", "a.txt"},
      {"/a/b.txt?q=1/2", "", "2"},
      {"Z:\\tmp\\Why?\\f.dat", "", "f.dat"},
      {"/dev_hdd0/a\\b", "", "a\\b"},
  };
  for (const TwoArgs& c : cases)
    EXPECT_EQ(clsFTP::ExtractFile(c.path, c.second), c.expected) << c.path << " | " << c.second;
}

// A drive needs an ASCII letter directly before the colon: "1:" fails, and so does the é case,
// whose letter takes two bytes.
TEST(FtpPathOps, IsLocalPath) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\x", true}, {"c:", true},  {"\\\\host\\s", true}, {"x\\y", true},      {"Z:/home", true},
      {"/dev", false}, {"C/", false}, {"", false},           {"C", false},        {"1:", false},
      {":\\", false},  {"\\/", false}, {"\xC3\xA9:", false}, {"dev_hdd0", false},
  };
  for (const auto& [path, local] : cases) EXPECT_EQ(clsFTP::IsLocalPath(path), local) << path;
}

// Joins two 32-bit halves into one 64-bit size. A negative low half stands for its unsigned value:
// -2 is 4294967294, and with a high half of 1 the sum is 8589934590.
TEST(FtpPathOps, LongIntToCurrency) {
  struct Case {
    std::int64_t low, high, expected;
  };
  const Case cases[] = {
      {-1, 0, 4294967295LL},
      {0, 1, 4294967296LL},
      {5, 0, 5},
      {0, 0, 0},
      {-2, 1, 8589934590LL},
      {0, 0x7FFFFFFF, 0x7FFFFFFF00000000LL},
      {1234, 2, 2 * 4294967296LL + 1234},
  };
  for (const Case& c : cases) EXPECT_EQ(clsFTP::LongIntToCurrency(c.low, c.high), c.expected) << c.low << "," << c.high;
}

// The file time is passed as its low and high 32 bits and must come back as the same calendar
// fields, with no time zone shift.
TEST(FtpPathOps, FileTimeToDateKeepsTheCivilTime) {
  const util::DateTime t = util::DateTime::FromCivil(2021, 7, 4, 23, 59, 58);
  const std::uint64_t ft = platform::listparse::ToFileTime(t);
  EXPECT_EQ(clsFTP::FileTimeToDate(static_cast<std::uint32_t>(ft), static_cast<std::uint32_t>(ft >> 32)), t);
  // The first instant of the file-time epoch is a valid date; milliseconds are dropped.
  EXPECT_EQ(clsFTP::FileTimeToDate(0, 0), util::DateTime::FromCivil(1601, 1, 1));
  // File times count 100 ns ticks, so this is one tick short of the next second; rounding would
  // give 23:59:59 instead of 58. The tick count is added before the split so that a carry reaches
  // the high half.
  const std::uint64_t later = ft + 9999999;  // 0.9999999 s on
  EXPECT_EQ(clsFTP::FileTimeToDate(static_cast<std::uint32_t>(later), static_cast<std::uint32_t>(later >> 32)), t);
  // A time the calendar conversion refuses gives the zero date.
  EXPECT_TRUE(clsFTP::FileTimeToDate(0, 0x80000000u).IsZero());
}

}  // namespace
