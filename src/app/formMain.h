#pragma once
// The program's one window. The widgets sit at their design places; the work is done by components that share
// the window state: StartUp (load, unload, settings), FolderTree (the console folder tree), SyncEngine (sync,
// log, mode menu) and StatusLine (caption and log output). The handlers keep their event names so that a test
// can call them directly or reach them through the real widgets.
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/file_pane.h"
#include "app/window_controls.h"
#include "app/window_state.h"
#include "ftp/window_callbacks.h"
#include "sync/outcome.h"
#include "util/messages.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class BackupState;
class FirstStart;
class FolderSizes;
class FolderTitles;
class FailureList;
class FolderTree;
class LastBackupLine;
class MainMenu;
class ProgressPanel;
class RunHistory;
class ScheduledRun;
class SideButtons;
class StartUp;
class StatusLine;
class SyncEngine;
class SyncPreview;
class VerifyCommand;
class RestoreCommand;

// Window units per screen pixel of the design values.
inline constexpr int kTwipsPerPixel = 15;

class formMain : public QWidget, public WindowCallbacks {
  Q_OBJECT

 public:
  explicit formMain(QWidget* parent = nullptr);
  ~formMain() override;
  formMain(const formMain&) = delete;
  formMain& operator=(const formMain&) = delete;

  // Shared window state (Ftp, BackupFolder, StopRequested, CommandLine, ...).
  WindowState& State() { return state_; }
  clsFTP& Ftp() { return *state_.Ftp; }

  // --- start-up and shutdown
  // Runs the load sequence with the given command line (the program's arguments joined by blanks).
  void Form_Load(const std::string& commandLine);
  // The unload sequence; closing the window runs it once.
  void Form_Unload();
  bool Unloaded() const { return unloaded_; }
  // True once the load step found another instance running (the program ends).
  bool EndedAtLoad() const { return endedAtLoad_; }
  void EndAtLoad() { endedAtLoad_ = true; }
  // A new FTP client with the window's options (no listing cache, progress through the window).
  void CreateFtp();

  // --- window callbacks of the FTP client
  void UpdateStatus(const std::string& text) override;
  void ShowProgress(float fraction) override;
  void EnableProgressBar(bool enabled) override;
  void AnimateGUI() override;
  void AddTreeNode(const std::string& path) override;
  std::string SvrPath() override;
  void DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate, bool& IsFind,
                     bool& CancelEntry) override;
  std::string GetItemDescription(const std::string& item) override;
  void EntrySkipped(const std::string& path, const std::string& reason, bool failed) override;

  // --- folder tree
  void btnRefresh_Click();
  void tvFolders_NodeCheck(QTreeWidgetItem* Node);
  void tvFolders_NodeClick(QTreeWidgetItem* Node);
  void tvFolders_GotFocus();
  void tvFolders_MouseUp(int Button, int Shift, int x, int y);
  std::string FindFolderNode(const std::string& path);
  FolderTree& Tree() { return *tree_; }
  // Titles and pictures of game, save and PSX folders; the backup's state database outside a sync.
  FolderTitles& Titles() { return *titles_; }
  BackupState& Backup() { return *backup_; }
  // The folders' sizes on the console and in the backup, and the console's free space, in the tree.
  FolderSizes& Sizes() { return *sizes_; }

  // --- sync engine
  void btnSync_Click();
  void btnSync_MouseDown(int Button, int Shift, int x, int y);
  void mnuSyncMode_Click(int Index);
  void WriteLog(const std::string& text);
  void WriteLog(const util::Message& message);
  void WriteLog(const char* text) { WriteLog(std::string(text)); }
  // The log view's text as it stands (pending lines included).
  std::string LogText();
  // Outcome of the last sync; of a scheduled run that did not sync, what it decided (Completed: not due or
  // not now; Failed: overdue).
  tsync::Outcome LastSyncResult() const;
  bool SyncRunning() const;
  // Mirrors every log line to standard output as it is written ("/start" runs of the program).
  void SetEchoLogToStdout(bool on);
  // The plan of a sync in the checked mode, nothing moved (the sync button's menu, "/start /preview").
  void mnuSyncPreview_Click();
  SyncPreview& Preview() { return *preview_; }
  // Outcome of the last preview: Failed when a folder could not be listed.
  tsync::Outcome LastPreviewResult() const;
  // The check of the backup's bytes (the menu, "/verify"), with the console's copies too.
  void mnuVerify_Click(bool console);
  VerifyCommand& Verify() { return *verify_; }
  // Outcome of the last check: Failed when a copy is not as recorded or could not be compared.
  tsync::Outcome LastVerifyResult() const;
  // Copies put back on the console (the Versions view, a folder's menu, "/restore").
  RestoreCommand& Restore() { return *restore_; }
  tsync::Outcome LastRestoreResult() const;

  // --- file pane (the browser fills it in)
  void optFiles_Click(int Index);
  void RefreshFiles();
  // Sets an option button in code; runs its Click handler when it was not set.
  void SetFileOption(int Index);
  void SetFilePane(std::unique_ptr<FilePane> pane);
  // The window's place, size, splitter and columns from the settings, and back (the pane keeps them).
  void RestoreLayout();
  void SaveLayout();
  void ShowVersions();
  // The window's one menu (Settings, Versions, Preview, Help, About).
  MainMenu& Menu() { return *menu_; }
  // The guidance of a first start (the empty tree's hint, the first sync's question).
  FirstStart& First() { return *firstStart_; }
  // The side buttons' look (the checked one marked).
  SideButtons& Sides() { return *sides_; }
  // The History of syncs and previews, and each run's own log file.
  RunHistory& Runs() { return *runs_; }
  // The line beside the sync button ("Last backup: 3 days ago, completed") and the History it opens.
  LastBackupLine& LastBackup() { return *lastBackup_; }
  void ShowHistory();
  // A "/start" run's due rule ("/due 24h"): whether it syncs now.
  ScheduledRun& Schedule() { return *schedule_; }
  // The panel of bytes, files, speed, time left and connections while a sync or a copy runs.
  ProgressPanel& ProgressView() { return *progressPanel_; }
  // What failed in the last sync, with its retry.
  FailureList& Failures() { return *failures_; }
  // A copy by hand begins (true) or ends: the progress panel follows it.
  void CopyProgress(bool running);

  // What the window is doing, and the one routine that shows it: which controls take input, the sync
  // button's caption and role (Enter starts, Escape cancels), the log or the list, the progress panel (a
  // sync's with a line per connection).
  WindowMode Mode() const { return mode_; }
  // A sync, a preview, a check or a restore holds the sync button: a click on it cancels.
  bool SyncBusy() const { return mode_ == WindowMode::Syncing || mode_ == WindowMode::Previewing; }
  void SetMode(WindowMode mode, int connections = 0);

  // Busy work (a sync, a refresh, a transfer) runs with pumped events; a close asked for meanwhile waits for
  // its end.
  void BeginBusy() { ++busy_; }
  void EndBusy();

  // --- default and cancel buttons (Enter and Escape)
  void SetDefaultButton(QAbstractButton* button);
  QAbstractButton* DefaultButton() const { return defaultButton_; }
  void SetCancelButton(QAbstractButton* button);
  QAbstractButton* CancelButton() const { return cancelButton_; }

  // The controls, named as in the design table; the window owns them.
  const WindowControls& Controls() const { return c_; }
  // The parts of the window.
  StatusLine& Status() { return *status_; }
  SyncEngine& Sync() { return *sync_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();

  WindowControls c_;
  WindowState state_;
  std::unique_ptr<BackupState> backup_;
  std::unique_ptr<FolderTitles> titles_;
  std::unique_ptr<FolderTree> tree_;
  std::unique_ptr<FolderSizes> sizes_;
  std::unique_ptr<StatusLine> status_;
  std::unique_ptr<SyncEngine> sync_;
  std::unique_ptr<SyncPreview> preview_;
  std::unique_ptr<VerifyCommand> verify_;
  std::unique_ptr<RestoreCommand> restore_;
  std::unique_ptr<StartUp> startUp_;
  std::unique_ptr<FilePane> pane_;
  std::unique_ptr<MainMenu> menu_;
  std::unique_ptr<FirstStart> firstStart_;
  std::unique_ptr<SideButtons> sides_;
  std::unique_ptr<RunHistory> runs_;
  std::unique_ptr<LastBackupLine> lastBackup_;
  std::unique_ptr<ScheduledRun> schedule_;
  std::unique_ptr<FailureList> failures_;
  ProgressPanel* progressPanel_ = nullptr;
  bool refreshedOnce_ = false;  // a refresh has reached the console in this run

  QAbstractButton* defaultButton_ = nullptr;
  QAbstractButton* cancelButton_ = nullptr;
  WindowMode mode_ = WindowMode::Idle;
  int busy_ = 0;
  bool closeRequested_ = false;
  bool unloaded_ = false;
  bool endedAtLoad_ = false;
};

}  // namespace app
