#include "sync/version_list.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "platform/file_stat.h"
#include "sync/versions.h"

namespace tsync {
namespace fs = platform::fs;

namespace {


// Files below folder: (program path, console path under the run folder).
void Walk(const std::string& folder, const std::string& console, std::vector<std::pair<std::string, std::string>>& out) {
  // A folder that cannot be listed adds nothing, and entries that are neither file nor folder are
  // passed over.
  std::vector<fs::ExactEntry> entries;
  if (!fs::ListExact(folder, entries)) return;
  for (const fs::ExactEntry& e : entries) {
    const std::string path = folder + "\\" + e.name;
    if (e.info.type == fs::EntryType::Folder)
      Walk(path, console + "/" + e.name, out);
    else if (e.info.type == fs::EntryType::File)
      out.emplace_back(path, console + "/" + e.name);
  }
}

}  // namespace

std::vector<VersionRow> ListVersions(const std::string& backupFolder, StateDb* db, const std::string& consolePath) {
  std::vector<VersionRow> out;
  std::set<std::string> named;
  if (db != nullptr) {
    for (VersionRow& row : db->Versions(consolePath)) {
      const fs::ExactInfo info = fs::StatExact(row.storedAs);
      if (info.type != fs::EntryType::File) continue;  // pruned or removed by hand
      named.insert(row.storedAs);
      row.size = info.size;
      out.push_back(std::move(row));
    }
  }
  const std::string root = Versions::FolderOf(backupFolder);
  std::vector<fs::ExactEntry> runs;
  if (fs::ListExact(root, runs)) {
    for (const fs::ExactEntry& run : runs) {
      const std::int64_t when = Versions::StampTime(run.name);
      if (run.info.type != fs::EntryType::Folder || when < 0) continue;
      std::vector<std::pair<std::string, std::string>> files;
      Walk(root + "\\" + run.name, "", files);
      for (auto& [stored, console] : files) {
        if (named.count(stored) != 0) continue;
        if (!consolePath.empty() && console != consolePath) continue;
        VersionRow row;
        row.path = console;
        row.storedAs = stored;
        row.createdAt = when;
        row.size = fs::StatExact(stored).size;
        out.push_back(std::move(row));
      }
    }
  }
  // The database's rows come newest first by the order they were kept in (a clock that was wrong then does
  // not reorder them); copies no row names are older than those, newest first by their run folder's name.
  std::stable_sort(out.begin(), out.end(), [](const VersionRow& a, const VersionRow& b) {
    if ((a.id != 0) != (b.id != 0)) return a.id != 0;
    return a.id != 0 ? a.id > b.id : a.createdAt > b.createdAt;
  });
  return out;
}

}  // namespace tsync
