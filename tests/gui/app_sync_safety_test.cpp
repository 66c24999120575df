// The sync never replaces a copy it has not seen and remembers the last sync: "/start" runs of the real
// program against the simulator with the consoles' habits (year-less dates, no way to set a time), listings
// that fail or break off, two runs in a row in every mode, and copies replaced on either side kept as versions.
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "app_fixture.h"

namespace apptest {
namespace {

const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kSave = kUser + "savedata/";
const std::string kTrophy = kUser + "trophy/";

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

std::vector<std::pair<std::string, std::string>> UserTree(const std::string& savedata, const std::string& trophy) {
  return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {kUser, "10"}, {kSave, savedata}, {kTrophy, trophy}};
}

// The commands the server received from position `from` on that start with a verb.
std::vector<std::string> Since(const testsupport::ConsoleSim& sim, std::size_t from, const std::string& verb) {
  std::vector<std::string> out;
  const std::vector<std::string> all = sim.commands();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].rfind(verb + " ", 0) == 0 && all[i].find("tessaly-clock") == std::string::npos) out.push_back(all[i]);
  return out;
}

// Files kept as versions of a console path, oldest run first.
std::vector<std::string> Versions(const std::string& backup, const std::string& consolePath) {
  std::vector<std::string> out;
  const std::string root = backup + "/.tessaly/versions";
  if (!sfs::exists(root)) return out;
  std::vector<sfs::path> runs;
  for (const auto& run : sfs::directory_iterator(root)) runs.push_back(run.path());
  std::sort(runs.begin(), runs.end());
  for (const sfs::path& run : runs)
    if (sfs::exists(run.string() + consolePath)) out.push_back(Slurp(run.string() + consolePath));
  return out;
}

class SafetyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
  }

  // The simulator with a console's habits.
  void Console(const std::string& preset) { StartConsole({"--preset", preset, "--tz", "Europe/Berlin"}); }

  testsupport::ProcessResult Start() {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    testsupport::ProcessResult r = testsupport::RunProcess({Program(), "/start"}, 240);
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    return r;
  }
};

// The default mode, one checked folder's listing fails or breaks off: the upload leg must not send the PC's
// older copies over the console's newer ones there, and the other folder is still synced.
TEST_F(SafetyTest, AFolderThatWasNotListedGetsNoActionInEitherLeg) {
  for (const char* fault : {"list_fails", "list_cut"}) {
    SCOPED_TRACE(fault);
    sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
    sfs::remove_all(Backup());
    sfs::create_directories(Backup());
    const std::time_t t = MinuteDaysAgo(1);
    Put(OnConsole(kSave + "S/DATA.BIN"), "the console's newer save", t);
    Put(OnConsole(kSave + "S/ONLY.BIN"), std::string(4000, 'c'), t);
    Put(InBackup(kSave + "S/DATA.BIN"), "an older copy", t - 30 * 86400);
    Put(InBackup(kSave + "S/PC_ONLY.BIN"), "pc", t - 30 * 86400);
    Put(OnConsole(kTrophy + "T/TROPUSR.DAT"), "trophy", t);
    Console("local");
    sim_->setFaults(std::string(R"({")") + fault + R"(": [")" + kSave + R"(S/"]})");
    StoreProfile(UserTree("11", "01"), 0);
    const testsupport::ProcessResult r = Start();
    const std::vector<std::string> out = Lines(r.output);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_EQ(Count(out, "Failed " + kSave + "S/"), 1) << r.output;
    EXPECT_EQ(Slurp(OnConsole(kSave + "S/DATA.BIN")), "the console's newer save");
    EXPECT_FALSE(sfs::exists(OnConsole(kSave + "S/PC_ONLY.BIN")));
    EXPECT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "an older copy") << "nothing fetched from a cut listing";
    EXPECT_EQ(Slurp(InBackup(kTrophy + "T/TROPUSR.DAT")), "trophy");
    EXPECT_TRUE(Since(*sim_, 0, "STOR").empty());
    sim_.reset();
  }
}

// A new process for every run, as cron starts it: the second run of each mode transfers nothing, also after
// the first one sent files (the console stamps them with the time they arrived and cannot be told otherwise).
TEST_F(SafetyTest, TwoStartRunsInARowTheSecondTransfersNothing) {
  for (const char* preset : {"local", "utc"}) {
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(std::string(preset) + " mode " + std::to_string(mode));
      sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
      sfs::remove_all(Backup());
      sfs::create_directories(Backup());
      const std::time_t t = MinuteDaysAgo(3);
      Put(OnConsole(kSave + "A/console.dat"), "on the console", t);
      Put(OnConsole(kSave + "A/both.dat"), "the same", t);
      Put(InBackup(kSave + "A/both.dat"), "the same", t);
      Put(InBackup(kSave + "A/pc.dat"), "made on the PC", t - 86400);
      Put(InBackup(kSave + "NEW/new.dat"), "a new save", t - 86400);
      Console(preset);
      StoreProfile(UserTree("11", "00"), mode);

      const testsupport::ProcessResult first = Start();
      EXPECT_EQ(first.exitCode, 0) << first.output;
      const bool down = mode != 3, up = mode != 2;
      EXPECT_EQ(Slurp(InBackup(kSave + "A/console.dat")), down ? "on the console" : "");
      EXPECT_EQ(Slurp(OnConsole(kSave + "A/pc.dat")), up ? "made on the PC" : "");
      EXPECT_EQ(Slurp(OnConsole(kSave + "NEW/new.dat")), up ? "a new save" : "");
      EXPECT_EQ(Since(*sim_, 0, "STOR").size(), up ? 2u : 0u) << first.output;
      // Mode 2 writes nothing on the console, so it never asks how the console states times: the copy on both
      // sides is compared by its bytes instead.
      EXPECT_EQ(Since(*sim_, 0, "RETR").size(), down ? (mode == 2 ? 2u : 1u) : 0u) << first.output;

      const std::size_t mark = sim_->commands().size();
      const testsupport::ProcessResult second = Start();
      EXPECT_EQ(second.exitCode, 0) << second.output;
      EXPECT_EQ(Since(*sim_, mark, "RETR"), std::vector<std::string>{}) << second.output;
      EXPECT_EQ(Since(*sim_, mark, "STOR"), std::vector<std::string>{}) << second.output;
      const std::vector<std::string> out = Lines(second.output);
      EXPECT_EQ(Count(out, "Downloading "), 0);
      EXPECT_EQ(Count(out, "Uploading "), 0);
      EXPECT_EQ(Count(out, "Updating "), 0);
      sim_.reset();
    }
  }
}

// Year-less dates decide nothing on their own: a console copy a year and a half old, listed "Mon DD HH:MM",
// whose guessed year would make it newer than the PC's copy of last week, is settled by MDTM.
TEST_F(SafetyTest, AYearLessConsoleDateNeverMakesAnOldCopyLookNewer) {
  const std::time_t now = std::time(nullptr);
  const std::time_t old = now - 540 * 86400 + 3 * 86400;  // a few days after today's date, a year and a half ago
  Put(OnConsole(kSave + "S/DATA.BIN"), "the old console copy", old - old % 60);
  Put(InBackup(kSave + "S/DATA.BIN"), "the PC's copy of last week", now - 7 * 86400);
  Console("local");
  StoreProfile(UserTree("11", "00"), 0);
  const testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "the PC's copy of last week");
  EXPECT_EQ(Slurp(OnConsole(kSave + "S/DATA.BIN")), "the PC's copy of last week");
  EXPECT_EQ(Versions(Backup(), kSave + "S/DATA.BIN"), std::vector<std::string>{"the old console copy"})
      << "the console's copy it replaced is kept";
  EXPECT_FALSE(Since(*sim_, 0, "MDTM").empty());
}

// Changed on both sides since the last sync: the newer copy wins, the other is kept as a version and the
// log says so; with a record, the console's clock and the PC's are never compared otherwise.
TEST_F(SafetyTest, AConflictKeepsTheLosingCopyAsAVersion) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "S/DATA.BIN"), "v1", t);
  Console("local");
  StoreProfile(UserTree("11", "00"), 0);
  ASSERT_EQ(Start().exitCode, 0);
  ASSERT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "v1");
  // Both sides change; the PC's change comes later.
  Put(OnConsole(kSave + "S/DATA.BIN"), "console v2", MinuteDaysAgo(2));
  Put(InBackup(kSave + "S/DATA.BIN"), "PC v2, the newer", MinuteDaysAgo(1));
  const testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(Count(out, "Conflict " + kSave + "S/DATA.BIN"), 1) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kSave + "S/DATA.BIN")), "PC v2, the newer");
  EXPECT_EQ(Versions(Backup(), kSave + "S/DATA.BIN"), std::vector<std::string>{"console v2"});
  EXPECT_NE(out.back().find(", 1 conflict, "), std::string::npos) << out.back();
}

// A download replaces the PC's copy only after keeping it; the versions folder is never synced itself.
TEST_F(SafetyTest, ReplacedPcCopiesAreKeptAndTheStateFolderIsNeverSent) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "S/DATA.BIN"), "v1", t);
  StartConsole();
  StoreProfile(UserTree("11", "00"), 0);
  Open();
  std::vector<std::string> log = Lines(form_->LogText());
  form_->btnSync_Click();
  Put(OnConsole(kSave + "S/DATA.BIN"), "v2 from the console", MinuteDaysAgo(1));
  form_->btnSync_Click();
  log = Lines(form_->LogText());
  EXPECT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "v2 from the console");
  EXPECT_EQ(Versions(Backup(), kSave + "S/DATA.BIN"), std::vector<std::string>{"v1"});
  EXPECT_EQ(Count(log, "Kept the replaced copy as " + Backup() + "/.tessaly/versions/"), 1) << ::testing::PrintToString(log);
  EXPECT_TRUE(sfs::exists(Backup() + "/.tessaly/state.sqlite"));
  for (const std::string& c : sim_->commands()) EXPECT_EQ(c.find(".tessaly/"), std::string::npos) << c;
}

// Temporary files of interrupted transfers are never data on either side, and are cleared away.
TEST_F(SafetyTest, LeftoversOfInterruptedTransfersAreNeverData) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "S/DATA.BIN"), "data", t);
  Put(OnConsole(kSave + "S/.SENT.BIN.tessaly-part"), "half an upload", t);
  Put(InBackup(kSave + "S/.DATA.BIN.tessaly-part"), "half a download", t);
  Put(InBackup(kSave + "S/.FETCHED.BIN.tessaly-part"), "another", t);
  StartConsole();
  StoreProfile(UserTree("11", "00"), 0);
  Open();
  form_->btnSync_Click();
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Slurp(InBackup(kSave + "S/DATA.BIN")), "data");
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "S/.DATA.BIN.tessaly-part")));
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "S/.FETCHED.BIN.tessaly-part")));
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "S/.SENT.BIN.tessaly-part")));
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "S/.SENT.BIN.tessaly-part")));
  for (const std::string& c : sim_->commands()) {
    EXPECT_NE(c, "RETR " + kSave + "S/.SENT.BIN.tessaly-part");
    EXPECT_EQ(c.rfind("STOR " + kSave + "S/.DATA", 0), std::string::npos);
  }
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// Hostile folder entries: nothing re-enters a folder or leaves the checked one; one bad subfolder fails
// alone, with its own path, while its parent's files and its siblings are fetched.
TEST_F(SafetyTest, HostileEntriesAndABadSubfolderStayWithTheirOwnFolder) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "A/BAD/x.dat"), "x", t);
  Put(OnConsole(kSave + "A/GOOD/g.dat"), "g", t);
  Put(OnConsole(kSave + "A/own.dat"), "own", t);
  Put(OnConsole(kTrophy + "secret.dat"), "not checked", t);
  StartConsole();
  sim_->setFaults(R"({"list_fails": [")" + kSave + R"(A/BAD/"], "extra_list_lines": {")" + kSave + R"(A/": [
      "drwxr-xr-x 1 root root 0 Jan  1 00:00 x/..",
      "drwxr-xr-x 1 root root 0 Jan  1 00:00 ./",
      "drwxr-xr-x 1 root root 0 Jan  1 00:00 ../../..",
      "drwxr-xr-x 1 root root 0 Jan  1 00:00 ../trophy"]}})");
  StoreProfile(UserTree("11", "00"), 2);
  Open();
  form_->btnSync_Click();
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Count(log, "Skipping " + kSave + "A/"), 4) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Failed " + kSave + "A/BAD/: "), 1);
  EXPECT_EQ(Slurp(InBackup(kSave + "A/own.dat")), "own");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/GOOD/g.dat")), "g");
  EXPECT_FALSE(sfs::exists(InBackup(kTrophy)));
  std::size_t lists = 0;
  for (const std::string& c : sim_->commands()) lists += c.rfind("LIST", 0) == 0;
  EXPECT_LE(lists, 10u) << "no folder is listed again and again";
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
}

// Names that differ only in letter case are two files on both sides.
TEST_F(SafetyTest, NamesThatDifferOnlyInCaseAreBothSynced) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "A/Case.txt"), "upper", t);
  Put(OnConsole(kSave + "A/case.txt"), "lower", t);
  Put(OnConsole(kSave + "A/DATA/x"), "DATA", t);
  Put(OnConsole(kSave + "A/data/x"), "data", t);
  Put(InBackup(kSave + "A/CASE.TXT"), "a third", t);
  StartConsole();
  StoreProfile(UserTree("11", "00"), 0);
  Open();
  form_->btnSync_Click();
  EXPECT_EQ(Slurp(InBackup(kSave + "A/Case.txt")), "upper");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/case.txt")), "lower");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/DATA/x")), "DATA");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/data/x")), "data");
  EXPECT_EQ(Slurp(OnConsole(kSave + "A/CASE.TXT")), "a third");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// Local entries the upload leg must not follow or send: a linked folder (here a loop), a linked file, a name
// the console could not take.
TEST_F(SafetyTest, LocalLinksAndNamesTheConsoleCannotTakeAreNotSent) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(InBackup(kSave + "A/real.dat"), "real", t);
  sfs::create_directory_symlink(".", InBackup(kSave + "A/loop"));
  sfs::create_symlink(InBackup(kSave + "A/real.dat"), InBackup(kSave + "A/link.dat"));
  Put(InBackup(kSave + "A/back\\slash.dat"), "b", t);
  sfs::create_directories(OnConsole(kSave));
  StartConsole();
  StoreProfile(UserTree("11", "00"), 3);
  Open();
  form_->btnSync_Click();
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Slurp(OnConsole(kSave + "A/real.dat")), "real");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "A/loop")));
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "A/link.dat")));
  EXPECT_EQ(Count(log, "Skipping "), 3) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Uploading "), 1);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed) << "a name that could not be sent counts as a failure";
}

// A console that stops answering: the leg ends with one line per folder, not a time-out per file.
TEST_F(SafetyTest, AConsoleThatStopsAnsweringEndsTheLegAtOnce) {
  const std::time_t t = MinuteDaysAgo(3);
  for (int i = 0; i < 20; ++i) Put(InBackup(kSave + "A/f" + std::to_string(i) + ".dat"), "x", t);
  sfs::create_directories(OnConsole(kSave + "A"));
  StartConsole();
  StoreProfile(UserTree("11", "00"), 3);
  Store("Settings", "Connections", "1");
  platform::inet::Options options = platform::inet::GetOptions();
  platform::inet::Options quick = options;
  quick.connectTimeoutSeconds = 1;
  quick.stallSeconds = 2;
  platform::inet::SetOptions(quick);
  Open();
  bool frozen = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (!frozen && Count(Lines(form_->LogText()), "Uploading ") >= 2) {
      frozen = true;
      sim_->setFaults(R"({"freeze": true})");
    }
  };
  const auto started = std::chrono::steady_clock::now();
  form_->btnSync_Click();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  platform::inet::SetOptions(options);
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_TRUE(frozen);
  EXPECT_LE(Count(log, "Failed "), 3) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Failed " + kSave + ": the console stopped answering"), 1) << ::testing::PrintToString(log);
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// A server that cannot rename: the console's copy is kept as a version before a direct send replaces it,
// and the send is checked by its size.
TEST_F(SafetyTest, AServerThatCannotRenameGetsDirectSendsAfterItsCopyIsKept) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "S/DATA.BIN"), "the console's old copy", t - 86400);
  Put(InBackup(kSave + "S/DATA.BIN"), "the PC's newer copy!", t);
  Put(InBackup(kSave + "S/NEW.BIN"), "new", t);
  StartConsole({"--rename", "502"});
  StoreProfile(UserTree("11", "00"), 3);
  Open();
  form_->btnSync_Click();
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Slurp(OnConsole(kSave + "S/DATA.BIN")), "the PC's newer copy!") << ::testing::PrintToString(log);
  EXPECT_EQ(Slurp(OnConsole(kSave + "S/NEW.BIN")), "new");
  EXPECT_EQ(Versions(Backup(), kSave + "S/DATA.BIN"), std::vector<std::string>{"the console's old copy"});
  EXPECT_EQ(Count(log, "The console cannot rename files"), 1);
  for (const auto& e : sfs::directory_iterator(OnConsole(kSave + "S")))
    EXPECT_EQ(e.path().filename().string().find("tessaly-part"), std::string::npos) << e.path();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// A console file that grew between its listing and its fetch is taken as it is now, not as a failure.
TEST_F(SafetyTest, AFileThatChangedAfterItsListingIsFetchedWhole) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "S/GROWS.BIN"), std::string(100, 'a'), t);
  StartConsole();
  sim_->setFaults(R"({"grow_on_retr": {")" + kSave + R"(S/GROWS.BIN": 100}})");
  StoreProfile(UserTree("11", "00"), 2);
  Open();
  form_->btnSync_Click();
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Slurp(InBackup(kSave + "S/GROWS.BIN")).size(), 200u) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Failed "), 0);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// Cancel in the middle of an upload opens no new connection to tidy up; the half-sent temporary file goes
// with the next listing of its folder.
TEST_F(SafetyTest, CancelDuringAnUploadNeverReconnectsAndTheLeftoverGoesNextTime) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(InBackup(kSave + "S/BIG.BIN"), std::string(3 * 1024 * 1024, 'b'), t);
  sfs::create_directories(OnConsole(kSave + "S"));
  StartConsole();
  sim_->setFaults(R"({"stall_after_bytes": 1048576, "stall_seconds": 3})");
  StoreProfile(UserTree("11", "00"), 3);
  Open();
  std::size_t logins = 0;
  bool pressed = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (!pressed && modFTP::TransferProgress.TransferKind == 5 && modFTP::TransferProgress.BytesSent > 0) {
      pressed = true;
      for (const std::string& c : sim_->commands()) logins += c.rfind("USER ", 0) == 0;
      form_->Controls().btnSync->click();
    }
  };
  form_->btnSync_Click();
  ASSERT_TRUE(pressed);
  std::size_t after = 0;
  for (const std::string& c : sim_->commands()) after += c.rfind("USER ", 0) == 0;
  EXPECT_EQ(after, logins) << "no new login after the cancel";
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Cancelled);
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "S/BIG.BIN")));

  sim_->setFaults("");
  form_->btnSync_Click();
  EXPECT_EQ(Slurp(OnConsole(kSave + "S/BIG.BIN")), Slurp(InBackup(kSave + "S/BIG.BIN")));
  for (const auto& e : sfs::directory_iterator(OnConsole(kSave + "S")))
    EXPECT_EQ(e.path().filename().string().find("tessaly-part"), std::string::npos) << e.path();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// "?" is part of a name on both sides; empty console folders are mirrored like the others.
TEST_F(SafetyTest, QuestionMarksAreNamesAndEmptyFoldersAreMirrored) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(InBackup(kSave + "WHAT?/X/save.dat"), "sent", t);
  Put(OnConsole(kSave + "Why?/f.dat"), "fetched", t);
  sfs::create_directories(OnConsole(kSave + "GAME/USRDIR/cache"));
  StartConsole();
  StoreProfile(UserTree("11", "00"), 0);
  Open();
  form_->btnSync_Click();
  EXPECT_EQ(Slurp(OnConsole(kSave + "WHAT?/X/save.dat")), "sent") << ::testing::PrintToString(Lines(form_->LogText()));
  EXPECT_EQ(Slurp(InBackup(kSave + "Why?/f.dat")), "fetched");
  EXPECT_TRUE(sfs::is_directory(InBackup(kSave + "GAME/USRDIR/cache")));
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
  // And the backup's empty folders on the console.
  sfs::create_directories(InBackup(kSave + "NEW/EMPTY"));
  form_->btnSync_Click();
  EXPECT_TRUE(sfs::is_directory(OnConsole(kSave + "NEW/EMPTY")));
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

}  // namespace
}  // namespace apptest

#include "platform/file_stat.h"
#include "sync/state_db.h"

namespace apptest {
namespace {

// An upload a kill interrupted: taken as done only when the console's copy was written after the send
// began. A copy of the same size is no proof (the PC's edit kept the size; the console still has the old one).
TEST_F(SafetyTest, AnInterruptedUploadIsAdoptedOnlyWhenTheConsoleHoldsWhatWasSent) {
  const std::string file = kSave + "S/DATA.BIN";
  Put(OnConsole(file), "version one", MinuteDaysAgo(3));
  StartConsole();
  StoreProfile(UserTree("11", "00"), 0);
  Open();
  form_->btnSync_Click();
  ASSERT_EQ(Slurp(InBackup(file)), "version one");
  form_.reset();
  app::ReleaseInstance();

  // The PC's edit keeps the size; the killed run noted its send and never got the new copy into place.
  Put(InBackup(file), "version TWO", MinuteDaysAgo(1));
  const platform::fs::ExactInfo pc = platform::fs::StatExact(InBackup(file));
  {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(Backup()), nullptr);
    ASSERT_TRUE(db);
    db->BeginPending(file, "upload", pc.size, pc.mtimeNs);
  }
  Open();
  form_->btnSync_Click();
  EXPECT_EQ(Slurp(OnConsole(file)), "version TWO") << ::testing::PrintToString(Lines(form_->LogText()));
  form_.reset();
  app::ReleaseInstance();

  // This time the send did get into place before the kill: nothing is sent again.
  Put(InBackup(file), "version 3!!", MinuteDaysAgo(0) - 120);
  const platform::fs::ExactInfo pc3 = platform::fs::StatExact(InBackup(file));
  {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(Backup()), nullptr);
    ASSERT_TRUE(db);
    db->BeginPending(file, "upload", pc3.size, pc3.mtimeNs);
  }
  Put(OnConsole(file), "version 3!!", std::time(nullptr));
  const std::size_t stores = Since(*sim_, 0, "STOR").size();
  const std::size_t mark = sim_->commands().size();
  Open();
  form_->btnSync_Click();
  EXPECT_EQ(Since(*sim_, 0, "STOR").size(), stores) << ::testing::PrintToString(Lines(form_->LogText()));
  EXPECT_EQ(Since(*sim_, mark, "RETR").size(), 0u) << "the adopted copy is not fetched back";
  EXPECT_EQ(Slurp(InBackup(file)), "version 3!!");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// A conflict nobody settles comes back at every sync; its console copy is kept once, and a fetch of it that
// a kill cut off leaves no temporary file in the versions folder for good.
TEST_F(SafetyTest, AnUnsettledConflictKeepsOneCopyAndNoLeftovers) {
  const std::string file = kSave + "S/DATA.BIN";
  Put(OnConsole(file), "v1", MinuteDaysAgo(3));
  StartConsole();
  StoreProfile(UserTree("11", "00"), 0);
  Open();
  form_->btnSync_Click();
  Put(OnConsole(file), "console v2", MinuteDaysAgo(2));
  Put(InBackup(file), "the PC's v2", MinuteDaysAgo(2));
  sim_->setFaults(R"({"refuse": ["MDTM"]})");  // no exact time: neither copy can be shown newer
  // What a killed fetch into the versions folder would have left.
  Put(Backup() + "/.tessaly/versions/2026-01-01 000000" + kSave + "S/.DATA.BIN.tessaly-part", "half", MinuteDaysAgo(5));
  for (int run = 0; run < 2; ++run) {
    form_->btnSync_Click();
    EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed) << "an unsettled conflict is said";
  }
  EXPECT_EQ(Versions(Backup(), file), std::vector<std::string>{"console v2"});
  EXPECT_EQ(Slurp(InBackup(file)), "the PC's v2");
  EXPECT_EQ(Slurp(OnConsole(file)), "console v2");
  for (const auto& e : sfs::recursive_directory_iterator(Backup() + "/.tessaly"))
    EXPECT_EQ(e.path().filename().string().find("tessaly-part"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace apptest
