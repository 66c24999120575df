#pragma once
// The window's side of the History: each sync, preview and check (also "tessaly /start" and "tessaly /verify")
// gets a log file of its own
// in the logs folder beside ftp.log, and when it ends a row in the History of its backup folder (the state
// database), the newest 50 kept. An unattended preview writes nothing at all.
#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

#include "sync/run_history.h"

namespace tsync {
struct SyncCounts;
struct VerifyCounts;
struct RestoreCounts;
struct PreviewRow;
struct PreviewTotals;
}  // namespace tsync

namespace app {

class formMain;

class RunHistory : public QObject {
  Q_OBJECT

 public:
  explicit RunHistory(formMain& form);
  ~RunHistory() override;

  // The logs folder beside ftp.log (program notation, trailing backslash).
  static std::string LogsFolder();

  // A run begins: its log file opens, and every line the run writes or shows goes there too.
  void Started(bool preview, int mode, tsync::RunKind kind = tsync::RunKind::Sync);
  bool Recording() const { return recording_; }
  // A run ended: the log file closes and the run gets its row.
  void SyncEnded(tsync::Outcome result, const std::string& endLine, const tsync::SyncCounts& counts);
  void PreviewEnded(tsync::Outcome result, const std::string& endLine, const std::vector<tsync::PreviewRow>& rows,
                    const tsync::PreviewTotals& totals);
  // A scheduled run that found the console off while no backup was overdue: the line in its log, and one
  // row for such runs in a row. Once a backup is overdue, such a run is a failure of its own.
  void NotNow(const std::string& line);
  void Overdue(const std::string& line);
  // A check of the backup ended.
  void VerifyEnded(const tsync::VerifyCounts& counts);
  // Copies put back on the console.
  void RestoreEnded(const tsync::RestoreCounts& counts);

  // The History of the window's backup folder, newest first ("" note when it could be read).
  std::vector<tsync::HistoryRow> Rows(std::string* note = nullptr);

 signals:
  // A run began (its row comes when it ends).
  void started();
  // A row was added or changed.
  void changed();
  // A run ended with this row (stored: it is in the History, which may not be written).
  void ended(const tsync::HistoryRow& row, bool stored);

 private:
  // synced: a sync ran (and made the state, where it could).
  void Write(tsync::HistoryRow row, bool collapse, bool synced);

  formMain& form_;
  bool recording_ = false;
  bool preview_ = false;
  tsync::RunKind kind_ = tsync::RunKind::Sync;
  bool unattended_ = false;
  int mode_ = -1;
  std::int64_t started_ = 0;
  std::string logName_;
};

}  // namespace app
