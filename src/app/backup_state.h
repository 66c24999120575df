#pragma once
// The state database of the window's backup folder, shared by the window's parts that read or add to it
// outside a sync (folder titles, versions kept by downloads, restores). Opened on first use and again when
// the backup folder changes.
#include <memory>
#include <string>

namespace tsync {
class StateDb;
}

namespace app {

class BackupState {
 public:
  BackupState();
  ~BackupState();
  BackupState(const BackupState&) = delete;
  BackupState& operator=(const BackupState&) = delete;

  // The database of backupFolder (program notation); null when it cannot be opened (Note() says why), or,
  // with create false, when the backup holds none yet. Shared: a holder keeps it open even when a command
  // run from pumped events meanwhile opens the database of another backup folder.
  std::shared_ptr<tsync::StateDb> Db(const std::string& backupFolder, bool create = true);
  const std::string& Note() const { return note_; }
  // Closes the database (the next Db() opens it again).
  void Close();

 private:
  std::shared_ptr<tsync::StateDb> db_;
  std::string folder_;  // the backup folder db_ belongs to, trailing separators removed
  std::string note_;
};

}  // namespace app
