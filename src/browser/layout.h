#pragma once
// The window as a whole: its place at start, the layout that follows a change of size, the splitter between
// the folder tree and the file pane, the window-wide keys (F2, F5, F8, Escape, seen before the focused
// control), the backup-folder commands and their menu, the default-button rule of the address box and the
// credits label.
#include <QObject>

#include <string>

class QAction;
class QMenu;
class QSize;

namespace browser {

class BrowserHost;
class FileCommands;
class FileList;
class ProgressBar;

class WindowLayout : public QObject {
  Q_OBJECT

 public:
  WindowLayout(BrowserHost& host, FileList& files, FileCommands& commands, ProgressBar& progress);
  ~WindowLayout() override;

  void Form_Resize();
  // X and Y in window units, relative to the window's client area.
  void Form_MouseDown(int Button, int Shift, int X, int Y);
  void Form_MouseMove(int Button, int Shift, int X, int Y);
  void Form_MouseUp(int Button, int Shift, int X, int Y);
  // KeyCode becomes 0 when the key is consumed.
  void Form_KeyDown(int& KeyCode, int Shift);

  void SetLocalFolder();
  void OpenLocalFolder();
  void btnOpen_Click();
  void btnOpen_MouseDown(int Button, int Shift, int X, int Y);
  void btnBackupFolder_Click() { SetLocalFolder(); }
  void lblBackupFolder_Click() { SetLocalFolder(); }
  void txtBackupFolder_Click() { OpenLocalFolder(); }
  void lblCredits_Click(int Index);
  void cmbText_GotFocus(int Index);

  bool Dragging() const;
  // The smallest window in which no control overlaps another or clips its caption.
  QSize MinimumSize() const;
  // The window's place and size, the splitter and the list's column widths, read before the window shows
  // (section "Settings": WindowLeft, WindowTop, WindowWidth, WindowHeight, WindowMaximized, TreeWidth,
  // SizeColumnWidth, DateColumnWidth) and written when it closes.
  void RestorePlacement();
  void SavePlacement();
  // The tree's width as the splitter sets it; the list and the log take the rest.
  void SetTreeWidth(int width);
  // The credits label's address: this program's README (the first of the usual places that has it).
  static std::string CreditsAddress();

  QMenu* mnuFolderS = nullptr;
  QAction* mnuOpenFolder = nullptr;
  QAction* mnuFolderSep1 = nullptr;
  QAction* mnuSetLocalFolder = nullptr;

 private:
  class KeyPreview;
  friend class KeyPreview;

  bool eventFilter(QObject* watched, QEvent* event) override;
  // The window's keys, from the application-wide look at every key before its control.
  bool PreviewKey(QObject* watched, QEvent* event);
  bool InSplitterGap(int x, int y) const;  // pixels
  void EndDrag();
  int PathLineHeight() const;
  void PlacePathLine();
  // Hands a path or address to the desktop; the status line gets `failure` when nothing takes it.
  void OpenWithShell(const std::string& target, const std::string& failure);

  BrowserHost& host_;
  FileList& files_;
  FileCommands& commands_;
  ProgressBar& progress_;
  bool placed_ = false;
  bool shown_ = false;
  static constexpr int kMinimumBackupBoxWidth = 80;
  static constexpr int kMinimumPaneWidth = 360;  // name, size and a whole date side by side
  static constexpr int kMinimumTreeHeight = 120;
  static constexpr int kMinimumProgressWidth = 40;
  KeyPreview* preview_ = nullptr;
};

}  // namespace browser
