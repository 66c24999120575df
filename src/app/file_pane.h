#pragma once
// What the window asks of its file pane (the right-hand list). The file browser implements it and installs
// it with formMain::SetFilePane; until one is installed the pane shows nothing.

namespace app {

class FilePane {
 public:
  virtual ~FilePane() = default;
  // The side switch: 0 console, 1 local. The window has already set the option buttons.
  virtual void optFiles_Click(int Index) = 0;
  // Fills the pane for the tree's selected node on the chosen side.
  virtual void RefreshFiles() = 0;
  // The progress bar beside the status line: shown while a transfer or a sync runs, fed with the caption's
  // fractions.
  virtual void EnableProgressBar(bool /*enabled*/) {}
  virtual void ShowProgress(float /*fraction*/) {}
  // The window's place and size, the splitter and the column widths: read before the window first shows,
  // written with the other settings when it closes.
  virtual void RestoreLayout() {}
  virtual void SaveLayout() {}
  // The view of every kept version of the backup.
  virtual void ShowVersions() {}
};

}  // namespace app
