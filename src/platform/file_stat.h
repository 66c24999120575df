#pragma once
// Exact local file facts for the sync: entries as lstat sees them (links are never followed), modification
// times to the nanosecond since the epoch, and the few operations a safe replacement needs. Paths are in the
// program's notation, like the rest of platform::fs.
#include <cstdint>
#include <string>
#include <vector>

#include "util/datetime.h"

namespace platform::fs {

enum class EntryType { Missing, File, Folder, Link, Other };

struct ExactInfo {
  EntryType type = EntryType::Missing;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;  // since 1970-01-01 UTC
  int error = 0;             // errno when the entry could not be read (type is then Missing)
};

struct ExactEntry {
  std::string name;  // bytes as on disk
  ExactInfo info;
};

// lstat of one path.
ExactInfo StatExact(const std::string& path);
// The entries of a folder without "." and ".."; false (with *error set to errno) when it cannot be read.
bool ListExact(const std::string& folder, std::vector<ExactEntry>& out, int* error = nullptr);
// Sets the modification (and access) time to the instant given.
bool SetModifiedNs(const std::string& path, std::int64_t mtimeNs);
// A second name for a file on the same file system.
bool HardLink(const std::string& existing, const std::string& newName);
bool RemoveEmptyFolder(const std::string& path);

// Civil time of this machine's zone <-> seconds since the epoch (an hour that occurs twice reads as the first).
bool LocalCivilToEpoch(const util::DateTime& local, std::int64_t& epochSeconds);
util::DateTime EpochToLocalCivil(std::int64_t epochSeconds);

}  // namespace platform::fs
