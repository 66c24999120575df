#pragma once
// The History: the syncs and previews of the window's backup folder, newest first, each with what it did
// and its log; and the line beside the sync button that says how the last backup went ("Last backup: 3 days
// ago, completed").
#include <QDialog>
#include <QObject>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "sync/run_history.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace app {

class formMain;

// "just now", "5 minutes ago", "3 hours ago", "3 days ago": how long ago `then` was at `now`.
QString TimeAgo(std::int64_t then, std::int64_t now);
// "3 days ago, completed", "... failed", "... cancelled", or "never"; and with "Last backup: " before it.
QString LastBackupWhen(const std::vector<tsync::HistoryRow>& rows, std::int64_t now);
QString LastBackupText(const std::vector<tsync::HistoryRow>& rows, std::int64_t now);

class HistoryView : public QDialog {
  Q_OBJECT

 public:
  enum Column { kStarted = 0, kRun, kOutcome, kSummary };

  HistoryView(QWidget* parent, const std::vector<tsync::HistoryRow>& rows, const std::string& note);

  // The outcome column's words for a row.
  static QString OutcomeText(const tsync::HistoryRow& row);
  // The log of the selected run as the view shows it ("" without a selection).
  QString ShownLog() const;

  QLabel* lblHistoryNote = nullptr;
  QTreeWidget* lstHistory = nullptr;
  QPlainTextEdit* txtHistoryLog = nullptr;
  QPushButton* btnOpenLog = nullptr;
  QPushButton* btnHistoryClose = nullptr;

 private:
  void ShowLogOf(int row);

  std::vector<tsync::HistoryRow> rows_;
};

// The line at the foot of the window, between the side buttons and the sync button; a click opens the
// History. Hidden while a sync or a preview runs (the progress bar takes its place).
class LastBackupLine : public QObject {
  Q_OBJECT

 public:
  explicit LastBackupLine(formMain& form);
  ~LastBackupLine() override;

  // Reads the History again and says what it holds.
  void Update();
  // The whole text (the line may show it shortened).
  QString Text() const { return text_; }

  QLabel* lblLastBackup = nullptr;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void Place();

  formMain& form_;
  QString text_;
  QString when_;
  QTimer* timer_ = nullptr;
};

}  // namespace app
