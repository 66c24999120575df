#pragma once
// The file pane's other commands: its keys (open, select all, switch side, go up, delete), the context menu
// shared by the list and the folder tree, "Show in folder", delete (locally into the trash), files and
// folders dropped onto the console side, and CleanFileName.
#include <QObject>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTreeWidgetItem;

namespace browser {

class BrowserHost;
class FileList;
class ProgressBar;
class Transfers;

class FileCommands : public QObject {
  Q_OBJECT

 public:
  FileCommands(BrowserHost& host, FileList& files, Transfers& transfers, ProgressBar& progress);
  ~FileCommands() override;

  // KeyCode becomes 0 when the key is consumed.
  void lstFiles_KeyDown(int& KeyCode, int Shift);
  // X and Y in window units, relative to the control (as the handlers of the window take them).
  void lstFiles_MouseDown(int Button, int Shift, int X, int Y);
  void tvFolders_MouseDown(int Button, int Shift, int X, int Y);
  void mnuFile_Click(int Index);
  // The local paths (program notation) of a drop, in the order the drop lists them.
  void lstFiles_OLEDragDrop(const std::vector<std::string>& paths);

  void ShowInFolder();
  void DeleteSelection();
  // True when the key that asked for it is consumed.
  bool GoUpOneFolder();

  QMenu* mnuFileMenu = nullptr;
  std::array<QAction*, 5> mnuFile{};

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Deletes one item's file or folder; false (and the reason in the status line) when it is still there.
  bool DeleteItem(const std::string& itemPath, const std::string& text, bool folder, bool local);
  void PopUp(int X, int Y, QWidget* over, bool withDefault);
  // The delete question's last lines: how many files the folders hold, and where the items go.
  std::string DeleteEffect(const std::vector<std::string>& folders, bool local, int items);
  std::int64_t FilesBelow(const std::string& folderPath, bool local);

  BrowserHost& host_;
  FileList& files_;
  Transfers& transfers_;
  ProgressBar& progress_;
};

}  // namespace browser
