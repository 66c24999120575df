#pragma once
// The progress panel at the foot of the right-hand pane while a sync or a copy by hand runs: bytes done of
// bytes planned, files done of files planned, the speed, the time left, and one line per connection saying
// what it does. It is fed by the sync's events (a copy by hand: by the client's byte counts) and hidden
// when the window is idle. The log view keeps room below its last line for it.
#include <QElapsedTimer>
#include <QFrame>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/progress_figures.h"
#include "sync/engine.h"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace app {

// The log view: a plain text view that can keep room at its foot for the panel.
class LogView : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  void SetFootRoom(int height) { setViewportMargins(0, 0, 0, height); }
};

class ProgressPanel : public QFrame {
  Q_OBJECT

 public:
  // Placed at the foot of `pane` (the log view; the file list lies at the same place), over it.
  ProgressPanel(QWidget* form, LogView* pane);

  // A sync begins with this many connections; its events follow.
  void BeginSync(int connections);
  void FolderStarted(const std::string& folder, bool console);
  void PlanMade(const tsync::PlanEvent& plan);
  void FileStarted(const tsync::FileEvent& file);
  void FileMoved(int slot, std::int64_t bytes);
  void FileResumed(int slot, std::int64_t from);
  void FileFinished(const tsync::FileEvent& file);

  // A copy by hand: one file after the other in one connection. `index` and `count` as far as known (0).
  void BeginCopy();
  void CopyMoved(bool download, const std::string& name, std::int64_t done, std::int64_t size, int index, int count);
  bool Copying() const { return copying_; }

  // The window is idle again.
  void End();
  bool Running() const { return running_; }

  // What the panel says, line by line (each connection's line whole, as its tooltip has it).
  QStringList Lines() const;
  const ProgressFigures& Figures() const { return figures_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Begin(int connections);
  void ShowFigures();
  void ShowFiguresSoon();
  void Place();
  // What the connection in `slot` does, in `room` pixels (0: whole).
  QString SlotLine(int slot, int room) const;
  QString SpeedText() const;
  static QString LeftText(std::int64_t seconds);
  std::uint64_t Now() const { return static_cast<std::uint64_t>(clock_.elapsed()); }

  LogView* pane_;
  QLabel* bytes_ = nullptr;
  QLabel* files_ = nullptr;
  QLabel* speed_ = nullptr;
  QLabel* left_ = nullptr;
  QVBoxLayout* slotLines_ = nullptr;
  std::vector<QLabel*> slots_;
  QTimer* tick_ = nullptr;
  QElapsedTimer clock_;
  std::uint64_t shownAt_ = 0;
  ProgressFigures figures_;
  QString listing_;  // the folder being listed, before the plan
  bool planned_ = false;
  bool running_ = false;
  bool copying_ = false;
  // A copy by hand: the file on its way and where it stands.
  std::string copyName_;
  int copyIndex_ = 0, copyCount_ = 0;
  bool copyDownload_ = true;
};

}  // namespace app
