#pragma once
// Local file routines (modFile): recycle-bin delete, file times, path test. Paths in program notation. The
// folder picker is platform/qt/folder_picker.h, the parent folder of a path util/console_path.h.
#include <string>
#include <string_view>

#include "util/datetime.h"

namespace platform::modfile {

// Shell file operation codes as the callers name them.
constexpr unsigned kFoDelete = 3;
constexpr unsigned kFofSilent = 0x04;
constexpr unsigned kFofNoConfirmation = 0x10;
constexpr unsigned kFofAllowUndo = 0x40;

// Runs a shell file operation on a list of paths (each followed by a NUL, the list by a second NUL); 0 on
// success, else the first failure's code. Only deleting into the trash (kFoDelete with kFofAllowUndo) is
// offered; anything else is refused with a non-zero code and touches nothing.
int ShellFileOperation(std::string_view source, std::string_view target, unsigned function, unsigned flags);
// Moves the file or folder to the desktop trash; 0 on success, else a non-zero code. Never deletes.
int DeleteToRecycleBin(const std::string& path);
// Sets the file's times to the local time given; nothing happens when the path does not exist.
void SetFileDateTime(const std::string& path, const util::DateTime& when);
bool PathExists(const std::string& path);

}  // namespace platform::modfile
