#pragma once
// A download by hand never loses the copy it replaces: while a download command runs, every local file it
// is about to replace is kept in the backup's versions folder first (a second name, or a copy where the
// file system has none), and a kept copy whose download then failed is taken back. Sits between the FTP
// client and its listener for the life of the command and hands every event on.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ftp/clsFTP.h"

namespace tsync {
class StateDb;
class Versions;
}  // namespace tsync

namespace browser {

class BrowserHost;

class DownloadVersions : public clsFTPEvents {
 public:
  explicit DownloadVersions(BrowserHost& host);
  ~DownloadVersions() override;
  DownloadVersions(const DownloadVersions&) = delete;
  DownloadVersions& operator=(const DownloadVersions&) = delete;

  // Before a download of remotefile replaces localFile (program notation): true when it may go ahead (no
  // file there, or the file is kept); false when the file there could not be kept (the download must not
  // replace it).
  bool Before(const std::string& remotefile, const std::string& localFile);
  int Kept() const { return kept_; }
  int Refused() const { return refused_; }
  // What the status line says of it; "" when nothing was kept or refused.
  std::string Note() const;

  // clsFTPEvents: the download events are watched, every event goes on to the listener before us.
  void ServerConnected(const std::string& a) override;
  void ServerDisconnected() override;
  void RemoteFileUploadCanceled(const std::string& l, const std::string& r, std::int64_t s, std::int64_t t) override;
  void RemoteFileDownloadCanceled(const std::string& r, const std::string& l, std::int64_t s, std::int64_t t) override;
  void RemoteDirectoryCreated(const std::string& p) override;
  void RemoteDirectoryRemoved(const std::string& p) override;
  void RemoteDirectoryChanged(const std::string& p) override;
  void RemoteFileRenamed(const std::string& r, const std::string& n) override;
  void RemoteFileRemoved(const std::string& r) override;
  void RemoteFileUpload(const std::string& l, const std::string& r, bool& cancel) override;
  void RemoteFileUploaded(const std::string& l, const std::string& r) override;
  void RemoteFileDownload(const std::string& r, const std::string& l, bool& cancel) override;
  void RemoteFileDownloaded(const std::string& r, const std::string& l) override;
  void ErrorFound(const std::string& d) override;

 private:
  BrowserHost& host_;
  clsFTP* ftp_;
  clsFTPEvents* next_;
  void Unkept(const std::string& storedAs);  // a kept version went again

  std::shared_ptr<tsync::StateDb> db_;
  std::unique_ptr<tsync::Versions> versions_;
  std::map<std::string, std::pair<std::string, std::string>> pending_;  // local file -> (console path, kept as)
  std::vector<std::string> keptPaths_;  // the versions kept and still standing, in order
  int kept_ = 0;
  int refused_ = 0;
};

}  // namespace browser
