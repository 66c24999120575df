#include "sync/versions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <vector>

#include "ftp/detail.h"
#include "platform/content_hash.h"
#include "platform/disk_checks.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "sync/state_db.h"
#include "util/console_path.h"
#include "util/messages.h"

namespace tsync {
namespace fs = platform::fs;

namespace {

std::string Trim(std::string folder) {
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// Every file below folder, as paths relative to it ("dev_hdd0\x\a.dat").
void Files(const std::string& folder, const std::string& relative, std::vector<std::string>& out) {
  std::vector<fs::ExactEntry> entries;
  if (!fs::ListExact(folder, entries)) return;
  for (const fs::ExactEntry& e : entries) {
    const std::string rel = relative.empty() ? e.name : relative + "\\" + e.name;
    if (e.info.type == fs::EntryType::Folder)
      Files(folder + "\\" + e.name, rel, out);
    else
      out.push_back(rel);
  }
}

// Removes the empty folders left below folder (and folder itself when it ends up empty).
void RemoveEmpty(const std::string& folder) {
  std::vector<fs::ExactEntry> entries;
  if (!fs::ListExact(folder, entries)) return;
  // Subfolders go first, so a folder that held nothing but empty folders is itself empty when its
  // own turn comes.
  for (const fs::ExactEntry& e : entries)
    if (e.info.type == fs::EntryType::Folder) RemoveEmpty(folder + "\\" + e.name);
  fs::RemoveEmptyFolder(folder);
}

// Copies a file's bytes to a new file (replaced when present); "" when the copy is whole, else why not (and
// no partial copy is left). *error gets the system's error number of a failed write.
std::string CopyFile(const std::string& from, const std::string& to, int* error = nullptr) {
  {
    std::ifstream in(fs::ToNative(from), std::ios::binary);
    std::ofstream out(fs::ToNative(to), std::ios::binary | std::ios::trunc);
    if (!in || !out) {
      if (error) *error = errno;
      return util::Fill(TS_NOOP("Messages", "cannot copy: %1"), {std::strerror(errno)});
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0) out.write(buffer.data(), in.gcount());
    }
    out.flush();
    if (!out || in.bad()) {
      const int e = errno;
      if (error) *error = e;
      out.close();
      fs::RemoveFile(to);
      if (e == ENOSPC || e == EDQUOT) return TS_NOOP("Messages", "cannot copy: the backup disk is full");
      return TS_NOOP("Messages", "cannot copy: the disk refused the write");
    }
  }
  if (fs::StatExact(to).size != fs::StatExact(from).size) {
    fs::RemoveFile(to);
    return TS_NOOP("Messages", "cannot copy: the copy came out short");
  }
  return "";
}

}  // namespace

Versions::Versions(std::string backupFolder, StateDb* db, std::string stamp)
    : backup_(Trim(std::move(backupFolder))), db_(db), stamp_(std::move(stamp)) {
  if (stamp_.empty()) stamp_ = Stamp(static_cast<std::int64_t>(std::time(nullptr)));
}

std::string Versions::Stamp(std::int64_t epochSeconds) {
  const std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H%M%S", &local);
  return buf;
}

// "2026-12-24 174250" -> seconds since the epoch (local time); -1 when the name is no stamp.
std::int64_t Versions::StampTime(const std::string& name) {
  std::tm tm{};
  // Fixed positions: 17 characters with the separators at 4, 7 and 10. Since the rest must be
  // digits, stoi below cannot throw.
  if (name.size() != 17 || name[4] != '-' || name[7] != '-' || name[10] != ' ') return -1;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 13u, 14u, 15u, 16u})
    if (name[i] < '0' || name[i] > '9') return -1;
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(name.substr(at, n)); };
  // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(13, 2);
  tm.tm_sec = num(15, 2);
  // Lets mktime work out whether summer time applied at that moment, since the name does not say.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t Versions::HeldBytes(const std::string& backupFolder) {
  const std::string root = FolderOf(backupFolder);
  std::vector<std::string> files;
  Files(root, "", files);
  std::int64_t total = 0;
  for (const std::string& file : files) total += fs::StatExact(root + "\\" + file).size;
  return total;
}

std::string Versions::FolderOf(const std::string& backupFolder) { return Trim(backupFolder) + "\\.tessaly\\versions"; }

std::string Versions::RunFolder() const { return FolderOf(backup_) + "\\" + stamp_; }

std::string Versions::PlaceFor(const std::string& consolePath) const {
  const std::string base = util::LocalMirror(RunFolder(), consolePath);
  std::string place = base;
  for (int n = 2; fs::StatExact(place).type != fs::EntryType::Missing; ++n) place = base + " (" + std::to_string(n) + ")";
  return place;
}

std::string Versions::SameAsKept(const std::string& consolePath, const std::string& file, std::int64_t size,
                                 std::string* hash) {
  if (!db_) return "";
  for (const VersionRow& row : db_->Versions(consolePath)) {
    if (row.storedAs == file) continue;
    const fs::ExactInfo kept = fs::StatExact(row.storedAs);
    if (kept.type != fs::EntryType::File || kept.size != size) continue;
    if (hash->empty() && platform::hash::OfFile(file, *hash) != 0) return "";
    std::string keptHash = row.hash;
    if (keptHash.empty()) {
      if (platform::hash::OfFile(row.storedAs, keptHash) != 0) continue;
      db_->SetVersionHash(row.id, keptHash);
    }
    if (keptHash == *hash) return row.storedAs;
  }
  return "";
}

std::string Versions::KeepLocal(const std::string& consolePath, const std::string& localFile,
                                const std::string& reason, bool* already) {
  const fs::ExactInfo info = fs::StatExact(localFile);
  if (info.type != fs::EntryType::File) return "";
  // The bytes of the backup's copy as the record knows them, where it shows this copy.
  std::string hash = db_ ? db_->RecordedHash(consolePath, info.size, info.mtimeNs) : std::string();
  if (const std::string same = SameAsKept(consolePath, localFile, info.size, &hash); !same.empty()) {
    if (already) *already = true;
    return same;
  }
  const std::string place = PlaceFor(consolePath);
  if (!fs::MakeSureDirectoryPathExists(place)) return "";
  if (!fs::HardLink(localFile, place)) return "";
  Note(consolePath, place, reason, info.size, hash);
  return place;
}

std::string Versions::KeepLocalOrCopy(const std::string& consolePath, const std::string& localFile,
                                      const std::string& reason, int* error, bool* already) {
  if (already) *already = false;
  std::string place = KeepLocal(consolePath, localFile, reason, already);
  if (!place.empty()) return place;
  const fs::ExactInfo info = fs::StatExact(localFile);
  if (info.type != fs::EntryType::File) {
    if (error) *error = info.error != 0 ? info.error : ENOENT;
    return "";
  }
  place = PlaceFor(consolePath);
  if (const int e = fs::CreateFolders(place.substr(0, place.rfind('\\')))) {
    if (error) *error = e;
    return "";
  }
  if (!CopyFile(localFile, place, error).empty()) return "";
  fs::SetModifiedNs(place, info.mtimeNs);
  Note(consolePath, place, reason, info.size, db_ ? db_->RecordedHash(consolePath, info.size, info.mtimeNs) : "");
  return place;
}

void Versions::Note(const std::string& consolePath, const std::string& storedAs, const std::string& reason,
                    std::int64_t size, const std::string& hash) {
  if (!db_) return;
  VersionRow row;
  row.hash = hash;
  row.path = consolePath;
  row.storedAs = storedAs;
  row.reason = reason;
  row.createdAt = static_cast<std::int64_t>(std::time(nullptr));
  row.size = size;
  db_->AddVersion(row);
}

void Versions::Forget(const std::string& consolePath, const std::string& storedAs) {
  fs::RemoveFile(storedAs);
  if (!db_) return;
  // One console path can have several versions, so the stored place decides which row goes.
  for (const VersionRow& row : db_->Versions(consolePath))
    if (row.storedAs == storedAs) db_->DropVersion(row.id);
}

std::string Versions::Restore(const std::string& consolePath, const std::string& storedAs,
                              const std::string& localFile) {
  if (fs::StatExact(storedAs).type != fs::EntryType::File) return TS_NOOP("Messages", "the kept copy is gone");
  const fs::ExactInfo current = fs::StatExact(localFile);
  if (current.type != fs::EntryType::File && current.type != fs::EntryType::Missing)
    return TS_NOOP("Messages", "something other than a file is in its place");
  // A copy, not a second name: the restored file will be changed in place by editors, the version must not.
  const std::size_t cut = localFile.rfind('\\');
  const std::string folder = cut == std::string::npos ? std::string() : localFile.substr(0, cut + 1);
  const std::string temporary = folder + ftp::detail::PartNameFor(localFile.substr(cut + 1));
  if (!fs::MakeSureDirectoryPathExists(localFile)) return TS_NOOP("Messages", "its folder cannot be made");
  if (const std::string why = CopyFile(storedAs, temporary); !why.empty()) return why;
  std::string kept;
  bool already = false;
  if (current.type == fs::EntryType::File) {
    kept = KeepLocalOrCopy(consolePath, localFile, TS_NOOP("Messages", "restore"), nullptr, &already);
    if (kept.empty()) {
      fs::RemoveFile(temporary);
      return TS_NOOP("Messages", "the current copy cannot be kept as a version");
    }
  }
  if (!fs::RenameFile(temporary, localFile)) {
    fs::RemoveFile(temporary);
    if (!kept.empty() && !already) Forget(consolePath, kept);
    return TS_NOOP("Messages", "it cannot take the file's place");
  }
  return "";
}

namespace {

// A kept copy, as pruning sees it.
struct Kept {
  std::string file;  // program notation
  std::string run;
  bool counted = false;
  std::int64_t order = 0;  // the row's id, or the run folder's time
  std::int64_t when = 0;
};

// How old each counted copy is: the time it was made, but never older than a copy made before it (a run on
// a clock set back does not make its copies old). By row id.
std::map<std::int64_t, std::int64_t> MadeAt(const std::vector<VersionRow>& rows) {
  std::map<std::int64_t, std::int64_t> madeAt;
  for (const VersionRow& row : rows) madeAt[row.id] = row.createdAt;
  std::int64_t latest = INT64_MIN;
  for (auto& [id, when] : madeAt) {
    latest = std::max(latest, when);
    when = latest;
  }
  return madeAt;
}

// The copies of each console path in the run folders below root. Which copy of a path is the newest is told
// by the order the copies were made in: the database counts them (a row's id), whatever the clock said then.
// A copy no row names (a database set aside, a copy put there by hand) comes before every counted one, and
// among its kind its run folder's name orders it. A console copy whose fetch was cut off is no version: it
// goes.
std::map<std::string, std::vector<Kept>> KeptCopies(const std::string& root, const std::vector<fs::ExactEntry>& runs,
                                                    const std::vector<VersionRow>& rows) {
  std::map<std::string, const VersionRow*> rowOf;
  for (const VersionRow& row : rows) rowOf[row.storedAs] = &row;
  std::map<std::int64_t, std::int64_t> madeAt = MadeAt(rows);
  std::map<std::string, std::vector<Kept>> byPath;
  for (const fs::ExactEntry& run : runs) {
    if (run.info.type != fs::EntryType::Folder) continue;
    const std::int64_t stamped = Versions::StampTime(run.name);
    if (stamped < 0) continue;  // not ours
    std::vector<std::string> files;
    Files(root + "\\" + run.name, "", files);
    for (std::string& file : files) {
      const std::string full = root + "\\" + run.name + "\\" + file;
      if (ftp::detail::IsPartName(file.substr(file.rfind('\\') + 1))) {
        fs::RemoveFile(full);
        continue;
      }
      Kept kept{full, run.name, false, stamped, stamped};
      std::string path = "/" + file;
      for (char& c : path)
        if (c == '\\') c = '/';
      if (auto it = rowOf.find(full); it != rowOf.end()) {
        path = it->second->path;
        kept.counted = true;
        kept.order = it->second->id;
        kept.when = madeAt[it->second->id];
      }
      byPath[path].push_back(std::move(kept));
    }
  }
  return byPath;
}

}  // namespace

int Versions::Prune(int days) const {
  if (days < 0) return 0;
  const std::string root = FolderOf(backup_);
  std::vector<fs::ExactEntry> runs;
  if (!fs::ListExact(root, runs)) return 0;
  std::vector<VersionRow> rows;
  if (db_) rows = db_->Versions();
  std::map<std::string, std::vector<Kept>> byPath = KeptCopies(root, runs, rows);
  const std::int64_t cutoff = static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(days) * 86400;
  int removed = 0;
  std::vector<std::string> touched;
  for (auto& [path, kept] : byPath) {
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
      return a.counted != b.counted ? a.counted : a.order > b.order;
    });
    for (std::size_t i = 1; i < kept.size(); ++i) {  // the first is the newest: it stays
      if (kept[i].when >= cutoff) continue;
      if (fs::RemoveFile(kept[i].file)) {
        ++removed;
        touched.push_back(kept[i].run);
      }
    }
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (const std::string& run : touched) RemoveEmpty(root + "\\" + run);
  if (db_ && removed > 0) {
    for (const VersionRow& row : rows)
      if (fs::StatExact(row.storedAs).type == fs::EntryType::Missing) db_->DropVersion(row.id);
  }
  return removed;
}

}  // namespace tsync
