// The backup's folders a sync makes: each once per sync, however many files go into it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/run_common.h"

namespace {

namespace sfs = std::filesystem;
using namespace tsync;

TEST(MadeFolders, EachFolderIsMadeOncePerRun) {
  testsupport::TempDir dir;
  const std::string base = platform::fs::FromNative(dir.path());
  run::MadeFolders made;
  ASSERT_TRUE(made.For(base + "\\a\\b\\file.dat"));
  EXPECT_TRUE(sfs::is_directory(dir.path() + "/a/b"));
  // Made once: a later file of the same folder, or of a folder on its way, makes nothing again.
  sfs::remove_all(dir.path() + "/a");
  EXPECT_TRUE(made.For(base + "\\a\\b\\other.dat"));
  EXPECT_TRUE(made.For(base + "\\a\\third.dat"));
  EXPECT_FALSE(sfs::exists(dir.path() + "/a"));
  // A folder not made yet is made.
  ASSERT_TRUE(made.For(base + "\\a\\c\\file.dat"));
  EXPECT_TRUE(sfs::is_directory(dir.path() + "/a/c"));
}

}  // namespace
