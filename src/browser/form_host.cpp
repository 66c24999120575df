/*
 * Carries each call the file browser makes on its host to the main window, holding no state but a
 * reference to that window. Folder keys and selection go through the window's tree, restores
 * through its restore command, and the rest to the window itself. MakeBrowser joins the parts: the
 * new browser is handed its host, which only refers to the window.
 */
#include "browser/form_host.h"

#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/restore_command.h"
#include "browser/browser.h"

namespace browser {

FormHost::FormHost(app::formMain& form) : form_(form) {}

FormHost::~FormHost() = default;

const Widgets& FormHost::Controls() { return form_.Controls(); }

app::WindowState& FormHost::State() { return form_.State(); }
void FormHost::SetFileOption(int Index) { form_.SetFileOption(Index); }
void FormHost::SetDefaultButton(QAbstractButton* button) { form_.SetDefaultButton(button); }
QAbstractButton* FormHost::DefaultButton() { return form_.DefaultButton(); }
std::string FormHost::SelectedFolderKey() { return app::FolderTree::Key(form_.Tree().Selected()); }
std::string FormHost::FolderKey(QTreeWidgetItem* node) { return app::FolderTree::Key(node); }
void FormHost::SelectFolder(QTreeWidgetItem* node) { form_.Tree().Select(node); }
void FormHost::RefreshFolders() { form_.btnRefresh_Click(); }
void FormHost::SyncClick() { form_.btnSync_Click(); }
bool FormHost::SyncRunning() { return form_.SyncRunning(); }
void FormHost::RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                                const std::string& version) {
  form_.Restore().RestoreToConsole(consolePath, asOf, version);
}
void FormHost::UpdateStatus(const std::string& text) { form_.UpdateStatus(text); }
void FormHost::CopyProgress(bool running) { form_.CopyProgress(running); }
// The address of something the window holds by reference, so it is never null here, unlike the
// interface's default.
app::FolderTitles* FormHost::Titles() { return &form_.Titles(); }
app::BackupState* FormHost::BackupStore() { return &form_.Backup(); }

// A close asked for while a command runs stops it (formMain's close) and waits until it has unwound.
void FormHost::BeginBusy() { form_.BeginBusy(); }
// Must follow each BeginBusy; BusyScope pairs the two, even when an exception unwinds the work.
void FormHost::EndBusy() { form_.EndBusy(); }

std::unique_ptr<Browser> MakeBrowser(app::formMain& form) {
  return std::make_unique<Browser>(std::make_unique<FormHost>(form));
}

}  // namespace browser
