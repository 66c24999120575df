#pragma once
// The Preview command of the sync button's menu, and "/start /preview": lists both sides as a sync in the
// checked mode would and shows its plan without moving anything -- in the window as a sortable table with
// "Sync now", unattended as one line per file and a summary on standard output. While it lists, the window
// looks as during a sync, and btnSync (or Escape) cancels it. ftp.log stays the last sync's.
#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "sync/engine.h"
#include "sync/preview.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace app {

class formMain;

// The plan in the window: the counts and bytes per action above a table of every file, "Sync now" and Close.
class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  // Column order of lstPreview.
  enum Column { kAction = 0, kPath, kSize, kReason };

  PreviewDialog(QWidget* parent, const std::string& modeCaption, const std::vector<tsync::PreviewRow>& rows,
                const tsync::PreviewTotals& totals, bool modeStillChecked);

  QLabel* lblPreviewSummary = nullptr;
  QTreeWidget* lstPreview = nullptr;
  QPushButton* btnPreviewSync = nullptr;
  QPushButton* btnPreviewClose = nullptr;
};

class SyncPreview : private tsync::SyncHost {
 public:
  explicit SyncPreview(formMain& form);
  ~SyncPreview() override;
  SyncPreview(const SyncPreview&) = delete;
  SyncPreview& operator=(const SyncPreview&) = delete;

  void mnuSyncPreview_Click();

  bool Running() const { return running_; }
  // Failed: a folder could not be listed (or nothing is checked).
  tsync::Outcome LastResult() const { return lastResult_; }
  const std::vector<tsync::PreviewRow>& Rows() const { return rows_; }
  // The plan on screen; null once it was closed.
  PreviewDialog* Dialog() const { return dialog_.data(); }

 private:
  void Begin();
  void End();
  void Show(int mode);
  void Print() const;

  // tsync::SyncHost
  void Log(const util::Message& line) override;
  void FolderStarted(const std::string& folder, bool console) override;
  // A line of the preview's own.
  void Say(const std::string& line) { Log(util::Message::Composed(line)); }
  void Progress(const Moving& moving) override;
  void Pump() override;
  bool StopRequested() override;

  formMain& form_;
  std::unique_ptr<tsync::SyncRun> run_;
  bool running_ = false;
  bool unattended_ = false;
  tsync::Outcome lastResult_ = tsync::Outcome::Completed;
  std::vector<tsync::PreviewRow> rows_;
  tsync::PreviewTotals totals_;
  QPointer<PreviewDialog> dialog_;
};

}  // namespace app
