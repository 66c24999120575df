// What the backup holds, through the real program against the console simulator: every file a sync fetches or
// sends is recorded with the content hash of its bytes; "tessaly /verify" reads the backup's copies again and
// names each one that is not what was recorded (bit rot told from an edit outside Tessaly), "tessaly /verify
// /console" compares the console's copies too without writing anything anywhere; a copy of the same bytes is
// kept as a version once.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/content_hash.h"
#include "platform/disk_checks.h"
#include "state_dump.h"
#include "sync_run_fixture.h"

namespace apptest {
namespace {

// The tests give these three files different fates, so that one run shows several findings side by
// side.
const std::string kA = kRunSave + "GAMEA/SAVE.DAT";
const std::string kB = kRunSave + "GAMEB/SAVE.DAT";
const std::string kC = kRunSave + "GAMEC/SAVE.DAT";

// The hash recorded of a console path ("" for none), read without changing the file.
std::string RecordedHash(const std::string& state, const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  // Opening read-only also keeps SQLite from creating the database when it is missing; the result
  // is then an empty string.
  if (sqlite3_open_v2(state.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT hash FROM entry WHERE path=?", -1, &q, nullptr);
    // The path is bound as a blob because SQLite never counts a text value and a blob as equal:
    // the binding has to be of the type the column holds, or no row is found.
    sqlite3_bind_blob(q, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    // The result stays empty when the statement could not be prepared, when the path has no row
    // and when its hash is NULL. The length is taken from the column, as the hash is raw bytes and
    // may hold a zero.
    if (q != nullptr && sqlite3_step(q) == SQLITE_ROW && sqlite3_column_blob(q, 0) != nullptr)
      out.assign(static_cast<const char*>(sqlite3_column_blob(q, 0)), static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
    sqlite3_finalize(q);
  }
  // Closed whether or not the open succeeded, since SQLite can hand back a handle even from a
  // failed open.
  sqlite3_close(db);
  return out;
}

// The kinds and outcomes of the History's runs, newest first ("kind|outcome").
std::vector<std::string> Runs(const std::string& state) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(state.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    // The highest id comes first, so front() in the tests is the run just made.
    sqlite3_prepare_v2(db, "SELECT kind, outcome FROM history ORDER BY id DESC", -1, &q, nullptr);
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW)
      out.push_back(std::to_string(sqlite3_column_int(q, 0)) + "|" + std::to_string(sqlite3_column_int(q, 1)));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// Size and exact time of a file. A size of -1 stands for a file that could not be read, which
// keeps it apart from an empty one.
struct Stamp {
  std::int64_t size = -1;
  struct timespec mtime {};
};
Stamp StampOf(const std::string& path) {
  struct stat st {};
  Stamp s;
  if (stat(path.c_str(), &st) == 0) {
    s.size = st.st_size;
    s.mtime = st.st_mtim;
  }
  return s;
}
// Rewrites a file in place and gives it back its exact time: what bit rot leaves.
void Rot(const std::string& path, std::size_t at) {
  // Taken before the write, which would otherwise replace the time that has to be given back.
  const Stamp before = StampOf(path);
  std::string bytes = Slurp(path);
  // Flips a single bit, so the size stays the same: 'a' (0x61) becomes 'A' (0x41). A second call
  // at the same place restores the byte, which a later test relies on. The position must lie
  // inside the file.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  // The temporary stream is flushed and closed at the end of this statement. The time has to be
  // set after that, or the write would change it again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  // The first entry is the access time, the second the modification time; both get the old
  // modification time, nanoseconds included.
  const struct timespec times[2] = {before.mtime, before.mtime};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class VerifyTest : public StartRunTest {
 protected:
  // One run of the program without a display with these switches.
  testsupport::ProcessResult Run(const std::vector<std::string>& switches) {
    // The child inherits this process's environment, so the display variables are removed here for
    // the run and put back afterwards. The optional keeps a variable that was unset apart from one
    // that was set but empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      // The value is copied before unsetenv, after which the pointer from getenv may no longer be
      // used.
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    std::vector<std::string> argv = {std::string(TESSALY_BINARY_DIR) + "/src/tessaly"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv, 240);
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    return r;
  }
  std::string State() const { return Backup() + "/.tessaly/state.sqlite"; }

  // Three saves on the console, synced into the backup in "Sync PS3 -> PC".
  void Synced() {
    const std::time_t t = MinuteDaysAgo(3);
    // 5000 + 8 bytes, with 10 each for the other two: 5028 bytes, which the summaries show as 4.9
    // KB (5028 / 1024 = 4.91).
    Put(OnConsole(kA), std::string(5000, 'a') + "end of a", t);
    Put(OnConsole(kB), "bytes of b", t);
    Put(OnConsole(kC), "bytes of c", t);
    StartConsole();
    StoreProfile(SaveTree(), 2);
    // A failure here ends only this helper, not the test that called it.
    ASSERT_EQ(Start().exitCode, 0);
  }
};

TEST_F(VerifyTest, EveryFetchIsRecordedWithItsHashAndAVerifyAfterTheSyncFindsThemAsRecorded) {
  Synced();
  for (const std::string& path : {kA, kB, kC})
    EXPECT_EQ(RecordedHash(State(), path), platform::hash::Of(Slurp(OnConsole(path)))) << path;
  // The log and the number of commands are noted after the sync, so that the checks below see only
  // what the verify run adds.
  const std::string ftpLog = Slurp(FtpLog());
  const std::size_t commands = sim_->commands().size();

  const testsupport::ProcessResult r = Run({"/verify"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_TRUE(Has(out, "Verified: every file is as recorded.")) << r.output;
  ASSERT_FALSE(out.empty());
  // Only the beginning of the summary is compared; what follows the semicolon is left open.
  EXPECT_EQ(out.back().rfind("Checked 3 files (4.9 KB) in the backup: 3 as recorded, 0 damaged, 0 changed outside "
                             "Tessaly, 0 missing, 0 unreadable, 0 without a recorded hash; ",
                             0),
            0u)
      << out.back();
  EXPECT_EQ(sim_->commands().size(), commands) << "a check of the backup alone asks the console nothing";
  EXPECT_EQ(Slurp(FtpLog()), ftpLog) << "ftp.log stays the last sync's";
  // Newest first. A sync is recorded as kind 0, a check of the backup as 1 and one with the
  // console as 2. In these tests the outcome after the bar equals the run's exit code.
  EXPECT_EQ(Runs(State()), (std::vector<std::string>{"1|0", "0|0"})) << "the check is in the History";
}

TEST_F(VerifyTest, BitRotAnEditAndAMissingCopyAreEachNamedAndTheCheckFails) {
  Synced();
  // The three kinds of damage: A keeps its size and time but has one other byte, B grows from 10
  // to 18 bytes, and C is gone.
  Rot(InBackup(kA), 4000);
  Put(InBackup(kB), "bytes of b, edited", std::time(nullptr));
  sfs::remove(InBackup(kC));
  // Taken after the damage and before the check, so any difference later comes from the check
  // itself.
  const std::string before = SyncStateOf(State());

  const testsupport::ProcessResult r = Run({"/verify"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_TRUE(Has(out, "Damaged " + kA +
                           ": the backup's copy has other bytes than Tessaly wrote, with the same size and time: likely "
                           "bit rot or a failing disk"))
      << r.output;
  EXPECT_TRUE(Has(out, "Changed " + kB + ": the backup's copy has 18 bytes, Tessaly wrote 10: likely an edit outside "
                                         "Tessaly"))
      << r.output;
  EXPECT_TRUE(Has(out, "Missing " + kC + ": the backup has no copy of it since the last sync")) << r.output;
  EXPECT_TRUE(Has(out, "Verified with 3 problems.")) << r.output;
  // The missing file is not among the files checked: A and B make 5008 + 18 = 5026 bytes, again
  // 4.9 KB. It does count as a problem, which is why the line before says 3.
  EXPECT_EQ(out.back().rfind("Checked 2 files (4.9 KB) in the backup: 0 as recorded, 1 damaged, 1 changed outside "
                             "Tessaly, 1 missing, 0 unreadable, 0 without a recorded hash; ",
                             0),
            0u)
      << out.back();
  EXPECT_EQ(SyncStateOf(State()), before) << "a check writes nothing but its line in the History";
  EXPECT_EQ(Runs(State()).front(), "1|2");

  // The same size with another time and other bytes is an edit as well.
  Put(InBackup(kC), "bytes of C", std::time(nullptr));
  // B gets its recorded bytes back and must no longer be named. A is still damaged, so the run
  // fails in any case.
  Put(InBackup(kB), "bytes of b", MinuteDaysAgo(3));
  // Switches are accepted in capitals too.
  const testsupport::ProcessResult again = Run({"/VERIFY"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_TRUE(Has(Lines(again.output), "Changed " + kC +
                                           ": the backup's copy has other bytes and another time than Tessaly wrote: "
                                           "likely an edit outside Tessaly"))
      << again.output;
  EXPECT_EQ(again.output.find("Changed " + kB), std::string::npos) << "the same bytes are as recorded, whatever the time";
}

TEST_F(VerifyTest, AgainstTheConsoleItsCopiesAreComparedAndNothingIsWrittenAnywhere) {
  Synced();
  // A: the console's copy differs though it lists as the last sync left it. B: changed on the console since.
  // C: the backup's copy rotted; the console still holds the recorded bytes.
  const Stamp a = StampOf(OnConsole(kA));
  // The size and time stay, so the console's listing gives no hint of the change; only fetching
  // the file and comparing its bytes can find it.
  Rot(OnConsole(kA), 10);
  // Makes sure of the setup: with another time, A would look changed since the sync and not
  // silently different.
  ASSERT_EQ(StampOf(OnConsole(kA)).mtime.tv_sec, a.mtime.tv_sec);
  Put(OnConsole(kB), "new bytes of b", std::time(nullptr));
  Rot(InBackup(kC), 3);
  // Everything in the backup as one text: path, size, the nanoseconds of the time and, for files,
  // the bytes. The .tessaly folder is left out because the check adds its run to the History
  // there; the sync state is compared separately.
  auto snapshot = [&] {
    std::string all;
    for (const auto& e : sfs::recursive_directory_iterator(Backup())) {
      if (e.path().string().find("/.tessaly") != std::string::npos) continue;
      const Stamp s = StampOf(e.path().string());
      all += e.path().string() + " " + std::to_string(s.size) + " " + std::to_string(s.mtime.tv_nsec) + " " +
             (e.is_regular_file() ? Slurp(e.path().string()) : std::string()) + "\n";
    }
    return all;
  };
  const std::string backupBefore = snapshot();
  const std::string stateBefore = SyncStateOf(State());
  // Marks the place in the simulator's command list, so that the sync's own transfers are not
  // counted below.
  const std::size_t from = sim_->commands().size();

  const testsupport::ProcessResult r = Run({"/Verify", "/Console"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_TRUE(Has(out, "Differs " + kA +
                           ": the console's copy has other bytes than the backup's, which is as recorded, although the "
                           "console lists it as the last sync left it"))
      << r.output;
  EXPECT_TRUE(Has(out, kB + " changed on the console since the last sync")) << r.output;
  EXPECT_NE(r.output.find("Damaged " + kC + ": "), std::string::npos) << r.output;
  EXPECT_TRUE(Has(out, kC + " on the console still holds the bytes Tessaly recorded: a download by hand puts them back "
                            "into the backup"))
      << r.output;
  // A and C are the problems. B was changed on the console since the sync, which is reported but
  // not counted as one.
  EXPECT_TRUE(Has(out, "Verified with 2 problems.")) << r.output;
  // C is the one the same, since its console copy matches the record although the backup's copy is
  // damaged; A is the one different, and B the one changed. Together they are 5008 + 14 + 10 =
  // 5032 bytes.
  EXPECT_NE(out.back().find("; fetched 3 files (4.9 KB) from the console: 1 the same, 1 different, 1 changed on the "
                            "console since the last sync, 0 deleted there, 0 failed; "),
            std::string::npos)
      << out.back();

  EXPECT_EQ(snapshot(), backupBefore) << "the console's copies go nowhere near the backup";
  EXPECT_EQ(SyncStateOf(State()), stateBefore);
  EXPECT_TRUE(Writes(from).empty()) << "nothing is written on the console";
  // All three are fetched, even B, whose listing already shows the change, and C, whose backup
  // copy is known to be damaged.
  EXPECT_EQ(CommandsSince(*sim_, from, "RETR").size(), 3u);
  EXPECT_EQ(Runs(State()).front(), "2|2");

  // All as it should be: the backup's copy put back, and the console's changes synced.
  Rot(InBackup(kC), 3);
  // The same flips at the same places as before undo the damage to both copies. The sync that
  // follows brings B's new bytes into the backup and records them, so nothing is left to report.
  Rot(OnConsole(kA), 10);
  ASSERT_EQ(Start().exitCode, 0);
  const testsupport::ProcessResult clean = Run({"/verify", "/console"});
  EXPECT_EQ(clean.exitCode, 0) << clean.output;
  EXPECT_TRUE(Has(Lines(clean.output), "Verified: every file is as recorded, and the console holds the same."))
      << clean.output;
}

TEST_F(VerifyTest, WithoutARecordNothingIsVerifiedAndTheSwitchesFollowTheCommandLineRules) {
  Put(OnConsole(kA), "a", MinuteDaysAgo(3));
  StartConsole();
  // The profile is there but no sync has run, so the backup has no state file to verify against.
  StoreProfile(SaveTree(), 2);
  const testsupport::ProcessResult none = Run({"/verify"});
  EXPECT_EQ(none.exitCode, 2) << none.output;
  EXPECT_NE(none.output.find("Nothing is recorded of the backup " + Backup() +
                             " yet: a sync records what it copies; nothing was verified."),
            std::string::npos)
      << none.output;
  EXPECT_FALSE(sfs::exists(State())) << "a check makes no state";

  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"/console"}, "tessaly: /console goes with /verify (see --help)"},
      {{"/start", "/verify"}, "tessaly: /verify goes alone, or with /console (see --help)"},
      {{"/verify", "/preview"}, "tessaly: /verify goes alone, or with /console (see --help)"},
      {{"/verify", "/konsole"}, "tessaly: unknown option /konsole (see --help)"},
  };
  // Command-line errors end the program with code 2 and one line that says why.
  for (const Case& c : cases) {
    // The shell joins the error output to the normal output, so the message is caught wherever it
    // is written. The program's path arrives as $0 and the switches as $@; a case with one switch
    // passes an empty second argument.
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1", std::string(TESSALY_BINARY_DIR) + "/src/tessaly", c.args[0],
         c.args.size() > 1 ? c.args[1] : std::string()},
        60);
    EXPECT_EQ(r.exitCode, 2) << c.said;
    // The whole output is compared, so nothing else may be printed.
    EXPECT_EQ(r.output, std::string(c.said) + "\n");
  }
}

TEST_F(VerifyTest, ACheckWaitsForNoSyncOfTheSameFolder) {
  Synced();
  int error = 0;
  // The test itself plays the other Tessaly by taking the sync's lock file. The lock object lives
  // to the end of the test, so the lock is held throughout the run below.
  auto held = platform::fs::ExclusiveLock::Take(platform::fs::FromNative(Backup()) + "\\.tessaly\\sync.lock", &error);
  ASSERT_TRUE(held) << error;
  const testsupport::ProcessResult r = Run({"/verify"});
  // A code of its own, apart from the 2 that stands for problems found.
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("The backup folder " + Backup() + " is being synced by another Tessaly; nothing was verified"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(Has(Lines(r.output), "Nothing was verified.")) << r.output;
  // A script reading the output must not take a check that never ran for a passed one.
  EXPECT_EQ(r.output.find("Verified: every file is as recorded."), std::string::npos) << "no check passed";
}

TEST_F(VerifyTest, SendsAreRecordedWithTheHashOfWhatWentOut) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(InBackup(kA), "sent from the PC", t);
  // Only the folder exists on the console, not the file, so the sync has to send it.
  sfs::create_directories(OnConsole(kRunSave));
  StartConsole();
  StoreProfile(SaveTree(), 3);
  ASSERT_EQ(Start().exitCode, 0);
  ASSERT_EQ(Slurp(OnConsole(kA)), "sent from the PC");
  // The recorded hash is compared with the known text, not with a file read back, so it proves
  // what was recorded on its own.
  EXPECT_EQ(RecordedHash(State(), kA), platform::hash::Of("sent from the PC"));
  // A later sync that finds it up to date keeps the hash: the record still shows that copy.
  ASSERT_EQ(Start().exitCode, 0);
  EXPECT_EQ(RecordedHash(State(), kA), platform::hash::Of("sent from the PC"));
  // Checking with the console fetches the sent copy back and compares it too, so exit code 0
  // covers both sides.
  const testsupport::ProcessResult r = Run({"/verify", "/console"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(VerifyTest, ACopyOfBytesKeptAlreadyIsNotKeptTwice) {
  // The console's copy goes back and forth between two contents; each sync replaces the backup's.
  const std::string one = "first bytes";
  const std::string two = "the second bytes";
  Put(OnConsole(kA), one, MinuteDaysAgo(5));
  StartConsole();
  StoreProfile(SaveTree(), 2);
  ASSERT_EQ(Start().exitCode, 0);
  int days = 4;
  // The first round replaces "first bytes" and the second replaces "the second bytes"; each is
  // kept as a version. The third replaces "first bytes" again, which is kept already.
  for (const std::string* next : {&two, &one, &two}) {
    // The times go from 4 to 3 to 2 days ago, so each new console copy is younger than the one
    // synced before it.
    Put(OnConsole(kA), *next, MinuteDaysAgo(days--));
    const testsupport::ProcessResult r = Start();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(Slurp(InBackup(kA)), *next);
    // The count was lowered just above, so 1 means the third round, the only one whose replaced
    // bytes have been kept before.
    if (days == 1) {
      EXPECT_NE(r.output.find("The replaced copy is kept already as "), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("Kept the replaced copy as "), std::string::npos) << r.output;
    }
  }
  // (Runs of the same second share a folder, their copies side by side: "SAVE.DAT (2)".)
  std::vector<std::string> kept;
  for (const auto& e : sfs::recursive_directory_iterator(Backup() + "/.tessaly/versions"))
    if (e.is_regular_file()) kept.push_back(Slurp(e.path().string()));
  // The order in which a directory is walked is not fixed, so the contents are sorted before they
  // are compared; "first bytes" sorts ahead of "the second bytes".
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{one, two})) << "each content once";
}

}  // namespace
}  // namespace apptest
