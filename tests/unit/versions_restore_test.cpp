// Putting kept versions back, and keeping copies where the versions folder cannot give a second name (another
// file system): real folders, the real state database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/state_db.h"
#include "sync/version_list.h"
#include "sync/versions.h"

namespace {

namespace sfs = std::filesystem;
using namespace tsync;

// Paths here come in two forms: the helpers and std::filesystem take native ones, while StateDb,
// Versions and ListVersions are given the converted form. Paths they hand back go through ToNative
// before the disk is touched.
std::string Program(const std::string& native) { return platform::fs::FromNative(native); }
// Opening the stream truncates an existing file in place, so the inode stays the same and every
// hard link to it sees the new data.
void Write(const std::string& native, const std::string& data) {
  sfs::create_directories(sfs::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << data;
}
// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Two paths with the same number on one file system are hard links to the same data; 0 means stat
// failed.
ino_t Inode(const std::string& native) {
  struct stat st{};
  return stat(native.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(VersionsRestore, TheVersionComesBackAsACopyAndTheCopyItReplacesIsKept) {
  testsupport::TempDir dir;
  const std::string backup = Program(dir.path());
  const std::string file = dir.path() + "/dev_hdd0/x/save.dat";
  Write(file, "old");
  std::string note;
  auto db = StateDb::Open(backup, &note);
  ASSERT_TRUE(db) << note;
  Versions keep(backup, db.get(), Versions::Stamp(1700000000));
  const std::string kept = keep.KeepLocal("/dev_hdd0/x/save.dat", Program(file), "sync");
  ASSERT_FALSE(kept.empty());
  // Written beside the file and renamed over it, so the path gets a new inode. Writing in place
  // would also change the kept version, which may be a hard link to the old inode.
  Write(file + ".new", "newer");
  sfs::rename(file + ".new", file);

  // A stamp 100 seconds later sets the versions kept by this run apart from the first one.
  Versions now(backup, db.get(), Versions::Stamp(1700000100));
  EXPECT_EQ(now.Restore("/dev_hdd0/x/save.dat", kept, Program(file)), "");
  EXPECT_EQ(Read(file), "old");
  EXPECT_NE(Inode(file), Inode(platform::fs::ToNative(kept))) << "a copy: editing it leaves the version alone";
  // Two rows: "old", kept by the sync, and "newer", kept by Restore just before it was replaced.
  // The latest comes first, so rows[0] is "newer".
  const std::vector<VersionRow> rows = ListVersions(backup, db.get(), "/dev_hdd0/x/save.dat");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Read(platform::fs::ToNative(rows[0].storedAs)), "newer");
  EXPECT_EQ(rows[0].reason, "restore");
  EXPECT_EQ(Read(platform::fs::ToNative(kept)), "old") << "the version put back stays a version";
  for (const auto& e : sfs::directory_iterator(dir.path() + "/dev_hdd0/x"))
    EXPECT_EQ(e.path().filename(), "save.dat") << "no temporary file left";

  // A version whose copy is gone, or a folder in the file's place: nothing changes.
  sfs::remove(platform::fs::ToNative(rows[0].storedAs));
  EXPECT_EQ(now.Restore("/dev_hdd0/x/save.dat", rows[0].storedAs, Program(file)), "the kept copy is gone");
  EXPECT_EQ(Read(file), "old");
  sfs::create_directories(dir.path() + "/dev_hdd0/y/save.dat");
  // Only a non-empty result is required here, not a particular message.
  EXPECT_NE(now.Restore("/dev_hdd0/y/save.dat", kept, Program(dir.path() + "/dev_hdd0/y/save.dat")), "");
  EXPECT_TRUE(sfs::is_directory(dir.path() + "/dev_hdd0/y/save.dat"));
  // A file that is gone comes back as it was kept, with no version of nothing.
  sfs::remove(file);
  EXPECT_EQ(now.Restore("/dev_hdd0/x/save.dat", kept, Program(file)), "");
  EXPECT_EQ(Read(file), "old");
  // Only the first version is left: the copy of "newer" was deleted above, and this restore had no
  // current file to keep.
  EXPECT_EQ(ListVersions(backup, db.get(), "/dev_hdd0/x/save.dat").size(), 1u);

  // Forget takes a version back altogether.
  now.Forget("/dev_hdd0/x/save.dat", kept);
  EXPECT_FALSE(sfs::exists(platform::fs::ToNative(kept)));
  // Without a path the list covers the whole backup, so this also shows that the failed restore
  // onto the folder left no row.
  EXPECT_TRUE(ListVersions(backup, db.get()).empty());
}

TEST(VersionsRestore, WhereNoSecondNameCanBeMadeTheCopyIsCopied) {
  // The versions folder on another file system than the file: no hard link can join them.
  if (!sfs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  testsupport::TempDir dir;
  struct stat a{}, b{};
  stat(dir.path().c_str(), &a);
  stat("/dev/shm", &b);
  // Hard links work only within one device, so equal st_dev values would let the link succeed and
  // leave the fallback untested.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
  // mkdtemp fills in the X characters in place, so this must be a writable array.
  char pattern[] = "/dev/shm/tessaly-versions-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string elsewhere = pattern;
  sfs::create_directories(dir.path() + "/.tessaly");
  // The link is in place before the database and Versions are opened, so that whatever is kept
  // lands on the other file system.
  sfs::create_directory_symlink(elsewhere, dir.path() + "/.tessaly/versions");

  const std::string backup = Program(dir.path());
  const std::string file = dir.path() + "/dev_hdd0/x/a.dat";
  Write(file, "contents");
  std::string note;
  auto db = StateDb::Open(backup, &note);
  ASSERT_TRUE(db) << note;
  Versions v(backup, db.get());
  EXPECT_EQ(v.KeepLocal("/dev_hdd0/x/a.dat", Program(file), "download"), "") << "a link cannot cross";
  const std::string kept = v.KeepLocalOrCopy("/dev_hdd0/x/a.dat", Program(file), "download");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(Read(platform::fs::ToNative(kept)), "contents");
  // A plain copy would carry the time of copying instead.
  EXPECT_EQ(sfs::last_write_time(platform::fs::ToNative(kept)), sfs::last_write_time(file)) << "its time kept";
  // One row, from KeepLocalOrCopy: the failed KeepLocal recorded nothing.
  EXPECT_EQ(ListVersions(backup, db.get()).size(), 1u);
  // This folder lies outside dir, so it is removed separately.
  sfs::remove_all(elsewhere);
}

}  // namespace
