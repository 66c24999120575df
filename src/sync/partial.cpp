/*
 * Decides whether a cut-off transfer may go on from its part, by matching the database's row with
 * the copies as they are now. The resume checks only compare; the two functions that gather parts
 * to keep also drop the row of each part they leave out, so that part can't be resumed later. For
 * fetches the console must already be listed, while for sends the backup's files are looked up
 * here.
 */
#include "sync/partial.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/file_stat.h"
#include "sync/local_walk.h"
#include "sync/state_db.h"

namespace tsync {

std::int64_t ResumeFrom() {
  const char* set = std::getenv("TESSALY_RESUME_FROM");
  if (set && *set) {
    char* end = nullptr;
    const long long value = std::strtoll(set, &end, 10);
    // The whole text must be a positive number: "64M" stops at the M and gives the default.
    if (end && *end == '\0' && value > 0) return value;
  }
  return kResumeFrom;
}

std::int64_t CheckpointEvery() {
  // Half the threshold, held between 4096 bytes and 32 MiB: a threshold of 10000 gives 5000, one
  // of 1000 gives 4096.
  return std::min<std::int64_t>(32LL * 1024 * 1024, std::max<std::int64_t>(ResumeFrom() / 2, 4096));
}

std::int64_t FetchResumeAt(const std::optional<PartialRow>& row, const std::string& part, std::int64_t partSize,
                           std::int64_t consoleSize, std::optional<std::int64_t> consoleExact, bool exactToSecond) {
  if (!row || row->way != PartialRow::Way::Fetch || row->part != part || !consoleExact) return 0;
  if (row->consoleSize != consoleSize || row->consoleExact != *consoleExact || row->exactToSecond != exactToSecond)
    return 0;
  if (partSize <= 0 || partSize >= consoleSize) return 0;
  if (row->checked <= 0 || row->checkedHash.empty() || partSize < row->checked || row->checked >= consoleSize)
    return 0;
  // Not partSize: with 50 bytes in the part and 32 checked, the last 18 have no recorded hash and
  // are fetched again.
  return row->checked;
}

bool SendMayResume(const std::optional<PartialRow>& row, const std::string& part, std::int64_t localSize,
                   std::int64_t localMtimeNs) {
  return row && row->way == PartialRow::Way::Send && row->part == part && row->localSize == localSize &&
         row->localMtimeNs == localMtimeNs && localSize > 0;
}

std::unordered_set<std::string> FetchPartsToKeep(StateDb& db, const ConsoleSide& console) {
  std::unordered_set<std::string> keep;
  for (const PartialRow& row : db.Partials()) {
    if (row.way != PartialRow::Way::Fetch) continue;
    const Presence there = PresenceOf(console, row.path);
    // Only the size is compared here; a rewrite of equal size is caught by the exact time in
    // FetchResumeAt.
    auto file = console.files.find(row.path);
    // Unknown is not gone: a folder that could not be listed keeps its parts for a later sync.
    if (there == Presence::Unknown || (file != console.files.end() && file->second.size == row.consoleSize))
      keep.insert(row.part);
    else
      db.DropPartial(row.path, row.way);
  }
  return keep;
}

std::unordered_set<std::string> SendPartsToKeep(StateDb& db, const std::string& backupFolder) {
  std::unordered_set<std::string> keep;
  for (const PartialRow& row : db.Partials()) {
    if (row.way != PartialRow::Way::Send) continue;
    const platform::fs::ExactInfo now = platform::fs::StatExact(MirrorOf(backupFolder, row.path));
    // Passing the row's own part makes the name test always hold, leaving size and time to decide.
    if (now.type == platform::fs::EntryType::File && SendMayResume(row, row.part, now.size, now.mtimeNs))
      keep.insert(row.part);
    else
      db.DropPartial(row.path, row.way);
  }
  return keep;
}

}  // namespace tsync
