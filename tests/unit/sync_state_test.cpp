// The state database and the versions folder in real temporary folders: records, pending uploads, set-aside
// of damaged or newer files, kills in the middle of writes, and the pruning of old versions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/run_history.h"
#include "sync/state_db.h"
#include "sync/versions.h"

namespace {

namespace sfs = std::filesystem;
using namespace tsync;

// The program's own path form, which StateDb and Versions take and hand back. The tests below
// extend it with backslashes. Calls to std::filesystem, fstream or SQLite need the native form
// instead, so each path crosses through here or ToNative.
std::string Program(const std::string& native) { return platform::fs::FromNative(native); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the bytes. An existing file is truncated in place: it stays the same file
// on disk, and every hard link to it would show the new content.
void Write(const std::string& native, const std::string& data) {
  sfs::create_directories(sfs::path(native).parent_path());
  std::ofstream(native, std::ios::binary) << data;
}

// A file that is missing reads as an empty string, so comparing with expected text also checks
// that the file exists.
std::string Read(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record that depends on i alone, so a test can build it again to compare. Odd i carry an exact
// console time, multiples of 3 are marked unsure: 1 is exact and sure, 2 has no exact time, 3 is
// both exact and unsure. The minutes run from 10 to 59 and so always have two digits.
Record Sample(int i) {
  Record r;
  r.consoleSize = i;
  r.consoleText = "Dec 24 18:" + std::to_string(10 + i % 50);
  if (i % 2) r.consoleExact = 1700000000 + i;
  r.consoleUnsure = i % 3 == 0;
  r.localSize = i;
  // The nanosecond digits are all in use and the value is beyond what a double holds exactly, so
  // rounding on the way through the database would show.
  r.localMtimeNs = 1700000000123456789LL + i;
  return r;
}

TEST(SyncState, RecordsRoundTripByteExactAndCaseSensitive) {
  testsupport::TempDir dir;
  std::string note;
  auto db = StateDb::Open(Program(dir.path()), &note);
  ASSERT_TRUE(db) << note;
  EXPECT_EQ(note, "");
  EXPECT_TRUE(sfs::exists(dir.path() + "/.tessaly/state.sqlite"));
  // The byte 0xff occurs in no valid UTF-8, so this path comes back only if paths are kept as raw
  // bytes.
  const std::string odd = std::string("/dev_hdd0/x/na\xff" "me [1] #?.dat");
  ASSERT_TRUE(db->Put("/dev_hdd0/x/Case.txt", Sample(1), "download"));
  // Differs from the path above in case alone and must become a second row, not overwrite the
  // first.
  ASSERT_TRUE(db->Put("/dev_hdd0/x/case.txt", Sample(2), "upload"));
  ASSERT_TRUE(db->Put(odd, Sample(3), "download"));
  ASSERT_TRUE(db->Put("/dev_hdd0/y/z", Sample(4), "download"));
  // Closes the first connection, so what follows is read back from the file and not from anything
  // the object still held.
  db.reset();

  db = StateDb::Open(Program(dir.path()), &note);
  ASSERT_TRUE(db);
  // The list holds path prefixes: three of the four records lie under x, the one under y is left
  // out. An empty list, as used below, means no filter.
  auto records = db->LoadRecords({"/dev_hdd0/x/"});
  ASSERT_EQ(records.size(), 3u);
  const Record& r = records.at("/dev_hdd0/x/Case.txt");
  EXPECT_EQ(r.consoleText, Sample(1).consoleText);
  EXPECT_EQ(r.consoleExact, Sample(1).consoleExact);
  EXPECT_EQ(r.localMtimeNs, Sample(1).localMtimeNs);
  // Sample(2) has no exact time, and that must come back as absent, not as 0.
  EXPECT_FALSE(records.at("/dev_hdd0/x/case.txt").consoleExact);
  EXPECT_TRUE(records.at(odd).consoleUnsure);
  EXPECT_EQ(db->LoadRecords({}).size(), 4u);
  EXPECT_TRUE(db->Drop("/dev_hdd0/y/z"));
  EXPECT_EQ(db->LoadRecords({}).size(), 3u);

  // A pending upload ends with its record in one transaction.
  const std::int64_t id = db->BeginPending("/dev_hdd0/x/new", "upload", 5, 77);
  // An id of 0 is how BeginPending reports failure.
  ASSERT_NE(id, 0);
  ASSERT_EQ(db->PendingRows().size(), 1u);
  EXPECT_EQ(db->PendingRows()[0].localMtimeNs, 77);
  ASSERT_TRUE(db->Finish(id, "/dev_hdd0/x/new", Sample(5), "upload"));
  EXPECT_TRUE(db->PendingRows().empty());
  EXPECT_EQ(db->LoadRecords({"/dev_hdd0/x/new"}).size(), 1u);

  // The second argument is what Meta returns for a key that was never set.
  EXPECT_EQ(db->Meta("basis", "none"), "none");
  ASSERT_TRUE(db->SetMeta("basis", "utc"));
  EXPECT_EQ(db->Meta("basis"), "utc");
}

TEST(SyncState, AnUnusableFileIsSetAsideNeverDeleted) {
  struct Case {
    const char* what;
    // Receives the native path of the state file and leaves something there that Open must refuse
    // to use.
    std::function<void(const std::string&)> spoil;
  };
  const Case cases[] = {
      {"not a database", [](const std::string& f) { Write(f, std::string(8192, 'x')); }},
      {"written by a newer program",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version=99; CREATE TABLE t(x);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"another program's database",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "PRAGMA application_id=7; CREATE TABLE t(x);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/.tessaly/state.sqlite";
    // SQLite creates a missing file but not a missing folder, so the cases that go through
    // sqlite3_open need this.
    sfs::create_directories(dir.path() + "/.tessaly");
    c.spoil(file);
    // Taken after the spoiling connection is closed and before Open touches the file, so it is the
    // exact content that must survive.
    const std::string before = Read(file);
    std::string note;
    auto db = StateDb::Open(Program(dir.path()), &note);
    ASSERT_TRUE(db) << note;
    // Open still succeeds: it moves the old file away, starts an empty state and says so in the
    // note.
    EXPECT_NE(note.find("was set aside"), std::string::npos) << note;
    EXPECT_TRUE(db->LoadRecords({}).empty());
    ASSERT_TRUE(db->Put("/a", Sample(1), "download"));
    int asideCount = 0;
    for (const auto& e : sfs::directory_iterator(dir.path() + "/.tessaly")) {
      if (e.path().filename().string().rfind("state.sqlite.unreadable-", 0) == 0 &&
          e.path().extension() != ".sqlite-wal") {
        // The content decides, not the name alone: a file set aside but altered would not be
        // counted.
        if (Read(e.path().string()) == before) ++asideCount;
      }
    }
    EXPECT_EQ(asideCount, 1) << "the old file is kept byte for byte";
  }
}

// A state written before the folders of a sync were kept is brought up to date, its records kept.
TEST(SyncState, AnOlderStateGainsTheSyncedFoldersAndKeepsItsRecords) {
  testsupport::TempDir dir;
  sfs::create_directories(dir.path() + "/.tessaly");
  sqlite3* old = nullptr;
  // Built with plain SQLite, so the tables are those of the older schema and not what StateDb
  // creates today.
  ASSERT_EQ(sqlite3_open((dir.path() + "/.tessaly/state.sqlite").c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old,
                         "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
                         "CREATE TABLE entry(path BLOB PRIMARY KEY, c_size INTEGER NOT NULL, c_text BLOB NOT NULL,"
                         " c_exact INTEGER, c_unsure INTEGER NOT NULL, p_size INTEGER NOT NULL,"
                         " p_mtime_ns INTEGER NOT NULL, synced_at INTEGER NOT NULL, last_action TEXT) WITHOUT ROWID;"
                         "INSERT INTO entry VALUES(x'2f612f62', 3, x'44656320323420313831', 1700000000, 0, 3, 42,"
                         " 1700000100, 'download');"
                         "PRAGMA application_id=1414745177; PRAGMA user_version=1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
  std::string note;
  auto db = StateDb::Open(Program(dir.path()), &note);
  ASSERT_TRUE(db) << note;
  // An empty note matters here: a file set aside would also give a working database, but with a
  // note and without the old record.
  EXPECT_EQ(note, "");
  const auto records = db->LoadRecords({});
  ASSERT_EQ(records.count("/a/b"), 1u);
  EXPECT_EQ(records.at("/a/b").consoleExact, 1700000000);
  EXPECT_EQ(records.at("/a/b").recordedAt, 1700000100);
  // The first list adds folders and the second removes them. Both are added here, then /a/c/ is
  // taken out, which leaves /a/.
  EXPECT_TRUE(db->NoteSyncedFolders({"/a/", "/a/c/"}, {}));
  EXPECT_TRUE(db->NoteSyncedFolders({}, {"/a/c/"}));
  EXPECT_EQ(db->SyncedFolders({}), (std::unordered_set<std::string>{"/a/"}));
}

// A state of the schema before content hashes (3) gains them, and its History its kinds, keeping everything.
// A record that knows no hash keeps the one stored for the same PC copy, and only for it.
TEST(SyncState, AStateBeforeHashesGainsThemAndARecordKeepsItsHashWhileItShowsTheSameCopy) {
  testsupport::TempDir dir;
  {
    // Creates a complete current state. The scope closes it before the plain connection below
    // changes its tables.
    auto fresh = StateDb::Open(Program(dir.path()), nullptr);
    ASSERT_TRUE(fresh);
  }
  // Made back into what schema 3 wrote: the columns of 4 dropped again.
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/.tessaly/state.sqlite").c_str(), &old), SQLITE_OK);
  // The columns have to go first: the entry row is inserted without column names, so its nine
  // values fit only once hash is dropped. The version number then makes Open treat the file as an
  // older state.
  ASSERT_EQ(sqlite3_exec(old,
                         "ALTER TABLE entry DROP COLUMN hash; ALTER TABLE version DROP COLUMN hash;"
                         "ALTER TABLE history DROP COLUMN kind;"
                         "INSERT INTO entry VALUES(x'2f612f62', 3, x'44656320323420313831', 1700000000, 0, 3, 42,"
                         " 1700000100, 'download');"
                         "INSERT INTO version(path, stored_as, reason, created_at, size) VALUES(x'2f612f62', x'78', 'r', 5, 3);"
                         "INSERT INTO history(started_at, finished_at, preview, mode, unattended, outcome, fetched,"
                         " fetched_bytes, sent, sent_bytes, up_to_date, conflicts, skipped, failed, seconds, end_line,"
                         " summary, log, attempts) VALUES(1, 2, 0, 2, 1, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0.5, 'Completed.',"
                         " 'Fetched 1 file', '', 1);"
                         "PRAGMA user_version=3;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
  {
    // Read as it is (a preview, the History view): nothing of the newer columns is asked of it.
    std::string note;
    // Must come before Open, which upgrades the file and would leave no old schema to read. The
    // scope closes this reader before that.
    auto read = StateDb::OpenToRead(Program(dir.path()), &note);
    ASSERT_TRUE(read) << note;
    EXPECT_EQ(read->LoadRecords({}).at("/a/b").hash, "");
    ASSERT_EQ(read->History(10).size(), 1u);
    // With no kind column to read, a row counts as a sync.
    EXPECT_EQ(read->History(10)[0].kind, RunKind::Sync);
    ASSERT_EQ(read->Versions("/a/b").size(), 1u);
  }
  std::string note;
  auto db = StateDb::Open(Program(dir.path()), &note);
  ASSERT_TRUE(db) << note;
  auto records = db->LoadRecords({});
  ASSERT_EQ(records.count("/a/b"), 1u);
  EXPECT_EQ(records.at("/a/b").consoleExact, 1700000000);
  EXPECT_EQ(records.at("/a/b").hash, "") << "recorded before hashes";
  ASSERT_EQ(db->History(10).size(), 1u);
  EXPECT_EQ(db->History(10)[0].summary, "Fetched 1 file");

  Record r = records.at("/a/b");
  r.hash = std::string(32, '\x11');
  ASSERT_TRUE(db->Put("/a/b", r, "download"));
  EXPECT_EQ(db->LoadRecords({}).at("/a/b").hash, r.hash);
  // A hash is found only when size and modification time both match the record: 3 and 42 do, while
  // 43 in the next check does not.
  EXPECT_EQ(db->RecordedHash("/a/b", 3, 42), r.hash);
  EXPECT_EQ(db->RecordedHash("/a/b", 3, 43), "") << "another PC copy";
  // Its listed date refreshed, no hash known: the same PC copy keeps its hash.
  Record refreshed = r;
  refreshed.hash.clear();
  refreshed.consoleText = "Dec 24 18:12";
  // Size 3 and time 42 are unchanged, so the empty hash in this record does not erase the stored
  // one.
  ASSERT_TRUE(db->PutMany({{"/a/b", refreshed}}, "up to date"));
  EXPECT_EQ(db->LoadRecords({}).at("/a/b").hash, r.hash);
  // Another PC copy without a hash: none.
  refreshed.localMtimeNs = 43;
  // The time is now 43, so the stored hash describes different content and must not be carried
  // over.
  ASSERT_TRUE(db->Put("/a/b", refreshed, "up to date"));
  EXPECT_EQ(db->LoadRecords({}).at("/a/b").hash, "");

  HistoryRow check;
  check.kind = RunKind::VerifyConsole;
  check.outcome = Outcome::Failed;
  ASSERT_NE(db->AddHistory(check, 50, nullptr), 0);
  // The newest run comes first, so the check just added is at index 0 and LastSync has to step
  // over it to reach the sync.
  EXPECT_EQ(db->History(10)[0].kind, RunKind::VerifyConsole);
  ASSERT_TRUE(LastSync(db->History(10)));
  EXPECT_EQ(LastSync(db->History(10))->summary, "Fetched 1 file") << "a check is no sync";
}

TEST(SyncState, AKillInTheMiddleOfWritesLosesAtMostTheRowInFlight) {
  testsupport::TempDir dir;
  // The state is created and closed right below, before the first fork, so no kill can land in the
  // creation of the tables.
  const std::string backup = Program(dir.path());
  { ASSERT_TRUE(StateDb::Open(backup, nullptr)); }
  const std::string progress = dir.path() + "/committed";
  // A fixed seed gives the same series of delays on each run, though where a kill lands still
  // depends on timing.
  std::mt19937 random(12345);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    // No connection is open at this point, since db in the loop body is destroyed at the end of
    // each round. SQLite connections must not be carried across a fork, so the child opens its
    // own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = StateDb::Open(backup, nullptr);
      // _exit leaves without running the exit handlers or flushing the buffers copied from the
      // test process.
      if (!db) _exit(3);
      // Has no end of its own: the child stops only by the signal or by a failed write, which the
      // count of kills at the end tells apart.
      for (int i = 0;; ++i) {
        const std::string path = "/r" + std::to_string(round) + "/f" + std::to_string(i);
        if (!db->Put(path, Sample(i), "download")) _exit(4);
        std::ofstream(progress, std::ios::trunc) << round << " " << i;  // after the commit returned
      }
    }
    // Between 5 and 44 milliseconds, so the kills fall at different points of the writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that its locks are released before the database is
    // opened again.
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    // These stay at -1 if the kill came between emptying the progress file and filling it. The
    // file may also still hold an earlier round. In both cases the bounds below are skipped.
    int r = -1, last = -1;
    std::ifstream(progress) >> r >> last;
    auto db = StateDb::Open(backup, nullptr);
    ASSERT_TRUE(db) << "round " << round;
    auto records = db->LoadRecords({"/r" + std::to_string(round) + "/"});
    if (r == round) {
      // Numbering starts at 0, so a last of 7 means 8 reported rows. The child may have committed
      // one more before it could note it, which allows 9 but never 10.
      EXPECT_GE(static_cast<int>(records.size()), last + 1) << "every reported commit is there";
      EXPECT_LE(static_cast<int>(records.size()), last + 2);
    }
    sqlite3* raw = nullptr;
    sqlite3_open((dir.path() + "/.tessaly/state.sqlite").c_str(), &raw);
    sqlite3_stmt* check = nullptr;
    // Read through a plain connection, so the check does not depend on StateDb. SQLite answers
    // with a single row "ok" when it finds no damage.
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
  }
  // A child that failed to open or write would have exited by itself and be missing from this
  // count.
  EXPECT_EQ(killed, 12);
}

TEST(SyncVersions, KeepingACopyIsALinkAndOldOnesArePrunedButTheNewestStays) {
  testsupport::TempDir dir;
  const std::string backup = Program(dir.path());
  auto db = StateDb::Open(backup, nullptr);
  ASSERT_TRUE(db);
  Write(dir.path() + "/dev_hdd0/s/DATA.BIN", "old save");
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

  Versions today(backup, db.get(), Versions::Stamp(now));
  const std::string kept = today.KeepLocal("/dev_hdd0/s/DATA.BIN", backup + "\\dev_hdd0\\s\\DATA.BIN", "replaced");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(Read(platform::fs::ToNative(kept)), "old save");
  // Two names for one file: the version is a hard link, so no bytes were copied.
  EXPECT_EQ(sfs::hard_link_count(dir.path() + "/dev_hdd0/s/DATA.BIN"), 2u);
  EXPECT_EQ(platform::fs::ToNative(kept),
            dir.path() + "/.tessaly/versions/" + Versions::Stamp(now) + "/dev_hdd0/s/DATA.BIN");
  ASSERT_EQ(db->Versions("/dev_hdd0/s/DATA.BIN").size(), 1u);
  // A second copy of the same path in the same run gets a place of its own.
  EXPECT_NE(today.PlaceFor("/dev_hdd0/s/DATA.BIN"), kept);

  // Copies of 40 and 35 days ago and today: the 40-day-old one goes, the others stay; a path whose only
  // copy is old keeps it.
  for (int days : {40, 35}) {
    // The files are written just now, so their own times say nothing of age. Only the stamp given
    // to the run makes them 40 or 35 days old.
    Versions old(backup, db.get(), Versions::Stamp(now - days * 86400));
    Write(platform::fs::ToNative(old.PlaceFor("/dev_hdd0/s/DATA.BIN")), "copy " + std::to_string(days));
  }
  Versions lone(backup, db.get(), Versions::Stamp(now - 50 * 86400));
  Write(platform::fs::ToNative(lone.PlaceFor("/dev_hdd0/t/ONLY.BIN")), "only copy");
  // The limit lies between the two ages, so of DATA.BIN only the 40-day-old copy goes. ONLY.BIN is
  // older still, at 50 days, but is the newest copy of its path. The result is the number of
  // copies removed.
  EXPECT_EQ(today.Prune(36), 1);
  // The run's folder goes too once its last copy is removed.
  EXPECT_FALSE(sfs::exists(dir.path() + "/.tessaly/versions/" + Versions::Stamp(now - 40 * 86400)));
  EXPECT_TRUE(sfs::exists(platform::fs::ToNative(
      Versions(backup, nullptr, Versions::Stamp(now - 35 * 86400)).RunFolder() + "\\dev_hdd0\\s\\DATA.BIN")));
  EXPECT_TRUE(sfs::exists(platform::fs::ToNative(lone.RunFolder() + "\\dev_hdd0\\t\\ONLY.BIN")));
  // DATA.BIN has the copies of 35 days ago and of today left, so the older one goes. ONLY.BIN
  // stays as before.
  EXPECT_EQ(today.Prune(0), 1) << "with 0 days only each path's newest copy stays";
  EXPECT_EQ(Read(platform::fs::ToNative(kept)), "old save");
}

// A copy of bytes kept already is not kept again, by its content hash; other bytes of the same size are.
TEST(SyncVersions, TheSameBytesAreKeptOnce) {
  testsupport::TempDir dir;
  const std::string backup = Program(dir.path());
  auto db = StateDb::Open(backup, nullptr);
  ASSERT_TRUE(db);
  const std::string path = "/dev_hdd0/s/DATA.BIN";
  const std::string local = backup + "\\dev_hdd0\\s\\DATA.BIN";
  Versions run(backup, db.get());
  Write(dir.path() + "/dev_hdd0/s/DATA.BIN", "save one");
  // Starts as true, so the check below shows that the call itself set it to false.
  bool already = true;
  const std::string first = run.KeepLocalOrCopy(path, local, "replaced", nullptr, &already);
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(already);

  // The file replaced by other bytes of the same size, then by the first bytes again.
  sfs::remove(dir.path() + "/dev_hdd0/s/DATA.BIN");
  // The old file is removed before this write because a kept version may be a hard link to it;
  // writing in place would change the version as well.
  Write(dir.path() + "/dev_hdd0/s/DATA.BIN", "save two");
  const std::string second = run.KeepLocalOrCopy(path, local, "replaced", nullptr, &already);
  EXPECT_FALSE(already);
  EXPECT_NE(second, first);
  sfs::remove(dir.path() + "/dev_hdd0/s/DATA.BIN");
  Write(dir.path() + "/dev_hdd0/s/DATA.BIN", "save one");
  // Returns the place of the first copy, although the second is the more recent: the search covers
  // the versions kept for the path, not just the last.
  EXPECT_EQ(run.KeepLocalOrCopy(path, local, "replaced", nullptr, &already), first);
  EXPECT_TRUE(already);
  EXPECT_EQ(db->Versions(path).size(), 2u);
  // The hash of a kept copy, once read, is noted.
  for (const VersionRow& row : db->Versions(path)) {
    if (row.storedAs == first) {
      EXPECT_EQ(row.hash.size(), 32u);
    }
  }
  // A restore whose current copy is kept already leaves that version where it is.
  EXPECT_EQ(run.Restore(path, second, local), "");
  // The file held "save one" before the restore, which is already kept as the first version.
  // Replacing it therefore loses nothing and adds no third row.
  EXPECT_EQ(Read(dir.path() + "/dev_hdd0/s/DATA.BIN"), "save two");
  EXPECT_EQ(Read(platform::fs::ToNative(first)), "save one");
  EXPECT_EQ(db->Versions(path).size(), 2u);
}

}  // namespace
