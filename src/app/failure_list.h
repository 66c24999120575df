#pragma once
// What failed in the last sync: every failed file and folder with its reason in words, gathered from the
// sync's failure events and shown at its end, with "Retry failed" (a sync of just those paths) and "Copy to
// clipboard". The list follows the syncs while it is open: a retry that worked empties it.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "util/messages.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace app {

struct SyncFailure {
  std::string path;  // console path; a folder ends with "/"; "" for the sync as a whole
  util::Message reason;
};

class FailureDialog : public QDialog {
  Q_OBJECT

 public:
  enum Column { kPath = 0, kReason };

  explicit FailureDialog(QWidget* parent);
  void Fill(const std::vector<SyncFailure>& failures);
  // The list as text: one failure a line, its path and its reason apart by a tab.
  QString ListText() const;

 signals:
  void retryAsked();

 private:
  QLabel* summary_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* copy_ = nullptr;
};

class FailureList {
 public:
  // `retry` starts a sync of the given console paths (none: of everything checked).
  FailureList(QWidget* form, std::function<void(const std::vector<std::string>&)> retry);

  void Clear() { failures_.clear(); }
  void Add(const std::string& path, const util::Message& reason);
  const std::vector<SyncFailure>& Failures() const { return failures_; }
  // The sync is over: the list opens when something failed (and `mayOpen`: not after a cancel); an open one
  // shows the new list.
  void SyncEnded(bool mayOpen);
  // The paths a retry syncs; none when the sync as a whole failed (a retry is then a whole sync).
  std::vector<std::string> RetryPaths() const;
  // The list on screen; null while it is closed.
  FailureDialog* Dialog() const { return dialog_.data(); }

 private:
  QWidget* form_;
  std::function<void(const std::vector<std::string>&)> retry_;
  std::vector<SyncFailure> failures_;
  QPointer<FailureDialog> dialog_;
};

}  // namespace app
