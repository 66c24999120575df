/*
 * Keeps the runs of a backup folder as rows of the history table and judges from them whether a
 * backup is due and whether a failure deserves a notice. AddHistory inserts a row and prunes the
 * oldest in one transaction, and UpdateHistory rewrites a row by its id. History reads rows newest
 * first, the order that LastSync, LastCompletedSync and NoticeWanted depend on, since they stop at
 * the first row that settles the question. One column list serves writing and reading, so its
 * order, Bind's parameter numbers and the column numbers in History must change together.
 */
#include "sync/run_history.h"

#include <sqlite3.h>

#include <cstdio>

#include "sync/state_db.h"

namespace tsync {
namespace {

// A time ahead of now by less than this is taken as now (the clock of a run's end and of this run).
constexpr std::int64_t kClockSlack = 300;

// Twenty names, in the order of Bind's parameters 1 to 20. History selects id in front of them as
// column 0, so there each column's number is the same as its parameter's.
constexpr const char* kColumns =
    "started_at, finished_at, preview, mode, unattended, outcome, fetched, fetched_bytes, sent, sent_bytes,"
    " up_to_date, conflicts, skipped, failed, seconds, end_line, summary, log, attempts, kind";
// A History written before runs had kinds holds syncs and previews alone.
constexpr const char* kColumnsBeforeKinds =
    "started_at, finished_at, preview, mode, unattended, outcome, fetched, fetched_bytes, sent, sent_bytes,"
    " up_to_date, conflicts, skipped, failed, seconds, end_line, summary, log, attempts, 0";

void Bind(sqlite3_stmt* s, const HistoryRow& r) {
  sqlite3_bind_int64(s, 1, r.startedAt);
  sqlite3_bind_int64(s, 2, r.finishedAt);
  sqlite3_bind_int(s, 3, r.preview ? 1 : 0);
  sqlite3_bind_int(s, 4, r.mode);
  sqlite3_bind_int(s, 5, r.unattended ? 1 : 0);
  sqlite3_bind_int(s, 6, static_cast<int>(r.outcome));
  sqlite3_bind_int64(s, 7, r.fetched);
  sqlite3_bind_int64(s, 8, r.fetchedBytes);
  sqlite3_bind_int64(s, 9, r.sent);
  sqlite3_bind_int64(s, 10, r.sentBytes);
  sqlite3_bind_int64(s, 11, r.upToDate);
  sqlite3_bind_int64(s, 12, r.conflicts);
  sqlite3_bind_int64(s, 13, r.skipped);
  sqlite3_bind_int64(s, 14, r.failed);
  sqlite3_bind_double(s, 15, r.seconds);
  sqlite3_bind_text(s, 16, r.endLine.data(), static_cast<int>(r.endLine.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 17, r.summary.data(), static_cast<int>(r.summary.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 18, r.log.data(), static_cast<int>(r.log.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 19, r.attempts);
  sqlite3_bind_int(s, 20, static_cast<int>(r.kind));
}

// A code without a case reads as Sync, which is also what the constant 0 in kColumnsBeforeKinds
// yields.
RunKind KindOf(int code) {
  switch (code) {
    case 1: return RunKind::Verify;
    case 2: return RunKind::VerifyConsole;
    case 3: return RunKind::Restore;
    default: return RunKind::Sync;
  }
}

std::string Bytes(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  const int n = sqlite3_column_bytes(s, i);
  // SQLite gives a null pointer for NULL and for a zero-length blob; both become an empty string.
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

// A code without a case reads as Failed, so an unknown one never counts as a completed sync in
// Due.
RunOutcome OutcomeOf(int code) {
  switch (code) {
    case 0: return RunOutcome::Completed;
    case 1: return RunOutcome::Cancelled;
    case 3: return RunOutcome::OtherSync;
    case 4: return RunOutcome::NotNow;
    default: return RunOutcome::Failed;
  }
}

bool Digits(const std::string& s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::string LogNameFor(std::time_t t, int n) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  // Seventeen characters for a four-digit year; IsLogName looks for the suffix at that position.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
  std::string name = stamp;
  // "_" sorts after ".": the runs of one second keep their order by name.
  if (n > 1) name += "_" + std::to_string(n);
  return name + ".log";
}

bool IsLogName(const std::string& name) {
  // "YYYY-MM-DD HHMMSS", an optional "_N", ".log"; nothing else, so no path.
  if (name.size() < 21 || !Digits(name, 0, 4) || name[4] != '-' || !Digits(name, 5, 2) || name[7] != '-' ||
      !Digits(name, 8, 2) || name[10] != ' ' || !Digits(name, 11, 6))
    return false;
  // The length check leaves room for the 17 characters of the stamp and the 4 of ".log", so
  // name[17] exists. For "2027-01-04 143000_2.log" the number has one digit and at moves to 19,
  // where ".log" must be all that is left.
  std::size_t at = 17;
  if (name[at] == '_') {
    std::size_t digits = 0;
    while (at + 1 + digits < name.size() && Digits(name, at + 1 + digits, 1)) ++digits;
    if (digits == 0 || digits > 6) return false;
    at += 1 + digits;
  }
  return name.compare(at, std::string::npos, ".log") == 0;
}

std::optional<HistoryRow> LastSync(const std::vector<HistoryRow>& rows) {
  for (const HistoryRow& r : rows)
    if (IsSync(r) && r.outcome != RunOutcome::NotNow && r.outcome != RunOutcome::OtherSync) return r;
  return std::nullopt;
}

std::optional<HistoryRow> LastCompletedSync(const std::vector<HistoryRow>& rows) {
  for (const HistoryRow& r : rows)
    if (IsSync(r) && r.outcome == RunOutcome::Completed) return r;
  return std::nullopt;
}

DueVerdict Due(const std::vector<HistoryRow>& rows, std::int64_t now, std::int64_t dueSeconds,
               std::int64_t overdueSeconds) {
  DueVerdict v;
  const std::optional<HistoryRow> last = LastCompletedSync(rows);
  // An end up to 300 seconds ahead still counts: at now + 200 the age is -200, below any positive
  // limit, so nothing is due. An end at now + 1000 is not used, and the count starts from the
  // first run instead.
  if (last && last->finishedAt <= now + kClockSlack) {
    v.last = last->finishedAt;
    v.due = now - last->finishedAt >= dueSeconds;
    v.overdue = now - last->finishedAt >= overdueSeconds;
    return v;
  }
  // Nothing to count from: the first run the History holds (that this clock can place) starts the count.
  std::optional<std::int64_t> first;
  for (const HistoryRow& r : rows)
    if (r.startedAt <= now + kClockSlack && (!first || r.startedAt < *first)) first = r.startedAt;
  v.due = true;
  v.overdue = first && now - *first >= overdueSeconds;
  return v;
}

bool NoticeWanted(const std::vector<HistoryRow>& rows) {
  if (rows.empty() || !IsSync(rows.front()) || rows.front().outcome != RunOutcome::Failed) return false;
  std::vector<const HistoryRow*> failures;
  // Collects the unbroken row of failures from the newest back: failures[0] is the latest,
  // failures[1] the one before it, back() the first.
  for (const HistoryRow& r : rows) {
    if (!IsSync(r) || r.outcome == RunOutcome::NotNow || r.outcome == RunOutcome::OtherSync) continue;
    if (r.outcome != RunOutcome::Failed) break;
    failures.push_back(&r);
  }
  if (failures.size() < 2) return true;
  // Days are counted from the start of the first failure, not from midnight. With ends 80000 and
  // 90000 seconds after it the quotients are 0 and 1, so the later failure gives a notice; a next
  // one at 100000 has 1 against 1 and gives none.
  const std::int64_t first = failures.back()->startedAt;
  const std::int64_t day = 86400;
  // A new day of the same failures since the first of them.
  return (failures[0]->finishedAt - first) / day > (failures[1]->finishedAt - first) / day;
}

std::int64_t StateDb::AddHistory(const HistoryRow& row, int keep, std::vector<std::string>* droppedLogs) {
  const std::string insert = std::string("INSERT INTO history(") + kColumns + ") VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  // The write lock is taken at the start, so no other connection can write between the insert and
  // the pruning.
  if (!Exec("BEGIN IMMEDIATE")) return 0;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, insert.c_str(), -1, &s, nullptr);
  if (s == nullptr) {
    Wrote(sqlite3_errcode(db_));
    Exec("ROLLBACK");
    return 0;
  }
  Bind(s, row);
  const bool added = Wrote(sqlite3_step(s));
  sqlite3_finalize(s);
  const std::int64_t id = added ? sqlite3_last_insert_rowid(db_) : 0;
  // The oldest beyond the kept number go, with the names of their logs for the caller to remove.
  std::vector<std::string> logs;
  // The names must be read before the DELETE takes their rows. LIMIT -1 sets no limit: with keep
  // 50 and 52 rows, the offset leaves the two oldest.
  sqlite3_stmt* old = nullptr;
  sqlite3_prepare_v2(db_, "SELECT log FROM history ORDER BY id DESC LIMIT -1 OFFSET ?", -1, &old, nullptr);
  if (added && old != nullptr) {
    sqlite3_bind_int(old, 1, keep);
    while (sqlite3_step(old) == SQLITE_ROW) logs.push_back(Bytes(old, 0));
  }
  sqlite3_finalize(old);
  sqlite3_stmt* drop = nullptr;
  sqlite3_prepare_v2(db_,
                     "DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY id DESC LIMIT ?)", -1,
                     &drop, nullptr);
  bool dropped = false;
  if (added && drop != nullptr) {
    sqlite3_bind_int(drop, 1, keep);
    dropped = Wrote(sqlite3_step(drop));
  }
  sqlite3_finalize(drop);
  // A failed delete or commit undoes the new row as well, and 0 tells the caller that nothing was
  // added.
  if (!added || !dropped || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return 0;
  }
  // Only after the commit: a name handed out earlier could cost a log whose row a rollback brought
  // back.
  if (droppedLogs != nullptr)
    for (std::string& log : logs)
      if (!log.empty()) droppedLogs->push_back(std::move(log));
  return id;
}

bool StateDb::UpdateHistory(const HistoryRow& row) {
  const std::string update = std::string("UPDATE history SET (") + kColumns +
                             ") = (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) WHERE id=?";
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db_, update.c_str(), -1, &s, nullptr);
  if (s == nullptr) return Wrote(sqlite3_errcode(db_));
  Bind(s, row);
  sqlite3_bind_int64(s, 21, row.id);
  const bool done = Wrote(sqlite3_step(s));
  sqlite3_finalize(s);
  return done;
}

std::vector<HistoryRow> StateDb::History(int limit) {
  std::vector<HistoryRow> out;
  // Below schema 4 the query does not name the kind column; the constant in its place keeps column
  // 20 readable.
  const std::string query = std::string("SELECT id, ") + (Schema() >= 4 ? kColumns : kColumnsBeforeKinds) +
                            " FROM history ORDER BY id DESC LIMIT ?";
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db_, query.c_str(), -1, &q, nullptr);
  if (q == nullptr) return out;
  sqlite3_bind_int(q, 1, limit);
  while (sqlite3_step(q) == SQLITE_ROW) {
    HistoryRow r;
    r.id = sqlite3_column_int64(q, 0);
    r.startedAt = sqlite3_column_int64(q, 1);
    r.finishedAt = sqlite3_column_int64(q, 2);
    r.preview = sqlite3_column_int(q, 3) != 0;
    r.mode = sqlite3_column_int(q, 4);
    r.unattended = sqlite3_column_int(q, 5) != 0;
    r.outcome = OutcomeOf(sqlite3_column_int(q, 6));
    r.fetched = sqlite3_column_int64(q, 7);
    r.fetchedBytes = sqlite3_column_int64(q, 8);
    r.sent = sqlite3_column_int64(q, 9);
    r.sentBytes = sqlite3_column_int64(q, 10);
    r.upToDate = sqlite3_column_int64(q, 11);
    r.conflicts = sqlite3_column_int64(q, 12);
    r.skipped = sqlite3_column_int64(q, 13);
    r.failed = sqlite3_column_int64(q, 14);
    r.seconds = sqlite3_column_double(q, 15);
    r.endLine = Bytes(q, 16);
    r.summary = Bytes(q, 17);
    r.log = Bytes(q, 18);
    r.attempts = sqlite3_column_int(q, 19);
    r.kind = KindOf(sqlite3_column_int(q, 20));
    out.push_back(std::move(r));
  }
  sqlite3_finalize(q);
  return out;
}

}  // namespace tsync
