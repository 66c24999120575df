#pragma once
// A copy by hand leaves what a sync's copy leaves: a download gives the file the console's exact time (its
// MDTM answer, in the basis the syncs learnt), and every download and upload writes the sync's record of the
// file (sync/copy_record.h), so the next sync finds the pair up to date and moves nothing. A local copy of
// the console's size and exact time is the console's already and is not fetched again. While a command
// runs it sits between the FTP client and its listener (uploads are recorded from the client's events, so a
// folder's files, a drop and a single file alike) and hands every event on.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ftp/clsFTP.h"
#include "sync/model.h"

namespace tsync {
class StateDb;
}

namespace browser {

class BrowserHost;

class HandCopies : public clsFTPEvents {
 public:
  explicit HandCopies(BrowserHost& host);
  ~HandCopies() override;
  HandCopies(const HandCopies&) = delete;
  HandCopies& operator=(const HandCopies&) = delete;

  // The local file (program notation) holds the console's copy of remotefile already: the size the last
  // listing gave and, to the second, the console's exact time (asked here). Its record is written when it
  // had none. Such a copy is not fetched again.
  bool UpToDate(const std::string& remotefile, const std::string& localFile);
  // Right before a download: the console's exact time is asked (when not yet) and the start noted.
  void BeforeGet(const std::string& remotefile);
  // After a download that worked: the file takes the console's time, and its record is written.
  void Downloaded(const std::string& remotefile, const std::string& localFile);
  // What the status line says of the command's copies that were up to date already; "" when none was.
  std::string Note() const;

  // clsFTPEvents: an upload that worked is recorded; every event goes on to the listener before us.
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
  tsync::StateDb* Db();
  // The console's exact time of remotefile (asked once per command), nullopt when it states none.
  std::optional<tsync::ConsoleTime> Exact(const std::string& remotefile);
  // The console's copy as the last listing showed it; false when it was not listed.
  bool Listed(const std::string& remotefile, tsync::ConsoleFile& listed) const;
  std::optional<tsync::Record> RecordOf(const std::string& remotefile);
  bool IsMirror(const std::string& localFile, const std::string& remotefile) const;

  BrowserHost& host_;
  clsFTP* ftp_;
  clsFTPEvents* next_;
  std::shared_ptr<tsync::StateDb> db_;
  bool dbTried_ = false;
  tsync::TimeBasis basis_ = tsync::TimeBasis::Local;
  std::map<std::string, std::optional<tsync::ConsoleTime>> exact_;
  std::map<std::string, std::int64_t> started_;  // console path -> the PC's time its fetch began
  int upToDate_ = 0;
  std::string lastUpToDate_;
};

}  // namespace browser
