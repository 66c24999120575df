/*
 * Tries the real operation on the disk and hands back its errno, 0 for success, so the answer
 * comes from the system call and not from reading permission bits. Paths pass through ToNative
 * before they reach a system call. The two identity functions fill a FolderIdentity from stat; the
 * one for folders adds statfs and realpath. ExclusiveLock owns the descriptor that Take has
 * locked, and lives exactly as long as the lock should.
 */
#include "platform/disk_checks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filesystem.h"

namespace platform::fs {

int CreateFolders(const std::string& folder) {
  std::string native = ToNative(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return ENOENT;
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // The search starts at 1 so the root slash is not a step of its own: /a/b/c gives /a, then /a/b,
  // then the whole path when no slash is left.
  for (std::size_t at = native.find('/', 1);; at = native.find('/', at + 1)) {
    const std::string step = at == std::string::npos ? native : native.substr(0, at);
    // EEXIST is no failure here: the step may have been there before or been made by another
    // process meanwhile, and the stat below tells a folder from a file.
    if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (::stat(step.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (at == std::string::npos) return 0;
  }
}

int WriteCheck(const std::string& folder, std::size_t bytes) {
  std::string name = ToNative(folder);
  if (!name.empty() && name.back() != '/') name += '/';
  name += ".tessaly-write-check-" + std::to_string(::getpid());
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int error = 0;
  // At most 64 KiB goes out per write: 150000 bytes leave as 65536, 65536 and 18928 when no write
  // falls short.
  std::vector<char> zeros(bytes > 65536 ? 65536 : bytes, '\0');
  std::size_t left = bytes;
  while (left > 0 && error == 0) {
    const ssize_t n = ::write(fd, zeros.data(), left < zeros.size() ? left : zeros.size());
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      left -= static_cast<std::size_t>(n);
    }
  }
  // Some file systems say "full" only when the data goes to the disk.
  if (error == 0 && bytes > 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  ::unlink(name.c_str());
  return error;
}

int OpenForWriting(const std::string& file) {
  const int fd = ::open(ToNative(file).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool IdentityOf(const std::string& folder, FolderIdentity& out) {
  const std::string native = ToNative(folder);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return false;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  struct statfs sf {};
  out.fileSystem = 0;
  if (::statfs(native.c_str(), &sf) == 0) {
    std::uint32_t halves[2];
    static_assert(sizeof halves == sizeof sf.f_fsid);
    std::memcpy(halves, &sf.f_fsid, sizeof halves);
    // The first half goes on top: halves of 1 and 2 give 0x100000002.
    out.fileSystem = (static_cast<std::uint64_t>(halves[0]) << 32) | halves[1];
  }
  char* resolved = ::realpath(native.c_str(), nullptr);
  out.path = resolved != nullptr ? resolved : native;
  std::free(resolved);
  return true;
}

bool FileIdentityOf(const std::string& file, FolderIdentity& out) {
  struct stat st {};
  if (::stat(ToNative(file).c_str(), &st) != 0) return false;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.fileSystem = 0;
  out.path = ToNative(file);
  return true;
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

std::unique_ptr<ExclusiveLock> ExclusiveLock::Take(const std::string& file, int* error) {
  const int fd = ::open(ToNative(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for its
  // holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return nullptr;
  }
  if (error) *error = 0;
  return std::unique_ptr<ExclusiveLock>(new ExclusiveLock(fd));
}

}  // namespace platform::fs
