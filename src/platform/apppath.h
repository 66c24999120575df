#pragma once
// The program's own folder (AppPath) in program notation with a trailing backslash: the executable's folder
// when the user can write there, else the per-user data folder; TESSALY_APP_PATH overrides both.
#include <string>

namespace platform {

std::string AppPath();
void SetAppPath(const std::string& programPath);  // for the start routine and tests; "" forgets it

}  // namespace platform
