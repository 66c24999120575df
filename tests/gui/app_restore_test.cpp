// Putting copies back on the console, through the real program against the console simulator: "tessaly
// /restore <path> [<date>]" sends a save folder (or one file) as the backup holds it, or as it was at a time,
// through the sync's safe send (a temporary name renamed into place, the console's copy kept as a version
// first), records it so that the next sync moves nothing, and keeps the run in the History.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/content_hash.h"
#include "platform/disk_checks.h"
#include "sync_run_fixture.h"

namespace apptest {
namespace {

const std::string kA = kRunSave + "GAMEA/SAVE.DAT";
const std::string kA2 = kRunSave + "GAMEA/ICON0.PNG";
const std::string kB = kRunSave + "GAMEB/SAVE.DAT";

// The kinds and outcomes of the History's runs, newest first ("kind|outcome").
std::vector<std::string> Runs(const std::string& state) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(state.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, outcome FROM history ORDER BY id DESC", -1, &q, nullptr);
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW)
      out.push_back(std::to_string(sqlite3_column_int(q, 0)) + "|" + std::to_string(sqlite3_column_int(q, 1)));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// The hash recorded of a console path ("" for none).
std::string RecordedHash(const std::string& state, const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(state.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT hash FROM entry WHERE path=?", -1, &q, nullptr);
    sqlite3_bind_blob(q, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    if (q != nullptr && sqlite3_step(q) == SQLITE_ROW && sqlite3_column_blob(q, 0) != nullptr)
      out.assign(static_cast<const char*>(sqlite3_column_blob(q, 0)), static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// "2027-01-04 14:30:00" of a moment, local time.
std::string LocalText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class RestoreTest : public StartRunTest {
 protected:
  // One run of the program without a display with these arguments; errors: its standard error too.
  testsupport::ProcessResult Run(const std::vector<std::string>& args, bool errors = false) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    std::vector<std::string> argv = {std::string(TESSALY_BINARY_DIR) + "/src/tessaly"};
    if (errors) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv, 240);
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    return r;
  }
  std::string State() const { return Backup() + "/.tessaly/state.sqlite"; }

  // Two saves on the console, synced into the backup in "Sync PS3 -> PC".
  void Synced() {
    const std::time_t t = MinuteDaysAgo(3);
    Put(OnConsole(kA), std::string(3000, 'a') + "good save", t);
    Put(OnConsole(kA2), "icon", t);
    Put(OnConsole(kB), "bytes of b", t);
    StartConsole();
    StoreProfile(SaveTree(), 2);
    ASSERT_EQ(Start().exitCode, 0);
  }

  // The sync after a restore: what it fetched or sent of the console paths.
  std::vector<std::string> Moves(std::size_t from) const {
    std::vector<std::string> out;
    for (const char* verb : {"RETR", "STOR"})
      for (const std::string& c : CommandsSince(*sim_, from, verb)) out.push_back(c);
    return out;
  }
};

TEST_F(RestoreTest, ASaveFolderGoesBackAsTheBackupHoldsItTheConsolesCopyKeptFirstAndTheNextSyncMovesNothing) {
  Synced();
  // The game wrote a broken save over the good one, and a file of its own beside it.
  const std::time_t later = std::time(nullptr) - 60;
  Put(OnConsole(kA), "broken save", later);
  Put(OnConsole(kRunSave + "GAMEA/EXTRA.DAT"), "extra", later);
  const std::size_t from = sim_->commands().size();

  const testsupport::ProcessResult r = Run({"/restore", kRunSave + "GAMEA/"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kA)), std::string(3000, 'a') + "good save");
  EXPECT_EQ(Slurp(OnConsole(kA2)), "icon");
  EXPECT_EQ(Slurp(OnConsole(kRunSave + "GAMEA/EXTRA.DAT")), "extra") << "nothing is deleted on the console";
  EXPECT_EQ(KeptVersions(Backup(), kA), (std::vector<std::string>{"broken save"}))
      << "the console's copy is kept as a version before it is replaced";
  // The new bytes went under a temporary name and were renamed into place; nothing else of the console moved.
  for (const std::string& stor : CommandsSince(*sim_, from, "STOR")) {
    EXPECT_NE(stor, "STOR " + kA);
    EXPECT_EQ(stor.rfind("STOR " + kRunSave + "GAMEA/", 0), 0u) << stor;
  }
  EXPECT_TRUE(Has(CommandsSince(*sim_, from, "RNTO"), "RNTO " + kA)) << ::testing::PrintToString(sim_->commands());
  EXPECT_TRUE(CommandsSince(*sim_, from, "RETR").size() == 1u) << "only the console's copy that is replaced is fetched";
  const std::vector<std::string> out = Lines(r.output);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("Put back 1 file (2.9 KB) on the console, 1 there already, 0 failed, ", 0), 0u) << r.output;
  EXPECT_TRUE(Has(out, "Completed.")) << r.output;
  EXPECT_EQ(Runs(State()).front(), "3|0") << "the restore is in the History";
  EXPECT_EQ(RecordedHash(State(), kA), platform::hash::Of(Slurp(InBackup(kA)))) << "the send is recorded with its hash";

  // The next sync finds both sides as they are: it fetches only the file the console added.
  const std::size_t after = sim_->commands().size();
  const testsupport::ProcessResult next = Start();
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_EQ(Moves(after), (std::vector<std::string>{"RETR " + kRunSave + "GAMEA/EXTRA.DAT"})) << next.output;
  EXPECT_EQ(Slurp(InBackup(kA)), std::string(3000, 'a') + "good save");
}

TEST_F(RestoreTest, AsItWasOnADateTheCopiesKeptSinceThenGoBackAndTheBackupHoldsThemAgain) {
  Synced();
  // The console's save changes and the next sync fetches it: the backup keeps the old one as a version.
  Put(OnConsole(kB), "bytes of b, later", std::time(nullptr) - 60);
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Start().exitCode, 0);
  ASSERT_EQ(Slurp(InBackup(kB)), "bytes of b, later");
  const std::size_t from = sim_->commands().size();

  const testsupport::ProcessResult r = Run({"/restore", kRunSave, LocalText(before)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kB)), "bytes of b");
  EXPECT_EQ(Slurp(InBackup(kB)), "bytes of b") << "the backup holds what the console holds";
  EXPECT_EQ(Slurp(OnConsole(kA)), std::string(3000, 'a') + "good save");
  // Kept once, whichever side's copy it was kept as (a run folder of the same second names it otherwise).
  std::vector<std::string> kept;
  for (const auto& e : sfs::recursive_directory_iterator(Backup() + "/.tessaly/versions"))
    if (e.is_regular_file()) kept.push_back(Slurp(e.path().string()));
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "bytes of b, later"), 1) << ::testing::PrintToString(kept);
  const std::vector<std::string> out = Lines(r.output);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("Put back 1 file (10 bytes) on the console, 2 there already, 0 failed, ", 0), 0u)
      << r.output;
  EXPECT_EQ(CommandsSince(*sim_, from, "STOR").size(), 1u);

  const std::size_t after = sim_->commands().size();
  const testsupport::ProcessResult next = Start();
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(Moves(after).empty()) << ::testing::PrintToString(Moves(after));
}

TEST_F(RestoreTest, AnOlderCopyThatCannotReachTheConsoleLeavesTheBackupAsItWas) {
  Synced();
  Put(OnConsole(kB), "bytes of b, later", std::time(nullptr) - 60);
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Start().exitCode, 0);
  const struct stat was = [&] {
    struct stat st {};
    stat(InBackup(kB).c_str(), &st);
    return st;
  }();
  sim_->setFaults(R"({"refuse": ["STOR"]})");
  const testsupport::ProcessResult r = Run({"/restore", kRunSave, LocalText(before)});
  sim_->setFaults("");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kB)), "bytes of b, later");
  EXPECT_EQ(Slurp(InBackup(kB)), "bytes of b, later") << r.output;
  struct stat now {};
  stat(InBackup(kB).c_str(), &now);
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << "as the record knows it";
  EXPECT_TRUE(Has(Lines(r.output), "The backup's copy of " + kB + " is as it was again: it did not reach the console"))
      << r.output;

  // The next sync finds nothing changed, and the restore can be tried again.
  const std::size_t after = sim_->commands().size();
  const testsupport::ProcessResult next = Start();
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(Moves(after).empty()) << ::testing::PrintToString(Moves(after));
  EXPECT_EQ(Run({"/restore", kRunSave, LocalText(before)}).exitCode, 0);
  EXPECT_EQ(Slurp(OnConsole(kB)), "bytes of b");
}

// The backup's copy that goes back may have its bytes kept already, from an earlier run and with another time:
// it is found by its bytes.
TEST_F(RestoreTest, AnOlderCopyThatCannotReachTheConsoleLeavesTheBackupAsItWasAlsoWhenItsBytesWereKeptBefore) {
  Synced();
  const std::time_t before = std::time(nullptr) - 1;
  // The console's save goes back and forth; each sync fetches it, and the last one's bytes were kept already.
  int ago = 600;
  for (const char* next : {"bytes of b, later", "bytes of b", "bytes of b, later"}) {
    Put(OnConsole(kB), next, std::time(nullptr) - ago);
    ago -= 200;
    ASSERT_EQ(Start().exitCode, 0);
    ASSERT_EQ(Slurp(InBackup(kB)), next);
  }
  struct stat was {};
  stat(InBackup(kB).c_str(), &was);
  sim_->setFaults(R"({"refuse": ["STOR"]})");
  const testsupport::ProcessResult r = Run({"/restore", kB, LocalText(before)});
  sim_->setFaults("");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kB)), "bytes of b, later");
  EXPECT_EQ(Slurp(InBackup(kB)), "bytes of b, later") << r.output;
  struct stat now {};
  stat(InBackup(kB).c_str(), &now);
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << "as the record knows it";
  EXPECT_TRUE(Has(Lines(r.output), "The backup's copy of " + kB + " is as it was again: it did not reach the console"))
      << r.output;
  const testsupport::ProcessResult check = Run({"/verify"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

// The console's address changed since the last sync (DHCP, a name for it): the few files a restore lists,
// changed there as they are, do not make it another console whose records all go.
TEST_F(RestoreTest, ARestoreAtAnotherAddressOfTheSameConsoleKeepsTheRecordsOfEverythingElse) {
  Synced();
  Put(OnConsole(kA), "broken save", std::time(nullptr) - 60);
  Store("LastFolders", "ServerAddress", "localhost");
  const testsupport::ProcessResult r = Run({"/restore", kRunSave + "GAMEA/"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kA)), std::string(3000, 'a') + "good save");
  EXPECT_EQ(RecordedHash(State(), kB), platform::hash::Of("bytes of b")) << r.output;
  EXPECT_EQ(RecordedHash(State(), kA2), platform::hash::Of("icon")) << r.output;

  const std::size_t after = sim_->commands().size();
  const testsupport::ProcessResult next = Start();
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(Moves(after).empty()) << ::testing::PrintToString(Moves(after));
  EXPECT_NE(next.output.find("as they were: the same console; its records are kept."), std::string::npos)
      << next.output;
  const testsupport::ProcessResult check = Run({"/verify"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_TRUE(Has(Lines(check.output), "Verified: every file is as recorded.")) << check.output;
}

TEST_F(RestoreTest, ARestoreWaitsForNoSyncOfTheSameFolder) {
  Synced();
  Put(OnConsole(kA), "broken save", std::time(nullptr) - 60);
  int error = 0;
  auto held = platform::fs::ExclusiveLock::Take(platform::fs::FromNative(Backup()) + "\\.tessaly\\sync.lock", &error);
  ASSERT_TRUE(held) << error;
  const std::size_t from = sim_->commands().size();
  const testsupport::ProcessResult r = Run({"/restore", kA});
  EXPECT_EQ(r.exitCode, 3) << r.output;
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_TRUE(Has(out, "The backup folder " + Backup() + " is being synced by another Tessaly; nothing was restored"))
      << r.output;
  EXPECT_TRUE(Has(out, "Nothing was restored.")) << r.output;
  EXPECT_FALSE(Has(out, "Completed.")) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kA)), "broken save");
  EXPECT_TRUE(CommandsSince(*sim_, from, "STOR").empty());
}

TEST_F(RestoreTest, ASaveFolderDeletedOnTheConsoleComesBackWhole) {
  Synced();
  sfs::remove_all(OnConsole(kRunSave + "GAMEA"));
  const testsupport::ProcessResult r = Run({"/restore", kRunSave + "GAMEA"});  // a folder, named without its "/"
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kA)), std::string(3000, 'a') + "good save");
  EXPECT_EQ(Slurp(OnConsole(kA2)), "icon");
  const std::vector<std::string> out = Lines(r.output);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("Put back 2 files (2.9 KB) on the console, 0 there already, 0 failed, ", 0), 0u) << r.output;
  EXPECT_TRUE(KeptVersions(Backup(), kA).empty()) << "the console had no copy to keep";

  const std::size_t after = sim_->commands().size();
  const testsupport::ProcessResult next = Start();
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(Moves(after).empty()) << ::testing::PrintToString(Moves(after));
}

TEST_F(RestoreTest, AFileNamedAloneGoesBackAlsoWhenTheConsoleListsItAsRecordedWithOtherBytes) {
  Synced();
  // Other bytes of the same size and time on the console: only a check against the console sees them.
  const std::string good = Slurp(OnConsole(kA));
  const auto when = sfs::last_write_time(OnConsole(kA));
  std::string odd = good;
  odd[10] = 'x';
  Put(OnConsole(kA), odd, std::time(nullptr));
  sfs::last_write_time(OnConsole(kA), when);
  const testsupport::ProcessResult check = Run({"/verify", "/console"});
  EXPECT_EQ(check.exitCode, 2) << check.output;
  EXPECT_NE(check.output.find("Differs " + kA), std::string::npos) << check.output;

  const testsupport::ProcessResult r = Run({"/restore", kA});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kA)), good) << r.output;
  EXPECT_EQ(KeptVersions(Backup(), kA), (std::vector<std::string>{odd})) << "the console's copy is kept first";
  const std::vector<std::string> out = Lines(r.output);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("Put back 1 file (2.9 KB) on the console, 0 there already, 0 failed, ", 0), 0u)
      << r.output;
  // A folder's files both sides list as recorded stay where they are.
  const std::size_t from = sim_->commands().size();
  const testsupport::ProcessResult folder = Run({"/restore", kRunSave + "GAMEB/"});
  EXPECT_EQ(folder.exitCode, 0) << folder.output;
  EXPECT_TRUE(CommandsSince(*sim_, from, "STOR").empty()) << folder.output;
  EXPECT_TRUE(Run({"/verify", "/console"}).exitCode == 0);
}

TEST_F(RestoreTest, ASendThatFailsLeavesTheConsolesCopyWholeUnderItsNameAndFails) {
  Synced();
  Put(OnConsole(kA), "the console's own", std::time(nullptr) - 60);
  sim_->setFaults(R"({"drop_after_bytes": 1000})");
  const testsupport::ProcessResult r = Run({"/restore", kA});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  sim_->setFaults("");
  EXPECT_EQ(Slurp(OnConsole(kA)), "the console's own") << "no half-restored file under its name";
  const std::vector<std::string> out = Lines(r.output);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("Put back 0 files (0 bytes) on the console, 0 there already, 1 failed, ", 0), 0u)
      << r.output;
  EXPECT_EQ(Runs(State()).front(), "3|2");

  // Once the console answers again, the restore goes through, and what the broken send left is gone.
  const testsupport::ProcessResult again = Run({"/restore", kA});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(Slurp(OnConsole(kA)), std::string(3000, 'a') + "good save");
  for (const auto& e : sfs::directory_iterator(sfs::path(OnConsole(kA)).parent_path()))
    EXPECT_TRUE(e.path().filename() == "SAVE.DAT" || e.path().filename() == "ICON0.PNG") << e.path();
  EXPECT_EQ(KeptVersions(Backup(), kA), (std::vector<std::string>{"the console's own"}))
      << "the console's copy was kept once";
}

TEST_F(RestoreTest, WhatCannotBeRestoredIsAFailureOrAUsageError) {
  Synced();
  const testsupport::ProcessResult none = Run({"/restore", kRunSave + "NOPE/"});
  EXPECT_EQ(none.exitCode, 2) << none.output;
  EXPECT_TRUE(Has(Lines(none.output), "Nothing to restore: the backup holds no copy of " + kRunSave + "NOPE/"))
      << none.output;

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"/restore"}, "tessaly: /restore needs a console path"},
      {{"/restore", "savedata/GAMEA/"}, "tessaly: /restore needs a console path"},
      {{"/restore", "/dev_hdd0/../etc/"}, "tessaly: /restore needs a console path"},
      {{"/restore", kA, "yesterday"}, "tessaly: /restore needs a date"},
      {{"/restore", kA, "2027-02-30"}, "tessaly: /restore needs a date"},
      {{"/restore", kA, "/start"}, "tessaly: /restore goes alone"},
      {{"/verify", "/restore", kA}, "tessaly: /restore goes alone"},
  };
  const std::size_t commands = sim_->commands().size();
  for (const Case& c : cases) {
    const testsupport::ProcessResult r = Run(c.args, true);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << ::testing::PrintToString(c.args) << r.output;
  }
  EXPECT_EQ(sim_->commands().size(), commands) << "a usage error reaches no console";
}

}  // namespace
}  // namespace apptest
