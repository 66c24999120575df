// clsFTP: the listing engine behind rdir, its caches and the replay from allfiles.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/listparse.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"
#include "util/wildcard.h"

namespace inet = platform::inet;

namespace {

// The entry name: the record's field cut at its first NUL, outer spaces trimmed.
std::string EntryName(const inet::FindData& data) {
  std::size_t n = 0;
  while (n < sizeof data.name && data.name[n] != '\0') ++n;
  return util::TrimNull(std::string_view(data.name, n));
}

void ResetName(inet::FindData& data) { std::fill(std::begin(data.name), std::end(data.name), '\0'); }

// "226 Transfer complete [/dev_hdd0] [ 63254 MB free ]" gives " 63254 MB free · ".
std::string FreeSpaceNote(const std::string& reply) {
  if (!util::WildcardMatch(reply, "*226 Transfer complete *[]] [[] * free []]*")) return "";
  const std::size_t bracket = reply.find(']');
  if (bracket == std::string::npos || bracket + 3 > reply.size()) return "";
  std::string note = util::ReplaceText(reply.substr(bracket + 3), "]\r\n", "");
  return note + " \xC2\xB7 ";
}

// A folder path the server reads as we do (absolute, a folder, plain). Such a folder is entered by the
// listing's own CWD, and the full paths of its entries can be built on the path itself.
bool IsPlainFolder(std::string_view path) {
  return util::StartsWith(path, "/") && util::EndsWith(path, "/") && util::IsPlainConsolePath(path);
}

}  // namespace

bool clsFTP::rdir(const std::string& path, const std::string& pattern, bool Recursive, bool IncludeFolders,
                  bool IncludeFoldersOnly, bool FireEvents, const std::string& Find) {
  ClearFilesCache();
  const std::string folder = path.empty() ? LastDir : path;
  ListingOptions how;
  how.pattern = pattern.empty() ? std::string("*") : pattern;
  how.Recursive = Recursive;
  how.IncludeFolders = IncludeFolders || IncludeFoldersOnly;
  how.IncludeFoldersOnly = IncludeFoldersOnly;
  how.FireEvents = FireEvents;
  how.Find = Find;
  if (!how.Find.empty()) {
    how.FindIsExpression = how.Find.find_first_of(" \"><+-") != std::string::npos || SearchInDescription;
    if (!how.FindIsExpression) how.Find = util::LowerAscii(how.Find);
  }
  CancelOperation = false;
  folderFailure_.clear();
  incompleteFolders_ = 0;
  firstIncomplete_.clear();
  // Its own walk: a listing that a window event starts meanwhile leaves this one's folders alone.
  util::FolderWalk walk;
  util::FolderWalk* const outerWalk = std::exchange(walk_, &walk);
  const util::FolderWalk::Id outerFolder = std::exchange(walkFolder_, util::FolderWalk::kNone);
  ListDirectory(folder, how);
  walk_ = outerWalk;
  walkFolder_ = outerFolder;
  // Subfolders that could not be listed did not stop the rest; the result still says it is incomplete.
  if (incompleteFolders_ > 0 && !CancelOperation) {
    std::string text = firstIncomplete_;
    if (incompleteFolders_ > 1)
      text = util::FillN(TS_N_NOOP("Messages", "%1 (and %n more folders)"), incompleteFolders_ - 1, {text});
    SetLastErrorMessage(text);
  }
  // With the cache off the server ends in the listed folder; a local folder is no server folder.
  if (!CancelOperation && !UseCachedDirectory() && !IsLocalPath(folder)) rChdir(folder);
  const bool result = !CancelOperation;
  LastDir = NormalizeFTPPath(folder, "/");
  // A listing that ended well leaves no message; one that failed or was cancelled keeps the text its
  // failing step wrote (and so CancelOperation).
  if (result) SetLastErrorMessage("");
  return result;
}

void clsFTP::FolderIncomplete(const std::string& folder, const std::string& why) {
  if (++incompleteFolders_ == 1)
    firstIncomplete_ = util::Fill(TS_NOOP("Messages", "Cannot list %1: %2"), {folder, why});
  if (window_) window_->EntrySkipped(folder, why, true);
}

void clsFTP::ClearFilesCache() { ftpfiles.Clear(); }

void clsFTP::ClearAllFilesCache() {
  ftpsizes.Clear();
  allfiles.Clear();
  allpaths.Clear();
}

void clsFTP::ClearPathsCache() { ftppaths.Clear(); }

std::string clsFTP::DecodeFileName(const std::string& text) const {
  if (!SearchUTF8) return text;
  return util::EncodeUtf8(util::DecodeUtf8(text));
}

util::DateTime clsFTP::FileTimeToDate(std::uint32_t low, std::uint32_t high) {
  return platform::listparse::FromFileTime((static_cast<std::uint64_t>(high) << 32) | low);
}

bool clsFTP::ReportEntry(std::string& entry, std::int64_t& size, util::DateTime& date, bool isFolder,
                         const ListingOptions& how) {
  bool cancelEntry = false;
  if (!how.FireEvents || window_ == nullptr) return cancelEntry;
  bool isFind = false;
  if (how.Find.empty()) {
    window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
  } else if (!how.FindIsExpression) {
    if (util::WildcardMatch(util::LowerAscii(DecodeFileName(entry)), how.Find)) {
      isFind = true;
      window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
    }
  } else if (MatchFilter(DecodeFileName(entry), how.Find, size, date, isFolder)) {
    isFind = true;
    window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
  }
  return cancelEntry;
}

// One folder: its entries from the cache or the server, then reported (and the subfolders listed) in the
// order the options ask for.
void clsFTP::ListDirectory(std::string path, const ListingOptions& how) {
  if (CancelOperation) return;
  if (window_) window_->AnimateGUI();
  if (IsLocalPath(path)) {
    ListLocalDirectory(path, how);
    return;
  }
  const bool top = walkFolder_ == util::FolderWalk::kNone;
  FolderListing folder{NormalizeFTPPath(path, "/"), {}, {}};
  bool fromCache = UseCachedDirectory() && ReplayFromCache(folder);
  if (CancelOperation) fromCache = true;  // no server call follows
  if (!fromCache && !ListFromServer(folder, how.pattern)) return;
  if (top) walk_->Start(folder.path, walkFolder_);

  if (window_) window_->AnimateGUI();
  if (CancelOperation) return;
  if (how.Recursive && IsFolderAgain(folder)) {
    folderFailure_ = util::ReasonFor(util::FolderRule::SameAsAbove);
    return;
  }
  ReportAndRecurse(folder, how);
}

// Replay: only this folder's records, in the order they were stored. True when a record of the folder was
// met (it is served from the cache).
bool clsFTP::ReplayFromCache(FolderListing& folder) {
  const std::string* known = allpaths.Find(folder.path);
  if (known == nullptr || known->empty()) return false;
  bool served = false;
  allfiles.ForEachChild(folder.path, [&](const CacheRecord& record) {
    if (CancelOperation) return false;
    platform::events::PumpEvents(400);
    served = true;
    if (util::EndsWith(record.path, "..")) return true;
    if (record.isFolder) {
      if (!util::EndsWith(record.path, "*")) folder.subfolders.push_back({record.path, record.size, record.date});
    } else {
      folder.files.push_back({record.path, record.size, record.date});
    }
    return true;
  });
  return served;
}

// The server's listing of the folder. False when there is nothing to report: nothing fits the pattern, the
// window cancelled, or the folder could not be entered or listed (then its failure is in folderFailure_ for
// the folder above). Without a connection the folder yields no entries.
bool clsFTP::ListFromServer(FolderListing& folder, const std::string& pattern) {
  AutoConnectIfNecessary();
  if (hConnection == 0) return true;
  // A plain path is entered by the listing itself (CWD, then a bare LIST, which the consoles' servers need);
  // any other spelling is entered first and named as the server names it afterwards.
  const bool plain = IsPlainFolder(folder.path);
  inet::FindData data;
  const Handle find = FindFirstEntry(folder.path, plain, pattern, data);
  if (find == 0) return false;
  FreeSpaceStatus = FreeSpaceNote(ftp::detail::LastReplyText());
  if (window_) window_->AnimateGUI();
  if (!plain) {
    const std::string spelled = pwd();
    if (!spelled.empty()) folder.path = spelled;
  } else if (!ftppaths.Contains(folder.path)) {
    ftppaths.Add(folder.path, folder.path);  // the listing's CWD found the folder
  }
  TakeEntries(folder, find, data);
  inet::InternetCloseHandle(find);
  return true;
}

// The first entry of the listing, after one reconnect and retry when the listing fails; 0 as ListFromServer
// says.
clsFTP::Handle clsFTP::FindFirstEntry(const std::string& path, bool plain, const std::string& pattern,
                                      inet::FindData& data) {
  // This folder's own failure, for the folder above to report; the listing of the rest goes on there.
  auto failed = [&] {
    folderFailure_ = LastErrorMessage();
    return Handle{0};
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    CancelOperation = false;
    if (!plain) {
      rChdir(path);
      if (CancelOperation) return failed();
    }
    platform::events::PumpEvents(400);
    if (CancelOperation) return 0;
    ResetName(data);
    const Handle find = inet::FtpFindFirstFile(hConnection, plain ? path + pattern : pattern, &data, 0, 0);
    // A line the parser could not read is an entry lost: the folder's listing is not whole.
    for (const std::string& line : inet::FtpLastRejectedLines())
      FolderIncomplete(path, util::Fill(TS_NOOP("Messages", "cannot read the listing line \"%1\""),
                                        {ftp::detail::Printable(line)}));
    if (find != 0) {
      SetLastErrorMessage("");
      return find;
    }
    const std::uint32_t code = inet::GetLastError();
    if (CancelOperation) return 0;                  // the window cancelled while the call ran
    if (code == inet::kErrNoMoreFiles) return 0;  // nothing fits: nothing reported, nothing cached
    // A folder that cannot be entered is not a listing that failed: no retry, the folder's own words.
    if (plain) {
      rChdir(path);
      if (CancelOperation) return failed();
    }
    SetLastErrorMessage("FtpFindFirstFile: Error " + std::to_string(code));
    if (attempt == 2) return failed();
    // A new connection empties ftpfiles; what this listing found so far is kept.
    util::KeyedList<std::string> found;
    std::swap(found, ftpfiles);
    CloseConnection();
    AutoConnectIfNecessary();
    ftpfiles = std::move(found);
    if (hConnection == 0) return 0;  // no connection: the whole listing ends
  }
  return 0;
}

// The entry the first find call gave, then the rest. A failure on the way keeps what was taken and is the
// folder's failure.
void clsFTP::TakeEntries(FolderListing& folder, Handle find, inet::FindData& data) {
  util::ListingNames names;  // a name listed twice (or twice after trimming) counts once
  TakeEntry(folder, data, true, names);
  for (;;) {
    if (CancelOperation) return;
    ResetName(data);
    const bool ok = inet::InternetFindNextFile(find, &data);
    if (CancelOperation) return;
    if (ok) {
      TakeEntry(folder, data, false, names);
      platform::events::PumpEvents(400);
      continue;
    }
    const std::uint32_t code = inet::GetLastError();
    if (code == inet::kErrNoMoreFiles) return;
    if (code == inet::kErrInvalidHandle) {
      SetLastErrorMessage("");
      return;
    }
    SetLastErrorMessage("InternetFindNextFile: Error " + std::to_string(code));
    folderFailure_ = LastErrorMessage();
    return;
  }
}

void clsFTP::TakeEntry(FolderListing& folder, const inet::FindData& data, bool first, util::ListingNames& names) {
  const std::string name = EntryName(data);
  const util::EntryRule rule = names.Check(name);
  if (rule == util::EntryRule::Dot) return;
  if (rule != util::EntryRule::Take) {
    if (window_) window_->EntrySkipped(folder.path + name, util::ReasonFor(rule), false);
    return;
  }
  const bool isFolder = (data.attributes & 16) != 0;
  if (!isFolder && ftp::detail::IsPartName(name)) {
    leftoverParts.insert(folder.path + name);  // an unfinished upload, never data
    return;
  }
  ListingRecord record{folder.path + name, 0, FileTimeToDate(data.lastWriteLow, data.lastWriteHigh)};
  // A folder's size is 0, except for the first entry's, which keeps what the server reported.
  if (!isFolder || first) record.size = LongIntToCurrency(data.sizeLow, data.sizeHigh);
  if (UseCachedDirectory()) {
    allfiles.Add(CacheRecord{record.path, record.size, record.date, isFolder}, record.path);
    if (!allpaths.Contains(folder.path)) allpaths.Add(folder.path, folder.path);
  }
  (isFolder ? folder.subfolders : folder.files).push_back(std::move(record));
}

// A folder of the recursion that lists exactly as one it lies in is that folder again (a server following a
// link): it is not entered.
bool clsFTP::IsFolderAgain(const FolderListing& folder) {
  util::ListingFingerprint print;
  auto add = [&](const ListingRecord& r, bool isFolder) {
    print.Add(std::string_view(r.path).substr(folder.path.size())).Add(isFolder ? 1 : 0).Add(r.size);
    print.Add(r.date.seconds);
  };
  for (const ListingRecord& r : folder.subfolders) add(r, true);
  for (const ListingRecord& r : folder.files) add(r, false);
  return walk_->Listed(walkFolder_, print.Value()) == util::FolderRule::SameAsAbove;
}

// The three orders: not recursive (folders, then files), recursive (each folder with its contents, then the
// files), recursive with Find (the files first, then each folder with its contents).
void clsFTP::ReportAndRecurse(FolderListing& folder, const ListingOptions& how) {
  if (!how.Recursive) {
    if (how.IncludeFolders) {
      for (const ListingRecord& sub : folder.subfolders) {
        ReportFolder(sub, how);
        platform::events::PumpEvents(400);
        if (CancelOperation) break;
      }
    }
    ReportFiles(folder.files, how);
    return;
  }
  const bool filesFirst = !how.Find.empty();
  if (filesFirst) ReportFiles(folder.files, how);
  for (const ListingRecord& sub : folder.subfolders) {
    if (CancelOperation) break;
    if (how.IncludeFolders) {
      ReportFolder(sub, how);
      if (CancelOperation) break;
    }
    Descend(sub, how);
  }
  if (!filesFirst) ReportFiles(folder.files, how);
}

void clsFTP::ReportFolder(const ListingRecord& sub, const ListingOptions& how) {
  std::string entry = sub.path + "/";
  std::int64_t size = sub.size;
  util::DateTime date = sub.date;
  const bool cancelEntry = ReportEntry(entry, size, date, true, how);
  if (CancelOperation || cancelEntry) return;
  ftpsizes.Add(0, entry);
  ftpfiles.Add(std::move(entry));
}

// The file phase.
void clsFTP::ReportFiles(std::vector<ListingRecord>& files, const ListingOptions& how) {
  if (how.IncludeFoldersOnly || CancelOperation) return;
  std::size_t count = 0;
  for (ListingRecord& file : files) {
    ++count;
    std::string entry = std::move(file.path);  // the list is not read again
    std::int64_t size = file.size;
    util::DateTime date = file.date;
    const bool cancelEntry = ReportEntry(entry, size, date, false, how);
    if (!how.Find.empty() && window_) window_->ShowProgress(ftp::detail::SearchProgress(ftpfiles.Count()));
    if (count % 50 == 0) platform::events::PumpEvents(400);
    if (CancelOperation) return;
    if (cancelEntry) continue;
    // The size under the entry's key is replaced; read by key only, so an update in place does.
    if (std::int64_t* known = ftpsizes.Find(entry))
      *known = size;
    else
      ftpsizes.Add(size, entry);
    ftpfiles.Add(std::move(entry));
  }
}

// Lists one subfolder as the walk's rules allow. A subfolder that cannot be listed is reported with its own
// path and the listing goes on with the rest (unless the connection is gone).
void clsFTP::Descend(const ListingRecord& sub, const ListingOptions& how) {
  platform::events::PumpEvents(400);
  if (CancelOperation) return;
  const std::string folder = sub.path + "/";
  util::FolderWalk::Id entered = util::FolderWalk::kNone;
  const util::FolderRule rule = walk_->Found(walkFolder_, folder, entered);
  if (rule == util::FolderRule::TooDeep) return FolderUnlisted(folder, util::ReasonFor(rule));
  if (rule != util::FolderRule::Enter) {
    if (window_) window_->EntrySkipped(folder, util::ReasonFor(rule), false);
    return;
  }
  folderFailure_.clear();
  const util::FolderWalk::Id above = walkFolder_;
  walkFolder_ = entered;
  ListDirectory(sub.path, how);
  walkFolder_ = above;
  if (folderFailure_.empty()) return;
  const std::string why = std::move(folderFailure_);
  folderFailure_.clear();
  if (hConnection == 0) return;  // nothing more can be listed; CancelOperation stays set
  CancelOperation = false;
  FolderUnlisted(folder, why);
}

void clsFTP::FolderUnlisted(const std::string& folder, const std::string& why) {
  FolderIncomplete(folder, why);
  // ftpfiles names folders whose whole contents follow; an unlisted folder would look empty there.
  if (const std::string* last = ftpfiles.At(ftpfiles.Count()); last != nullptr && *last == folder) {
    ftpfiles.RemoveAt(ftpfiles.Count());
    ftpsizes.Remove(folder);
  }
}
