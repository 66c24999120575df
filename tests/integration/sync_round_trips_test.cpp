// What a sync asks the console, against the console simulator: where MLSD states times as MDTM does (one
// MDTM of a file confirms it), the folders' machine listings give every file's exact time, so no file needs
// an MDTM of its own, downloaded or found unchanged; where the facts are in another basis than MDTM, every
// folder is listed by LIST as before. Sends are checked by one listing of each folder sent into (their sizes
// before the renames, their times). The backup's folders are made once per sync.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/engine.h"
#include "sync/run_common.h"

namespace {

namespace sfs = std::filesystem;
using namespace tsync;

const std::string kRoot = "/dev_hdd0/home/00000001/savedata/";

void Put(const std::string& native, const std::string& data, std::time_t t) {
  sfs::create_directories(sfs::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << data;
  struct utimbuf times{t, t};
  utime(native.c_str(), &times);
}

std::time_t MtimeOf(const std::string& native) {
  struct stat st{};
  return stat(native.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class Quiet : public SyncHost {
 public:
  std::vector<std::string> lines;
  void Log(const util::Message& line) override { lines.push_back(line.English()); }
  void Progress(const Moving&) override {}
  void Pump() override {}
  bool StopRequested() override { return false; }
};

class SyncRoundTripsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Seconds that are not a whole minute: only an exact time gives them.
    const std::time_t t = std::time(nullptr) - 3 * 86400 - 17;
    for (const char* name : {"A/one.dat", "B/two.dat", "B/C/three.dat"}) Put(OnConsole(kRoot + name), name, t);
    stated_ = t;
  }
  std::string OnConsole(const std::string& path) const { return console_.path() + path; }
  std::string InBackup(const std::string& path) const { return backup_.path() + path; }

  SyncRequest Request(Mode mode) const {
    SyncRequest r;
    r.mode = mode;
    r.backupFolder = platform::fs::FromNative(backup_.path());
    r.roots = {kRoot};
    r.pool.host = sim_->host();
    r.pool.port = sim_->port();
    r.pool.user = "root";
    r.pool.password = "any";
    r.pool.connections = 2;
    return r;
  }
  // The commands of that verb the simulator received since `from` (an index into its log).
  std::size_t Sent(const std::string& verb, std::size_t from = 0) const {
    const std::vector<std::string> all = sim_->commands();
    std::size_t n = 0;
    for (std::size_t i = from; i < all.size(); ++i)
      n += all[i] == verb || all[i].rfind(verb + " ", 0) == 0;
    return n;
  }

  testsupport::TempDir console_;
  testsupport::TempDir backup_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
  std::time_t stated_ = 0;
};

TEST_F(SyncRoundTripsTest, MachineListingsGiveEveryFilesTimeAfterOneMdtmConfirmsThem) {
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  Quiet host;
  auto first = std::make_unique<SyncRun>(host, Request(Mode::DownOnly));
  const SyncCounts counts = first->Run();
  first.reset();  // its lock of the backup folder goes with it
  ASSERT_EQ(counts.fetched, 3) << ::testing::PrintToString(host.lines);
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(Sent("MDTM"), 1u) << "one MDTM confirms the facts' basis; no file needs one of its own";
  EXPECT_EQ(Sent("LIST"), 0u);
  EXPECT_EQ(Sent("MLSD"), 4u);  // the checked folder and its three below
  for (const char* name : {"A/one.dat", "B/two.dat", "B/C/three.dat"})
    EXPECT_EQ(MtimeOf(InBackup(kRoot + name)), stated_) << name;

  // Nothing changed: the listings alone tell it.
  const std::size_t before = sim_->commands().size();
  Quiet again;
  SyncRun second(again, Request(Mode::DownOnly));
  const SyncCounts unchanged = second.Run();
  EXPECT_EQ(unchanged.fetched, 0) << ::testing::PrintToString(again.lines);
  EXPECT_EQ(unchanged.upToDate, 3) << ::testing::PrintToString(again.lines);
  EXPECT_LE(Sent("MDTM", before), 1u);
  EXPECT_EQ(Sent("RETR", before), 0u);
}

TEST_F(SyncRoundTripsTest, MachineListingsInAnotherBasisThanMdtmLeaveTheFoldersToList) {
  // modify= in UTC, LIST and MDTM in the console's own zone (an hour ahead of UTC in winter and summer alike).
  sim_ = std::make_unique<testsupport::ConsoleSim>(
      console_.path(), std::vector<std::string>{"--preset", "local", "--mlsd", "utc", "--tz", "UTC-1"});
  Quiet host;
  SyncRun run(host, Request(Mode::DownOnly));
  const SyncCounts counts = run.Run();
  ASSERT_EQ(counts.fetched, 3) << ::testing::PrintToString(host.lines);
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(Sent("LIST"), 3u) << "every folder with files is listed again by LIST";
  // The files' times are the listing's and MDTM's, not the facts'.
  for (const auto& [path, file] : run.ConsoleListed().files)
    EXPECT_EQ(file.listedText.find_first_not_of("0123456789"), 0u) << path << ": " << file.listedText;
  for (const char* name : {"A/one.dat", "B/two.dat", "B/C/three.dat"})
    EXPECT_EQ(MtimeOf(InBackup(kRoot + name)) % 60, stated_ % 60) << name << " has its time to the second";
}

TEST_F(SyncRoundTripsTest, SendsAreCheckedInOneListingPerFolderAndNeedNoMdtmOfTheirOwn) {
  for (const char* name : {"A/one.dat", "B/two.dat", "B/C/three.dat"}) {
    Put(InBackup(kRoot + name), std::string("PC's ") + name, stated_);
    sfs::remove(OnConsole(kRoot + name));
  }
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  Quiet host;
  auto first = std::make_unique<SyncRun>(host, Request(Mode::UpOnly));
  const SyncCounts counts = first->Run();
  first.reset();
  ASSERT_EQ(counts.sent, 3) << ::testing::PrintToString(host.lines);
  EXPECT_EQ(counts.failed, 0);
  for (const char* name : {"A/one.dat", "B/two.dat", "B/C/three.dat"}) {
    std::ifstream sent(OnConsole(kRoot + name), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sent), {}), std::string("PC's ") + name);
  }
  // Sizes from one listing per folder sent into, before each rename; no SIZE, no listing again afterwards;
  // an MDTM for the console's clock and one that confirms the listings' times, none per file.
  EXPECT_EQ(Sent("SIZE"), 0u);
  EXPECT_EQ(Sent("RNFR"), 3u);
  EXPECT_EQ(Sent("LIST"), 0u);
  EXPECT_LE(Sent("MDTM"), 2u);
  EXPECT_EQ(Sent("MLSD"), 4u + 3u);  // the walk, then the three folders sent into

  // Nothing changed: the records hold the times the listings stated.
  const std::size_t before = sim_->commands().size();
  Quiet again;
  SyncRun second(again, Request(Mode::UpOnly));
  const SyncCounts unchanged = second.Run();
  EXPECT_EQ(unchanged.sent, 0) << ::testing::PrintToString(again.lines);
  EXPECT_EQ(unchanged.upToDate, 3) << ::testing::PrintToString(again.lines);
  EXPECT_LE(Sent("MDTM", before), 1u);
  EXPECT_EQ(Sent("STOR", before), 0u);
}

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
