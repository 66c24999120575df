#pragma once
// The versions a backup keeps, as a person browses them: the state database's rows whose copies are still
// there, and copies found in the versions folder that no row names (a database set aside, a copy made by
// hand), newest first: by the order they were kept in, not by the clock.
#include <string>
#include <vector>

#include "sync/state_db.h"

namespace tsync {

// Every kept version of the backup (program notation), or only those of one console path; db may be null.
std::vector<VersionRow> ListVersions(const std::string& backupFolder, StateDb* db, const std::string& consolePath = "");

}  // namespace tsync
