// What the FTP client remembers about the console stays true to the console: the working folder it tracks
// is the server's after a listing from the cache's side, and a folder it knows from an earlier call that
// was deleted on the console since is made again when a send or a folder creation runs into it. Against
// the console simulator.
#include "ftp_transfer_support.h"

using namespace transfertest;

namespace {

class StalePaths : public ConsoleTest {};

TEST_F(StalePaths, AListingWithTheCacheOnLeavesTheTrackedFolderWhereTheServerIs) {
  ftp.SetUseCachedDirectory(true);
  sfs::create_directories(console("/dev_hdd0/here"));
  Spit(base() + "/here.txt", "here");
  ASSERT_TRUE(ftp.rdir("/dev_hdd0/here/"));
  EXPECT_EQ(ftp.LastDir, "/dev_hdd0/here/");
  EXPECT_EQ(ftp.pwd(), "/dev_hdd0/here/") << "the client's folder is not the server's";

  // A send without a console path goes to the folder the server is in.
  ftp.rput(baseLocal() + "here.txt", "");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(console("/dev_hdd0/here/here.txt")), "here");
  EXPECT_FALSE(sfs::exists(console("/here.txt")));

  // A bare name is the server's folder too.
  ftp.rdel("here.txt", false);
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/here/here.txt")));
}

TEST_F(StalePaths, AFolderDeletedOnTheConsoleSinceItWasKnownIsMadeAgainOnce) {
  Spit(base() + "/a.txt", "first");
  ftp.rMkdir("/dev_hdd0/keep/deep/");
  ASSERT_EQ(ftp.LastErrorMessage(), "");
  ftp.rput(baseLocal() + "a.txt", "/dev_hdd0/keep/deep/a.txt");
  ASSERT_EQ(Slurp(console("/dev_hdd0/keep/deep/a.txt")), "first");

  // Someone deletes the folders on the console; the client still knows them.
  sfs::remove_all(console("/dev_hdd0/keep"));
  Spit(base() + "/a.txt", "second");
  ftp.rput(baseLocal() + "a.txt", "/dev_hdd0/keep/deep/a.txt");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_EQ(Slurp(console("/dev_hdd0/keep/deep/a.txt")), "second");
  EXPECT_TRUE(PartFiles(console("/dev_hdd0")).empty());

  // A folder made below a known folder that is gone.
  sfs::remove_all(console("/dev_hdd0/keep"));
  ftp.rMkdir("/dev_hdd0/keep/deep/new/");
  EXPECT_EQ(ftp.LastErrorMessage(), "");
  EXPECT_TRUE(sfs::is_directory(console("/dev_hdd0/keep/deep/new")));

  // Once only: a folder the console will not make stays a failure, said as such.
  sim->setFaults(R"({"refuse": ["MKD"]})");
  sfs::remove_all(console("/dev_hdd0/keep"));
  const std::size_t made = Commands("MKD").size();
  ftp.rput(baseLocal() + "a.txt", "/dev_hdd0/keep/deep/new/a.txt");
  EXPECT_EQ(ftp.LastErrorMessage().rfind("FtpCreateDirectory: 550", 0), 0u) << ftp.LastErrorMessage();
  EXPECT_LE(Commands("MKD").size(), made + 2) << "the folders are tried again once, not without end";
  EXPECT_FALSE(sfs::exists(console("/dev_hdd0/keep")));
}

}  // namespace
