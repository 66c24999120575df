#pragma once
// The copies the backup keeps of replaced files, from the file pane: the context menu of a local file lists
// its versions (date, size) and puts one back (the copy there now becomes a version itself), and the
// "Versions" view lists every kept copy by date, newest first, each distinct copy once. Both also put a copy
// back on the console: the view one kept copy, the menus a folder or file as it was at a time.
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/state_db.h"

class QAction;
class QDialog;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace browser {

class BrowserHost;
class FileCommands;
class FileList;

class VersionCommands : public QObject {
  Q_OBJECT

 public:
  // Adds its entries to the pane's context menu (FileCommands::mnuFileMenu).
  VersionCommands(BrowserHost& host, FileList& files, FileCommands& commands);
  ~VersionCommands() override;

  // The Restore submenu names this many versions at most, then "More..." (the Versions view).
  static constexpr std::size_t kMenuVersions = 10;
  // The kept versions of a console path, newest first, each copy once (an older version of the same bytes
  // as a newer one of the same file is left out).
  std::vector<tsync::VersionRow> VersionsOf(const std::string& consolePath);
  std::vector<tsync::VersionRow> AllVersions();
  // Puts a version back at its place in the backup, after asking when ask is set; true when it was put back.
  bool Restore(const tsync::VersionRow& version, bool ask = true);
  // The "Versions" view, filled afresh.
  void ShowVersions();
  // Puts a console file or folder back on the console as it was just before asOf (or as the backup holds it
  // now; version: one kept copy of the file), after asking when ask is set; true when it was asked for.
  bool RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                        const std::string& version = "", bool ask = true);
  // "Restore to the PS3 as it was on <date>"
  static std::string RestoreCaption(const std::string& date);

  // "YYYY-MM-DD HH:MM:SS" of a version (local time) and its menu text "<date> · <size> bytes".
  static std::string DateOf(const tsync::VersionRow& version);
  static std::string MenuText(const tsync::VersionRow& version);

  // The context menu's entries: "Restore version" (a submenu, shown for one local file) and "Versions...".
  QAction* mnuVersionsSeparator = nullptr;
  QMenu* mnuRestoreVersion = nullptr;
  QAction* mnuShowVersions = nullptr;
  // "Restore to the PS3" (a submenu for the tree's folder or one item of the list): as the backup holds it
  // now, and as it was at each time a copy below it was kept.
  QMenu* mnuRestoreToConsole = nullptr;
  // The view and its parts (made on first use).
  QDialog* frmVersions = nullptr;
  QTreeWidget* lstVersions = nullptr;
  QPushButton* btnRestore = nullptr;
  QPushButton* btnShowInFolder = nullptr;
  QPushButton* btnRestoreToConsole = nullptr;

 private:
  void PrepareMenu();
  void MakeView();
  void FillView();
  std::string SelectedLocalFile();  // the one local file selected in the pane, "" otherwise
  void PrepareRestoreMenu(bool fromList);
  std::string MenuTarget(bool fromList);  // the console path the menu would put back, "" for none

  BrowserHost& host_;
  FileList& files_;
  FileCommands& commands_;
  std::vector<tsync::VersionRow> shown_;  // the view's rows, in order
};

}  // namespace browser
