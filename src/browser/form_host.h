/*
 * Declares the adapter through which the browser reaches the main window, and the function that
 * builds a browser on it. Code that knows only BrowserHost needs nothing of the window's type,
 * which is merely declared here.
 */
#pragma once
// formMain as the file browser's host.
#include <memory>

#include "browser/host.h"

namespace app {
class formMain;
}

namespace browser {

class FormHost : public BrowserHost {
 public:
  explicit FormHost(app::formMain& form);
  ~FormHost() override;

  app::WindowState& State() override;
  const Widgets& Controls() override;
  void SetFileOption(int Index) override;
  void SetDefaultButton(QAbstractButton* button) override;
  QAbstractButton* DefaultButton() override;
  std::string SelectedFolderKey() override;
  std::string FolderKey(QTreeWidgetItem* node) override;
  void SelectFolder(QTreeWidgetItem* node) override;
  void RefreshFolders() override;
  void SyncClick() override;
  bool SyncRunning() override;
  void RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                        const std::string& version) override;
  void UpdateStatus(const std::string& text) override;
  void CopyProgress(bool running) override;
  app::FolderTitles* Titles() override;
  app::BackupState* BackupStore() override;
  void BeginBusy() override;
  void EndBusy() override;

 private:
  // Not owned: the window must outlive this host and the browser that holds it.
  app::formMain& form_;
};

// The browser for a window, ready for formMain::SetFilePane.
class Browser;
// Browser is incomplete here, so code that destroys the returned pointer must include
// browser/browser.h.
std::unique_ptr<Browser> MakeBrowser(app::formMain& form);

}  // namespace browser
