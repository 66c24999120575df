/*
 * Moves files to the trash by way of a NUL-separated path list, and answers or acts on single
 * paths for existence and time stamps.
 */
#include "platform/modfile.h"

#include <cerrno>

#include "platform/filesystem.h"

namespace platform::modfile {

int ShellFileOperation(std::string_view source, std::string_view /*target*/, unsigned function, unsigned flags) {
  // A delete without undo would destroy the items; nothing here asks for one.
  if (function != kFoDelete || (flags & kFofAllowUndo) == 0) return EINVAL;
  int result = 0;
  std::size_t begin = 0;
  while (begin < source.size()) {
    std::size_t end = source.find('\0', begin);
    // A last path without its NUL still counts and runs to the end of the list.
    if (end == std::string_view::npos) end = source.size();
    if (end == begin) break;  // the closing second NUL
    int rc = fs::MoveToTrash(std::string(source.substr(begin, end - begin)));
    // Later items are still tried after a failure; the first error is the one returned.
    if (rc != 0 && result == 0) result = rc;
    begin = end + 1;
  }
  return result;
}

int DeleteToRecycleBin(const std::string& path) {
  std::string list = path;
  // For "/a" the list is 4 bytes: the loop takes bytes 0-1, then stops at the NUL at 3. An empty
  // path stops at once and gives 0.
  list.push_back('\0');
  list.push_back('\0');
  return ShellFileOperation(list, "", kFoDelete, kFofAllowUndo | kFofNoConfirmation | kFofSilent);
}

void SetFileDateTime(const std::string& path, const util::DateTime& when) {
  if (!PathExists(path)) return;
  fs::SetFileTimes(path, when);
}

bool PathExists(const std::string& path) { return !path.empty() && fs::Stat(path).exists; }

}  // namespace platform::modfile
