/*
 * Puts itself in the FTP client's place for a listener and saves each local file before a download
 * overwrites it. Before stores the version and notes it in pending_ under the local path; the
 * client's downloaded or canceled event for that path then decides whether the version stays or is
 * forgotten. The counts and paths that remain feed Note. Events go on to next_, the listener found
 * at construction, which the destructor puts back.
 */
#include "browser/download_versions.h"

#include "app/backup_state.h"
#include "app/window_state.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/state_db.h"
#include "sync/versions.h"
#include "util/messages.h"

namespace browser {
namespace fs = platform::fs;

namespace {
constexpr const char* kReason = TS_NOOP("Messages", "download");
}  // namespace

// The listener in place is read before this one replaces it. Without a client nothing is hooked
// and next_ stays null, which is why each handler tests it.
DownloadVersions::DownloadVersions(BrowserHost& host) : host_(host), ftp_(host.State().Ftp.get()), next_(nullptr) {
  if (ftp_ != nullptr) {
    next_ = ftp_->Events();
    ftp_->SetEvents(this);
  }
}

DownloadVersions::~DownloadVersions() {
  // The pointer is compared with the host's client before it is used, since the client may have
  // been replaced meanwhile. A listener installed later by someone else is left in place.
  if (ftp_ != nullptr && ftp_ == host_.State().Ftp.get() && ftp_->Events() == this) ftp_->SetEvents(next_);
}

bool DownloadVersions::Before(const std::string& remotefile, const std::string& localFile) {
  // With no plain file at that path there is no copy to lose, so the download may go ahead.
  if (fs::StatExact(localFile).type != fs::EntryType::File) return true;
  // Opened at the first file really replaced, so a command that brings only new files opens no
  // database here. db_ keeps the database alive while versions_ holds its bare pointer; without a
  // store that pointer is null.
  if (!versions_) {
    const std::string& backup = host_.State().BackupFolder;
    if (app::BackupState* store = host_.BackupStore()) db_ = store->Db(backup, true);
    versions_ = std::make_unique<tsync::Versions>(backup, db_.get());
  }
  bool already = false;
  const std::string kept = versions_->KeepLocalOrCopy(remotefile, localFile, kReason, nullptr, &already);
  // An empty path means the copy could not be kept; false then makes RemoteFileDownload cancel the
  // transfer.
  if (kept.empty()) {
    ++refused_;
    return false;
  }
  // A copy kept before (of the same bytes) stays whatever the download brings.
  if (already) return true;
  // Only a version made just now is noted, so only such a version can be taken back when the
  // download ends.
  pending_[localFile] = {remotefile, kept};
  keptPaths_.push_back(kept);
  ++kept_;
  return true;
}

// Path and count go together: keptPaths_ holds exactly kept_ entries, which Note relies on when it
// reads the last one. An unknown path changes nothing.
void DownloadVersions::Unkept(const std::string& storedAs) {
  for (auto it = keptPaths_.begin(); it != keptPaths_.end(); ++it)
    if (*it == storedAs) {
      keptPaths_.erase(it);
      --kept_;
      return;
    }
}

// With two copies kept and one refused, both sentences appear, joined by "; ". A kept_ above 0
// also means versions_ exists, so RunFolder can be asked.
std::string DownloadVersions::Note() const {
  std::string note;
  if (kept_ == 1)
    note = util::Fill(TS_NOOP("Messages", "Kept the replaced copy as a version: %1"), {Shown(keptPaths_.back())});
  else if (kept_ > 1)
    note = util::FillN(TS_N_NOOP("Messages", "Kept %n replaced copies as versions in %1"), kept_,
                       {Shown(versions_->RunFolder())});
  if (refused_ > 0) {
    const std::string refused = util::FillN(
        refused_ == 1
            ? TS_NOOP("Messages", "%n file was not downloaded: the copy in place could not be kept as a version")
            : TS_N_NOOP("Messages", "%n files were not downloaded: the copy in place could not be kept as a version"),
        refused_);
    note = note.empty() ? refused : util::Fill(TS_NOOP("Messages", "%1; %2"), {note, refused});
  }
  return note;
}

// cancel is only raised here, never lowered, and the next listener is told of the download even
// when it was refused.
void DownloadVersions::RemoteFileDownload(const std::string& r, const std::string& l, bool& cancel) {
  if (!Before(r, l)) cancel = true;
  if (next_) next_->RemoteFileDownload(r, l, cancel);
}

void DownloadVersions::RemoteFileDownloaded(const std::string& r, const std::string& l) {
  // A version is kept of what changed: a copy of the same bytes as the one that replaced it goes again.
  if (auto it = pending_.find(l); it != pending_.end()) {
    // The pair holds the console path first and the kept version second; the version is compared
    // with the file that has just arrived.
    if (fs::SameContent(it->second.second, l)) {
      versions_->Forget(it->second.first, it->second.second);
      Unkept(it->second.second);
    }
    pending_.erase(it);
  }
  if (next_) next_->RemoteFileDownloaded(r, l);
}

// Before adds no pending_ entry for a refused download or for bytes kept earlier, so their cancel
// has no new version to take back.
void DownloadVersions::RemoteFileDownloadCanceled(const std::string& r, const std::string& l, std::int64_t s,
                                                  std::int64_t t) {
  // The copy in place is still the one kept: the second copy of it goes again.
  if (auto it = pending_.find(l); it != pending_.end()) {
    versions_->Forget(it->second.first, it->second.second);
    Unkept(it->second.second);
    pending_.erase(it);
  }
  if (next_) next_->RemoteFileDownloadCanceled(r, l, s, t);
}

// This event and those below replace no local file, so they are only handed on.
void DownloadVersions::ServerConnected(const std::string& a) {
  if (next_) next_->ServerConnected(a);
}
void DownloadVersions::ServerDisconnected() {
  if (next_) next_->ServerDisconnected();
}
void DownloadVersions::RemoteFileUploadCanceled(const std::string& l, const std::string& r, std::int64_t s,
                                                std::int64_t t) {
  if (next_) next_->RemoteFileUploadCanceled(l, r, s, t);
}
void DownloadVersions::RemoteDirectoryCreated(const std::string& p) {
  if (next_) next_->RemoteDirectoryCreated(p);
}
void DownloadVersions::RemoteDirectoryRemoved(const std::string& p) {
  if (next_) next_->RemoteDirectoryRemoved(p);
}
void DownloadVersions::RemoteDirectoryChanged(const std::string& p) {
  if (next_) next_->RemoteDirectoryChanged(p);
}
void DownloadVersions::RemoteFileRenamed(const std::string& r, const std::string& n) {
  if (next_) next_->RemoteFileRenamed(r, n);
}
void DownloadVersions::RemoteFileRemoved(const std::string& r) {
  if (next_) next_->RemoteFileRemoved(r);
}
void DownloadVersions::RemoteFileUpload(const std::string& l, const std::string& r, bool& cancel) {
  if (next_) next_->RemoteFileUpload(l, r, cancel);
}
void DownloadVersions::RemoteFileUploaded(const std::string& l, const std::string& r) {
  if (next_) next_->RemoteFileUploaded(l, r);
}
void DownloadVersions::ErrorFound(const std::string& d) {
  if (next_) next_->ErrorFound(d);
}

}  // namespace browser
