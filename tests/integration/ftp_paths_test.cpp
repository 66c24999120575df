// Navigation on the console (IsValidPath, rChdir, pwd) and the local file tests of the FTP client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "ftp/clsFTP.h"
#include "ftp_session_doubles.h"
#include "platform/filesystem.h"
#include "support/servers.h"

using ftptest::RecordingEvents;
using ftptest::ScriptedEvents;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Matches at position 0 only, so a verb that turns up inside a path is not counted.
std::size_t CountCommands(const std::vector<std::string>& commands, const std::string& verb) {
  std::size_t n = 0;
  for (const std::string& c : commands)
    if (c.rfind(verb, 0) == 0) ++n;
  return n;
}

// Members are destroyed in reverse order: ftp_ goes before the events object it points to and
// before the simulator, and root_ goes last because the simulator serves that folder.
class FtpPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents stand before children because mkdir makes one level at a time. The last name is full
    // of characters that mean something in a URL.
    for (const char* folder : {"/dev_hdd0", "/dev_hdd0/game", "/dev_hdd0/game/BLUS00001", "/dev_hdd0/a#b?c [x] %20"})
      ::mkdir((root_.path() + folder).c_str(), 0755);
    sim_ = std::make_unique<testsupport::ConsoleSim>(root_.path());
    ftp_.SetEvents(&events_);
  }
  // TearDown runs before the members are destroyed, so Clear still finds the simulator and events_
  // alive.
  void TearDown() override { ftp_.Clear(); }

  void Connect() {
    ftp_.SetServerAddress(sim_->host());
    ftp_.SetServerPort(sim_->port());
    ftp_.SetUser("root");
    ftp_.SetPassword("pw");
    ftp_.AutoConnectIfNecessary();
    // A fatal assertion in a helper leaves just the helper; the test that called Connect carries
    // on after a failure here.
    ASSERT_NE(ftp_.hConnection, 0u) << ftp_.LastErrorMessage();
    // Drops whatever connecting raised, so that tests can compare the whole log with an exact
    // list.
    events_.log.clear();
  }

  testsupport::TempDir root_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
  ScriptedEvents pending_;
  RecordingEvents events_;
  clsFTP ftp_;
};

TEST_F(FtpPaths, IsValidPathWithoutAConnection) {
  EXPECT_TRUE(ftp_.IsValidPath("/"));
  // The folder exists on the simulator's disk, yet the answer is false: with no connection, just
  // the root and recorded folders are known.
  EXPECT_FALSE(ftp_.IsValidPath("/dev_hdd0/"));
  EXPECT_FALSE(ftp_.IsValidPath(""));
  EXPECT_EQ(ftp_.LastErrorMessage(), "");  // silently
  EXPECT_FALSE(ftp_.CancelOperation);
  EXPECT_EQ(ftp_.hInternet, 0u);  // no automatic connect here
  // A recorded folder is known without asking anyone.
  ftp_.ftppaths.Add("/dev_hdd0/", "/dev_hdd0/");
  // The record ends in a slash and the question does not, so the lookup has to work with either
  // spelling.
  EXPECT_TRUE(ftp_.IsValidPath("/dev_hdd0"));
  EXPECT_TRUE(events_.log.empty());
}

TEST_F(FtpPaths, IsValidPathAsksTheServerOnceAndRecords) {
  Connect();
  EXPECT_TRUE(ftp_.IsValidPath("/dev_hdd0/game"));
  EXPECT_TRUE(ftp_.ftppaths.Contains("/dev_hdd0/game/"));
  EXPECT_EQ(*ftp_.ftppaths.Find("/dev_hdd0/game/"), "/dev_hdd0/game/");
  EXPECT_EQ(events_.log, std::vector<std::string>{"RemoteDirectoryChanged(/)"});  // LastDir, unchanged
  EXPECT_EQ(ftp_.LastDir, "/");
  EXPECT_EQ(ftp_.pwd(), "/dev_hdd0/game/");  // the test left the server in the folder

  // An unchanged command count after the second question proves that the answer came from ftppaths
  // and not from the server.
  const std::size_t before = sim_->commands().size();
  events_.log.clear();
  EXPECT_TRUE(ftp_.IsValidPath("/dev_hdd0/game/"));
  EXPECT_EQ(sim_->commands().size(), before);
  EXPECT_TRUE(events_.log.empty());
}

TEST_F(FtpPaths, IsValidPathOfAMissingFolder) {
  Connect();
  EXPECT_FALSE(ftp_.IsValidPath("/dev_hdd0/nope"));
  // Finding the prefix at position 0 makes this a starts-with test; the server's own 550 follows
  // somewhere later in the message.
  EXPECT_EQ(ftp_.LastErrorMessage().rfind("FtpSetCurrentDirectory: ", 0), 0u);
  EXPECT_NE(ftp_.LastErrorMessage().find("550"), std::string::npos) << ftp_.LastErrorMessage();
  // A refusal by the server sets CancelOperation and raises ErrorFound, unlike the silent false
  // given without a connection.
  EXPECT_TRUE(ftp_.CancelOperation);
  EXPECT_EQ(events_.Named("ErrorFound").size(), 1u);
  EXPECT_FALSE(ftp_.ftppaths.Contains("/dev_hdd0/nope/"));
  // Without the folder change the folder is taken to exist.
  EXPECT_TRUE(ftp_.IsValidPath("/dev_hdd0/nope", false));
  EXPECT_TRUE(ftp_.ftppaths.Contains("/dev_hdd0/nope/"));
}

TEST_F(FtpPaths, rChdirRaisesTheOldAndTheNewFolder) {
  Connect();
  // Set beforehand to show that a successful rChdir clears it.
  ftp_.CancelOperation = true;
  ftp_.rChdir("/dev_hdd0/game");
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"RemoteDirectoryChanged(/)", "RemoteDirectoryChanged(/dev_hdd0/game/)"}));
  EXPECT_EQ(ftp_.LastDir, "/dev_hdd0/game/");
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_FALSE(ftp_.CancelOperation);
  EXPECT_EQ(ftp_.pwd(), "/dev_hdd0/game/");

  events_.log.clear();
  ftp_.rChdir("BLUS00001/");  // relative to the server's folder; recorded in the spelling given
  EXPECT_EQ(ftp_.LastDir, "BLUS00001/");
  EXPECT_EQ(ftp_.pwd(), "/dev_hdd0/game/BLUS00001/");
  EXPECT_EQ(ftp_.LastDir, "BLUS00001/");  // pwd leaves LastDir alone

  events_.log.clear();
  ftp_.rChdir("/dev_hdd0/game/");  // recorded already: one event
  EXPECT_EQ(events_.log, std::vector<std::string>{"RemoteDirectoryChanged(/dev_hdd0/game/)"});
}

TEST_F(FtpPaths, rChdirFailures) {
  // rChdir does not connect by itself, whereas pwd does; it reports the error and sets
  // CancelOperation.
  ftp_.rChdir("/dev_hdd0/");
  EXPECT_EQ(ftp_.LastErrorMessage(), "FtpSetCurrentDirectory: No connected");
  EXPECT_TRUE(ftp_.CancelOperation);
  Connect();
  ftp_.rChdir("/dev_hdd0/game/");
  ftp_.rChdir("/dev_hdd0/missing/");
  EXPECT_EQ(ftp_.LastErrorMessage(), "FtpSetCurrentDirectory: Error in path");
  EXPECT_TRUE(ftp_.CancelOperation);
  // A failed change keeps the last folder that worked.
  EXPECT_EQ(ftp_.LastDir, "/dev_hdd0/game/");
}

TEST_F(FtpPaths, NamesWithUrlCharactersNavigate) {
  Connect();
  ftp_.rChdir("/dev_hdd0/a#b?c [x] %20");
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_EQ(ftp_.LastDir, "/dev_hdd0/a#b?c [x] %20/");
  EXPECT_EQ(ftp_.pwd(), "/dev_hdd0/a#b?c [x] %20/");
  // The name must go out raw: %20 is literally part of the folder's name, and encoding or decoding
  // it would address another folder.
  EXPECT_NE(CountCommands(sim_->commands(), "CWD /dev_hdd0/a#b?c [x] %20"), 0u);
}

TEST_F(FtpPaths, pwdConnectsOnDemandAndFailsQuietly) {
  ftp_.SetServerAddress(sim_->host());
  ftp_.SetServerPort(sim_->port());
  ftp_.SetUser("root");
  // Nothing has called AutoConnectIfNecessary, so pwd opens the connection itself; the handle
  // check below confirms it.
  EXPECT_EQ(ftp_.pwd(), "/");
  EXPECT_NE(ftp_.hConnection, 0u);

  // A separate object, because ftp_ now has a live connection that would answer.
  clsFTP offline;
  offline.SetServerAddress("127.0.0.1");
  offline.SetServerPort(testsupport::RefusedPort());
  offline.SetUser("root");
  EXPECT_EQ(offline.pwd(), "");
}

TEST_F(FtpPaths, NavigationOnVsftpd) {
  ::mkdir((root_.path() + "/sub").c_str(), 0755);
  testsupport::Vsftpd vs(root_.path());
  // GTEST_SKIP returns from the test, so nothing below runs without a usable server.
  if (!vs.available()) GTEST_SKIP() << vs.unavailableReason();
  ftp_.SetServerAddress(vs.host());
  ftp_.SetServerPort(vs.port());
  ftp_.SetUser(vs.user());
  ftp_.SetPassword(vs.password());
  EXPECT_EQ(ftp_.pwd(), "/");
  ftp_.rChdir("/sub");
  EXPECT_EQ(ftp_.LastErrorMessage(), "");
  EXPECT_EQ(ftp_.pwd(), "/sub/");
  EXPECT_FALSE(ftp_.IsValidPath("/nothing/here"));
  // Stricter than the simulator's case: the code must follow directly after the prefix.
  EXPECT_EQ(ftp_.LastErrorMessage().rfind("FtpSetCurrentDirectory: 550", 0), 0u) << ftp_.LastErrorMessage();
}

TEST(FtpLocalFiles, ExistsFolderAndLength) {
  testsupport::TempDir dir;
  const std::string native = dir.path();
  WriteFile(native + "/five.bin", "12345");
  WriteFile(native + "/empty", "");
  WriteFile(native + "/\xC3\xA9t\xC3\xA9 \xE2\x98\x83.txt", "abc");
  ::mkdir((native + "/folder").c_str(), 0755);
  // The files are made through native paths, but clsFTP is given the converted form, to which the
  // cases append names with backslashes.
  const std::string local = platform::fs::FromNative(native);
  ASSERT_FALSE(local.empty());

  struct Case {
    std::string name;
    bool exists;
    bool folder;
    std::int64_t length;
  };
  // Length 0 is shared by the empty file, the folders and the missing entry, so it takes the other
  // two columns to tell them apart.
  const Case cases[] = {
      {"\\five.bin", true, false, 5},
      {"\\empty", true, false, 0},
      {"\\\xC3\xA9t\xC3\xA9 \xE2\x98\x83.txt", true, false, 3},
      {"\\folder", true, true, 0},
      {"\\folder\\", true, true, 0},
      {"\\missing", false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clsFTP::FileExists(local + c.name), c.exists) << c.name;
    EXPECT_EQ(clsFTP::IsFolder(local + c.name), c.folder) << c.name;
    EXPECT_EQ(clsFTP::FileLengthEx(local + c.name), c.length) << c.name;
  }
}

TEST(FtpLocalFiles, LengthAboveFourGiB) {
  testsupport::TempDir dir;
  const std::string native = dir.path() + "/sparse.img";
  WriteFile(native, "");
  // 5 GiB + 3 is 5368709123. Cut to 32 bits it would read 1073741827, so a truncated length cannot
  // pass. The LL suffix keeps the multiplication itself in 64 bits.
  const std::int64_t size = 5LL * 1024 * 1024 * 1024 + 3;
  // Extends the empty file without writing its contents; where the file system supports holes, it
  // takes up hardly any disk space.
  ASSERT_EQ(::truncate(native.c_str(), size), 0);
  EXPECT_EQ(clsFTP::FileLengthEx(platform::fs::FromNative(native)), size);
}

}  // namespace
