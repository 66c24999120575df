#pragma once
// The program's own folder (AppPath) in program notation with a trailing backslash, where ftp.log and the
// default backup folder Sync\ go. A portable copy (a build folder, a copy unpacked outside the install
// prefix) that the user can write to keeps them beside the program; an installed copy, or one in a folder
// the user cannot write to, uses the per-user data folder. TESSALY_APP_PATH overrides both.
#include <string>

namespace platform {

std::string AppPath();
void SetAppPath(const std::string& programPath);  // for the start routine and tests; "" forgets it

// The choice AppPath makes for a program in `programFolder` (native, no trailing slash).
std::string AppPathFor(const std::string& programFolder, bool writable);
// True when `programFolder` is the program folder of an install: the one this build installs into, or the
// one an install recorded in <prefix>/share/tessaly/program-folder beside it.
bool InstalledCopy(const std::string& programFolder);
// The program folder this build installs into (native, absolute).
std::string ConfiguredProgramFolder();
// The folder of the running program (native, no trailing slash); "" when it cannot be told.
std::string ProgramFolder();

}  // namespace platform
