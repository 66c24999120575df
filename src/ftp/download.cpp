// Downloads: rget, mget and rFileLen.
//
// A fetch writes a hidden temporary file beside the target and renames it over the target only when the
// transfer succeeded and, where the size was known, every byte arrived. A refused, broken or cancelled
// transfer, or a full disk, therefore leaves the previous local copy exactly as it was.
//
// Console names are outside input: a name that would leave the local base folder, or that the local file
// system would read differently (a backslash, a control character, "." or ".."), never becomes a local path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/apppath.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace inet = platform::inet;
namespace fs = platform::fs;

namespace {

using ftp::detail::Printable;
using ftp::detail::kPartSuffix;
using ftp::detail::PartNameFor;

constexpr std::uint32_t kGenericRead = 0x80000000;


// The elements of a local path after resolving "." and ".."; false when ".." climbs above the root.
bool ResolveLocal(std::string_view path, std::string& root, std::vector<std::string_view>& parts) {
  std::size_t pos = 0;
  if (path.substr(0, 2) == "\\\\") {
    root = "\\\\";
    pos = 2;
  } else {
    std::size_t first = path.find('\\');
    root = util::LowerAscii(path.substr(0, first));  // "z:" and "Z:" are the same root
    pos = first == std::string_view::npos ? path.size() : first + 1;
  }
  while (pos < path.size()) {
    std::size_t next = path.find('\\', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  return true;
}

// True when the local path lies strictly inside the base folder (compared after resolving "." and "..").
bool StaysBelow(const std::string& base, const std::string& path) {
  std::string baseRoot, pathRoot;
  std::vector<std::string_view> baseParts, pathParts;
  if (!ResolveLocal(base, baseRoot, baseParts) || !ResolveLocal(path, pathRoot, pathParts)) return false;
  if (baseRoot != pathRoot || pathParts.size() <= baseParts.size()) return false;
  for (std::size_t i = 0; i < baseParts.size(); ++i)
    if (baseParts[i] != pathParts[i]) return false;
  return true;
}


std::string TemporaryBeside(const std::string& local) {
  std::size_t slash = local.rfind('\\');
  std::string folder = slash == std::string::npos ? std::string() : local.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
  return folder + PartNameFor(name);
}

std::string AppFolder() { return clsFTP::NormalizeFTPPath(platform::AppPath(), "\\"); }

}  // namespace

void clsFTP::rget(const std::string& remotefile, const std::string& LocalFile, std::int64_t size) {
  if (remotefile.empty()) {
    SetLastErrorMessage(TS_NOOP("Messages", "rget: missing remote file"));
    return;
  }
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  if (util::EndsWith(remotefile, "/")) {
    mget(remotefile, LocalFile, "*", true);
    return;
  }

  // The console's own name is what follows its last slash (a "?" or "\" in a console path is part of a name).
  const std::string remoteName = remotefile.substr(remotefile.rfind('/') + 1);
  std::string folder, name;
  bool nameFromConsole = false;
  if (LocalFile.empty()) {
    folder = AppFolder();
    name = remoteName;
    nameFromConsole = true;
  } else if (util::EndsWith(LocalFile, "\\")) {
    folder = LocalFile;
    name = remoteName;
    nameFromConsole = true;
  } else if (LocalFile.find('\\') != std::string::npos) {
    folder = ExtractPath(LocalFile);
    name = ExtractFile(LocalFile);
  } else {
    folder = AppFolder();
    name = LocalFile;
  }
  const std::string local = folder + name;
  if (nameFromConsole && (!util::IsLocalName(name) || !StaysBelow(folder, local))) {
    SetLastErrorMessage(util::Fill(TS_NOOP("Messages", "Skipped unsafe name: %1"), {Printable(remotefile)}));
    return;
  }

  CancelOperation = false;
  fs::MakeSureDirectoryPathExists(local);

  TransferProgressRecord& progress = modFTP::TransferProgress;
  // The size the result is checked against; 0 when it is not known.
  std::int64_t expected = size > 0 ? size : 0;
  if (UseCallback != 0) {
    progress.TransferKind = 3;
    progress.BytesReceived = 0;
    progress.TransferSize = size > 0 ? size : rFileLen(remotefile);
    expected = progress.TransferSize;
  } else if (expected == 0 && DontDownloadIfExists) {
    expected = rFileLen(remotefile);  // what the local copy is compared with when no progress is shown
  }

  bool ok = false;
  std::uint32_t code = 0;
  std::string error;
  const fs::FileInfo present = fs::Stat(local);
  if (DontDownloadIfExists && present.exists && !present.isFolder && present.size == expected) {
    ok = true;
  } else {
    const std::string temporary = TemporaryBeside(local);
    fs::RemoveFile(temporary);  // a leftover of an interrupted earlier run
    ok = inet::FtpGetFile(hConnection, remotefile, temporary, false, static_cast<std::uint32_t>(dwFlagsAndAttributes),
                          inet::kTransferBinary, UseCallback, expected);
    if (!ok) {
      code = inet::GetLastError();
      error = "FtpGetFile: " + GetFTPError(std::to_string(progress.TransferSize), true);
    } else if (std::int64_t got = fs::Stat(temporary).size; expected > 0 && got != expected &&
                                                             !SizeNowIs(remotefile, got)) {
      ok = false;
      //: FtpGetFile and the other names before a colon name the failed call; they stay as they are.
      error = util::Fill(TS_NOOP("Messages", "FtpGetFile: Incomplete transfer, received %1 of %2 bytes"),
                         {std::to_string(got), std::to_string(expected)});
    } else if (!fs::RenameFile(temporary, local)) {
      ok = false;
      error = util::Fill(TS_NOOP("Messages", "FtpGetFile: Cannot replace %1"), {fs::ForDisplay(local)});
    }
    if (!ok) fs::RemoveFile(temporary);
  }
  progress.TransferKind = 0;

  if (ok) {
    SetLastErrorMessage("");
    if (events_) events_->RemoteFileDownloaded(remotefile, local);
    platform::events::ProcessPending();
    return;
  }
  SetLastErrorMessage(error);
  if (code == inet::kErrCancelled) SetLastErrorMessage("");  // the user's cancel is not an error
  if (events_)
    events_->RemoteFileDownloadCanceled(remotefile, local, static_cast<std::int64_t>(progress.BytesReceived),
                                        progress.TransferSize);
}

void clsFTP::mget(const std::string& remotepath, const std::string& localpath, const std::string& pattern,
                  bool Recursive) {
  if (remotepath.empty()) {
    SetLastErrorMessage(TS_NOOP("Messages", "Mput: missing remote path"));
    return;
  }
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  const std::string folder = NormalizeFTPPath(remotepath, "/");
  if (window_) {
    window_->UpdateStatus(TS_NOOP("Messages", "Retrieving list of files to download\xE2\x80\xA6"));
    window_->EnableProgressBar(true);
  }
  rdir(folder, pattern, Recursive, Recursive, false, false);
  // Subfolders that could not be listed leave the rest worth having; the copy still ends as a failure.
  std::string incomplete;
  if (CancelOperation) {
    if (IncompleteFolders() == 0) return;
    incomplete = LastErrorMessage();
    SetLastErrorMessage("");
  }

  const std::string base = localpath.empty() ? AppFolder() : NormalizeFTPPath(localpath, "\\");
  // A copy: a reconnect inside rget (after a cancel) empties ftpfiles.
  std::vector<std::string> entries;
  entries.reserve(ftpfiles.Count());
  ftpfiles.ForEach([&](const std::string& entry, auto&&...) { entries.push_back(entry); });

  TransferProgressRecord& progress = modFTP::TransferProgress;
  progress.FileCount = static_cast<std::int32_t>(entries.size());
  std::string skipped;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    progress.FileIndex = static_cast<std::int32_t>(i + 1);
    const std::string& entry = entries[i];
    const std::string relative = ExtractFile(entry, folder);
    const std::string local = util::LocalMirror(base, relative);
    // The entry's path below the folder, as a console path of its own: every element a local name.
    if (!util::MapsToLocalNames("/" + relative) || !StaysBelow(base, local)) {
      // Only this entry is left out; the rest of the folder is still worth having.
      skipped = util::Fill(TS_NOOP("Messages", "Skipped unsafe name: %1"), {Printable(entry)});
      SetLastErrorMessage(skipped);
      CancelOperation = false;
      continue;
    }
    bool cancel = false;
    if (events_) events_->RemoteFileDownload(entry, local, cancel);
    platform::events::ProcessPending();
    if (!cancel) {
      fs::MakeSureDirectoryPathExists(local);
      if (!util::EndsWith(local, "\\")) rget(entry, local, 0);
    }
    if (CancelOperation) break;
  }
  progress.FileCount = 0;
  progress.FileIndex = 0;
  // A later success cleared the note; the caller still learns that something was left out.
  if (!skipped.empty() && LastErrorMessage().empty()) SetLastErrorMessage(skipped);
  if (!incomplete.empty() && LastErrorMessage().empty()) SetLastErrorMessage(incomplete);
}

// A file that changed on the console between its listing and its fetch: the bytes are whole when the server
// now gives that size. The caches then learn the new size.
bool clsFTP::SizeNowIs(const std::string& remotefile, std::int64_t received) {
  if (hConnection == 0) return false;
  ftpsizes.Remove(remotefile);
  const bool wasCancelled = CancelOperation;
  const std::int64_t now = rFileLen(remotefile);
  CancelOperation = wasCancelled;
  if (now != received) return false;
  if (CacheRecord* record = allfiles.Find(remotefile); record != nullptr && !record->isFolder) record->size = now;
  modFTP::TransferProgress.TransferSize = now;
  return true;
}

std::int64_t clsFTP::rFileLen(const std::string& remotefile) {
  if (remotefile.empty()) return 0;
  AutoConnectIfNecessary();
  if (hConnection == 0) return 0;
  CancelOperation = false;
  if (const std::int64_t* cached = ftpsizes.Find(remotefile); cached && *cached > 0) return *cached;

  Handle file = inet::FtpOpenFile(hConnection, remotefile, kGenericRead, static_cast<std::uint32_t>(dwType), 0);
  if (file == 0) {
    SetLastErrorMessage("FtpOpenFile: " + GetFTPError("", true));
    return 0;
  }
  std::uint32_t high = 0;
  const std::uint32_t low = inet::FtpGetFileSize(file, &high);
  const std::int64_t length = LongIntToCurrency(low, high);
  inet::InternetCloseHandle(file);
  ftpsizes.Add(length, remotefile);
  return length;
}

std::string clsFTP::rFileTime(const std::string& remotefile) {
  if (remotefile.empty()) return "";
  AutoConnectIfNecessary();
  if (hConnection == 0) return "";
  // A console without MDTM, or one that answers it with no time, is no failure of anything else.
  if (!inet::FtpCommand(hConnection, false, 0, "MDTM " + remotefile, 0, nullptr)) return "";
  std::string reply = util::TrimNull(inet::GetLastResponseInfo());
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n' || reply.back() == ' ')) reply.pop_back();
  // The last line is the reply proper: "213 20241224183005".
  const std::size_t lineStart = reply.find_last_of('\n');
  if (lineStart != std::string::npos) reply.erase(0, lineStart + 1);
  if (reply.rfind("213 ", 0) != 0) return "";
  return reply.substr(4);
}
