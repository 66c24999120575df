// Uploads: GetFiles, rMkdir, rput and mput.
//
// A send goes to a hidden temporary name in the target folder and is renamed over the target when it is
// complete, so a broken or cancelled upload never destroys the console's copy. Servers that will not rename
// over an existing file get the target deleted first; a server that cannot rename at all gets a direct send,
// decided once per connection.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace inet = platform::inet;
namespace fs = platform::fs;

namespace {

using ftp::detail::NotRead;
using ftp::detail::Printable;
using ftp::detail::kPartSuffix;
using ftp::detail::PartNameFor;



// The folder part of a console path, up to and including its last slash. A console name may hold "?" or "\",
// which the local-path rules of ExtractPath would take for a query or a separator.
std::string RemoteFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Connections on which a rename was found impossible (object -> connection handle).
std::unordered_map<const clsFTP*, clsFTP::Handle>& NoRenameConnections() {
  static std::unordered_map<const clsFTP*, clsFTP::Handle> connections;
  return connections;
}

bool CannotRename(const clsFTP& ftp) {
  auto it = NoRenameConnections().find(&ftp);
  return it != NoRenameConnections().end() && it->second == ftp.hConnection;
}

// Sends `local` to `remote` (= folder + name) by way of a temporary name; "" on success, else the error text.
std::string SendFile(clsFTP& ftp, const std::string& local, const std::string& remote) {
  TransferProgressRecord& progress = modFTP::TransferProgress;
  auto put = [&](const std::string& target) {
    progress.BytesSent = 0;
    return inet::FtpPutFile(ftp.hConnection, local, target, inet::kTransferBinary, ftp.UseCallback);
  };
  if (CannotRename(ftp)) return put(remote) ? std::string() : "FtpPutFile: " + ftp.GetFTPError("", true);

  const std::string folder = RemoteFolderOf(remote);
  const std::string temporary = folder + PartNameFor(std::string_view(remote).substr(folder.size()));
  if (!put(temporary)) {
    const std::string error = "FtpPutFile: " + ftp.GetFTPError("", true);
    // A cancel closed the connection: no new one just to tidy up (the console may have stopped answering);
    // the next upload into this folder removes the partial file.
    if (ftp.hConnection == 0)
      ftp.leftoverParts.insert(temporary);
    else
      inet::FtpDeleteFile(ftp.hConnection, temporary);
    return error;
  }
  ftp.leftoverParts.erase(temporary);  // sent again, whole this time
  if (inet::FtpRenameFile(ftp.hConnection, temporary, remote)) return {};
  // Some servers refuse to rename over an existing file: make room and try once more.
  const bool targetRemoved = inet::FtpDeleteFile(ftp.hConnection, remote);
  if (targetRemoved && inet::FtpRenameFile(ftp.hConnection, temporary, remote)) return {};
  // This server cannot rename: send directly from now on, on this connection.
  NoRenameConnections()[&ftp] = ftp.hConnection;
  if (put(remote)) {
    inet::FtpDeleteFile(ftp.hConnection, temporary);
    return {};
  }
  const std::string error = "FtpPutFile: " + ftp.GetFTPError("", true);
  // With the target gone, the temporary file is the one whole copy left: keep it.
  if (!targetRemoved) inet::FtpDeleteFile(ftp.hConnection, temporary);
  return error;
}

}  // namespace

namespace ftp::detail {

std::string NotRead(const std::string& kind) {
  if (kind == "a named pipe") return TS_NOOP("Messages", "a named pipe is not read");
  if (kind == "a socket") return TS_NOOP("Messages", "a socket is not read");
  if (kind == "a device") return TS_NOOP("Messages", "a device is not read");
  return TS_NOOP("Messages", "not a regular file, not read");
}

}  // namespace ftp::detail

void clsFTP::GetFiles(const std::string& path, const std::string& pattern, util::KeyedList<std::string>& Files,
                      bool Recursive) {
  const std::string folder = NormalizeFTPPath(path, "\\");
  std::vector<std::string> subfolders, files;
  for (const fs::DirEntry& entry : fs::Enumerate(folder, pattern)) {
    const std::string full = folder + entry.name;
    if (ftp::detail::IsPartName(entry.name)) continue;  // an unfinished download, never data
    if (entry.info.isLink) {
      // A link is not followed (a link to its own folder would nest without end) nor sent as its target.
      if (window_) window_->EntrySkipped(full, TS_NOOP("Messages", "a symbolic link is not copied"), false);
      continue;
    }
    if (!entry.info.special.empty()) {
      // Reading a pipe would wait for a writer for good; a device or a socket holds no file to send.
      if (window_) window_->EntrySkipped(full, NotRead(entry.info.special), false);
      continue;
    }
    if (entry.info.isFolder && Recursive) {
      subfolders.push_back(full);
      Files.Add(full + "\\");
    } else {
      files.push_back(full);
    }
    platform::events::ProcessPending();
  }
  if (window_) window_->AnimateGUI();
  if (Recursive) {
    for (const std::string& subfolder : subfolders) {
      if (CancelOperation) return;
      GetFiles(subfolder, pattern, Files, Recursive);
      platform::events::ProcessPending();
    }
  }
  for (std::string& file : files) Files.Add(std::move(file));
}

void clsFTP::rMkdir(const std::string& path) {
  if (path.empty()) return;
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  // Folders known from earlier calls are not asked again; when the console refuses to make a folder under
  // one of them (deleted on the console since), they are forgotten and the path is made again, once.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string current, parent;
    std::string trusted;  // the first folder of the path taken from the cache
    bool refused = false;
    for (const std::string& part : util::SplitText(path, "/")) {
      if (part.empty()) continue;
      parent = NormalizeFTPPath(current, "/");
      current = parent + part;
      const std::string folder = NormalizeFTPPath(current, "/");
      if (trusted.empty() && ftppaths.Contains(folder)) trusted = folder;
      if (!IsValidPath(current, true)) {
        if (!inet::FtpCreateDirectory(hConnection, RemoveLastSlash(current))) {
          const std::string error = "FtpCreateDirectory: " + GetFTPError("", true);
          refused = ftp::detail::IsRefusalCode(error, 550);
          SetLastErrorMessage(error);
          break;
        }
        current = NormalizeFTPPath(current, "/");
        ftppaths.Add(current, current);
        if (mUseCachedDirectory) {
          const std::string key = RemoveLastSlash(current);
          allfiles.Add(CacheRecord{key, 0, util::DateTime::Now(), true}, key);
        }
        LastDir = current;
        SetLastErrorMessage("");
        if (events_) events_->RemoteDirectoryCreated(LastDir);
      }
      platform::events::ProcessPending();
    }
    // Refused for another reason than a folder gone above it: that is the answer.
    if (!refused || trusted.empty() || attempt == 2 || hConnection == 0 ||
        inet::FtpSetCurrentDirectory(hConnection, RemoveLastSlash(parent)))
      return;
    ForgetFolder(trusted);
    CancelOperation = false;
  }
}

void clsFTP::ForgetFolder(const std::string& folder) {
  const std::string key = NormalizeFTPPath(folder, "/");
  std::vector<std::string> paths, listed, records;
  ftppaths.ForEach([&](const std::string&, const std::string& k) {
    if (util::StartsWith(k, key)) paths.push_back(k);
  });
  allpaths.ForEach([&](const std::string&, const std::string& k) {
    if (util::StartsWith(k, key)) listed.push_back(k);
  });
  const std::string own = RemoveLastSlash(key);
  allfiles.ForEach([&](const CacheRecord& record, auto&&...) {
    if (record.path == own || util::StartsWith(record.path, key)) records.push_back(record.path);
  });
  for (const std::string& k : paths) ftppaths.Remove(k);
  for (const std::string& k : listed) allpaths.Remove(k);
  for (const std::string& k : records) allfiles.Remove(k);
}

void clsFTP::rput(const std::string& LocalFileIn, const std::string& remotefileIn, std::int64_t size) {
  if (LocalFileIn.empty()) return;
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  std::string LocalFile = LocalFileIn;
  std::string remotefile = remotefileIn;
  if (IsFolder(LocalFile)) {
    const std::string name = ExtractFile(RemoveLastSlash(LocalFile));
    LocalFile = NormalizeFTPPath(LocalFile, "\\");
    remotefile = NormalizeFTPPath(remotefile, "/") + (name.empty() ? std::string() : name + "/");
  }
  if (util::EndsWith(LocalFile, "\\")) {
    mput(LocalFile, remotefile, "*", true);
    return;
  }
  if (!FileExists(LocalFile)) return;
  if (const fs::FileInfo kind = fs::Stat(LocalFile); !kind.special.empty()) {
    if (window_) window_->EntrySkipped(LocalFile, NotRead(kind.special), false);
    return;
  }

  std::string folder, name;
  if (remotefile.empty()) {
    folder = pwd();
    name = ExtractFile(LocalFile);
  } else if (util::EndsWith(remotefile, "/")) {
    folder = remotefile;
    name = ExtractFile(LocalFile);
  } else if (remotefile.find('/') != std::string::npos) {
    folder = RemoteFolderOf(remotefile);
    name = remotefile.substr(folder.size());
  } else {
    folder = pwd();
    name = remotefile;
  }
  const std::string remote = folder + name;
  if (util::HasLineBreakOrNul(remote)) {
    SetLastErrorMessage(
        util::Fill(TS_NOOP("Messages", "FtpPutFile: Refused a name holding CR, LF or NUL: %1"), {Printable(remote)}));
    if (events_) events_->RemoteFileUploadCanceled(LocalFile, remote, 0, size);
    return;
  }

  CancelOperation = false;
  // The send names the full path; only a folder not known to exist is tried first (a missing folder gets
  // nothing sent and its own message).
  const bool trusted = ftppaths.Contains(NormalizeFTPPath(folder, "/"));
  if (!trusted) {
    rChdir(folder);
    platform::events::ProcessPending();
    if (CancelOperation) return;
  }

  TransferProgressRecord& progress = modFTP::TransferProgress;
  auto send = [&] {
    if (UseCallback != 0 || mUseCachedDirectory) {
      progress.TransferKind = 5;
      progress.BytesSent = 0;
      progress.TransferSize = size > 0 ? size : FileLengthEx(LocalFile);
    }
    std::string result = SendFile(*this, LocalFile, remote);
    progress.TransferKind = 0;
    return result;
  };
  std::string error = send();
  // A folder known from an earlier call that the console no longer has (deleted there since): forgotten,
  // made again, and the file sent once more.
  if (!error.empty() && trusted && hConnection != 0 && ftp::detail::IsRefusalCode(error, 550) &&
      !inet::FtpSetCurrentDirectory(hConnection, RemoveLastSlash(NormalizeFTPPath(folder, "/")))) {
    ForgetFolder(folder);
    rMkdir(folder);
    if (!LastErrorMessage().empty() || hConnection == 0) return;
    CancelOperation = false;
    error = send();
  }

  const bool folderCached = [&] {
    if (!mUseCachedDirectory) return false;
    const std::string* listed = allpaths.Find(RemoteFolderOf(remote));
    return listed != nullptr && !listed->empty();
  }();
  if (error.empty()) {
    RemoveLeftoversIn(folder);
    SetLastErrorMessage("");
    // The size known before is stale now; the next size query asks the server.
    ftpsizes.Remove(remote);
    if (folderCached) {
      allfiles.Remove(remote);
      allfiles.Add(CacheRecord{remote, size, util::DateTime::Now(), false}, remote);
    }
    if (events_) events_->RemoteFileUploaded(LocalFile, remote);
    platform::events::ProcessPending();
    return;
  }
  SetLastErrorMessage(error);
  if (events_)
    events_->RemoteFileUploadCanceled(LocalFile, remote, static_cast<std::int64_t>(progress.BytesSent),
                                      progress.TransferSize);
  // Without a connection (a cancel) the record stays: the send went to a temporary name, the console's copy
  // is the one it was.
  if (folderCached && hConnection != 0) {
    ftpsizes.Remove(remote);
    const std::int64_t present = rFileLen(remote);
    allfiles.Remove(remote);
    allfiles.Add(CacheRecord{remote, present, util::DateTime::Now(), false}, remote);
  }
}

void clsFTP::RemoveLeftoversIn(const std::string& folder) {
  std::vector<std::string> doomed;
  for (const std::string& part : leftoverParts)
    if (RemoteFolderOf(part) == folder) doomed.push_back(part);
  for (const std::string& part : doomed) {
    inet::FtpDeleteFile(hConnection, part);  // gone already is as good
    leftoverParts.erase(part);
  }
}

void clsFTP::mput(const std::string& localpathIn, const std::string& remotepathIn, const std::string& pattern,
                  bool Recursive) {
  if (localpathIn.empty()) {
    SetLastErrorMessage(TS_NOOP("Messages", "Mput: missing local remotefile"));
    return;
  }
  if (remotepathIn.empty()) {
    SetLastErrorMessage(TS_NOOP("Messages", "Mput: missing remote path"));
    return;
  }
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  CancelOperation = false;
  if (window_) {
    window_->UpdateStatus(TS_NOOP("Messages", "Retrieving list of files to upload\xE2\x80\xA6"));
    window_->EnableProgressBar(true);
  }
  const std::string localpath = NormalizeFTPPath(localpathIn, "\\");
  const std::string remotepath = NormalizeFTPPath(remotepathIn, "/");

  util::KeyedList<std::string> work;
  work.Add(localpath);
  GetFiles(localpath, pattern, work, Recursive);
  std::vector<std::string> entries;
  entries.reserve(work.Count());
  work.ForEach([&](const std::string& entry, auto&&...) { entries.push_back(entry); });

  const auto baseCached = [&] {
    const std::string* listed = allpaths.Find(remotepath);
    return listed != nullptr && !listed->empty();
  };
  TransferProgressRecord& progress = modFTP::TransferProgress;
  progress.FileCount = static_cast<std::int32_t>(entries.size());
  std::string skipped;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    progress.FileIndex = static_cast<std::int32_t>(i + 1);
    const std::string& entry = entries[i];
    const std::string relative = ExtractFile(entry, localpath);
    const std::string remote = remotepath + util::ReplaceText(relative, "\\", "/");
    if (util::HasLineBreakOrNul(remote)) {
      // Only this entry is left out; it could never be named to the server.
      skipped = util::Fill(TS_NOOP("Messages", "Skipped unsafe name: %1"), {Printable(fs::ForDisplay(entry))});
      SetLastErrorMessage(skipped);
      CancelOperation = false;
      continue;
    }
    bool cancel = false;
    if (events_) events_->RemoteFileUpload(entry, remote, cancel);
    platform::events::ProcessPending();
    if (!cancel) {
      const bool isFolder = util::EndsWith(entry, "\\");
      if (isFolder)
        rMkdir(remote);
      else
        rput(entry, remote, 0);
      if (baseCached()) {
        if (isFolder) {
          const std::string key = RemoveLastSlash(remote);
          allfiles.Remove(key);
          allfiles.Add(CacheRecord{key, 0, util::DateTime::Now(), true}, key);
        } else {
          allfiles.Remove(remote);
          allfiles.Add(CacheRecord{remote, FileLengthEx(entry), fs::Stat(entry).modified, false}, remote);
        }
      }
    }
    platform::events::ProcessPending();
    if (CancelOperation) break;
  }
  const std::string* parentListed = allpaths.Find(RemoteFolderOf(RemoveLastSlash(remotepath)));
  if (parentListed != nullptr && !parentListed->empty()) {
    const std::string key = RemoveLastSlash(remotepath);
    allfiles.Remove(key);
    allfiles.Add(CacheRecord{key, 0, util::DateTime::Now(), true}, key);
  }
  progress.FileCount = 0;
  progress.FileIndex = 0;
  if (!skipped.empty() && LastErrorMessage().empty()) SetLastErrorMessage(skipped);
}
