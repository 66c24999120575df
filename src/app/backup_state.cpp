/*
 * Keeps at most one state database in db_ and hands out shared ownership of it. A call for another
 * folder lets go of the old database before it looks for the new one.
 */
#include "app/backup_state.h"

#include "platform/file_stat.h"
#include "sync/state_db.h"

namespace app {
namespace {

std::string Trimmed(std::string folder) {
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

}  // namespace

BackupState::BackupState() = default;
BackupState::~BackupState() = default;

std::shared_ptr<tsync::StateDb> BackupState::Db(const std::string& backupFolder, bool create) {
  const std::string folder = Trimmed(backupFolder);
  if (folder.empty()) return nullptr;
  if (db_ && folder == folder_) return db_;
  db_.reset();
  folder_.clear();
  note_.clear();
  // Returns with note_ empty, which tells "none yet" from a failed open.
  if (!create && platform::fs::StatExact(tsync::StateDb::PathFor(folder)).type != platform::fs::EntryType::File)
    return nullptr;
  db_ = tsync::StateDb::Open(folder, &note_);
  if (db_) folder_ = folder;
  return db_;
}

void BackupState::Close() {
  db_.reset();
  folder_.clear();
}

}  // namespace app
