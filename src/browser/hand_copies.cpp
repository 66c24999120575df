/*
 * Decides whether a local file already equals the console's, stamps fetched files with the
 * console's time and writes the records that let later runs recognise the pair. For a fetch, the
 * caller goes through UpToDate, BeforeGet and Downloaded in that order; uploads arrive by
 * themselves as client events. The methods share one lazily opened database, the time basis read
 * from it, and a cache of the console's exact times. Records are written only for files at their
 * mirror place in the backup folder.
 */
#include "browser/hand_copies.h"

#include <ctime>

#include "app/backup_state.h"
#include "app/window_state.h"
#include "browser/host.h"
#include "browser/pane_text.h"
#include "platform/content_hash.h"
#include "platform/file_stat.h"
#include "sync/copy_record.h"
#include "sync/state_db.h"
#include "sync/times.h"
#include "util/console_path.h"
#include "util/messages.h"

namespace browser {
namespace fs = platform::fs;

namespace {

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

constexpr std::int64_t kNsPerSecond = 1000000000LL;

// The client's copies go by way of a file: their bytes are hashed once they have arrived, or once sent, from
// the PC's copy (still in the page cache).
std::string HashOf(const std::string& localFile) {
  // A file that cannot be hashed gives an empty string, and the callers still write their record.
  std::string hash;
  return platform::hash::OfFile(localFile, hash) == 0 ? hash : std::string();
}

}  // namespace

// Both paths are reduced to single backslashes before the comparison, so spellings that differ
// only in doubled separators match. Any other difference, letter case included, makes it a file
// from elsewhere.
bool HandCopies::IsMirror(const std::string& localFile, const std::string& remotefile) const {
  // The record is of the backup's copy of a console path; a file from elsewhere (a drop) has none.
  return MapsToLocalNames(remotefile) &&
         WithoutDoubledBackslashes(LocalMirror(host_.State().BackupFolder, remotefile)) ==
             WithoutDoubledBackslashes(localFile);
}

// Takes the listener's place on the client and remembers the previous one for forwarding. Without
// a client nothing is hooked, and exact times stay unknown.
HandCopies::HandCopies(BrowserHost& host) : host_(host), ftp_(host.State().Ftp.get()), next_(nullptr) {
  if (ftp_ != nullptr) {
    next_ = ftp_->Events();
    ftp_->SetEvents(this);
  }
}

HandCopies::~HandCopies() {
  // The client may have been replaced meanwhile, so the pointer is compared with the window's
  // current one before it is used. The old listener comes back only if this object is still the
  // one installed; a later listener stays.
  if (ftp_ != nullptr && ftp_ == host_.State().Ftp.get() && ftp_->Events() == this) ftp_->SetEvents(next_);
}

tsync::StateDb* HandCopies::Db() {
  if (!dbTried_) {
    // Set before the attempt, so a database that does not open is not tried again for each file.
    dbTried_ = true;
    if (app::BackupState* store = host_.BackupStore()) db_ = store->Db(host_.State().BackupFolder, true);
    // How the console states times, as the syncs learnt it; its local time until one has.
    if (db_)
      if (const auto basis = tsync::TimeBasis::FromText(db_->Meta("basis"))) basis_ = *basis;
  }
  return db_.get();
}

std::optional<tsync::ConsoleTime> HandCopies::Exact(const std::string& remotefile) {
  // A missing answer is cached as well, so a console that states no time is not asked again for
  // the same path.
  if (auto known = exact_.find(remotefile); known != exact_.end()) return known->second;
  std::optional<tsync::ConsoleTime> exact;
  if (ftp_ != nullptr) {
    const std::string stated = ftp_->rFileTime(remotefile);
    if (!stated.empty()) exact = tsync::ParseMdtm(stated);
  }
  exact_[remotefile] = exact;
  return exact;
}

bool HandCopies::Listed(const std::string& remotefile, tsync::ConsoleFile& listed) const {
  const app::ListingResult* result = host_.State().ListingResults.Find(remotefile);
  if (result == nullptr) return false;
  // Starts from a fresh value, so nothing the caller left in it survives beside the size and time.
  listed = tsync::ConsoleFile{};
  listed.size = result->bytes;
  listed.listed = result->when;
  return true;
}

std::optional<tsync::Record> HandCopies::RecordOf(const std::string& remotefile) {
  tsync::StateDb* db = Db();
  if (db == nullptr) return std::nullopt;
  auto records = db->LoadRecords({remotefile});
  auto found = records.find(remotefile);
  if (found == records.end()) return std::nullopt;
  return found->second;
}

// The cheap tests come first: a file that is not listed, is missing locally or differs in size is
// settled without asking the console for its time.
bool HandCopies::UpToDate(const std::string& remotefile, const std::string& localFile) {
  tsync::ConsoleFile listed;
  if (!Listed(remotefile, listed)) return false;
  const fs::ExactInfo local = fs::StatExact(localFile);
  if (local.type != fs::EntryType::File || local.size != listed.size) return false;
  // Needed even when no database results: Db() also loads basis_, which the time comparison below
  // depends on.
  tsync::StateDb* db = Db();
  const std::optional<tsync::ConsoleTime> exact = Exact(remotefile);
  if (!exact || !exact->toSecond) return false;  // a minute cannot tell a copy from a rewrite within it
  const std::optional<tsync::Record> old = RecordOf(remotefile);
  // Both sides are unchanged since the recorded copy. This accepts an uploaded file too, whose
  // local time is its own and not the console's.
  const bool recorded = old && !old->incomplete && old->consoleExact == exact->civil &&
                        old->consoleSize == listed.size && old->localSize == local.size &&
                        old->localMtimeNs == local.mtimeNs;
  // Compared in whole nanoseconds: for epoch second 1700000000 the file must carry exactly
  // 1700000000000000000, and one stamped half a second later passes only through its record.
  const bool consoleTime = local.mtimeNs == tsync::ConsoleToEpoch(exact->civil, basis_) * kNsPerSecond;
  if (!recorded && !consoleTime) return false;
  if (!recorded && db != nullptr && IsMirror(localFile, remotefile))
    db->Put(remotefile,
            tsync::RecordOfCopy({listed.size, &listed, exact, local.size, local.mtimeNs, NowSeconds(),
                                 old ? &*old : nullptr, ""}),
            "up to date");
  ++upToDate_;
  lastUpToDate_ = localFile;
  return true;
}

void HandCopies::BeforeGet(const std::string& remotefile) {
  // Called for its side effect: the time basis is loaded before the transfer.
  Db();
  Exact(remotefile);
  // Fetching the same path again replaces the earlier start.
  started_[remotefile] = NowSeconds();
}

void HandCopies::Downloaded(const std::string& remotefile, const std::string& localFile) {
  tsync::ConsoleFile listed;
  const bool haveListed = Listed(remotefile, listed);
  // Normally answered from the cache BeforeGet filled, so this is the time stated before the bytes
  // were fetched.
  const std::optional<tsync::ConsoleTime> exact = Exact(remotefile);
  // The console's exact time, else its listed minute, read in the basis the console states times in.
  if (exact)
    fs::SetModifiedNs(localFile, tsync::ConsoleToEpoch(exact->civil, basis_) * kNsPerSecond);
  else if (haveListed && !listed.listed.IsZero())
    fs::SetModifiedNs(localFile, tsync::ConsoleToEpoch(listed.listed.seconds, basis_) * kNsPerSecond);
  tsync::StateDb* db = Db();
  // The file has its time by now; only the record needs a database and the mirror place.
  if (db == nullptr || !IsMirror(localFile, remotefile)) return;
  // Read after the time was set, so the record holds the time the file system really kept, which
  // UpToDate later compares exactly.
  const fs::ExactInfo now = fs::StatExact(localFile);
  if (now.type != fs::EntryType::File) return;
  // The record takes the moment the fetch began; without a BeforeGet for this path the present
  // time stands in.
  const auto started = started_.find(remotefile);
  const std::optional<tsync::Record> old = RecordOf(remotefile);
  db->Put(remotefile,
          tsync::RecordOfCopy({now.size, haveListed ? &listed : nullptr, exact, now.size, now.mtimeNs,
                               started != started_.end() ? started->second : NowSeconds(), old ? &*old : nullptr,
                               HashOf(localFile)}),
          "download");
}

std::string HandCopies::Note() const {
  // A single file is named; from two on only the number is given, as lastUpToDate_ holds just the
  // latest.
  if (upToDate_ == 1) return util::Fill(TS_NOOP("Messages", "%1 is already up to date"), {Shown(lastUpToDate_)});
  if (upToDate_ > 1) return util::FillN(TS_N_NOOP("Messages", "%n files were already up to date"), upToDate_);
  return "";
}

void HandCopies::RemoteFileUploaded(const std::string& l, const std::string& r) {
  // The console's time of the file it just wrote, as a sync's send asks it; the record as a sync writes it.
  if (tsync::StateDb* db = Db(); db != nullptr && ftp_ != nullptr && IsMirror(l, r)) {
    // A time cached earlier in the command belongs to the file this upload replaced, so it is
    // dropped and the console asked anew.
    exact_.erase(r);
    const std::optional<tsync::ConsoleTime> exact = Exact(r);
    const std::int64_t at = NowSeconds();
    const fs::ExactInfo local = fs::StatExact(l);
    if (local.type == fs::EntryType::File)
      db->Put(r, tsync::RecordOfCopy({local.size, nullptr, exact, local.size, local.mtimeNs, at, nullptr, HashOf(l)}),
              "upload");
  }
  // Runs whether or not a record was written, and after it, so the next listener hears of the
  // upload once the record is dealt with.
  if (next_) next_->RemoteFileUploaded(l, r);
}

// This and the events below pass through unchanged, and end here when there was no earlier
// listener.
void HandCopies::ServerConnected(const std::string& a) {
  if (next_) next_->ServerConnected(a);
}
void HandCopies::ServerDisconnected() {
  if (next_) next_->ServerDisconnected();
}
void HandCopies::RemoteFileUploadCanceled(const std::string& l, const std::string& r, std::int64_t s, std::int64_t t) {
  if (next_) next_->RemoteFileUploadCanceled(l, r, s, t);
}
void HandCopies::RemoteFileDownloadCanceled(const std::string& r, const std::string& l, std::int64_t s,
                                            std::int64_t t) {
  if (next_) next_->RemoteFileDownloadCanceled(r, l, s, t);
}
void HandCopies::RemoteDirectoryCreated(const std::string& p) {
  if (next_) next_->RemoteDirectoryCreated(p);
}
void HandCopies::RemoteDirectoryRemoved(const std::string& p) {
  if (next_) next_->RemoteDirectoryRemoved(p);
}
void HandCopies::RemoteDirectoryChanged(const std::string& p) {
  if (next_) next_->RemoteDirectoryChanged(p);
}
void HandCopies::RemoteFileRenamed(const std::string& r, const std::string& n) {
  if (next_) next_->RemoteFileRenamed(r, n);
}
void HandCopies::RemoteFileRemoved(const std::string& r) {
  if (next_) next_->RemoteFileRemoved(r);
}
// cancel goes on by reference, so the next listener's decision reaches the client.
void HandCopies::RemoteFileUpload(const std::string& l, const std::string& r, bool& cancel) {
  if (next_) next_->RemoteFileUpload(l, r, cancel);
}
void HandCopies::RemoteFileDownload(const std::string& r, const std::string& l, bool& cancel) {
  if (next_) next_->RemoteFileDownload(r, l, cancel);
}
void HandCopies::RemoteFileDownloaded(const std::string& r, const std::string& l) {
  if (next_) next_->RemoteFileDownloaded(r, l);
}
void HandCopies::ErrorFound(const std::string& d) {
  if (next_) next_->ErrorFound(d);
}

}  // namespace browser
