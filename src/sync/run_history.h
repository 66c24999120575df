#pragma once
// The History of a backup folder: one row per sync and per preview (in the window or unattended), kept in
// its state database with the newest kRunsKept; each row names the log file of its run, which lies in the
// logs folder beside ftp.log ("logs/2027-01-04 143000.log"). What a scheduled run decides from it: whether
// a backup is due, and whether one that cannot happen now is overdue.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "sync/outcome.h"

namespace tsync {

inline constexpr int kRunsKept = 50;

using RunOutcome = Outcome;

// What a run of the History was: a sync (or its preview), a check of the backup's bytes against their
// records (also against the console's copies), or a restore of copies to the console.
enum class RunKind { Sync = 0, Verify = 1, VerifyConsole = 2, Restore = 3 };

struct HistoryRow {
  std::int64_t id = 0;
  std::int64_t startedAt = 0;   // seconds since the epoch
  std::int64_t finishedAt = 0;
  RunKind kind = RunKind::Sync;
  bool preview = false;         // a sync's preview
  int mode = -1;                // the sync mode's index
  bool unattended = false;      // "tessaly /start"
  RunOutcome outcome = RunOutcome::Completed;
  // A sync: what it copied; a preview: what it would copy; a check: upToDate the files as recorded, failed
  // those that are not (or could not be read); a restore: sent what it put back.
  std::int64_t fetched = 0, fetchedBytes = 0;
  std::int64_t sent = 0, sentBytes = 0;
  std::int64_t upToDate = 0, conflicts = 0, skipped = 0, failed = 0;
  double seconds = 0;
  std::string endLine;  // "Completed.", "Completed with 2 failures.", ...
  std::string summary;  // the counts line the run ended with
  std::string log;      // the log file's name in the logs folder; "" for none
  int attempts = 1;     // "not now" runs in a row share one row
};

// "2027-01-04 143000.log" for a run started at t (local time); with n > 1, "2027-01-04 143000_2.log".
std::string LogNameFor(std::time_t t, int n = 1);
// A name LogNameFor gives (the only files the History ever removes from the logs folder).
bool IsLogName(const std::string& name);

// Whether a row is a sync (not a preview, a check or a restore).
inline bool IsSync(const HistoryRow& row) { return row.kind == RunKind::Sync && !row.preview; }

// The newest sync (not a preview, not a "not now") of the rows, newest first; and the newest that completed.
std::optional<HistoryRow> LastSync(const std::vector<HistoryRow>& rows);
std::optional<HistoryRow> LastCompletedSync(const std::vector<HistoryRow>& rows);

// What a scheduled run does with "/due": the last completed sync's end against now. Due when it is older
// than dueSeconds; a console that cannot be reached then is overdue (a failure) when it is older than
// overdueSeconds. An end ahead of now (a clock that was set wrong) tells nothing, as does no completed sync at
// all: the backup is due, and overdue once the History's first run is older than overdueSeconds.
struct DueVerdict {
  bool due = true;
  bool overdue = false;              // with due: a console that cannot be reached now is a failure
  std::optional<std::int64_t> last;  // the last completed sync's end, when it tells anything
};
DueVerdict Due(const std::vector<HistoryRow>& rows, std::int64_t now, std::int64_t dueSeconds,
               std::int64_t overdueSeconds);

// Whether the failed run at the head of the rows (newest first) is worth a desktop notification: the first
// failure after a run that did not fail, and then one a day while the failures go on ("not now" runs, runs
// that another Tessaly kept from syncing and previews neither end nor count in a row of failures).
bool NoticeWanted(const std::vector<HistoryRow>& rows);

}  // namespace tsync
