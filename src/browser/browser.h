#pragma once
// The file browser of formMain: the file pane, the transfer and file commands, the window's layout,
// splitter and keys, and the progress bar. formMain installs it as its file pane.
#include <memory>
#include <string>

#include "app/file_pane.h"

namespace browser {

class BrowserHost;
class FileCommands;
class FileList;
class ProgressBar;
class RenameCommand;
class Transfers;
class VersionCommands;
class WindowLayout;

class Browser : public app::FilePane {
 public:
  explicit Browser(std::unique_ptr<BrowserHost> host);
  ~Browser() override;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // app::FilePane
  void optFiles_Click(int Index) override;
  void RefreshFiles() override;
  void EnableProgressBar(bool enabled) override;
  void ShowProgress(float fraction) override;
  void RestoreLayout() override;
  void SaveLayout() override;
  void ShowVersions() override;

  BrowserHost& Host() { return *host_; }
  ProgressBar& Progress() { return *progress_; }
  FileList& Files() { return *files_; }
  Transfers& Transfer() { return *transfers_; }
  FileCommands& Commands() { return *commands_; }
  WindowLayout& Layout() { return *layout_; }
  VersionCommands& Versions() { return *versions_; }
  RenameCommand& Renames() { return *renames_; }

 private:
  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<ProgressBar> progress_;
  std::unique_ptr<FileList> files_;
  std::unique_ptr<Transfers> transfers_;
  std::unique_ptr<FileCommands> commands_;
  std::unique_ptr<VersionCommands> versions_;
  std::unique_ptr<RenameCommand> renames_;
  std::unique_ptr<WindowLayout> layout_;
};

}  // namespace browser
