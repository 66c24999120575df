/*
 * Checks console paths and translates them to and from local ones by plain text work, without
 * touching a disk or server. Both path checks split through EveryElement and differ in the test
 * they give it: MapsToLocalNames is the stricter and should pass before LocalMirror, which checks
 * nothing itself.
 */
#include "util/console_path.h"

#include "util/text.h"

namespace util {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Calls keep(element) for each element between one leading and one trailing "/"; false as soon as one fails.
template <typename Keep>
bool EveryElement(std::string_view path, Keep keep) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return true;  // the root
  // Takes off one slash only, so "a//" still has an empty last element and both callers refuse it.
  if (path.back() == '/') path.remove_suffix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    if (!keep(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

bool HasLineBreakOrNul(std::string_view text) {
  // The length 3 is needed: without it the set would end at its NUL and miss that character.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsLocalName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Bytes from 0x80 up pass, so UTF-8 names are accepted.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || IsControl(c)) return false;
  return true;
}

bool MapsToLocalNames(std::string_view consolePath) {
  if (consolePath.empty() || consolePath.front() != '/') return false;
  return EveryElement(consolePath, IsLocalName);
}

bool IsPlainConsolePath(std::string_view path) {
  if (path.empty() || HasLineBreakOrNul(path)) return false;
  return EveryElement(path, [](std::string_view part) { return !part.empty() && part != "." && part != ".."; });
}

std::string ParentFolder(std::string_view path) {
  // In a console path a backslash is part of a name: "/a/b\c" gives "/a/", while the local "a\b"
  // gives "a\".
  const std::size_t last = !path.empty() && path[0] == '/' ? path.rfind('/') : path.find_last_of("\\/");
  if (last == std::string_view::npos) return "";
  return std::string(path.substr(0, last + 1));
}

std::string LocalMirror(std::string_view backupFolder, std::string_view consolePath) {
  std::string local(backupFolder);
  local.reserve(backupFolder.size() + consolePath.size());
  for (char c : consolePath) local += c == '/' ? '\\' : c;
  return local;
}

std::string ConsolePathOf(std::string_view backupFolder, std::string_view localPath) {
  std::string rest = backupFolder.empty() ? std::string(localPath) : ReplaceText(localPath, backupFolder, "");
  for (char& c : rest)
    if (c == '\\') c = '/';
  return rest;
}

}  // namespace util
