#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/clsFTP.h"

using util::DateTime;

namespace {

constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB, TiB = 1024 * GiB;
const DateTime kDate = DateTime::FromCivil(2020, 1, 1);

struct FilterCase {
  const char* filter;
  const char* entry;
  std::int64_t size;
  DateTime date;
  bool isFolder;
  bool expected;
};

DateTime D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return DateTime::FromCivil(y, mo, d, h, mi, s); }

const std::vector<FilterCase>& Cases() {
  static const std::vector<FilterCase> cases = {
      // Inclusion and exclusion (all-of): an exclusion only acts after a match.
      {"iso -demo", "/dev_hdd0/game.iso", 1, kDate, false, true},
      {"iso -demo", "/dev_hdd0/demo.iso", 1, kDate, false, false},
      {"iso -demo", "/dev_hdd0/game.bin", 1, kDate, false, false},
      {"-a", "/x/xyz", 1, kDate, false, false},  // only exclusions match nothing
      {"-a", "/x/abc", 1, kDate, false, false},
      {"-a b", "/x/ab", 1, kDate, false, true},  // "-a b" excludes nothing
      {"iso -DEMO", "/x/demo.iso", 1, kDate, false, false},  // exclusions ignore case
      {"iso *-demo", "/x/demo.iso", 1, kDate, false, true},   // "*-" keeps the leading star: ends with demo
      {"iso *-demo", "/x/a.iso.demo", 1, kDate, false, false},
      // Any-of with " or "; the lone "or" is dropped.
      {"pkg or iso", "/x/a.iso", 1, kDate, false, true},
      {"pkg or iso", "/x/a.pkg", 1, kDate, false, true},
      {"pkg or iso", "/x/a.txt", 1, kDate, false, false},
      {"pkg or iso", "/x/or", 1, kDate, false, false},
      {"or", "/x/or", 1, kDate, false, false},
      {"", "/x/a", 1, kDate, false, false},
      // A "-" anywhere forces all-of.
      {"pkg or -iso", "/x/a.pkg", 1, kDate, false, true},
      {"pkg or -iso", "/x/a.pkg.iso", 1, kDate, false, false},
      {"pkg or -iso", "/x/a.iso", 1, kDate, false, false},
      {"pkg or *>2013-05-01*", "/x/a.pkg", 1, D(2012, 1, 1), false, false},
      {"pkg or *>2013-05-01*", "/x/a.pkg", 1, D(2014, 1, 1), false, true},
      {"pkg or *>2013/05/01*", "/x/a.txt", 1, D(2014, 1, 1), false, true},  // no "-": any-of
      // Case: plain terms ignore it, "+" keeps it.
      {"+ABC", "/x/xABCy", 1, kDate, false, true},
      {"+ABC", "/x/xabcy", 1, kDate, false, false},
      {"ABC", "/x/xABCy", 1, kDate, false, true},
      {"ABC", "/x/xabcy", 1, kDate, false, true},
      {"*+ABC", "/x/xxABC", 1, kDate, false, true},
      {"*+ABC", "/x/xxABCy", 1, kDate, false, false},
      {"*+ABC", "/x/xxabc", 1, kDate, false, false},
      {"\xC3\x89T\xC3\x89", "/x/\xC3\xA9t\xC3\xA9.txt", 1, kDate, false, true},            // ÉTÉ / été
      {"\xD0\x98\xD0\x93\xD0\xA0\xD0\x90", "/x/\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0", 1, kDate, false, true},  // ИГРА
      {"\xC5\x81\xC4\x84", "/x/\xC5\x82\xC4\x85", 1, kDate, false, true},  // ŁĄ / łą
      {"bl??#####*", "/x/BLES01234", 1, kDate, false, true},
      {"bl??#####*", "/x/BLES0123X", 1, kDate, false, false},
      // Phrases.
      {"*\"my game\"*", "/x/The MY GAME save", 1, kDate, false, true},
      {"*\"my game\"*", "/x/my_game", 1, kDate, false, false},
      {"\"a b c\"", "/x/xa b cx", 1, kDate, false, true},
      {"\"a b c\"", "/x/xa bx", 1, kDate, false, false},
      {"\"a b\" c", "/x/a b", 1, kDate, false, false},  // the phrase closed: c is a term of its own
      {"\"a b\" c", "/x/a b-c", 1, kDate, false, true},
      {"*\"game\"*", "/x/Big GAME.bin", 1, kDate, false, true},
      {"*\"game\"*", "/x/gam.bin", 1, kDate, false, false},
      {"\"abc def", "/x/abc def", 1, kDate, false, false},  // never closed: dropped
      {"abc \"def", "/x/abc", 1, kDate, false, true},
      // Sizes with unit letters, only in the star-wrapped form.
      {"*>1.5k*", "/x/f", 1537, kDate, false, true},
      {"*>1.5k*", "/x/f", 1536, kDate, false, false},
      {"*>2K*", "/x/f", 2049, kDate, false, true},
      {"*>1mk*", "/x/f", 1025, kDate, false, true},  // k is looked for first
      {"*<=2m*", "/x/f", 2 * MiB, kDate, false, true},
      {"*<=2m*", "/x/f", 2 * MiB + 1, kDate, false, false},
      {"*>=1g*", "/x/f", GiB, kDate, false, true},
      {"*>=1g*", "/x/f", GiB - 1, kDate, false, false},
      {"*<1t*", "/x/f", TiB - 1, kDate, false, true},
      {"*<1t*", "/x/f", TiB, kDate, false, false},
      {"*>10m*", "/x/big.iso", 20 * MiB, kDate, false, true},
      {"*>10m*", "/x/big.iso", 5 * MiB, kDate, false, false},
      {">10m", "/x/big.iso", 20 * MiB, kDate, false, false},  // bare: an ordinary text term
      {">10m", "/x/size>10M.txt", 1, kDate, false, true},
      {"*>10m", "/x/f", 11, kDate, false, true},  // no closing star: the value loses its last letter, 10 bytes
      // Folders listed with size 0 skip the upper-bound size terms, not ">".
      {"*<=2m*", "/dev_hdd0/GAME/", 0, kDate, true, false},
      {"GAME *<=2m*", "/dev_hdd0/GAME/", 0, kDate, true, true},
      {"GAME *<2m*", "/dev_hdd0/GAME/", 0, kDate, true, true},
      {"GAME *>=2m*", "/dev_hdd0/GAME/", 0, kDate, true, true},
      {"GAME *>1k*", "/dev_hdd0/GAME/", 0, kDate, true, false},
      {"GAME *<=2m*", "/dev_hdd0/GAME/", 3 * MiB, kDate, true, false},
      {"x *<=2m*", "/dev_hdd0/x", 0, kDate, false, true},  // a file of size 0 is compared
      // Text comparisons (ordinal, case-sensitive).
      {"*>0*", "/x/a.txt", 0, kDate, false, true},  // 0 is not above 0: text
      {"*>0*", "/x/#.txt", 100, kDate, false, false},
      {"*<b*", "/x/a.txt", 1, kDate, false, true},
      {"*<b*", "/x/c.txt", 1, kDate, false, false},
      {"*<b*", "/x/B.txt", 1, kDate, false, true},
      {"*>=a.txt*", "/x/a.txt", 1, kDate, false, true},
      {"*<=a.txt*", "/x/a.txt", 1, kDate, false, true},
      {"*<a.txt*", "/x/a.txt", 1, kDate, false, false},
      // Dates.
      {"*>2013-05-01*", "/x/f", 1, D(2013, 5, 1, 0, 0, 1), false, true},
      {"*>2013-05-01*", "/x/f", 1, D(2013, 5, 1), false, false},
      {"*>=2013-05-01*", "/x/f", 1, D(2013, 5, 1), false, true},
      {"*<2013-05-01*", "/x/f", 1, D(2013, 4, 30, 23, 59, 59), false, true},
      {"*<=2013-05-01*", "/x/f", 1, D(2013, 5, 1, 0, 0, 1), false, false},
      {"*<2013/5/1*", "/x/f", 1, D(2013, 4, 30), false, true},
      {"*>\"2013-05-01 12:00\"*", "/x/f", 1, D(2013, 5, 1, 12, 0, 1), false, true},
      {"*>\"2013-05-01 12:00\"*", "/x/f", 1, D(2013, 5, 1, 12, 0, 0), false, false},
      {"*<\"2013-05-01 12:00:30\"*", "/x/f", 1, D(2013, 5, 1, 12, 0, 29), false, true},
      {"*>2013-02-30*", "/x/f", 3000, D(2014, 1, 1), false, true},  // no such day: a size of 2013 bytes
      {"*>2013-02-30*", "/x/f", 2000, D(2014, 1, 1), false, false},
      // Folders by their whole path, files by their name.
      {"GAME", "/dev_hdd0/GAME/", 0, kDate, true, true},
      {"GAME", "/dev_hdd0/GAME/x.bin", 1, kDate, false, false},
      {"dev_hdd0", "/dev_hdd0/GAME/", 0, kDate, true, true},
      {"dev_hdd0", "/dev_hdd0/GAME/x.bin", 1, kDate, false, false},
      {"sync", "Z:\\home\\Sync\\", 0, kDate, true, true},
  };
  return cases;
}

TEST(MatchFilter, Table) {
  clsFTP ftp;
  for (const FilterCase& c : Cases()) {
    SCOPED_TRACE(std::string("filter [") + c.filter + "] entry [" + c.entry + "]");
    EXPECT_EQ(ftp.MatchFilter(c.entry, c.filter, c.size, c.date, c.isFolder), c.expected);
  }
}

// Each case again on a fresh object: the results do not depend on what was parsed before.
TEST(MatchFilter, SameResultsWithoutAPreviousParse) {
  for (const FilterCase& c : Cases()) {
    SCOPED_TRACE(std::string("filter [") + c.filter + "] entry [" + c.entry + "]");
    clsFTP ftp;
    EXPECT_EQ(ftp.MatchFilter(c.entry, c.filter, c.size, c.date, c.isFolder), c.expected);
  }
}

TEST(MatchFilter, ParsedTermsAreReusedUnchangedAndReplacedByANewFilter) {
  clsFTP ftp;
  // Reused terms keep their kind entry after entry (case-sensitive stays case-sensitive).
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ftp.MatchFilter("/x/xABCy", "+ABC", 1, kDate, false));
    EXPECT_FALSE(ftp.MatchFilter("/x/xabcy", "+ABC", 1, kDate, false));
  }
  // One character different: parsed again.
  EXPECT_FALSE(ftp.MatchFilter("/x/xabcy", "+ABc", 1, kDate, false));
  EXPECT_TRUE(ftp.MatchFilter("/x/xABcy", "+ABc", 1, kDate, false));
  EXPECT_TRUE(ftp.MatchFilter("/x/abc", "abc", 1, kDate, false));
  EXPECT_FALSE(ftp.MatchFilter("/x/abc", "abd", 1, kDate, false));
  EXPECT_TRUE(ftp.MatchFilter("/x/abc", "abc", 1, kDate, false));
  // A phrase parsed once still joins on reuse.
  EXPECT_TRUE(ftp.MatchFilter("/x/my game", "*\"my game\"*", 1, kDate, false));
  EXPECT_TRUE(ftp.MatchFilter("/x/MY GAME 2", "*\"my game\"*", 1, kDate, false));
  EXPECT_FALSE(ftp.MatchFilter("/x/my", "*\"my game\"*", 1, kDate, false));
}

class DescriptionWindow : public WindowCallbacks {
 public:
  std::vector<std::string> asked;
  std::string description;
  void UpdateStatus(const std::string&) override {}
  void ShowProgress(float) override {}
  void EnableProgressBar(bool) override {}
  void AnimateGUI() override {}
  void AddTreeNode(const std::string&) override {}
  std::string SvrPath() override { return {}; }
  void DirEntryAdded(std::string&, std::int64_t&, util::DateTime&, bool&, bool&) override {}
  std::string GetItemDescription(const std::string& item) override {
    asked.push_back(item);
    return description;
  }
};

TEST(MatchFilter, DescriptionIsSearchedAlongWithTheName) {
  clsFTP ftp;
  DescriptionWindow window;
  window.description = "Hidden Words";
  // Without SearchInDescription the window is never asked.
  ftp.SetWindow(&window);
  EXPECT_FALSE(ftp.MatchFilter("/dev_hdd0/a.bin", "hidden", 1, kDate, false));
  EXPECT_TRUE(window.asked.empty());

  ftp.SearchInDescription = true;
  EXPECT_TRUE(ftp.MatchFilter("/dev_hdd0/a.bin", "hidden", 1, kDate, false));
  ASSERT_EQ(window.asked.size(), 1u);
  EXPECT_EQ(window.asked[0], "a.bin");
  EXPECT_TRUE(ftp.MatchFilter("/dev_hdd0/GAME/", "\"GAME/ hidden\"", 0, kDate, true));
  EXPECT_EQ(window.asked.back(), "/dev_hdd0/GAME/");

  // An empty description (or no window) still adds the blank.
  window.description.clear();
  EXPECT_FALSE(ftp.MatchFilter("/dev_hdd0/a.bin", "*a.bin", 1, kDate, false));
  EXPECT_TRUE(ftp.MatchFilter("/dev_hdd0/a.bin", "*a.bin?", 1, kDate, false));
  ftp.SetWindow(nullptr);
  EXPECT_FALSE(ftp.MatchFilter("/dev_hdd0/a.bin", "*a.bin", 1, kDate, false));
  EXPECT_TRUE(ftp.MatchFilter("/dev_hdd0/a.bin", "*a.bin?", 1, kDate, false));
  ftp.SearchInDescription = false;
  EXPECT_TRUE(ftp.MatchFilter("/dev_hdd0/a.bin", "*a.bin", 1, kDate, false));
}

}  // namespace
