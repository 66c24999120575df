/*
 * Reads and changes file metadata through POSIX calls, with modification times as whole
 * nanoseconds since the epoch. Paths pass through ToNative first, and symbolic links are described
 * or stamped themselves rather than followed. StatExact and ListExact share FromStat, so both
 * describe an entry in the same way.
 */
#include "platform/file_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesystem.h"

namespace platform::fs {
namespace {

ExactInfo FromStat(const struct stat& st) {
  ExactInfo info;
  if (S_ISREG(st.st_mode))
    info.type = EntryType::File;
  else if (S_ISDIR(st.st_mode))
    info.type = EntryType::Folder;
  else if (S_ISLNK(st.st_mode))
    info.type = EntryType::Link;
  else
    info.type = EntryType::Other;
  info.size = info.type == EntryType::File ? static_cast<std::int64_t>(st.st_size) : 0;
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return info;
}

}  // namespace

ExactInfo StatExact(const std::string& path) {
  struct stat st {};
  if (::lstat(ToNative(path).c_str(), &st) != 0) {
    ExactInfo missing;
    // Error 0 means that nothing is there; another value means the look-up itself failed.
    missing.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    return missing;
  }
  return FromStat(st);
}

bool ListExact(const std::string& folder, std::vector<ExactEntry>& out, int* error) {
  out.clear();
  const std::string native = ToNative(folder);
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  // On success dir takes over fd, and closedir closes both.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    if (error) *error = errno;
    ::close(fd);
    return false;
  }
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    ExactEntry item{name, {}};
    // An entry that fails here is still listed, with the raw errno, even ENOENT if it has just
    // vanished.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      item.info = FromStat(st);
    else
      item.info.error = errno;
    out.push_back(std::move(item));
    errno = 0;
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) {
    if (error) *error = readError;
    // The entries read before the failure stay in out.
    return false;
  }
  if (error) *error = 0;
  return true;
}

bool SetModifiedNs(const std::string& path, std::int64_t mtimeNs) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(mtimeNs / 1000000000LL);
  times[0].tv_nsec = static_cast<long>(mtimeNs % 1000000000LL);
  // Division truncates toward zero, but tv_nsec must not be negative: -1 gives 0 s and -1 ns,
  // corrected to -1 s and 999999999 ns.
  if (times[0].tv_nsec < 0) {
    times[0].tv_nsec += 1000000000L;
    times[0].tv_sec -= 1;
  }
  // The access time is set to the same moment.
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, ToNative(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HardLink(const std::string& existing, const std::string& newName) {
  return ::link(ToNative(existing).c_str(), ToNative(newName).c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(ToNative(path).c_str()) == 0; }

}  // namespace platform::fs
