#pragma once
// The sync engine: btnSync (start and cancel), the four modes and their menu, the upload and download legs,
// the per-folder listing and the listing callback that fills the work lists.
#include <cstdint>
#include <string>

#include "ftp/clsFTP.h"
#include "util/datetime.h"

namespace app {

class formMain;

class SyncEngine : private clsFTPEvents {
 public:
  explicit SyncEngine(formMain& form);

  // Makes the engine hear the client's transfer outcomes.
  void Attach(clsFTP& ftp);

  void btnSync_Click();
  void btnSync_MouseDown(int Button, int Shift, int x, int y);
  void mnuSyncMode_Click(int Index);
  void SyncFolder(const std::string& path);
  void DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate);

  bool Running() const { return running_; }
  // 0 completed with every transfer done, 1 cancelled, 2 a transfer or listing failed.
  int LastResult() const { return lastResult_; }

  // The local mirror of a console path and back (the backup folder taken without its trailing separator).
  std::string LocalMirror(const std::string& consolePath) const;
  std::string ConsolePathOf(const std::string& localPath) const;

 private:
  bool ModeChecked(int index) const;
  void StartSync();
  void CancelSync();
  void UploadLeg();
  void DownloadLeg();
  void EndOfSync();
  void TrimBackupFolder();
  void Failed(const std::string& what, const std::string& error);

  // clsFTPEvents: what became of the transfer that just ran.
  void RemoteFileDownloaded(const std::string& remotefile, const std::string& LocalFile) override;
  void RemoteFileDownloadCanceled(const std::string& remotefile, const std::string& LocalFile,
                                  std::int64_t BytesReceived, std::int64_t TotalSize) override;
  void RemoteFileUploaded(const std::string& LocalFile, const std::string& remotefile) override;
  void RemoteFileUploadCanceled(const std::string& LocalFile, const std::string& remotefile, std::int64_t BytesSent,
                                std::int64_t TotalSize) override;

  enum class Outcome { None, Done, Failed };

  formMain& form_;
  bool running_ = false;
  bool syncListing_ = false;  // a listing of SyncFolder is running
  int failures_ = 0;
  int lastResult_ = 0;
  Outcome outcome_ = Outcome::None;
};

}  // namespace app
