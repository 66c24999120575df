// The rules every walk through the console's folders follows, as tables: which names of one folder's listing
// are taken, which subfolders are entered (outside, again, too deep), and when a folder is the one above again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/folder_walk.h"

namespace {

using util::EntryRule;
using util::FolderRule;
using util::FolderWalk;

TEST(FolderWalkRules, NamesOfOneListing) {
  struct Case {
    std::string name;
    EntryRule rule;
  };
  // One folder's listing, in order: what each name gets.
  const std::vector<Case> listing = {
      {".", EntryRule::Dot},
      {"..", EntryRule::Dot},
      {"SAVE", EntryRule::Take},
      {"x/..", EntryRule::HoldsSlash},
      {"./", EntryRule::HoldsSlash},
      {"../../..", EntryRule::HoldsSlash},
      {"sub/../..", EntryRule::HoldsSlash},
      {"/", EntryRule::HoldsSlash},
      {"../outside.txt", EntryRule::HoldsSlash},
      {"SAVE", EntryRule::ListedTwice},  // a folder and a file of one name: the first counts
      {"save", EntryRule::Take},         // letter case makes another name
      {"...", EntryRule::Take},
      {".hidden", EntryRule::Take},
      {"a\\b", EntryRule::Take},         // no local name, but the console's: the walks decide on it
      {" SAVE", EntryRule::Take},        // spaces are part of a name as it is passed
      {"x/..", EntryRule::HoldsSlash},   // said again: never taken, so never "listed twice"
      {".", EntryRule::Dot},
      {"...", EntryRule::ListedTwice},
  };
  util::ListingNames names;
  for (const Case& c : listing) EXPECT_EQ(names.Check(c.name), c.rule) << c.name;

  util::ListingNames next;  // each folder's listing starts afresh
  EXPECT_EQ(next.Check("SAVE"), EntryRule::Take);
}

TEST(FolderWalkRules, SubfoldersEntered) {
  FolderWalk walk;
  FolderWalk::Id top = FolderWalk::kNone;
  ASSERT_EQ(walk.Start("/dev_hdd0/h/", top), FolderRule::Enter);
  FolderWalk::Id sub = FolderWalk::kNone;
  ASSERT_EQ(walk.Found(top, "/dev_hdd0/h/sub/", sub), FolderRule::Enter);
  EXPECT_EQ(walk.Path(sub), "/dev_hdd0/h/sub/");
  EXPECT_EQ(walk.Depth(sub), 1);

  struct Case {
    const char* what;
    FolderWalk::Id parent;
    std::string folder;
    FolderRule rule;
  };
  const std::vector<Case> cases = {
      {"a sibling", top, "/dev_hdd0/h/other/", FolderRule::Enter},
      {"below a subfolder", sub, "/dev_hdd0/h/sub/deeper/", FolderRule::Enter},
      {"the same folder again", top, "/dev_hdd0/h/sub/", FolderRule::ListedAlready},
      {"the folder the walk started in", sub, "/dev_hdd0/h/", FolderRule::Outside},
      {"the folder above it", top, "/dev_hdd0/", FolderRule::Outside},
      {"beside it", sub, "/dev_hdd0/hx/", FolderRule::Outside},
      {"another spelling of a folder above", sub, "/DEV_HDD0/h/sub/", FolderRule::Outside},
      {"letter case is another folder", top, "/dev_hdd0/h/SUB/", FolderRule::Enter},
  };
  for (const Case& c : cases) {
    FolderWalk::Id id = FolderWalk::kNone;
    EXPECT_EQ(walk.Found(c.parent, c.folder, id), c.rule) << c.what;
    EXPECT_EQ(id != FolderWalk::kNone, c.rule == FolderRule::Enter) << c.what;
  }

  // A second folder to start in is the top of its own part of the walk; one the walk has is not started again.
  FolderWalk::Id second = FolderWalk::kNone;
  EXPECT_EQ(walk.Start("/dev_hdd0/g/", second), FolderRule::Enter);
  FolderWalk::Id below = FolderWalk::kNone;
  EXPECT_EQ(walk.Found(second, "/dev_hdd0/g/x/", below), FolderRule::Enter);
  EXPECT_EQ(walk.Found(second, "/dev_hdd0/h/y/", below), FolderRule::Outside);
  EXPECT_EQ(walk.Start("/dev_hdd0/h/sub/", second), FolderRule::ListedAlready);

  walk.Clear();
  EXPECT_EQ(walk.Start("/dev_hdd0/h/", top), FolderRule::Enter);
}

TEST(FolderWalkRules, DepthBelowTheFolderTheWalkStartedIn) {
  FolderWalk walk;
  FolderWalk::Id id = FolderWalk::kNone;
  ASSERT_EQ(walk.Start("/d/", id), FolderRule::Enter);
  std::string path = "/d/";
  for (int level = 1; level <= util::kMaxFolderDepth; ++level) {
    path += std::to_string(level) + "/";
    FolderWalk::Id sub = FolderWalk::kNone;
    ASSERT_EQ(walk.Found(id, path, sub), FolderRule::Enter) << level;
    EXPECT_EQ(walk.Depth(sub), level);
    id = sub;
  }
  EXPECT_EQ(util::kMaxFolderDepth, 64);
  FolderWalk::Id sub = FolderWalk::kNone;
  EXPECT_EQ(walk.Found(id, path + "65/", sub), FolderRule::TooDeep);
  EXPECT_EQ(sub, FolderWalk::kNone);
}

TEST(FolderWalkRules, AFolderThatListsAsOneItLiesIn) {
  auto print = [](std::string_view listing) { return util::ListingFingerprint().Add(listing).Value(); };
  const std::uint64_t top = print("drwxr-xr-x 1 root root 0 Jan  1 00:00 loop\r\n-rw-r--r-- 1 root root 1 Jan  1 00:00 f\r\n");
  const std::uint64_t other = print("-rw-r--r-- 1 root root 2 Jan  1 00:00 g\r\n");

  FolderWalk walk;
  FolderWalk::Id a = FolderWalk::kNone, b = FolderWalk::kNone, c = FolderWalk::kNone, s = FolderWalk::kNone;
  ASSERT_EQ(walk.Start("/a/", a), FolderRule::Enter);
  EXPECT_EQ(walk.Listed(a, top), FolderRule::Enter);
  ASSERT_EQ(walk.Found(a, "/a/b/", b), FolderRule::Enter);
  EXPECT_EQ(walk.Listed(b, other), FolderRule::Enter);
  ASSERT_EQ(walk.Found(b, "/a/b/c/", c), FolderRule::Enter);
  EXPECT_EQ(walk.Listed(c, top), FolderRule::SameAsAbove) << "as the folder two levels up";
  ASSERT_EQ(walk.Found(a, "/a/s/", s), FolderRule::Enter);
  FolderWalk::Id t = FolderWalk::kNone;
  ASSERT_EQ(walk.Found(s, "/a/s/t/", t), FolderRule::Enter);
  EXPECT_EQ(walk.Listed(s, other), FolderRule::Enter) << "as a sibling's, which it does not lie in";
  EXPECT_EQ(walk.Listed(t, other), FolderRule::SameAsAbove) << "as its parent";

  // Parts are kept apart: moving bytes from one part to the next makes another listing.
  EXPECT_NE(util::ListingFingerprint().Add("ab").Add("c").Value(), util::ListingFingerprint().Add("a").Add("bc").Value());
  EXPECT_NE(util::ListingFingerprint().Add("").Value(), util::ListingFingerprint().Value());
  EXPECT_NE(util::ListingFingerprint().Add(std::int64_t{1}).Value(), util::ListingFingerprint().Add(std::int64_t{256}).Value());
  EXPECT_EQ(util::ListingFingerprint().Add("x").Add(std::int64_t{7}).Value(),
            util::ListingFingerprint().Add("x").Add(std::int64_t{7}).Value());
}

TEST(FolderWalkRules, EveryRuleThatLeavesSomethingOutSaysWhy) {
  EXPECT_STREQ(util::ReasonFor(EntryRule::Take), "");
  EXPECT_STREQ(util::ReasonFor(EntryRule::Dot), "");
  EXPECT_STREQ(util::ReasonFor(EntryRule::HoldsSlash), "the name holds \"/\"");
  EXPECT_STREQ(util::ReasonFor(EntryRule::ListedTwice), "listed twice");
  EXPECT_STREQ(util::ReasonFor(FolderRule::Enter), "");
  EXPECT_STREQ(util::ReasonFor(FolderRule::Outside), "outside the listed folder");
  EXPECT_STREQ(util::ReasonFor(FolderRule::ListedAlready), "listed already");
  EXPECT_STREQ(util::ReasonFor(FolderRule::TooDeep), "folders nested too deep");
  EXPECT_STREQ(util::ReasonFor(FolderRule::SameAsAbove), "it lists the same as a folder it lies in; not entered");
}

}  // namespace
