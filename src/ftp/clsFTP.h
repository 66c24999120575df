#pragma once
// The program's one FTP client object: session and connection, error texts, path operations, downloads,
// uploads, remote deletes and renames, the listing engine with its five caches, and HTTP/raw-command/shell
// utilities. No operation throws; results are return values, LastErrorMessage() and CancelOperation.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ftp/files_cache.h"
#include "ftp/window_callbacks.h"
#include "platform/internet.h"
#include "util/datetime.h"
#include "util/folder_walk.h"
#include "util/keyed_list.h"

// A listing record: (full path, size, modification date).
struct ListingRecord {
  std::string path;
  std::int64_t size = 0;
  util::DateTime date;
};

// What one rdir asks of the listing engine, the same for every folder of its recursion: rdir's arguments,
// with IncludeFolders set where IncludeFoldersOnly is, and the form Find is matched in (lower-cased for a
// simple pattern).
struct ListingOptions {
  std::string pattern = "*";
  bool Recursive = false;
  bool IncludeFolders = true;
  bool IncludeFoldersOnly = false;
  bool FireEvents = true;
  std::string Find;
  bool FindIsExpression = false;
};

// The 14 events of the object, for hosts that want them (the window sets none). Defaults do nothing.
class clsFTPEvents {
 public:
  virtual ~clsFTPEvents() = default;
  virtual void ServerConnected(const std::string& /*ServerAddressAndPort*/) {}
  virtual void ServerDisconnected() {}
  virtual void RemoteFileUploadCanceled(const std::string& /*LocalFile*/, const std::string& /*remotefile*/,
                                        std::int64_t /*BytesSent*/, std::int64_t /*TotalSize*/) {}
  virtual void RemoteFileDownloadCanceled(const std::string& /*RemoteFilne*/, const std::string& /*LocalFile*/,
                                          std::int64_t /*BytesReceived*/, std::int64_t /*TotalSize*/) {}
  virtual void RemoteDirectoryCreated(const std::string& /*path*/) {}
  virtual void RemoteDirectoryRemoved(const std::string& /*path*/) {}
  virtual void RemoteDirectoryChanged(const std::string& /*path*/) {}
  virtual void RemoteFileRenamed(const std::string& /*remotefile*/, const std::string& /*newname*/) {}
  virtual void RemoteFileRemoved(const std::string& /*remotefile*/) {}
  virtual void RemoteFileUpload(const std::string& /*LocalFile*/, const std::string& /*remotefile*/,
                                bool& /*Cancel*/) {}
  virtual void RemoteFileUploaded(const std::string& /*LocalFile*/, const std::string& /*remotefile*/) {}
  virtual void RemoteFileDownload(const std::string& /*remotefile*/, const std::string& /*LocalFile*/,
                                  bool& /*Cancel*/) {}
  virtual void RemoteFileDownloaded(const std::string& /*remotefile*/, const std::string& /*LocalFile*/) {}
  virtual void ErrorFound(const std::string& /*description*/) {}
};

// The one record of the running transfer, shared by the transfers and the status callback.
struct TransferProgressRecord {
  std::int32_t TransferKind = 0;  // 0 none, 3 download, 5 upload
  std::int64_t TransferSize = 0;
  double BytesSent = 0;
  double BytesReceived = 0;
  std::int32_t FileIndex = 0;
  std::int32_t FileCount = 0;
};

namespace modFTP {
extern TransferProgressRecord TransferProgress;
// The window that receives UpdateStatus/ShowProgress from the status callback (may be null).
void SetWindow(WindowCallbacks* window);
WindowCallbacks* Window();
void InternetStatusCallback(platform::inet::Handle handle, std::intptr_t context, std::uint32_t status,
                            const void* info, std::uint32_t length);
}  // namespace modFTP

class clsFTP {
 public:
  using Handle = platform::inet::Handle;

  clsFTP();
  ~clsFTP();
  clsFTP(const clsFTP&) = delete;
  clsFTP& operator=(const clsFTP&) = delete;

  // Host hooks: the window's callbacks (listing, transfers) and the optional event listener.
  void SetWindow(WindowCallbacks* window) { window_ = window; }
  WindowCallbacks* Window() const { return window_; }
  void SetEvents(clsFTPEvents* events) { events_ = events; }
  clsFTPEvents* Events() const { return events_; }

  // Public fields, in declaration order.
  Handle hInternet = 0;
  Handle hConnection = 0;
  std::string Welcome;
  bool mUseCachedDirectory = true;
  std::int32_t UseCallback = 0;
  bool DontDownloadIfExists = false;
  bool SearchUTF8 = true;
  std::int32_t SearchMaxFileSize = 16777216;
  std::int32_t dwFlagsAndAttributes = 0;
  std::int32_t dwType = 2;
  std::uint32_t nFlag = 0x08000000;
  std::string LastDir;
  bool CancelOperation = false;
  bool SearchInDescription = false;
  std::int32_t Service = 1;
  std::string FreeSpaceStatus;
  // Keyed by console paths, compared exactly: "Case.txt" and "case.txt" are two files. (ftpfiles has no keys.)
  util::PathKeyedList<std::int64_t> ftpsizes;
  util::KeyedList<std::string> ftpfiles;
  util::PathKeyedList<std::string> ftppaths;
  util::PathKeyedList<std::string> allpaths;
  FilesCache allfiles;  // the keyed-list operations, indexed by parent folder for the replay

  // Properties.
  bool UseCachedDirectory() const { return mUseCachedDirectory; }
  void SetUseCachedDirectory(bool value);
  const std::string& ServerAddress() const { return serverAddress_; }
  void SetServerAddress(const std::string& value);
  std::int32_t ServerPort() const { return serverPort_; }
  void SetServerPort(std::int32_t value) { serverPort_ = value; }
  const std::string& User() const { return user_; }
  void SetUser(const std::string& value) { user_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  const std::string& ProxyAddress() const { return proxyAddress_; }
  void SetProxyAddress(const std::string& value) { proxyAddress_ = value; }
  const std::string& LastErrorMessage() const { return lastErrorMessage_; }
  void SetLastErrorMessage(const std::string& value);

  // Life cycle and session.
  void Clear();
  Handle StartInternet(const std::string& ProxyServer);
  void CloseInternet();
  Handle OpenConnection(const std::string& FTPServerAddress = "", const std::string& FTPUser = "anonymous",
                        const std::string& FTPPassword = "");
  void CloseConnection();
  void AutoConnectIfNecessary();
  std::string GetFTPError(const std::string& size = "", bool sl = true);

  // Paths and navigation.
  static bool IsLocalPath(const std::string& path);
  static std::string NormalizeFTPPath(const std::string& path, const std::string& Slash = "/");
  static std::string RemoveLastSlash(const std::string& path);
  static std::string ExtractExt(const std::string& PathAndFile);
  static std::string ExtractFile(const std::string& PathAndFile, const std::string& path = "");
  static std::string ExtractPath(const std::string& PathAndFile);
  bool IsValidPath(const std::string& path, bool ChangeDir = true);
  void rChdir(const std::string& path);
  std::string pwd();
  static bool FileExists(const std::string& filename);
  static bool IsFolder(const std::string& path);
  static std::int64_t FileLengthEx(const std::string& filename);
  static std::int64_t LongIntToCurrency(std::int64_t first, std::int64_t second);

  // Downloads.
  void rget(const std::string& remotefile, const std::string& LocalFile, std::int64_t size = 0);
  void mget(const std::string& remotepath, const std::string& localpath = "", const std::string& pattern = "*",
            bool Recursive = false);
  std::int64_t rFileLen(const std::string& remotefile);
  // The console's time of a file as its MDTM reply states it ("20241224183005", in the server's own time
  // basis), "" when it states none; no error is written for that.
  std::string rFileTime(const std::string& remotefile);

  // Uploads.
  void GetFiles(const std::string& path, const std::string& pattern, util::KeyedList<std::string>& Files,
                bool Recursive);
  void rMkdir(const std::string& path);
  void rput(const std::string& LocalFile, const std::string& remotefile, std::int64_t size = 0);
  void mput(const std::string& localpath, const std::string& remotepath, const std::string& pattern = "*",
            bool Recursive = false);

  // Remote deletes and renames. rdel deletes a file, or with a path ending in "/" a folder with all it
  // holds; with Pattern a "*" in the last part of the path makes it a pattern for the files of that folder
  // (the folder part is taken as it stands), and a pattern that matches nothing is an error. Without
  // Pattern every name is exactly the one given: "save*.dat" is one file.
  void rdel(const std::string& filename, bool Pattern = true);
  void rRmdir(const std::string& path, bool Recursive = false);
  void rRename(const std::string& remotefile, const std::string& newname);

  // Listing and caches.
  bool rdir(const std::string& path = "/", const std::string& pattern = "*", bool Recursive = false,
            bool IncludeFolders = true, bool IncludeFoldersOnly = false, bool FireEvents = true,
            const std::string& Find = "");
  void ClearFilesCache();
  void ClearAllFilesCache();
  // Subfolders the last recursive rdir could not list (each was reported through EntrySkipped); when not 0,
  // rdir returned false with LastErrorMessage naming the first, and everything else was listed.
  std::size_t IncompleteFolders() const { return incompleteFolders_; }
  // Unfinished uploads (temporary names) the listings found, by full console path; never reported as
  // entries. The next upload into their folder removes them.
  std::set<std::string> leftoverParts;
  util::KeyedList<std::string>& GetFilesCache() { return ftpfiles; }
  static util::DateTime FileTimeToDate(std::uint32_t low, std::uint32_t high);
  std::string DecodeFileName(const std::string& text) const;
  // Search filter (private in spirit; public so tests can drive it directly).
  bool MatchFilter(const std::string& entry, const std::string& filter, std::int64_t size,
                   const util::DateTime& date, bool isFolder);

  // HTTP, raw commands, encodings and shell.
  std::string ParseURL(const std::string& url);
  std::string GetHttp(const std::string& url, const std::string& Method = "GET", const std::string& Referer = "",
                      bool Reload = true, const std::string& SaveAs = "");
  std::string ExecuteCMD(const std::string& commandline, bool ExpectResponse = false);
  static std::string URLEncode(const std::string& Data);
  static std::string UTF8_Encode(const std::u16string& sStr);
  static std::u16string UTF8_Decode(const std::string& sStr);
  long long ShellEX(const std::string& filename, const std::string& Parameters = "",
                    const std::string& Directory = "", const std::string& Verb = "", std::int32_t Show = 1,
                    long long OwnerhWnd = 0);
  long long ShellAndWait(const std::string& filename, const std::string& Parameters = "",
                         const std::string& Directory = "", const std::string& Verb = "", std::int32_t Show = 1,
                         long long OwnerhWnd = 0);
  long long GetWinHandle(long long hInstance);
  void Wait(std::int32_t milliseconds);

 private:
  void ClearPathsCache();
  // The listing engine, in its steps (listing.cpp). One folder of a remote listing: its path (the server's
  // spelling once the server listed it) and its subfolders and files in server order.
  struct FolderListing {
    std::string path;
    std::vector<ListingRecord> subfolders;
    std::vector<ListingRecord> files;
  };
  void ListDirectory(std::string path, const ListingOptions& how);
  void ListLocalDirectory(const std::string& path, const ListingOptions& how);
  bool ReplayFromCache(FolderListing& folder);
  bool ListFromServer(FolderListing& folder, const std::string& pattern);
  Handle FindFirstEntry(const std::string& path, bool plain, const std::string& pattern,
                        platform::inet::FindData& data);
  void TakeEntries(FolderListing& folder, Handle find, platform::inet::FindData& data);
  void TakeEntry(FolderListing& folder, const platform::inet::FindData& data, bool first,
                 util::ListingNames& names);
  bool IsFolderAgain(const FolderListing& folder);
  void ReportAndRecurse(FolderListing& folder, const ListingOptions& how);
  void ReportFolder(const ListingRecord& sub, const ListingOptions& how);
  void ReportFiles(std::vector<ListingRecord>& files, const ListingOptions& how);
  void Descend(const ListingRecord& sub, const ListingOptions& how);
  // Hands one entry to DirEntryAdded as the Find form says (all by reference, as the window may change them);
  // returns the CancelEntry the window left.
  bool ReportEntry(std::string& entry, std::int64_t& size, util::DateTime& date, bool isFolder,
                   const ListingOptions& how);

  void FolderIncomplete(const std::string& folder, const std::string& why);
  // A subfolder reported as a folder entry whose contents were not listed: said, and kept out of ftpfiles.
  void FolderUnlisted(const std::string& folder, const std::string& why);
  // Forgets a console folder and everything below it in ftppaths, allpaths and allfiles (it is gone there).
  void ForgetFolder(const std::string& folder);
  bool SizeNowIs(const std::string& remotefile, std::int64_t received);
  // Deletes the unfinished uploads known in a console folder (a path ending in "/").
  void RemoveLeftoversIn(const std::string& folder);

  WindowCallbacks* window_ = nullptr;
  clsFTPEvents* events_ = nullptr;

  // The recursion of one rdir: its folders (server spelling, kept by rdir) and the one being listed, the
  // failure of the folder just listed, and the subfolders that could not be listed.
  util::FolderWalk* walk_ = nullptr;
  util::FolderWalk::Id walkFolder_ = util::FolderWalk::kNone;
  std::string folderFailure_;
  std::size_t incompleteFolders_ = 0;
  std::string firstIncomplete_;

  std::string lastErrorMessage_;
  std::string serverAddress_;
  std::string proxyAddress_;
  std::string user_ = "anonymous";
  std::string password_;
  std::int32_t serverPort_ = 21;

  // The system's error number of the last failed call, kept by GetFTPError for the error line it feeds.
  int systemError_ = 0;
  bool systemErrorPending_ = false;

  // Parse memo of MatchFilter.
  std::string memoFilter_;
  std::vector<std::string> memoTerms_;

};
