// What a sync tells its host beside the log's lines, against the console simulator: each checked folder's
// listing as it begins, the plan's totals, every file from its start (what it does, the connection slot it
// moves in, its bytes) to its end (how it ended, the bytes it moved), each failure with the console path and
// its reason, and the counts at the end. The log's lines come as messages whose English is the line.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/engine.h"

namespace {

namespace sfs = std::filesystem;
using namespace tsync;

const std::string kRoot = "/dev_hdd0/home/00000001/savedata/";
const std::string kOther = "/dev_hdd0/game/";

void Put(const std::string& native, const std::string& data, std::time_t t) {
  sfs::create_directories(sfs::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << data;
  struct utimbuf times{t, t};
  utime(native.c_str(), &times);
}

// Every event, in order, as a line; and the events themselves.
class Recorder : public SyncHost {
 public:
  std::vector<std::string> events;
  std::vector<std::string> lines;
  std::vector<FileEvent> started, finished;
  std::vector<FailureEvent> failures;
  std::vector<PlanEvent> plans;
  std::map<int, std::int64_t> movedBySlot;
  std::optional<SyncCounts> end;

  void Log(const util::Message& line) override { lines.push_back(line.English()); }
  void FolderStarted(const std::string& folder, bool console) override {
    events.push_back(std::string(console ? "console " : "backup ") + folder);
  }
  void PlanMade(const PlanEvent& plan) override {
    plans.push_back(plan);
    events.push_back("plan");
  }
  void FileStarted(const FileEvent& file) override {
    started.push_back(file);
    events.push_back("start " + file.path);
  }
  void FileMoved(int slot, std::int64_t bytes) override { movedBySlot[slot] = bytes; }
  void FileFinished(const FileEvent& file) override {
    finished.push_back(file);
    events.push_back("end " + file.path);
  }
  void Failed(const FailureEvent& failure) override { failures.push_back(failure); }
  void Finished(const SyncCounts& counts) override {
    end = counts;
    events.push_back("finished");
  }
  void Progress(const Moving&) override {}
  void Pump() override {}
  bool StopRequested() override { return false; }
};

class SyncEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    sfs::create_directories(console_.path() + "/dev_hdd0");
  }
  std::string OnConsole(const std::string& path) const { return console_.path() + path; }
  std::string InBackup(const std::string& path) const { return backup_.path() + path; }

  SyncRequest Request(Mode mode) const {
    SyncRequest r;
    r.mode = mode;
    r.backupFolder = platform::fs::FromNative(backup_.path());
    r.roots = {kRoot, kOther};
    r.pool.host = sim_->host();
    r.pool.port = sim_->port();
    r.pool.user = "root";
    r.pool.password = "any";
    r.pool.connections = 2;
    return r;
  }

  testsupport::TempDir console_;
  testsupport::TempDir backup_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
};

TEST_F(SyncEventsTest, EachFileFromItsStartToItsEndAndEachFailureWithItsPathAndReason) {
  const std::time_t t = std::time(nullptr) - 3 * 86400;
  Put(OnConsole(kRoot + "A/one.dat"), "0123456789", t);
  Put(OnConsole(kRoot + "a: b/two.dat"), "twenty bytes of data", t);
  Put(OnConsole(kRoot + "a: b/refused.dat"), "refused", t);
  Put(InBackup(kRoot + "A/pc.dat"), "from the PC", t);
  Put(OnConsole(kOther + "X/x.dat"), "x", t);
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  sim_->setFaults(R"({"refuse": ["RETR )" + kRoot + R"(a: b/refused.dat"]})");

  Recorder host;
  SyncRun run(host, Request(Mode::DownThenUp));
  const SyncCounts counts = run.Run();

  // Each checked folder as its listing begins, then the backup's side of the upload leg, then the end.
  std::vector<std::string> folders;
  for (const std::string& e : host.events)
    if (e.rfind("console ", 0) == 0 || e.rfind("backup ", 0) == 0) folders.push_back(e);
  ASSERT_EQ(folders.size(), 3u) << ::testing::PrintToString(host.events);
  EXPECT_EQ(folders[0], "console " + kRoot);
  EXPECT_EQ(folders[1], "console " + kOther);
  EXPECT_EQ(folders[2].rfind("backup ", 0), 0u);
  EXPECT_EQ(host.events.back(), "finished");

  // The plan: four to fetch (one of them refused later), one to send.
  ASSERT_EQ(host.plans.size(), 1u);
  EXPECT_EQ(host.plans[0].fetchFiles, 4);
  EXPECT_EQ(host.plans[0].fetchBytes, 10 + 20 + 7 + 1);
  EXPECT_EQ(host.plans[0].sendFiles, 1);
  EXPECT_EQ(host.plans[0].sendBytes, 11);

  // Every file that started ended, in a slot of the two connections, with what it did and moved.
  ASSERT_EQ(host.started.size(), 5u);
  ASSERT_EQ(host.finished.size(), 5u);
  std::map<std::string, FileEvent> ended;
  for (const FileEvent& f : host.finished) ended[f.path] = f;
  std::set<std::string> paths;
  for (const FileEvent& f : host.started) {
    paths.insert(f.path);
    EXPECT_GE(f.slot, 0);
    EXPECT_LT(f.slot, 2) << f.path;
  }
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(ended[kRoot + "A/one.dat"].action, FileAction::Download);
  EXPECT_EQ(ended[kRoot + "A/one.dat"].end, FileEnd::Done);
  EXPECT_EQ(ended[kRoot + "A/one.dat"].bytes, 10);
  EXPECT_EQ(ended[kRoot + "a: b/two.dat"].bytes, 20);
  EXPECT_EQ(ended[kRoot + "a: b/refused.dat"].end, FileEnd::Failed);
  EXPECT_EQ(ended[kRoot + "A/pc.dat"].action, FileAction::Upload);
  EXPECT_EQ(ended[kRoot + "A/pc.dat"].end, FileEnd::Done);
  EXPECT_EQ(ended[kRoot + "A/pc.dat"].bytes, 11);
  for (std::size_t i = 0; i < host.events.size(); ++i)
    if (host.events[i].rfind("end ", 0) == 0) {
      const std::string path = host.events[i].substr(4);
      bool before = false;
      for (std::size_t j = 0; j < i; ++j) before = before || host.events[j] == "start " + path;
      EXPECT_TRUE(before) << path << " ended before it started";
    }

  // The one failure: its console path and its reason, as the log's line says it.
  ASSERT_EQ(host.failures.size(), 1u);
  EXPECT_EQ(host.failures[0].path, kRoot + "a: b/refused.dat");
  EXPECT_EQ(host.failures[0].reason.English().rfind("FtpGetFile: 550 Refused by test.", 0), 0u)
      << host.failures[0].reason.English();
  EXPECT_EQ(counts.failed, 1);
  bool said = false;
  for (const std::string& line : host.lines)
    said = said || line == "Failed " + kRoot + "a: b/refused.dat: " + host.failures[0].reason.English();
  EXPECT_TRUE(said) << ::testing::PrintToString(host.lines);

  ASSERT_TRUE(host.end);
  EXPECT_EQ(host.end->fetched, 3);
  EXPECT_EQ(host.end->sent, 1);
  EXPECT_EQ(host.end->failed, 1);
}

// A sync of just some paths (a file that failed, a folder with all below it) moves those and nothing else:
// the rest is neither moved nor counted nor said, and its record is left for the next whole sync.
TEST_F(SyncEventsTest, ASyncOfJustSomePathsMovesThoseAndCountsNothingElse) {
  const std::time_t t = std::time(nullptr) - 3 * 86400;
  Put(OnConsole(kRoot + "A/one.dat"), "one", t);
  Put(OnConsole(kRoot + "A/refused.dat"), "refused once", t);
  Put(OnConsole(kOther + "X/x.dat"), "x", t);
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  sim_->setFaults(R"({"refuse": ["RETR )" + kRoot + R"(A/refused.dat"]})");
  {
    Recorder host;
    SyncRun run(host, Request(Mode::DownThenUp));
    ASSERT_EQ(run.Run().failed, 1);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].path, kRoot + "A/refused.dat");
  }
  sim_->setFaults("");
  // Since then: new on the console inside and outside the chosen paths, new in the backup outside them.
  Put(OnConsole(kOther + "X/y.dat"), "why", t);
  Put(OnConsole(kRoot + "B/new.dat"), "new", t);
  Put(InBackup(kRoot + "B/pc.dat"), "from the PC", t);
  sfs::create_directories(InBackup(kRoot + "C/empty"));
  const std::size_t from = sim_->commands().size();

  Recorder host;
  SyncRequest request = Request(Mode::DownThenUp);
  request.only = {kRoot + "A/refused.dat", kOther};
  const SyncCounts counts = SyncRun(host, request).Run();

  EXPECT_EQ(counts.fetched, 2) << ::testing::PrintToString(host.lines);
  EXPECT_EQ(counts.sent, 0);
  EXPECT_EQ(counts.upToDate, 1);  // X/x.dat; A/one.dat is outside
  EXPECT_EQ(counts.failed, 0);
  ASSERT_EQ(host.plans.size(), 1u);
  EXPECT_EQ(host.plans[0].fetchFiles, 2);
  EXPECT_EQ(host.plans[0].sendFiles, 0);
  std::set<std::string> moved;
  for (const FileEvent& f : host.finished) moved.insert(f.path);
  EXPECT_EQ(moved, (std::set<std::string>{kRoot + "A/refused.dat", kOther + "X/y.dat"}));
  std::ifstream fetched(InBackup(kRoot + "A/refused.dat"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fetched), {}), "refused once");
  EXPECT_FALSE(sfs::exists(InBackup(kRoot + "B/new.dat")));
  const std::vector<std::string> commands = sim_->commands();
  // (An MDTM may ask a listed file's time, which tells whether the folders' MLSD times are as MDTM's.)
  for (std::size_t i = from; i < commands.size(); ++i)
    EXPECT_TRUE(commands[i].rfind("STOR ", 0) != 0 && commands[i].rfind("MKD ", 0) != 0 &&
                (commands[i].find("new.dat") == std::string::npos || commands[i].rfind("MDTM ", 0) == 0))
        << commands[i];
  for (const std::string& line : host.lines) {
    EXPECT_EQ(line.find("new.dat"), std::string::npos) << line;
    EXPECT_EQ(line.find("pc.dat"), std::string::npos) << line;
  }

  // The next whole sync finds the chosen paths up to date and does the rest.
  Recorder after;
  const SyncCounts whole = SyncRun(after, Request(Mode::DownThenUp)).Run();
  EXPECT_EQ(whole.fetched, 1) << ::testing::PrintToString(after.lines);  // B/new.dat
  EXPECT_EQ(whole.sent, 1);                                              // B/pc.dat
  EXPECT_EQ(whole.upToDate, 4);
  EXPECT_EQ(whole.failed, 0);
}

// A console that cannot be reached is one failure of the run as a whole.
TEST_F(SyncEventsTest, AConsoleThatCannotBeReachedIsOneFailureOfTheRun) {
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  SyncRequest request = Request(Mode::DownOnly);
  sim_.reset();  // nobody answers there now
  Recorder host;
  SyncRun run(host, request);
  run.Run();
  ASSERT_EQ(host.failures.size(), 1u) << ::testing::PrintToString(host.lines);
  EXPECT_EQ(host.failures[0].path, "");
  EXPECT_EQ(host.failures[0].reason.English().rfind("Cannot reach the console: ", 0), 0u);
  EXPECT_TRUE(host.started.empty());
  EXPECT_TRUE(host.plans.empty());
}

}  // namespace
