// The History in the state database: rows newest first by the order they came, the newest 50 kept (the names
// of the logs that go with the dropped ones given back), an older state gaining the table with its records
// kept; the names of run logs; and the due rule of scheduled backups.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "support/servers.h"
#include "sync/run_history.h"
#include "sync/state_db.h"

namespace {

namespace sfs = std::filesystem;
using namespace tsync;

// StateDb::Open takes the folder in the program's own path form, while the tests reach the same
// folder natively through dir.path(), so they convert it here first.
std::string Program(const std::string& native) { return platform::fs::FromNative(native); }

// The log's name comes from the start alone, so rows of different starts carry different names and
// a test can tell from a dropped name which row went. The counts and the summary are the same for
// any start, which lets a later check build the summary it expects from Row(0, ...).
HistoryRow Row(std::int64_t start, RunOutcome outcome, bool preview = false, std::int64_t seconds = 60) {
  HistoryRow r;
  r.startedAt = start;
  r.finishedAt = start + seconds;
  r.preview = preview;
  r.mode = 2;
  r.outcome = outcome;
  r.fetched = 3;
  r.fetchedBytes = 1234;
  r.endLine = "Completed.";
  r.summary = "Fetched 3 files (1.2 KB), sent 0 files (0 bytes), 0 up to date, 0 conflicts, 0 failed, 0.1 s.";
  r.log = LogNameFor(static_cast<std::time_t>(start));
  return r;
}

TEST(SyncHistory, RowsComeBackNewestFirstAndTheNewest50AreKept) {
  testsupport::TempDir dir;
  std::string note;
  auto db = StateDb::Open(Program(dir.path()), &note);
  ASSERT_TRUE(db) << note;
  std::vector<std::string> dropped;
  // Times out of order (a clock set back): the order of the rows is the order they came in.
  const std::int64_t base = 1800000000;
  // The limit is applied at each insert: the first 50 rows drop nothing, then i = 50 to 54 drop
  // one each. All inserts share one vector, so it gathers the five names in the order they went.
  for (int i = 0; i < 55; ++i) {
    // Row 20 starts 400 days before the others. Were rows dropped or sorted by their start, it
    // would be the first to go and its log's name would lead the dropped ones.
    HistoryRow r = Row(base + (i == 20 ? -86400 * 400 : i * 3600), i % 3 ? RunOutcome::Completed : RunOutcome::Failed);
    r.unattended = i % 2 == 0;
    r.attempts = 1 + i % 4;
    EXPECT_NE(db->AddHistory(r, kRunsKept, &dropped), 0) << i;
  }
  std::vector<std::string> expectedDropped;
  for (int i = 0; i < 5; ++i) expectedDropped.push_back(LogNameFor(static_cast<std::time_t>(base + i * 3600)));
  EXPECT_EQ(dropped, expectedDropped) << "the five oldest went, with their logs' names";
  const std::vector<HistoryRow> rows = db->History(kRunsKept);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front().startedAt, base + 54 * 3600);
  EXPECT_EQ(rows.back().startedAt, base + 5 * 3600);
  // Newest first, index k holds the row of i = 54 - k, so row 20 stands at index 34.
  EXPECT_EQ(rows[54 - 20].startedAt, base - 86400 * 400) << "a run of a wrong clock keeps its place";
  const HistoryRow& newest = rows.front();
  // Row 54 by the loop's rules: 54 % 3 is 0, so Failed; 54 is even, so unattended; 1 + 54 % 4 is 3
  // attempts.
  EXPECT_EQ(newest.outcome, RunOutcome::Failed);
  EXPECT_TRUE(newest.unattended);
  EXPECT_EQ(newest.attempts, 3);
  EXPECT_EQ(newest.fetchedBytes, 1234);
  EXPECT_EQ(newest.summary, Row(0, RunOutcome::Completed).summary);

  // The row is changed in a copy of what History gave, not in one built afresh, so it still
  // carries all that was read with it. Asking for one row afterwards shows that the update changed
  // the newest row in place and left it first.
  HistoryRow changed = newest;
  changed.outcome = RunOutcome::NotNow;
  changed.attempts = 9;
  EXPECT_TRUE(db->UpdateHistory(changed));
  EXPECT_EQ(db->History(1).front().attempts, 9);
  EXPECT_EQ(db->History(1).front().outcome, RunOutcome::NotNow);
}

TEST(SyncHistory, AStateOfTheSchemaBeforeGainsTheHistoryAndKeepsItsRecords) {
  testsupport::TempDir dir;
  // SQLite creates a missing database file but not the folder it lies in.
  sfs::create_directories(dir.path() + "/.tessaly");
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/.tessaly/state.sqlite").c_str(), &old), SQLITE_OK);
  // Written through plain SQLite, the state holds just these three tables, none of them for the
  // history, and user_version 2 states its schema. The single entry is the one looked up as /a/b
  // once the state has been opened.
  ASSERT_EQ(sqlite3_exec(old,
                         "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
                         "CREATE TABLE entry(path BLOB PRIMARY KEY, c_size INTEGER NOT NULL, c_text BLOB NOT NULL,"
                         " c_exact INTEGER, c_unsure INTEGER NOT NULL, p_size INTEGER NOT NULL,"
                         " p_mtime_ns INTEGER NOT NULL, synced_at INTEGER NOT NULL, last_action TEXT) WITHOUT ROWID;"
                         "CREATE TABLE synced_folder(path BLOB PRIMARY KEY, synced_at INTEGER NOT NULL) WITHOUT ROWID;"
                         "INSERT INTO entry VALUES(x'2f612f62', 3, x'44656320323420313831', 1700000000, 0, 3, 42,"
                         " 1700000100, 'download');"
                         "PRAGMA application_id=1414745177; PRAGMA user_version=2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);
  std::string note;
  auto db = StateDb::Open(Program(dir.path()), &note);
  ASSERT_TRUE(db) << note;
  EXPECT_EQ(note, "") << "brought up to date, not set aside";
  EXPECT_EQ(db->LoadRecords({}).count("/a/b"), 1u);
  // The list for the dropped names may be null when the caller has no use for it; a result other
  // than 0 means the row was added.
  EXPECT_NE(db->AddHistory(Row(1800000000, RunOutcome::Completed), kRunsKept, nullptr), 0);
  EXPECT_EQ(db->History(kRunsKept).size(), 1u);
}

TEST(SyncHistory, LogNamesAreStampsAndNothingElse) {
  const std::time_t t = 1800000000;
  const std::string name = LogNameFor(t);
  std::tm local{};
  // The stamp is in local time, so the expected name is built from the same zone and the test
  // holds wherever it runs.
  localtime_r(&t, &local);
  char expected[40];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H%M%S.log", &local);
  EXPECT_EQ(name, expected);
  // Cutting four characters takes ".log" off, so the number goes between the stamp and the ending.
  // The order checked next follows from the characters: '.' sorts before '_'.
  EXPECT_EQ(LogNameFor(t, 2), name.substr(0, name.size() - 4) + "_2.log");
  EXPECT_LT(name, LogNameFor(t, 2)) << "a second run of the same second sorts after the first";
  struct Case {
    std::string name;
    bool ok;
  };
  // The whole name has to fit the form: digits must follow the underscore, no other separator will
  // do, and nothing may stand before the stamp or after ".log". That keeps out names with a path
  // in them, even where a proper log name is part of the text.
  const Case cases[] = {
      {name, true},
      {LogNameFor(t, 17), true},
      {"2027-01-04 143000.log", true},
      {"2027-01-04 143000_.log", false},
      {"2027-01-04 143000-2.log", false},
      {"2027-01-04 143000.log.bak", false},
      {"../2027-01-04 143000.log", false},
      {"2027-01-04 143000.log/../../x", false},
      {"/etc/passwd", false},
      {"ftp.log", false},
      {"", false},
      {"2027-01-04 14300x.log", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLogName(c.name), c.ok) << c.name;
}

TEST(SyncHistory, ABackupIsDueWhenTheLastCompletedOneIsOlderThanTheRuleAndOverdueBeyondTheSecondLimit) {
  const std::int64_t now = 1800000000;
  const std::int64_t hour = 3600;
  const std::int64_t due = 24 * hour, overdue = 72 * hour;
  struct Case {
    const char* name;
    std::vector<HistoryRow> rows;  // newest first
    bool due, overdue;
  };
  // The age is that of the newest completed run that is no preview: 30 hours is past 24 but not
  // 72, and a later failure does not make it younger. With none completed, a backup is due at
  // once, and overdue is counted from the oldest try, 96 hours against 1. A completed run ahead of
  // the clock has a negative age, yet counts as due so that a wrong clock can't hold backups off.
  const Case cases[] = {
      {"no run at all", {}, true, false},
      {"completed 3 hours ago", {Row(now - 3 * hour, RunOutcome::Completed)}, false, false},
      {"completed 25 hours ago", {Row(now - 25 * hour, RunOutcome::Completed)}, true, false},
      {"completed 4 days ago", {Row(now - 96 * hour, RunOutcome::Completed)}, true, true},
      {"failed since, completed 30 hours ago",
       {Row(now - 2 * hour, RunOutcome::Failed), Row(now - 30 * hour, RunOutcome::Completed)}, true, false},
      {"a preview does not count",
       {Row(now - hour, RunOutcome::Completed, true), Row(now - 80 * hour, RunOutcome::Completed)}, true, true},
      {"completed ahead of this clock", {Row(now + 48 * hour, RunOutcome::Completed)}, true, false},
      {"never completed, first tried 4 days ago",
       {Row(now - hour, RunOutcome::NotNow), Row(now - 96 * hour, RunOutcome::Failed)}, true, true},
      {"never completed, first tried an hour ago", {Row(now - hour, RunOutcome::NotNow)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DueVerdict v = Due(c.rows, now, due, overdue);
    EXPECT_EQ(v.due, c.due);
    EXPECT_EQ(v.overdue, c.overdue);
  }
  // LastSync gives the newest row though it was cancelled; LastCompletedSync passes over the first
  // two and gives the one of 5 hours ago.
  const std::vector<HistoryRow> rows = {Row(now - hour, RunOutcome::Cancelled), Row(now - 3 * hour, RunOutcome::NotNow),
                                        Row(now - 5 * hour, RunOutcome::Completed)};
  ASSERT_TRUE(LastSync(rows));
  EXPECT_EQ(LastSync(rows)->outcome, RunOutcome::Cancelled);
  ASSERT_TRUE(LastCompletedSync(rows));
  EXPECT_EQ(LastCompletedSync(rows)->startedAt, now - 5 * hour);
}

TEST(SyncHistory, AFailureIsToldAtOnceThenOnceADayWhileTheFailuresGoOn) {
  const std::int64_t t = 1800000000;
  const std::int64_t hour = 3600;
  auto failed = [](std::int64_t start) { return Row(start, RunOutcome::Failed, false, 10); };
  struct Case {
    const char* name;
    std::vector<HistoryRow> rows;  // newest first
    bool told;
  };
  // The day runs from the last failure that was told, worked out from the rows alone. With
  // failures at 0, 23 and 25 hours, the first is told, the second is not, and the third is, though
  // only 2 hours after the one before it. At 26 hours nothing is told, as 25 was. A NotNow run or
  // a preview does not end the row of failures; a completed run does, and the next failure is told
  // at once.
  const Case cases[] = {
      {"the first failure", {failed(t)}, true},
      {"after one that completed", {failed(t + hour), Row(t, RunOutcome::Completed)}, true},
      {"an hour after the first", {failed(t + hour), failed(t)}, false},
      {"not now in between", {failed(t + 2 * hour), Row(t + hour, RunOutcome::NotNow), failed(t)}, false},
      {"a day after the first", {failed(t + 25 * hour), failed(t + 23 * hour), failed(t)}, true},
      {"the hour after that", {failed(t + 26 * hour), failed(t + 25 * hour), failed(t)}, false},
      {"a preview between is nothing", {failed(t + hour), Row(t + 30, RunOutcome::Completed, true), failed(t)}, false},
      {"a run that completed", {Row(t, RunOutcome::Completed)}, false},
      {"no run", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoticeWanted(c.rows), c.told) << c.name;
}

}  // namespace
