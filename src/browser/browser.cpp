/*
 * Builds the parts of the file browser and passes the window's calls on to the part concerned. The
 * parts hold references to the host and to parts made before them, so the order in the constructor
 * is a dependency order: a new part goes after all those it is given.
 */
#include "browser/browser.h"

#include "browser/file_commands.h"
#include "browser/file_list.h"
#include "browser/host.h"
#include "browser/layout.h"
#include "browser/progress_bar.h"
#include "browser/rename_command.h"
#include "browser/transfers.h"
#include "browser/versions_view.h"

namespace browser {

Browser::Browser(std::unique_ptr<BrowserHost> host) : host_(std::move(host)) {
  progress_ = std::make_unique<ProgressBar>(host_->Controls().form);
  // The callback holds the bare host pointer; host_ outlives progress_, so it stays valid for as
  // long as the bar can call it.
  progress_->onEnable = [host = host_.get()](bool enabled) { host->CopyProgress(enabled); };
  files_ = std::make_unique<FileList>(*host_);
  transfers_ = std::make_unique<Transfers>(*host_, *files_, *progress_);
  commands_ = std::make_unique<FileCommands>(*host_, *files_, *transfers_, *progress_);
  renames_ = std::make_unique<RenameCommand>(*host_, *files_, *commands_);
  versions_ = std::make_unique<VersionCommands>(*host_, *files_, *commands_);
  layout_ = std::make_unique<WindowLayout>(*host_, *files_, *commands_, *progress_);
}

// host_ is not reset here: it goes with the members after this body, so the parts can still reach
// it while they are destroyed.
Browser::~Browser() {
  // The window's widgets outlive the browser; the parts go in the reverse order of their making.
  layout_.reset();
  versions_.reset();
  renames_.reset();
  commands_.reset();
  transfers_.reset();
  files_.reset();
  progress_.reset();
}

void Browser::optFiles_Click(int Index) { files_->optFiles_Click(Index); }
void Browser::RefreshFiles() { files_->RefreshFiles(); }
void Browser::EnableProgressBar(bool enabled) { progress_->Enable(enabled); }
void Browser::ShowProgress(float fraction) { progress_->Show(fraction); }
void Browser::RestoreLayout() { layout_->RestorePlacement(); }
void Browser::SaveLayout() { layout_->SavePlacement(); }
void Browser::ShowVersions() { versions_->ShowVersions(); }

}  // namespace browser
