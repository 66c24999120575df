#pragma once
// What the file browser needs of the window it lives in: the shared window state, the widgets it drives,
// and the few window operations it calls (option buttons, default and cancel buttons, the folder tree, the
// sync button, the status line). formMain provides it through FormHost.
#include <cstdint>
#include <optional>
#include <string>

#include "app/window_controls.h"

class QAbstractButton;
class QTreeWidgetItem;

namespace app {
struct WindowState;
class BackupState;
class FolderTitles;
}

namespace browser {

// The window's controls (one list, the window's own).
using Widgets = app::WindowControls;

class BrowserHost {
 public:
  virtual ~BrowserHost() = default;

  virtual app::WindowState& State() = 0;
  virtual const Widgets& Controls() = 0;

  // Sets an option button in code (0 console, 1 local); runs the side switch when it was not set.
  virtual void SetFileOption(int Index) = 0;
  virtual void SetDefaultButton(QAbstractButton* button) = 0;
  virtual QAbstractButton* DefaultButton() = 0;

  // The folder tree: the key of the selected node ("" without one), the key of a node, selecting a node.
  virtual std::string SelectedFolderKey() = 0;
  virtual std::string FolderKey(QTreeWidgetItem* node) = 0;
  virtual void SelectFolder(QTreeWidgetItem* node) = 0;
  // The Click of btnRefresh (rebuilds the tree) and of btnSync.
  virtual void RefreshFolders() = 0;
  virtual void SyncClick() = 0;
  // True while a sync runs (its listings and transfers read the backup folder as it stands).
  virtual bool SyncRunning() = 0;
  // Puts a console file or folder back on the console, as it was just before asOf (seconds since the epoch)
  // or as the backup holds it now; version: one kept copy of the file.
  virtual void RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                                const std::string& version) {
    (void)consolePath, (void)asOf, (void)version;
  }

  // The status line (the window caption).
  virtual void UpdateStatus(const std::string& text) = 0;
  // A copy by hand begins (true) or ends: the window shows its progress.
  virtual void CopyProgress(bool running) { (void)running; }

  // Titles of game, save and PSX folders, and the backup's state database; null where the host has none.
  virtual app::FolderTitles* Titles() { return nullptr; }
  virtual app::BackupState* BackupStore() { return nullptr; }

  // Long work runs with pumped events; a close asked for meanwhile waits until the work has unwound.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
};

// Holds the host busy for the life of the object.
class BusyScope {
 public:
  explicit BusyScope(BrowserHost& host) : host_(host) { host_.BeginBusy(); }
  ~BusyScope() { host_.EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BrowserHost& host_;
};

}  // namespace browser
