#include "ftp/detail.h"
#include "app/sync_engine.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>

#include <string_view>

#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/settings_keys.h"
#include "app/status_line.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "util/modfile.h"
#include "util/text.h"

namespace app {
namespace {

std::string Shown(const std::string& localPath) { return platform::fs::ForDisplay(localPath); }

using ftp::detail::Printable;

// A console path whose every element can be a local name: no "\" or control character, not "." or "..".
// Such a path maps to a local path inside the backup folder.
bool MapsBelowBackup(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

SyncEngine::SyncEngine(formMain& form) : form_(form) {}

void SyncEngine::Attach(clsFTP& ftp) { ftp.SetEvents(this); }

bool SyncEngine::ModeChecked(int index) const {
  return form_.mnuSyncMode[static_cast<std::size_t>(index)]->isChecked();
}

void SyncEngine::TrimBackupFolder() {
  WindowState& s = form_.State();
  s.BackupFolder = clsFTP::RemoveLastSlash(s.BackupFolder);
}

std::string SyncEngine::LocalMirror(const std::string& consolePath) const {
  return clsFTP::RemoveLastSlash(form_.State().BackupFolder) + util::ReplaceText(consolePath, "/", "\\");
}

std::string SyncEngine::ConsolePathOf(const std::string& localPath) const {
  const std::string base = clsFTP::RemoveLastSlash(form_.State().BackupFolder);
  std::string_view rest = localPath;
  if (!base.empty() && util::StartsWith(rest, base)) rest.remove_prefix(base.size());
  return util::ReplaceText(rest, "\\", "/");
}

void SyncEngine::btnSync_Click() {
  form_.lstFiles->hide();
  form_.txtLog->show();
  for (QPushButton* option : form_.optFiles) {
    option->setChecked(false);
    option->setEnabled(false);
  }
  if (form_.btnSync->text() != QLatin1String(kSyncIdleCaption)) {
    CancelSync();
    return;
  }
  StartSync();
}

void SyncEngine::CancelSync() {
  WindowState& s = form_.State();
  s.CommandLine.clear();  // a "/start" window stays open
  form_.btnSync->setText(QLatin1String(kSyncCancellingCaption));
  s.StopRequested = true;
  clsFTP& ftp = form_.Ftp();
  ftp.CancelOperation = true;
  ftp.CloseConnection();  // the transfer in progress fails at once
  ftp.CloseInternet();
  form_.btnSync->setEnabled(false);
}

void SyncEngine::StartSync() {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  form_.BeginBusy();
  running_ = true;
  failures_ = 0;

  form_.btnSync->setText(QLatin1String(kSyncRunningCaption));
  if (form_.DefaultButton() == form_.btnSync) form_.SetDefaultButton(nullptr);
  form_.SetCancelButton(form_.btnSync);
  form_.cmbText[0]->setEnabled(false);
  form_.btnRefresh->setEnabled(false);
  s.StopRequested = false;
  ftp.CancelOperation = false;
  ftp.ClearAllFilesCache();
  form_.status_->ClearLog();
  form_.status_->DeleteLogFile();
  form_.WriteLog("Connecting to " + ftp.ServerAddress() + "\r\n");
  form_.EnableProgressBar(true);
  platform::events::ProcessPending();

  if (ModeChecked(1) || ModeChecked(3)) UploadLeg();
  s.SyncQueue.Clear();
  s.RemoteIndex.Clear();
  if (ModeChecked(0) || ModeChecked(1) || ModeChecked(2)) DownloadLeg();
  EndOfSync();
}

void SyncEngine::Failed(const std::string& what, const std::string& error) {
  ++failures_;
  form_.WriteLog("Failed " + what + (error.empty() ? std::string() : ": " + error));
}

void SyncEngine::UploadLeg() {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  FolderTree& tree = form_.Tree();

  TrimBackupFolder();
  form_.WriteLog("Retrieving " + Shown(s.BackupFolder));
  ftp.CancelOperation = false;
  s.UploadQueue.Clear();
  ftp.GetFiles(s.BackupFolder, "*.*", s.UploadQueue, true);

  for (std::size_t i = 1; i <= s.UploadQueue.Count(); ++i) {
    if (s.StopRequested) break;
    const std::string local = *s.UploadQueue.At(i);
    const std::string remote = ConsolePathOf(local);
    const std::string governing = form_.FindFolderNode(remote);
    if (util::EndsWith(local, "\\")) continue;
    const FolderTree::Node* node = tree.Find(governing);
    if (node == nullptr || !tree.Checked(node)) continue;

    const SyncEntry* known = s.RemoteIndex.Find(local);
    std::string word;
    if (known == nullptr || known->RemoteFile.empty())
      word = "Uploading ";
    else if (known->ModificationDate < platform::fs::Stat(local).modified)
      word = "Updating ";
    else
      continue;

    s.ProgressPrefix = "Uploading";
    const std::int64_t size = clsFTP::FileLengthEx(local);
    s.ProgressSuffix = word + remote;
    form_.WriteLog(s.ProgressSuffix);
    ftp.rMkdir(clsFTP::ExtractPath(remote));  // a console folder the backup has and the console lacks
    outcome_ = Outcome::None;
    ftp.rput(local, remote, size);
    if (outcome_ != Outcome::Done && !s.StopRequested) Failed(remote, ftp.LastErrorMessage());
  }
}

void SyncEngine::DownloadLeg() {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  FolderTree& tree = form_.Tree();

  // The topmost checked folders; a checked folder under a checked parent is in the parent's listing.
  for (const std::string& key : tree.Keys()) {
    if (s.StopRequested) break;
    const FolderTree::Node* node = tree.Find(key);  // the tree may change while events run
    if (node == nullptr || !tree.Checked(node)) continue;
    const FolderTree::Node* parent = FolderTree::Parent(node);
    if (parent != nullptr && tree.Checked(parent)) continue;
    ftp.CancelOperation = false;
    form_.SyncFolder(key);
  }
  if (s.StopRequested) return;

  form_.WriteLog("Syncing....");
  for (std::size_t i = 1; i <= s.SyncQueue.Count(); ++i) {
    if (s.StopRequested) break;
    const SyncEntry entry = *s.SyncQueue.At(i);
    if (clsFTP::FileExists(entry.LocalFile)) {
      s.ProgressPrefix = "Updating";
      s.ProgressSuffix = "Updating " + Shown(entry.LocalFile);
    } else {
      s.ProgressPrefix = "Downloading";
      s.ProgressSuffix = "Downloading " + entry.RemoteFile;
    }
    form_.WriteLog(s.ProgressSuffix);
    ftp.CancelOperation = false;
    outcome_ = Outcome::None;
    ftp.rget(entry.RemoteFile, entry.LocalFile, entry.Size);
    // Only a fetched file takes the console's time: a copy left from before must keep looking older.
    if (outcome_ == Outcome::Done && clsFTP::FileExists(entry.LocalFile))
      util::SetFileDateTime(entry.LocalFile, entry.ModificationDate);
    else if (!s.StopRequested)
      Failed(entry.RemoteFile, ftp.LastErrorMessage());
  }
  s.SyncQueue.Clear();

  if (ModeChecked(0) && !s.StopRequested) UploadLeg();
}

void SyncEngine::SyncFolder(const std::string& path) {
  WindowState& s = form_.State();
  if (s.StopRequested) return;
  s.UpToDateCount = 0;
  const std::string folder = clsFTP::NormalizeFTPPath(path);
  TrimBackupFolder();
  form_.WriteLog("Retrieving " + folder);
  clsFTP& ftp = form_.Ftp();
  syncListing_ = true;
  const bool listed = ftp.rdir(folder, "*", true, true, false, true);
  syncListing_ = false;
  if (!listed && !s.StopRequested && running_) Failed(folder, ftp.LastErrorMessage());
  if (s.UpToDateCount > 0)
    form_.WriteLog(std::to_string(s.UpToDateCount) + (s.UpToDateCount == 1 ? " file" : " files") +
                   " already updated");
}

void SyncEngine::DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate) {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  if (s.StopRequested) {
    ftp.CancelOperation = true;  // ends the listing
    return;
  }
  if (ftp.CancelOperation) return;

  // The file pane reads these after its own listings; the sync's listings would only fill memory.
  if (!syncListing_)
    s.ListingResults.Add(
        ListingResult{filename, std::to_string(size), ModificationDate.ToIso(), size, ModificationDate}, filename);

  if (!MapsBelowBackup(filename)) {
    // A console name is outside input: it never becomes a path outside the backup folder.
    form_.WriteLog("Skipping " + Printable(filename) + ": the name cannot be a local file name");
    if (running_) ++failures_;  // the backup is not complete
    return;
  }
  if (util::EndsWith(filename, "/")) {
    // The folders on the way to the mirror of this folder, not the folder itself.
    platform::fs::MakeSureDirectoryPathExists(LocalMirror(clsFTP::RemoveLastSlash(filename)));
    return;
  }

  SyncEntry entry{filename, LocalMirror(filename), size, ModificationDate};
  const platform::fs::FileInfo local = platform::fs::Stat(entry.LocalFile);
  const std::int64_t localSize = local.exists && !local.isFolder ? local.size : 0;
  const bool fetch = !local.exists || localSize != size || local.modified < ModificationDate;
  if (fetch) {
    form_.WriteLog("Queuing " + filename);
    s.SyncQueue.Add(entry, entry.LocalFile);
  } else {
    ++s.UpToDateCount;
  }
  const std::string key = entry.LocalFile;
  s.RemoteIndex.Add(std::move(entry), key);
}

void SyncEngine::EndOfSync() {
  WindowState& s = form_.State();
  form_.WriteLog(std::string("\r\n") + (s.StopRequested ? "Cancelled." : "Completed."));
  form_.UpdateStatus("");
  form_.EnableProgressBar(false);
  form_.cmbText[0]->setEnabled(true);
  form_.btnRefresh->setEnabled(true);
  form_.btnSync->setText(QLatin1String(kSyncIdleCaption));
  form_.SetDefaultButton(form_.btnSync);
  if (form_.CancelButton() == form_.btnSync) form_.SetCancelButton(nullptr);
  form_.btnSync->setEnabled(true);
  for (QPushButton* option : form_.optFiles) option->setEnabled(true);
  form_.status_->Flush();

  lastResult_ = s.StopRequested ? 1 : (failures_ > 0 ? 2 : 0);
  running_ = false;
  form_.EndBusy();
  if (s.CommandLine.find("/start") != std::string::npos) form_.close();
}

void SyncEngine::mnuSyncMode_Click(int Index) {
  if (Index < 0 || Index > 3) return;
  for (int i = 0; i < 4; ++i) form_.mnuSyncMode[static_cast<std::size_t>(i)]->setChecked(i == Index);
  WriteSetting(kSectionSettings, "SyncMode", std::to_string(Index));
  form_.btnSync->setToolTip(QString::fromLatin1(kSyncModeCaptions[Index]));
}

void SyncEngine::btnSync_MouseDown(int Button, int /*Shift*/, int /*x*/, int /*y*/) {
  if (Button != 2) return;
  const QRect button = form_.btnSync->geometry();
  const int sixLines = 6 * QFontMetrics(form_.font()).height();
  QScreen* screen = form_.screen() != nullptr ? form_.screen() : QGuiApplication::primaryScreen();
  const int screenHeight = screen != nullptr ? screen->geometry().height() : 0;
  const int windowTop = form_.geometry().top();
  QPoint at(button.left(), button.bottom() + 1);
  if (!(windowTop + button.bottom() + sixLines < screenHeight - 70)) at = QPoint(button.left(), button.top() - sixLines);
  form_.mnuSyncModes->popup(form_.mapToGlobal(at));
}

void SyncEngine::RemoteFileDownloaded(const std::string&, const std::string&) { outcome_ = Outcome::Done; }

void SyncEngine::RemoteFileDownloadCanceled(const std::string&, const std::string&, std::int64_t, std::int64_t) {
  outcome_ = Outcome::Failed;
}

void SyncEngine::RemoteFileUploaded(const std::string&, const std::string&) { outcome_ = Outcome::Done; }

void SyncEngine::RemoteFileUploadCanceled(const std::string&, const std::string&, std::int64_t, std::int64_t) {
  outcome_ = Outcome::Failed;
}

}  // namespace app
