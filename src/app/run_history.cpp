#include "app/run_history.h"

#include <ctime>

#include "app/backup_state.h"
#include "app/command_line.h"
#include "app/formMain.h"
#include "app/start_up.h"
#include "app/status_line.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/engine.h"
#include "sync/preview.h"
#include "sync/state_db.h"
#include "sync/restore.h"
#include "sync/verify.h"
#include "util/messages.h"

namespace app {

RunHistory::RunHistory(formMain& form) : form_(form) {}
RunHistory::~RunHistory() = default;

std::string RunHistory::LogsFolder() { return AppPath() + "logs\\"; }

void RunHistory::Started(bool preview, int mode, tsync::RunKind kind) {
  recording_ = false;
  logName_.clear();
  // An unattended preview leaves no trace.
  if (form_.State().WritesNothing) return;
  recording_ = true;
  preview_ = preview;
  kind_ = kind;
  mode_ = mode;
  unattended_ = UnattendedSwitch(form_.State().CommandLine);
  started_ = static_cast<std::int64_t>(std::time(nullptr));
  const std::string folder = LogsFolder();
  if (!platform::fs::MakeSureDirectoryPathExists(folder)) {
    form_.Status().SetRunLog("");
    emit started();
    return;
  }
  for (int n = 1; n < 100; ++n) {
    const std::string name = tsync::LogNameFor(static_cast<std::time_t>(started_), n);
    if (platform::fs::StatExact(folder + name).type != platform::fs::EntryType::Missing) continue;
    logName_ = name;
    break;
  }
  form_.Status().SetRunLog(logName_.empty() ? std::string() : folder + logName_);
  emit started();
}

void RunHistory::SyncEnded(tsync::Outcome result, const std::string& endLine, const tsync::SyncCounts& counts) {
  if (!recording_) return;
  tsync::HistoryRow row;
  row.outcome = result;
  row.fetched = counts.fetched;
  row.fetchedBytes = counts.fetchedBytes;
  row.sent = counts.sent;
  row.sentBytes = counts.sentBytes;
  row.upToDate = counts.upToDate;
  row.conflicts = counts.conflicts;
  row.failed = counts.failed;
  row.seconds = counts.seconds;
  row.endLine = endLine;
  row.summary = counts.Summary();
  Write(std::move(row), false, true);
}

void RunHistory::PreviewEnded(tsync::Outcome result, const std::string& endLine, const std::vector<tsync::PreviewRow>& rows,
                              const tsync::PreviewTotals& totals) {
  if (!recording_) return;
  // The plan belongs to the preview's log, as "tessaly /start /preview" prints it.
  for (const tsync::PreviewRow& r : rows) form_.Status().WriteRunLog(tsync::PreviewLine(r));
  tsync::HistoryRow row;
  row.outcome = result;
  auto at = [](tsync::PreviewAction a) { return static_cast<std::size_t>(a); };
  row.fetched = totals.files[at(tsync::PreviewAction::Fetch)];
  row.fetchedBytes = totals.bytes[at(tsync::PreviewAction::Fetch)];
  row.sent = totals.files[at(tsync::PreviewAction::Send)];
  row.sentBytes = totals.bytes[at(tsync::PreviewAction::Send)];
  row.conflicts = totals.files[at(tsync::PreviewAction::Conflict)];
  row.upToDate = totals.files[at(tsync::PreviewAction::UpToDate)];
  row.skipped = totals.files[at(tsync::PreviewAction::Skipped)];
  row.failed = totals.failed;
  row.endLine = endLine;
  row.summary = tsync::PreviewSummary(totals);
  Write(std::move(row), false, false);
}

void RunHistory::NotNow(const std::string& line) {
  if (!recording_) return;
  form_.Status().WriteRunLog(line);
  tsync::HistoryRow row;
  row.outcome = tsync::RunOutcome::NotNow;
  row.endLine = line;
  Write(std::move(row), true, false);
}

void RunHistory::Overdue(const std::string& line) {
  if (!recording_) return;
  form_.Status().WriteRunLog(line);
  tsync::HistoryRow row;
  row.outcome = tsync::RunOutcome::Failed;
  row.failed = 1;
  row.endLine = line;
  Write(std::move(row), false, false);
}

void RunHistory::VerifyEnded(const tsync::VerifyCounts& counts) {
  if (!recording_) return;
  tsync::HistoryRow row;
  row.outcome = counts.Result();
  row.fetched = counts.consoleFiles;
  row.fetchedBytes = counts.consoleBytes;
  row.upToDate = counts.asRecorded;
  row.failed = counts.Problems();
  row.skipped = counts.unrecorded;
  row.seconds = counts.seconds;
  row.endLine = counts.EndLine();
  row.summary = counts.Summary();
  Write(std::move(row), false, false);
}

void RunHistory::RestoreEnded(const tsync::RestoreCounts& counts) {
  if (!recording_) return;
  tsync::HistoryRow row;
  row.outcome = counts.Result();
  row.sent = counts.sent;
  row.sentBytes = counts.sentBytes;
  row.upToDate = counts.same;
  row.failed = counts.failed;
  row.seconds = counts.seconds;
  row.endLine = counts.EndLine();
  row.summary = counts.Summary();
  Write(std::move(row), false, false);
}

void RunHistory::Write(tsync::HistoryRow row, bool collapse, bool synced) {
  recording_ = false;
  form_.Status().SetRunLog("");
  row.startedAt = started_;
  row.finishedAt = static_cast<std::int64_t>(std::time(nullptr));
  row.preview = preview_;
  row.kind = kind_;
  row.mode = mode_;
  row.unattended = unattended_;
  row.log = logName_;
  const std::string folder = LogsFolder();
  bool stored = false;
  struct Ended {
    RunHistory& history;
    const tsync::HistoryRow& row;
    const bool& stored;
    ~Ended() { emit history.ended(row, stored); }
  } ended{*this, row, stored};
  // A sync has made the state (or could not: then no row). A run that synced nothing (a preview, a console
  // that was off) leaves a state it cannot take as this folder's (damaged, another folder's) as it is, for
  // the next sync to say so; a preview or a check makes none where there is none yet.
  const std::string& backup = form_.State().BackupFolder;
  if (!synced) {
    const bool there = platform::fs::StatExact(tsync::StateDb::PathFor(backup)).type != platform::fs::EntryType::Missing;
    if (there) {
      std::unique_ptr<tsync::StateDb> read = tsync::StateDb::OpenToRead(backup, nullptr);
      if (!read || !read->OtherFolder(backup).empty()) return;
    } else if (preview_ || kind_ != tsync::RunKind::Sync) {
      return;  // a preview or a check makes no state
    }
  }
  std::shared_ptr<tsync::StateDb> db = form_.Backup().Db(backup, !preview_ && kind_ == tsync::RunKind::Sync);
  if (!db) return;
  if (collapse) {
    // "Not now" runs in a row are one row: it keeps the first one's start and counts the attempts.
    const std::vector<tsync::HistoryRow> last = db->History(1);
    if (!last.empty() && last[0].outcome == tsync::RunOutcome::NotNow && last[0].preview == row.preview &&
        last[0].kind == row.kind) {
      tsync::HistoryRow merged = row;
      merged.id = last[0].id;
      merged.startedAt = last[0].startedAt;
      merged.attempts = last[0].attempts + 1;
      if (db->UpdateHistory(merged)) {
        // The newer attempt's log tells the same; the older one goes.
        if (!last[0].log.empty() && last[0].log != merged.log && tsync::IsLogName(last[0].log))
          platform::fs::RemoveFile(folder + last[0].log);
        stored = true;
        emit changed();
      }
      return;
    }
  }
  std::vector<std::string> dropped;
  if (db->AddHistory(row, tsync::kRunsKept, &dropped) == 0) return;
  stored = true;
  // Only files of the logs folder with the names runs give them: a database is never trusted with a path.
  for (const std::string& name : dropped)
    if (tsync::IsLogName(name)) platform::fs::RemoveFile(folder + name);
  emit changed();
}

std::vector<tsync::HistoryRow> RunHistory::Rows(std::string* note) {
  // Read only: looking never changes a state (a copied or damaged one is set aside by the next sync alone).
  const std::string& backup = form_.State().BackupFolder;
  std::string why;
  std::unique_ptr<tsync::StateDb> db = tsync::StateDb::OpenToRead(backup, &why);
  std::string said;
  if (!db && !why.empty())
    said = util::Fill(TS_NOOP("Messages", "The sync state %1 cannot be read now, nor its History."),
                      {platform::fs::ForDisplay(tsync::StateDb::PathFor(backup))});
  else if (db && !db->OtherFolder(backup).empty())
    said = util::Fill(TS_NOOP("Messages", "The sync state in this backup folder was made for %1: its History is not this folder's."),
                      {db->OtherFolder(backup)});
  if (note != nullptr) *note = said;
  if (!db || !said.empty()) return {};
  return db->History(tsync::kRunsKept);
}

}  // namespace app
