// Remote deletes and renames: rdel, rRmdir and rRename, keeping the listing caches in step.
//
// Deletes driven by a listing (wildcards, folder trees) only touch entries whose names stay inside the
// listed folder: a name from the server holding "." or ".." elements, or a line break, is left alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/internet.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace inet = platform::inet;

namespace {

using ftp::detail::Printable;

// Splits at "/" alone, since a console name may hold a backslash: "/a/b" gives "/a/", and a bare
// name gives "".
std::string RemoteFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Callers loop over this copy, in list order, because deletes and event handlers run between the
// steps and may change the list.
std::vector<std::string> Snapshot(const util::KeyedList<std::string>& list) {
  std::vector<std::string> entries;
  entries.reserve(list.Count());
  list.ForEach([&](const std::string& entry, auto&&...) { entries.push_back(entry); });
  return entries;
}

}  // namespace

void clsFTP::rdel(const std::string& filename, bool Pattern) {
  if (filename.empty()) return;
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  if (util::EndsWith(filename, "/")) {
    rRmdir(RemoveLastSlash(filename), true);
    return;
  }
  if (!Pattern || filename.find('*') == std::string::npos) {
    if (inet::FtpDeleteFile(hConnection, filename)) {
      SetLastErrorMessage("");
      allfiles.Remove(filename);
      if (events_) events_->RemoteFileRemoved(filename);
    } else {
      SetLastErrorMessage("FtpDeleteFile: " + GetFTPError("", true));
    }
    return;
  }

  // The folder part is a folder's name as it stands ("[x]" is a folder named so); only the last part is
  // matched as a pattern.
  std::string folder, pattern;
  if (filename.find('/') == std::string::npos) {
    folder = window_ ? window_->SvrPath() : std::string();
    pattern = filename;
  } else {
    folder = RemoteFolderOf(filename);
    pattern = filename.substr(folder.size());
  }
  // A listing that is not whole still names files that match; only those are deleted.
  const bool listed = rdir(folder, "*", false, false, false, false);
  std::string skipped;
  std::size_t matched = 0;
  for (const std::string& entry : Snapshot(ftpfiles)) {
    if (!util::WildcardMatch(entry.substr(RemoteFolderOf(entry).size()), pattern)) continue;
    ++matched;
    if (!util::IsPlainConsolePath(entry)) {
      skipped = util::Fill(TS_NOOP("Messages", "Skipped unsafe name: %1"), {Printable(entry)});
      SetLastErrorMessage(skipped);
      CancelOperation = false;
      continue;
    }
    if (!inet::FtpDeleteFile(hConnection, entry)) {
      SetLastErrorMessage("FtpDeleteFile: " + GetFTPError("", true));
      return;
    }
    SetLastErrorMessage("");
    allfiles.Remove(entry);
    if (events_) events_->RemoteFileRemoved(entry);
  }
  if (matched == 0) {
    if (!listed && !LastErrorMessage().empty()) return;  // the listing's own words say why
    SetLastErrorMessage(util::Fill(TS_NOOP("Messages", "FtpDeleteFile: No file in %1 matches %2"),
                                   {Printable(NormalizeFTPPath(folder.empty() ? LastDir : folder, "/")),
                                    Printable(pattern)}));
    return;
  }
  if (!skipped.empty() && LastErrorMessage().empty()) SetLastErrorMessage(skipped);
}

void clsFTP::rRmdir(const std::string& path, bool Recursive) {
  if (path.empty()) return;
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  if (Recursive) {
    rdir(path, "*", true, true, false, false);
    // The walk goes over the list as it is now; nested removals list again and renew ftpfiles.
    const std::vector<std::string> entries = Snapshot(ftpfiles);
    std::string skipped;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (CancelOperation) return;
      if (!util::IsPlainConsolePath(*it)) {
        skipped = util::Fill(TS_NOOP("Messages", "Skipped unsafe name: %1"), {Printable(*it)});
        SetLastErrorMessage(skipped);
        CancelOperation = false;
        continue;
      }
      rdel(*it, false);  // a listed name, never a pattern: "save*.dat" is one file
      platform::events::ProcessPending();
    }
    if (CancelOperation) return;
    rRmdir(path, false);
    if (!skipped.empty() && LastErrorMessage().empty()) SetLastErrorMessage(skipped);

    allpaths.Remove(NormalizeFTPPath(path, "/"));
    const std::string prefix = RemoveLastSlash(path);
    std::vector<std::string> doomed;
    allfiles.ForEach([&](const CacheRecord& record, auto&&...) {
      if (util::StartsWith(record.path, prefix)) doomed.push_back(record.path);
    });
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) allfiles.Remove(*it);
    return;
  }

  LastDir = pwd();
  if (RemoveLastSlash(LastDir) == RemoveLastSlash(path)) {
    LastDir = RemoveLastSlash(RemoteFolderOf(RemoveLastSlash(LastDir)));
    if (LastDir.empty()) LastDir = "/";
    rChdir(LastDir);
  }
  const std::string folder = NormalizeFTPPath(path, "/");
  if (inet::FtpRemoveDirectory(hConnection, folder)) {
    ftppaths.Remove(folder);
    allfiles.Remove(RemoveLastSlash(path));
    SetLastErrorMessage("");
    if (events_) events_->RemoteDirectoryRemoved(folder);
    platform::events::ProcessPending();
  } else {
    SetLastErrorMessage("FtpRemoveDirectory: " + GetFTPError("", true));
  }
}

void clsFTP::rRename(const std::string& remotefile, const std::string& newname) {
  if (remotefile.empty()) return;
  AutoConnectIfNecessary();
  if (hConnection == 0) {
    CancelOperation = true;
    return;
  }
  CancelOperation = false;
  if (remotefile == newname) {
    // Nothing to do, and nothing to send: the name is what it should become.
    SetLastErrorMessage("");
    return;
  }
  if (!inet::FtpRenameFile(hConnection, remotefile, newname)) {
    SetLastErrorMessage("FtpRenameFile: " + GetFTPError("", true));
    return;
  }
  SetLastErrorMessage("");
  if (mUseCachedDirectory) {
    const CacheRecord* record = allfiles.Find(remotefile);
    const bool isFolder = record != nullptr && record->isFolder;
    const std::int64_t* cachedSize = ftpsizes.Find(remotefile);
    std::int64_t size = cachedSize ? *cachedSize : 0;
    ftpsizes.Remove(remotefile);
    ftpsizes.Remove(newname);
    if (size != 0) {
      ftpsizes.Add(size, newname);
    } else {
      size = rFileLen(newname);
      if (size == 0) SetLastErrorMessage("");  // a folder has no size; that is no error
    }
    allfiles.Remove(remotefile);
    allfiles.Remove(newname);
    allfiles.Add(CacheRecord{newname, size, util::DateTime::Now(), isFolder}, newname);
  }
  if (events_) events_->RemoteFileRenamed(remotefile, newname);
  platform::events::ProcessPending();
}
