/*
 * Finds the title and icon of a console folder, trying the nearest source first: the backup's own
 * files, then the database row checked against a fresh listing, then a download of what differs.
 * Resolve drives this. It asks a ConsoleFiles to list and fetch, parses downloads in a temporary
 * folder that lives as long as the source object, and writes the row back when it changed. The
 * free functions clean title text, build a display label and tell by the path alone which folders
 * may carry a title.
 */
#include "titles/folder_info.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "ftp/clsFTP.h"
#include "paramsfo/clsPARAMSFO.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "sync/state_db.h"
#include "util/console_path.h"
#include "util/text.h"

namespace titles {
namespace fs = platform::fs;
namespace inet = platform::inet;

namespace {

constexpr const char* kSfoName = "PARAM.SFO";
constexpr const char* kIconName = "ICON0.PNG";
constexpr std::size_t kMaxTitleChars = 128;

const std::string kDot = "\xC2\xB7";   // U+00B7
const std::string kDash = "\xE2\x80\x94";  // U+2014

// The result points into files, so it holds only while that vector is unchanged. Names match by
// exact letter case; null means the listing has no such file.
const ListedFile* Named(const std::vector<ListedFile>& files, const char* name) {
  for (const ListedFile& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

// Joins origin, size and time, as in "c:5120:1700000000". The origin letter keeps a backup icon
// and a console icon apart even when their numbers agree.
std::string Stamp(char from, std::int64_t size, std::int64_t when) {
  return std::string(1, from) + ":" + std::to_string(size) + ":" + std::to_string(when);
}

}  // namespace

// The blank flag starts true and is set again by each blank, so a run yields one space and a
// leading run none: "\n A\t\tB " becomes "A B". A NUL ends the text.
std::string OneLine(const std::u16string& text) {
  std::u16string out;
  bool blank = true;  // drops leading blanks
  for (char16_t c : text) {
    if (c == 0) break;
    const bool space = c < 0x20 || c == 0x7F || c == u' ' || c == 0x2028 || c == 0x2029 || (c >= 0x80 && c < 0xA0);
    if (space) {
      if (!blank) out += u' ';
      blank = true;
      continue;
    }
    out += c;
    blank = false;
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  // The limit counts UTF-16 units, not UTF-8 bytes. Cutting can leave a blank at the end, so the
  // trim runs a second time.
  if (out.size() > kMaxTitleChars) {
    out.resize(kMaxTitleChars);
    // Never half a surrogate pair.
    if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
    while (!out.empty() && out.back() == u' ') out.pop_back();
  }
  return util::EncodeUtf8(out);
}

SfoTitle ReadSfoTitle(const std::string& path) {
  SfoTitle t;
  const fs::FileInfo info = fs::Lstat(path);  // a link in the backup is not followed
  // Checked before the parser sees the file: a missing, empty or oversized file, a folder or a
  // link gives the unreadable default.
  if (!info.exists || info.isFolder || info.isLink || info.size <= 0 || info.size > kMaxSfoBytes) return t;
  clsPARAMSFO sfo;
  sfo.filename(fs::ToNative(path));
  if (sfo.count() == 0 || sfo.IsSFX) return t;
  t.title = OneLine(sfo.ValueTrim(SfoItem("TITLE")));
  t.subTitle = OneLine(sfo.ValueTrim(SfoItem("SUB_TITLE")));
  t.category = OneLine(sfo.ValueTrim(SfoItem("CATEGORY")));
  t.readable = !t.title.empty();
  // A subtitle or category without a title is dropped too, so callers get either a titled result
  // or an empty one.
  if (!t.readable) t = SfoTitle{};
  return t;
}

// The containment test ignores ASCII letter case and applies only without a subtitle: code "Ridge
// [X]" with title "RIDGE" stays as it is, but with subtitle "Slot 2" it gets the full label, or
// the subtitle would be lost.
std::string Label(const std::string& code, const SfoTitle& title) {
  if (!title.readable || title.title.empty()) return code;
  // A folder named after its title ("Légende [SLES-01234]") needs no second copy of it.
  if (title.subTitle.empty() && util::LowerAscii(code).find(util::LowerAscii(title.title)) != std::string::npos)
    return code;
  std::string label = code + " " + kDot + " " + title.title;
  if (!title.subTitle.empty()) label += " " + kDash + " " + title.subTitle;
  return label;
}

bool HoldsTitleFolders(const std::string& folder) {
  if (folder == "/dev_hdd0/game/" || folder == "/dev_hdd0/PSXISOS/") return true;
  // "/dev_hdd0/home/<user>/savedata/"
  const std::string home = "/dev_hdd0/home/";
  const std::string tail = "/savedata/";
  if (!util::StartsWith(folder, home) || !util::EndsWith(folder, tail)) return false;
  // The two patterns can share a slash: "/dev_hdd0/home/savedata/" matches both but has 24
  // characters, fewer than 15 + 10. At exactly 25 the user name is empty. Refusing both also keeps
  // the length given to substr below from wrapping around.
  if (folder.size() <= home.size() + tail.size()) return false;
  const std::string user = folder.substr(home.size(), folder.size() - home.size() - tail.size());
  return user.find('/') == std::string::npos;
}

bool IsTitleFolder(const std::string& folder) {
  if (folder.size() < 2 || folder.back() != '/') return false;
  // Searches from before the trailing slash. For "/dev_hdd0/game/BLUS30443/" it finds index 14, so
  // the first 15 characters, "/dev_hdd0/game/", are the parent to test.
  const std::size_t slash = folder.rfind('/', folder.size() - 2);
  // An empty last name, as in "/dev_hdd0/game//", is refused.
  if (slash == std::string::npos || slash + 1 == folder.size() - 1) return false;
  return HoldsTitleFolders(folder.substr(0, slash + 1));
}

std::string CodeOf(const std::string& folder) {
  std::string bare = folder;
  while (!bare.empty() && bare.back() == '/') bare.pop_back();
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  return bare.substr(bare.rfind('/') + 1);
}

// --- the console through the window's client

bool FtpConsoleFiles::List(const std::string& folder, std::vector<ListedFile>& files) {
  files.clear();
  ftp_.AutoConnectIfNecessary();
  if (ftp_.hConnection == 0) return false;
  // The "*" search below lists the current folder, so this change must succeed first. A failure
  // shows in the client's error text.
  ftp_.rChdir(folder);
  if (!ftp_.LastErrorMessage().empty()) {
    ftp_.SetLastErrorMessage("");
    return false;
  }
  inet::FindData data;
  inet::Handle find = inet::FtpFindFirstFile(ftp_.hConnection, "*", &data, 0, 0);
  // Finding no first entry because there are no more files means an empty folder, which counts as
  // listed.
  if (find == 0) return inet::GetLastError() == inet::kErrNoMoreFiles;
  bool ok = true;
  for (;;) {
    // Bounded by the array size, since a name that fills the array has no NUL to stop at.
    std::size_t n = 0;
    while (n < sizeof data.name && data.name[n] != '\0') ++n;
    if ((data.attributes & fs::kAttrDirectory) == 0 && n > 0) {
      ListedFile f;
      f.name.assign(data.name, n);
      f.size = clsFTP::LongIntToCurrency(data.sizeLow, data.sizeHigh);
      f.listed = clsFTP::FileTimeToDate(data.lastWriteLow, data.lastWriteHigh).seconds;
      files.push_back(std::move(f));
    }
    data = inet::FindData{};
    if (inet::InternetFindNextFile(find, &data)) continue;
    // Read before the handle is closed, as closing may replace the last error. On a failure here
    // files still holds the entries seen so far, so callers must go by the result.
    ok = inet::GetLastError() == inet::kErrNoMoreFiles;
    break;
  }
  inet::InternetCloseHandle(find);
  return ok;
}

bool FtpConsoleFiles::Fetch(const std::string& path, std::int64_t size, const std::string& localFile) {
  // No progress in the caption for a few kilobytes; the client's own setting comes back afterwards.
  const std::int32_t callback = ftp_.UseCallback;
  ftp_.UseCallback = 0;
  // Cleared first so that an older error is not taken for one of this transfer.
  ftp_.SetLastErrorMessage("");
  ftp_.rget(path, localFile, size);
  ftp_.UseCallback = callback;
  // An empty error text is not enough: the local file must also have exactly the listed size,
  // which catches a transfer cut short.
  const bool ok = ftp_.LastErrorMessage().empty() && !ftp_.CancelOperation &&
                  fs::StatExact(localFile).type == fs::EntryType::File && fs::StatExact(localFile).size == size;
  if (!ok) ftp_.SetLastErrorMessage("");
  return ok;
}

// --- the source

FolderInfoSource::FolderInfoSource(std::string backupFolder, tsync::StateDb* db)
    : backup_(std::move(backupFolder)), db_(db) {
  while (!backup_.empty() && backup_.back() == '\\') backup_.pop_back();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
FolderInfoSource::~FolderInfoSource() {
  if (scratch_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(fs::ToNative(scratch_), ec);
}

// Creates the folder on first need and then reuses it. mkdtemp writes the chosen name over the X's
// in pattern. On failure scratch_ stays empty, so a later call tries again.
std::string FolderInfoSource::Scratch() {
  if (!scratch_.empty()) return scratch_;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "tessaly-titles-XXXXXX").string();
  if (ec) pattern = "/tmp/tessaly-titles-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  scratch_ = fs::FromNative(pattern);
  return scratch_;
}

bool FolderInfoSource::FromBackup(const std::string& folder, FolderInfo& info) {
  // Refuses elements such as "..", which could lead the mirrored path out of the backup folder.
  if (backup_.empty() || !util::MapsToLocalNames(folder)) return false;
  const std::string local = util::LocalMirror(backup_, folder);
  SfoTitle title = ReadSfoTitle(local + kSfoName);
  // Nothing has been written to info yet, so Resolve can go on with it after a false.
  if (!title.readable) return false;
  info.title = std::move(title);
  info.from = FolderInfo::From::Backup;
  const fs::ExactInfo icon = fs::StatExact(local + kIconName);
  if (icon.type == fs::EntryType::File && icon.size > 0 && icon.size <= kMaxIconBytes &&
      fs::ReadWholeFile(local + kIconName, info.icon))
    info.iconStamp = Stamp('b', icon.size, icon.mtimeNs);
  ++counts_.fromBackup;
  return true;
}

FolderInfo FolderInfoSource::Resolve(const std::string& folder, ConsoleFiles* console) {
  FolderInfo info;
  info.folder = folder;
  if (FromBackup(folder, info)) return info;

  std::optional<tsync::FolderInfoRow> cached = db_ ? db_->FolderInfo(folder) : std::nullopt;
  tsync::FolderInfoRow row = cached ? *cached : tsync::FolderInfoRow{};
  row.folder = folder;
  // A folder without a row is stored once listed, even when it has no PARAM.SFO.
  bool changed = !cached;
  bool fresh = false;  // something was fetched

  std::vector<ListedFile> files;
  if (console != nullptr) {
    ++counts_.listed;
    // A failed listing says nothing about the files, so the row is left alone and a cached title
    // is still used.
    if (!console->List(folder, files)) {
      ++counts_.failed;
      console = nullptr;  // what the cache holds is all there is this time
      changed = false;
    }
  }
  if (console != nullptr) {
    const ListedFile* sfo = Named(files, kSfoName);
    if (sfo == nullptr) {
      changed = changed || row.hasSfo || row.readable;
      row.hasSfo = false;
      row.readable = false;
      row.title.clear();
      row.subTitle.clear();
      row.category.clear();
    } else if (!row.hasSfo || row.sfoSize != sfo->size || row.sfoListed != sfo->listed) {
      SfoTitle title;
      bool settled = true;  // false: try again next time
      // A size outside the limits is settled without a fetch: the row records it as unreadable and
      // it is left alone until the listing changes.
      if (sfo->size > 0 && sfo->size <= kMaxSfoBytes) {
        const std::string scratch = Scratch();
        const std::string file = scratch.empty() ? std::string() : scratch + "\\" + kSfoName;
        // After a failed fetch the row keeps its old size, time and title, so the comparison above
        // differs again next time and an earlier title still shows.
        settled = !file.empty() && console->Fetch(folder + kSfoName, sfo->size, file);
        if (settled) {
          ++counts_.fetched;
          title = ReadSfoTitle(file);
          fs::RemoveFile(file);
        } else {
          ++counts_.failed;
        }
      }
      if (settled) {
        row.hasSfo = true;
        row.sfoSize = sfo->size;
        row.sfoListed = sfo->listed;
        row.readable = title.readable;
        row.title = title.title;
        row.subTitle = title.subTitle;
        row.category = title.category;
        changed = fresh = true;
      }
    }

    const ListedFile* icon = Named(files, kIconName);
    if (icon == nullptr || !row.readable) {
      // A picture alone names nothing; it is fetched with a title only.
      changed = changed || row.hasIcon;
      // With hasIcon false, the icon is fetched as soon as a later look finds both it and a
      // readable title.
      row.hasIcon = false;
      row.icon.clear();
    } else if (!row.hasIcon || row.iconSize != icon->size || row.iconListed != icon->listed) {
      std::string bytes;
      bool settled = true;
      if (icon->size > 0 && icon->size <= kMaxIconBytes) {
        const std::string scratch = Scratch();
        const std::string file = scratch.empty() ? std::string() : scratch + "\\" + kIconName;
        settled = !file.empty() && console->Fetch(folder + kIconName, icon->size, file) &&
                  fs::ReadWholeFile(file, bytes);
        // Removed after a failure too, since part of the file may have arrived.
        if (!file.empty()) fs::RemoveFile(file);
        if (settled)
          ++counts_.fetched;
        else
          ++counts_.failed;
      }
      if (settled) {
        // An icon outside the size limits is recorded with empty bytes, so it gets no stamp and is
        // not tried again until its listing changes.
        row.hasIcon = true;
        row.iconSize = icon->size;
        row.iconListed = icon->listed;
        row.icon = std::move(bytes);
        changed = fresh = true;
      }
    }
    // One write after both files are dealt with; an unchanged row costs no write.
    if (changed && db_) db_->PutFolderInfo(row);
  }

  // Without a title the result has just the folder path and From::Nothing, and Label then gives
  // the bare code.
  if (!row.readable) return info;
  info.title.readable = true;
  info.title.title = row.title;
  info.title.subTitle = row.subTitle;
  info.title.category = row.category;
  info.icon = row.icon;
  if (row.hasIcon && !row.icon.empty()) info.iconStamp = Stamp('c', row.iconSize, row.iconListed);
  info.from = fresh ? FolderInfo::From::Console : FolderInfo::From::Cache;
  if (!fresh) ++counts_.fromCache;
  return info;
}

}  // namespace titles
