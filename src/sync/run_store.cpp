/*
 * Prepares the backup folder for a run: Open takes the folder's lock, opens the state for writing,
 * checks that the versions folder takes writes, and then loads the last sync's knowledge into last
 * and known. A step that fails reports one line through RunFailed and ends the opening, before
 * anything is copied. A preview takes no lock and only reads; a state it cannot use leaves last
 * and known as they were.
 */
#include "sync/run_store.h"

#include <cerrno>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/console_replies.h"
#include "sync/run_book.h"
#include "sync/run_common.h"

namespace tsync {
namespace fs = platform::fs;
using namespace run;

void RunStore::OpenToRead() {
  std::string note;
  std::unique_ptr<StateDb> state = StateDb::OpenToRead(book.req.backupFolder, &note);
  if (!note.empty()) book.host.Log(C(note));
  if (!state) return;
  const std::string other = state->OtherFolder(book.req.backupFolder);
  if (!other.empty()) {
    book.host.Log(Message::Of(TS_NOOP("Messages",
                                      "The sync state %1 was made for the backup folder %2; this preview decides as "
                                      "on a first sync."),
                              {ShownV(state->File()), V(other)}));
    return;
  }
  Read(*state);
}

void RunStore::Read(StateDb& state) {
  last.Read(state, book.req.roots);
  known.Read(state);
}

bool RunStore::Cannot(const std::string& where, const Message& why, bool space) {
  book.RunFailed(space ? Message::Of(TS_NOOP("Messages",
                                             "The backup disk is full: cannot write the sync's state in %1; nothing "
                                             "was copied"),
                                     {ShownV(where)})
                       : Message::Of(TS_NOOP("Messages", "Cannot write the sync's state in %1: %2; nothing was copied"),
                                     {ShownV(where), why}));
  return false;
}

bool RunStore::Lock(const std::string& folder, int& lockError, bool& lockUnsupported) {
  // True means only that no other run was found holding the lock: a folder that could not be made
  // returns it too, with folderLock empty, and Open deals with that after it has tried the state.
  if (fs::CreateFolders(folder) != 0) return true;
  folderLock = fs::ExclusiveLock::Take(folder + "\\sync.lock", &lockError);
  // A file system without locks (some network shares) has nothing to lock against.
  lockUnsupported = !folderLock && (lockError == ENOLCK || lockError == EOPNOTSUPP || lockError == ENOSYS);
  // POSIX lets these two codes differ, though on many systems they are one number.
  if (!folderLock && (lockError == EWOULDBLOCK || lockError == EAGAIN)) {
    book.RunFailed(Message::Of(
        TS_NOOP("Messages", "The backup folder %1 is being synced by another Tessaly; nothing was copied"),
        {ShownV(book.req.backupFolder)}));
    book.counts.otherSync = true;
    return false;
  }
  return true;
}

// The copies a sync replaces go there: a sync that could not keep them replaces nothing.
bool RunStore::VersionsWritable() {
  const std::string kept = Versions::FolderOf(book.req.backupFolder);
  const fs::ExactInfo info = fs::StatExact(kept);
  if (info.type != fs::EntryType::Missing && info.type != fs::EntryType::Folder)
    return Cannot(kept, TS_NOOP("Messages", "it is not a folder"), false);
  if (info.type == fs::EntryType::Folder) {
    if (const int e = fs::WriteCheck(kept, 0)) {
      const bool space = e == ENOSPC || e == EDQUOT;
      if (space) book.diskFull = true;
      return Cannot(kept, C(WriteReason(e, false)), space);
    }
  }
  return true;
}

bool RunStore::Open() {
  if (book.req.preview) {
    OpenToRead();
    return true;
  }
  const std::string folder = book.req.backupFolder + "\\.tessaly";
  int lockError = 0;
  bool lockUnsupported = false;
  if (!Lock(folder, lockError, lockUnsupported)) return false;
  StateDb::OpenFailure failure;
  std::string note;
  db = StateDb::Open(book.req.backupFolder, &note, &failure);
  if (!db) {
    book.diskFull = failure.diskFull;
    return Cannot(failure.where, C(failure.reason), failure.diskFull);
  }
  book.db = db.get();
  // A lock that failed for another reason is reported only here, so that a state that cannot be
  // opened gives its own reason first. lockError is still 0 when CreateFolders failed, and EACCES
  // supplies the reason then.
  if (!folderLock && !lockUnsupported)
    return Cannot(folder, C(WriteReason(lockError != 0 ? lockError : EACCES, false)), lockError == ENOSPC);
  if (!note.empty()) book.host.Log(C(note));
  if (!VersionsWritable()) return false;
  Read(*db);
  // versions and book.db both point to the database that db owns. Members are destroyed in reverse
  // order, so versions goes before db, and folderLock after both.
  versions = std::make_unique<Versions>(book.req.backupFolder, db.get());
  return true;
}

}  // namespace tsync
