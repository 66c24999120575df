// clsFTP: the listing engine behind rdir, its caches and the replay from allfiles.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Below the listed folder a recursive listing goes no deeper than this: a server-side link to a folder
// above looks like an endless chain of new folders.
constexpr int kMaxListingDepth = 32;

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
  const std::string namePattern = pattern.empty() ? std::string("*") : pattern;
  std::string find = Find;
  bool findIsExpression = false;
  if (!find.empty()) {
    findIsExpression = find.find_first_of(" \"><+-") != std::string::npos || SearchInDescription;
    if (!findIsExpression) find = util::LowerAscii(find);
  }
  CancelOperation = false;
  listedFolders_.clear();
  listingTop_.clear();
  listingDepth_ = 0;
  folderFailure_.clear();
  incompleteFolders_ = 0;
  firstIncomplete_.clear();
  ListDirectory(folder, namePattern, Recursive, IncludeFolders || IncludeFoldersOnly, IncludeFoldersOnly,
                FireEvents, find, findIsExpression);
  listedFolders_.clear();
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
                         bool FireEvents, const std::string& Find, bool FindIsExpression) {
  bool cancelEntry = false;
  if (!FireEvents || window_ == nullptr) return cancelEntry;
  bool isFind = false;
  if (Find.empty()) {
    window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
  } else if (!FindIsExpression) {
    if (util::WildcardMatch(util::LowerAscii(DecodeFileName(entry)), Find)) {
      isFind = true;
      window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
    }
  } else if (MatchFilter(DecodeFileName(entry), Find, size, date, isFolder)) {
    isFind = true;
    window_->DirEntryAdded(entry, size, date, isFind, cancelEntry);
  }
  return cancelEntry;
}

void clsFTP::ListDirectory(std::string path, const std::string& pattern, bool Recursive, bool IncludeFolders,
                           bool IncludeFoldersOnly, bool FireEvents, const std::string& Find,
                           bool FindIsExpression) {
  if (CancelOperation) return;
  if (window_) window_->AnimateGUI();
  if (IsLocalPath(path)) {
    ListLocalDirectory(path, pattern, Recursive, IncludeFolders, IncludeFoldersOnly, FireEvents, Find,
                       FindIsExpression);
    return;
  }
  path = NormalizeFTPPath(path, "/");
  std::vector<ListingRecord> subfolders;
  std::vector<ListingRecord> files;
  bool fromCache = false;

  // Replay: only this folder's records, in the order they were stored.
  if (UseCachedDirectory()) {
    if (const std::string* known = allpaths.Find(path); known && !known->empty()) {
      allfiles.ForEachChild(path, [&](const CacheRecord& record) {
        if (CancelOperation) return false;
        platform::events::PumpEvents(400);
        fromCache = true;
        if (util::EndsWith(record.path, "..")) return true;
        if (record.isFolder) {
          if (!util::EndsWith(record.path, "*")) subfolders.push_back({record.path, record.size, record.date});
        } else {
          files.push_back({record.path, record.size, record.date});
        }
        return true;
      });
    }
  }
  if (CancelOperation) fromCache = true;

  if (!fromCache) {
    AutoConnectIfNecessary();
    if (hConnection != 0) {
      // A plain path is entered by the listing itself (CWD, then a bare LIST, which the consoles' servers
      // need); any other spelling is entered first and named as the server names it afterwards.
      const bool plain = IsPlainFolder(path);
      // This folder's own failure, for the folder above to report; the listing of the rest goes on there.
      auto failed = [&] { folderFailure_ = LastErrorMessage(); };
      inet::FindData data;
      Handle find = 0;
      for (int attempt = 1; attempt <= 2; ++attempt) {
        CancelOperation = false;
        if (!plain) {
          rChdir(path);
          if (CancelOperation) return failed();
        }
        platform::events::PumpEvents(400);
        if (CancelOperation) return;
        ResetName(data);
        find = inet::FtpFindFirstFile(hConnection, plain ? path + pattern : pattern, &data, 0, 0);
        // A line the parser could not read is an entry lost: the folder's listing is not whole.
        for (const std::string& line : inet::FtpLastRejectedLines())
          FolderIncomplete(path, util::Fill(TS_NOOP("Messages", "cannot read the listing line \"%1\""),
                                            {ftp::detail::Printable(line)}));
        if (find != 0) {
          SetLastErrorMessage("");
          break;
        }
        const std::uint32_t code = inet::GetLastError();
        if (CancelOperation) return;  // the window cancelled while the call ran
        if (code == inet::kErrNoMoreFiles) return;  // nothing fits: nothing reported, nothing cached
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
        if (hConnection == 0) return;  // no connection: the whole listing ends
      }

      FreeSpaceStatus = FreeSpaceNote(ftp::detail::LastReplyText());
      if (window_) window_->AnimateGUI();
      if (!plain) {
        const std::string spelled = pwd();
        if (!spelled.empty()) path = spelled;
      } else if (!ftppaths.Contains(path)) {
        ftppaths.Add(path, path);  // the listing's CWD found the folder
      }
      if (listingDepth_ == 0) {
        listingTop_ = path;
        listedFolders_.insert(path);
      }

      bool first = true;
      std::unordered_set<std::string> names;  // a name listed twice (or twice after trimming) counts once
      auto take = [&](const inet::FindData& d) {
        const std::string name = EntryName(d);
        const bool wasFirst = first;
        first = false;
        if (name == "." || name == "..") return;
        const bool isFolder = (d.attributes & 16) != 0;
        if (name.find('/') != std::string::npos) {
          // "x/..", "./", "../a": a name that would re-enter the folder or leave it.
          if (window_) window_->EntrySkipped(path + name, TS_NOOP("Messages", "the name holds \"/\""), false);
          return;
        }
        if (!names.insert(name).second) {
          if (window_) window_->EntrySkipped(path + name, TS_NOOP("Messages", "listed twice"), false);
          return;
        }
        if (!isFolder && ftp::detail::IsPartName(name)) {
          leftoverParts.insert(path + name);  // an unfinished upload, never data
          return;
        }
        ListingRecord record{path + name, 0, FileTimeToDate(d.lastWriteLow, d.lastWriteHigh)};
        if (isFolder) {
          if (wasFirst) record.size = LongIntToCurrency(d.sizeLow, d.sizeHigh);
        } else {
          record.size = LongIntToCurrency(d.sizeLow, d.sizeHigh);
        }
        if (UseCachedDirectory()) {
          allfiles.Add(CacheRecord{record.path, record.size, record.date, isFolder}, record.path);
          if (!allpaths.Contains(path)) allpaths.Add(path, path);
        }
        (isFolder ? subfolders : files).push_back(std::move(record));
      };
      take(data);
      for (;;) {
        if (CancelOperation) break;
        ResetName(data);
        const bool ok = inet::InternetFindNextFile(find, &data);
        if (CancelOperation) break;
        if (ok) {
          take(data);
          platform::events::PumpEvents(400);
          continue;
        }
        const std::uint32_t code = inet::GetLastError();
        if (code == inet::kErrNoMoreFiles) break;
        if (code == inet::kErrInvalidHandle) {
          SetLastErrorMessage("");
          break;
        }
        SetLastErrorMessage("InternetFindNextFile: Error " + std::to_string(code));
        failed();
        break;
      }
      inet::InternetCloseHandle(find);
    }
  }
  if (listingDepth_ == 0 && listingTop_.empty()) {
    listingTop_ = path;  // served from the cache
    listedFolders_.insert(path);
  }

  if (window_) window_->AnimateGUI();
  if (CancelOperation) return;

  auto reportFolder = [&](const ListingRecord& sub) {
    std::string entry = sub.path + "/";
    std::int64_t size = sub.size;
    util::DateTime date = sub.date;
    const bool cancelEntry = ReportEntry(entry, size, date, true, FireEvents, Find, FindIsExpression);
    if (CancelOperation || cancelEntry) return;
    ftpsizes.Add(0, entry);
    ftpfiles.Add(std::move(entry));
  };
  // Lists one subfolder; a subfolder that cannot be listed is reported with its own path and the listing
  // goes on with the rest (unless the connection is gone). The recursion never lists a folder twice, never
  // leaves the folder it started in, and stops at a depth no console tree reaches.
  auto descend = [&](const ListingRecord& sub) {
    platform::events::PumpEvents(400);
    if (CancelOperation) return;
    const std::string folder = sub.path + "/";
    if (!util::StartsWith(folder, listingTop_) || folder.size() <= listingTop_.size()) {
      if (window_) window_->EntrySkipped(folder, TS_NOOP("Messages", "outside the listed folder"), false);
      return;
    }
    if (!listedFolders_.insert(folder).second) {
      if (window_) window_->EntrySkipped(folder, TS_NOOP("Messages", "listed already"), false);
      return;
    }
    // ftpfiles names folders whose whole contents follow; an unlisted folder would look empty there.
    auto unlisted = [&](const std::string& why) {
      FolderIncomplete(folder, why);
      if (const std::string* last = ftpfiles.At(ftpfiles.Count()); last != nullptr && *last == folder) {
        ftpfiles.RemoveAt(ftpfiles.Count());
        ftpsizes.Remove(folder);
      }
    };
    if (listingDepth_ >= kMaxListingDepth)
      return unlisted(util::Fill(TS_NOOP("Messages", "more than %1 folders deep, not listed"),
                                 {std::to_string(kMaxListingDepth)}));
    folderFailure_.clear();
    ++listingDepth_;
    ListDirectory(sub.path, pattern, Recursive, IncludeFolders, IncludeFoldersOnly, FireEvents, Find,
                  FindIsExpression);
    --listingDepth_;
    if (folderFailure_.empty()) return;
    const std::string why = std::move(folderFailure_);
    folderFailure_.clear();
    if (hConnection == 0) return;  // nothing more can be listed; CancelOperation stays set
    CancelOperation = false;
    unlisted(why);
  };
  auto filePhase = [&]() {
    if (IncludeFoldersOnly || CancelOperation) return;
    std::size_t count = 0;
    for (ListingRecord& file : files) {
      ++count;
      std::string entry = std::move(file.path);  // the list is not read again
      std::int64_t size = file.size;
      util::DateTime date = file.date;
      const bool cancelEntry = ReportEntry(entry, size, date, false, FireEvents, Find, FindIsExpression);
      if (!Find.empty() && window_) window_->ShowProgress(ftp::detail::SearchProgress(ftpfiles.Count()));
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
  };

  if (!Recursive) {
    if (IncludeFolders) {
      for (const ListingRecord& sub : subfolders) {
        reportFolder(sub);
        platform::events::PumpEvents(400);
        if (CancelOperation) break;
      }
    }
    filePhase();
  } else if (Find.empty()) {
    for (const ListingRecord& sub : subfolders) {
      if (IncludeFolders) {
        reportFolder(sub);
        if (CancelOperation) break;
      }
      descend(sub);
      if (CancelOperation) break;
    }
    filePhase();
  } else {
    filePhase();
    for (const ListingRecord& sub : subfolders) {
      if (CancelOperation) break;
      if (IncludeFolders) {
        reportFolder(sub);
        if (CancelOperation) break;
      }
      descend(sub);
      if (CancelOperation) break;
    }
  }
}
