#include "util/modfile.h"

#include <cerrno>

#include "platform/filesystem.h"
#include "platform/shell.h"
#include "util/text.h"

namespace util {
namespace {

std::string g_initialFolder;  // handed from BrowseForFolder to the chooser

}  // namespace

int ShellFileOperation(std::string_view source, std::string_view /*target*/, unsigned function, unsigned flags) {
  // A delete without undo would destroy the items; nothing here asks for one.
  if (function != kFoDelete || (flags & kFofAllowUndo) == 0) return EINVAL;
  int result = 0;
  std::size_t begin = 0;
  while (begin < source.size()) {
    std::size_t end = source.find('\0', begin);
    if (end == std::string_view::npos) end = source.size();
    if (end == begin) break;  // the closing second NUL
    int rc = platform::fs::MoveToTrash(std::string(source.substr(begin, end - begin)));
    if (rc != 0 && result == 0) result = rc;
    begin = end + 1;
  }
  return result;
}

int DeleteToRecycleBin(const std::string& path) {
  std::string list = path;
  list.push_back('\0');
  list.push_back('\0');
  return ShellFileOperation(list, "", kFoDelete, kFofAllowUndo | kFofNoConfirmation | kFofSilent);
}

void SetFileDateTime(const std::string& path, const DateTime& when) {
  if (!PathExists(path)) return;
  platform::fs::SetFileTimes(path, when);
}

bool PathExists(const std::string& path) { return !path.empty() && platform::fs::Stat(path).exists; }

// "?" is part of a name; a console path ("/" first) has "/" as its only separator.
std::string ParentFolder(std::string_view path) {
  std::size_t last = !path.empty() && path[0] == '/' ? path.rfind('/') : path.find_last_of("\\/");
  if (last == std::string_view::npos) return "";
  return std::string(path.substr(0, last + 1));
}

std::string BrowseForFolder(const std::string& title, void* owner, const std::string& initialFolder,
                            bool /*newStyle*/) {
  // The toolkit's chooser always has the new style with an edit box; the flag changes nothing here.
  g_initialFolder = initialFolder;
  return TrimNull(platform::shell::BrowseForFolder(title, g_initialFolder, owner));
}

}  // namespace util
