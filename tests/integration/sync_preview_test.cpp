// A preview of a sync against the console simulator: it lists both sides and plans as the sync would, and
// changes nothing anywhere -- no transfer, no folder made or removed, no leftover cleared on either side,
// no byte of the state database written, and no state folder created where there was none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ftp/detail.h"
#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/engine.h"
#include "sync/preview.h"
#include "sync/state_db.h"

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

std::time_t Minute(std::time_t t) { return t - t % 60; }

// Every entry below a folder: its size, a hash of its bytes and its modification time in nanoseconds.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!sfs::exists(folder)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(folder)) {
    struct stat st{};
    lstat(e.path().c_str(), &st);
    std::string bytes;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      bytes = s.str();
    }
    out[e.path().string().substr(folder.size())] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes)) + ", mtime " +
        std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
  }
  return out;
}

class Host : public SyncHost {
 public:
  std::vector<std::string> lines;
  void Log(const util::Message& line) override { lines.push_back(line.English()); }
  void Progress(const Moving&) override { ++progress; }
  void Pump() override {}
  bool StopRequested() override { return false; }
  int progress = 0;
};

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One zone for the program and the simulator: a first sync's cross-side order then never hangs on
    // which basis the console states times in.
    setenv("TZ", "UTC", 1);
    tzset();
    sfs::create_directories(console_.path() + "/dev_hdd0");
  }

  std::string OnConsole(const std::string& rel) const { return console_.path() + kRoot + rel; }
  std::string InBackup(const std::string& rel) const { return backup_.path() + kRoot + rel; }

  SyncRequest Request(Mode mode, bool preview) const {
    SyncRequest r;
    r.mode = mode;
    r.backupFolder = platform::fs::FromNative(backup_.path());
    r.roots = {kRoot};
    r.pool.host = sim_->host();
    r.pool.port = sim_->port();
    r.pool.user = "root";
    r.pool.password = "any";
    r.preview = preview;
    return r;
  }

  // The commands that change something on the console, from position `from` on.
  std::vector<std::string> Changes(std::size_t from) const {
    std::vector<std::string> out;
    const std::vector<std::string> all = sim_->commands();
    for (std::size_t i = from; i < all.size(); ++i)
      for (const char* verb : {"RETR ", "STOR ", "APPE ", "STOU ", "DELE ", "MKD ", "RMD ", "RNFR ", "RNTO ", "SITE ", "MFMT "})
        if (all[i].rfind(verb, 0) == 0) out.push_back(all[i]);
    return out;
  }

  testsupport::TempDir console_;
  testsupport::TempDir backup_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
};

TEST_F(PreviewTest, PlansAsTheSyncWouldAndChangesNothingAnywhere) {
  const std::time_t now = std::time(nullptr);
  const std::time_t t = Minute(now - 3 * 86400);
  Put(OnConsole("A/same.dat"), "the same", t);
  Put(OnConsole("A/changed.dat"), "c1", t);
  Put(OnConsole("A/both.dat"), "b1", t);
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  {
    Host host;
    SyncRun first(host, Request(Mode::DownThenUp, false));
    const SyncCounts c = first.Run();
    ASSERT_EQ(c.failed, 0) << ::testing::PrintToString(host.lines);
    ASSERT_EQ(c.fetched, 3);
  }
  // Since then: a change on the console, a new file on each side, a change on both, leftovers of
  // interrupted transfers on both sides, an upload a killed run left pending, and a folder that cannot be
  // listed.
  Put(OnConsole("A/changed.dat"), "c2, longer", Minute(now - 2 * 86400));
  Put(OnConsole("B/new.dat"), "new on the console", t);
  Put(InBackup("A/pc.dat"), "made on the PC", now - 86400);
  Put(OnConsole("A/both.dat"), "b2 from the console", Minute(now - 2 * 86400));
  Put(InBackup("A/both.dat"), "b2 from the PC, newer", now - 3600);
  Put(OnConsole("A/" + ftp::detail::PartNameFor("up.dat")), "half an upload", t);
  Put(InBackup("A/" + ftp::detail::PartNameFor("down.dat")), "half a download", t);
  Put(OnConsole("C/console.dat"), "unseen", t);
  Put(InBackup("A/sent.dat"), "sent", now - 3600);  // sent by a run killed before it could record it
  Put(InBackup("C/pc.dat"), "the PC's", t);
  {
    std::string note;
    auto db = StateDb::Open(platform::fs::FromNative(backup_.path()), &note);
    ASSERT_TRUE(db) << note;
    ASSERT_NE(db->BeginPending(kRoot + "A/pc.dat", "upload", 14, 1), 0);
    ASSERT_NE(db->BeginPending(kRoot + "A/sent.dat", "upload", 4, static_cast<std::int64_t>(now - 3600) * 1000000000LL), 0);
  }
  // The send got into place after it began.
  Put(OnConsole("A/sent.dat"), "sent", std::time(nullptr) + 60);
  sim_->setFaults(R"({"list_fails": [")" + kRoot + R"(C/"]})");

  const auto consoleBefore = Snapshot(console_.path());
  const auto backupBefore = Snapshot(backup_.path());
  ASSERT_TRUE(backupBefore.count("/.tessaly/state.sqlite"));

  struct Expected {
    Mode mode;
    std::vector<std::string> lines;
  };
  const std::string A = kRoot + "A/", B = kRoot + "B/", C = kRoot + "C/";
  const std::vector<Expected> cases = {
      {Mode::DownThenUp,
       {"conflict " + A + "both.dat: changed on both sides; the PC's copy is newer; the PC's copy is sent, the "
                          "console's kept as a version",
        "fetch " + A + "changed.dat: changed on the console", "send " + A + "pc.dat: missing on the console",
        "up to date " + A + "same.dat: unchanged since the last sync",
        "up to date " + A + "sent.dat: unchanged since the last sync", "fetch " + B + "new.dat: missing on the PC",
        "skipped " + C + "pc.dat: the console's folder was not listed completely"}},
      {Mode::DownOnly,
       {"conflict " + A + "both.dat: changed on both sides; both copies are left as they are",
        "fetch " + A + "changed.dat: changed on the console", "skipped " + A + "pc.dat: only on the PC",
        "up to date " + A + "same.dat: unchanged since the last sync",
        "up to date " + A + "sent.dat: unchanged since the last sync", "fetch " + B + "new.dat: missing on the PC",
        "skipped " + C + "pc.dat: the console's folder was not listed completely"}},
      {Mode::UpOnly,
       {"conflict " + A + "both.dat: changed on both sides; both copies are left as they are",
        "skipped " + A + "changed.dat: changed on the console", "send " + A + "pc.dat: missing on the console",
        "up to date " + A + "same.dat: unchanged since the last sync",
        "up to date " + A + "sent.dat: unchanged since the last sync", "skipped " + B + "new.dat: only on the console",
        "skipped " + C + "pc.dat: the console's folder was not listed completely"}},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const std::size_t mark = sim_->commands().size();
    Host host;
    SyncRun run(host, Request(c.mode, true));
    const SyncCounts counts = run.Run();
    std::vector<std::string> lines;
    const std::vector<PreviewRow> rows = PreviewRows(run.LastPlan());
    for (const PreviewRow& row : rows) lines.push_back(PreviewLine(row));
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(host.lines);
    const PreviewTotals totals = PreviewTotalsOf(run.LastPlan(), rows, counts.failed);
    EXPECT_EQ(totals.failed, 1) << "the folder that could not be listed";
    EXPECT_EQ(counts.fetched + counts.sent, 0);
    EXPECT_EQ(host.progress, 0);
    EXPECT_EQ(Changes(mark), std::vector<std::string>{});
    EXPECT_FALSE(sim_->commands().size() == mark) << "it listed the console";
    EXPECT_EQ(Snapshot(console_.path()), consoleBefore);
    EXPECT_EQ(Snapshot(backup_.path()), backupBefore);
    for (const std::string& line : host.lines) {
      EXPECT_EQ(line.rfind("Conflict ", 0), std::string::npos) << line;  // nothing was kept or left yet
      EXPECT_EQ(line.rfind("Kept ", 0), std::string::npos) << line;
    }
  }

  // The sync that follows still finds what the preview left: the pending upload, the leftovers.
  Host host;
  SyncRun sync(host, Request(Mode::DownThenUp, false));
  const SyncCounts after = sync.Run();
  EXPECT_EQ(after.fetched, 2);
  EXPECT_EQ(after.sent, 2);
  EXPECT_FALSE(sfs::exists(OnConsole("A/" + ftp::detail::PartNameFor("up.dat"))));
  EXPECT_FALSE(sfs::exists(InBackup("A/" + ftp::detail::PartNameFor("down.dat"))));
}

// A backup folder that was never synced: the preview reads no state and makes none.
TEST_F(PreviewTest, AFirstPreviewCreatesNoStateFolder) {
  const std::time_t t = Minute(std::time(nullptr) - 86400);
  Put(OnConsole("A/a.dat"), "a", t);
  Put(InBackup("A/b.dat"), "b", t);
  Put(OnConsole("A/both.dat"), "both", t);
  Put(InBackup("A/both.dat"), "both", t);
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "utc"});
  const auto backupBefore = Snapshot(backup_.path());
  Host host;
  SyncRun run(host, Request(Mode::DownThenUp, true));
  const SyncCounts counts = run.Run();
  EXPECT_EQ(counts.failed, 0) << ::testing::PrintToString(host.lines);
  EXPECT_FALSE(sfs::exists(backup_.path() + "/.tessaly"));
  EXPECT_EQ(Snapshot(backup_.path()), backupBefore);
  EXPECT_EQ(Changes(0), std::vector<std::string>{}) << "not even the probe of the console's clock";
  std::vector<std::string> lines;
  for (const PreviewRow& row : PreviewRows(run.LastPlan())) lines.push_back(PreviewLine(row));
  EXPECT_EQ(lines, (std::vector<std::string>{"fetch " + kRoot + "A/a.dat: missing on the PC",
                                             "send " + kRoot + "A/b.dat: missing on the console",
                                             "up to date " + kRoot + "A/both.dat: the same on both sides"}));
}

// A state database that cannot be read is said and left where it is, not set aside as a sync would.
TEST_F(PreviewTest, AnUnreadableStateIsLeftAsItIs) {
  Put(OnConsole("A/a.dat"), "a", Minute(std::time(nullptr) - 86400));
  Put(backup_.path() + "/.tessaly/state.sqlite", std::string(4096, 'x'), 1000000000);
  sim_ = std::make_unique<testsupport::ConsoleSim>(console_.path(), std::vector<std::string>{"--preset", "local"});
  const auto backupBefore = Snapshot(backup_.path());
  Host host;
  SyncRun run(host, Request(Mode::DownOnly, true));
  run.Run();
  EXPECT_EQ(Snapshot(backup_.path()), backupBefore);
  ASSERT_FALSE(host.lines.empty());
  bool said = false;
  for (const std::string& line : host.lines)
    if (line.rfind("The sync state ", 0) == 0 && line.find("cannot be read") != std::string::npos) said = true;
  EXPECT_TRUE(said) << ::testing::PrintToString(host.lines);
  ASSERT_EQ(PreviewRows(run.LastPlan()).size(), 1u);
  EXPECT_EQ(PreviewLine(PreviewRows(run.LastPlan())[0]), "fetch " + kRoot + "A/a.dat: missing on the PC");
}

}  // namespace
