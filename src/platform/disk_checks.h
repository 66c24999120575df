#pragma once
// What the sync asks of the backup's disk before it changes anything there: can a folder be made and
// written in, can a file be opened for writing, which folder is this (so that a state copied along with a
// folder is not taken for the new folder's own), and a lock that only one process at a time can hold.
// Failures come back as the system's error number, for the caller to put in words. Paths are in the
// program's notation, like the rest of platform::fs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::fs {

// Makes the folder and every folder on the way to it; 0, or the errno of the step that failed (ENOTDIR
// when something on the way is a file).
int CreateFolders(const std::string& folder);

// Writes a file of `bytes` bytes in the folder, flushes it to the disk and removes it again: 0, or the errno
// that refused it (EACCES, EROFS, ENOSPC, ...).
int WriteCheck(const std::string& folder, std::size_t bytes);

// Opens an existing file for reading and writing, changes nothing, closes it: 0 or the errno.
int OpenForWriting(const std::string& file);

// Which folder a path names: its device, inode and file system, and its path with every link resolved.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t fileSystem = 0;  // the file system's own id (stays when the disk comes back as another device)
  std::string path;              // native, links resolved
};
// false when the folder cannot be read.
bool IdentityOf(const std::string& folder, FolderIdentity& out);
// The identity of a file (device and inode; path as given).
bool FileIdentityOf(const std::string& file, FolderIdentity& out);

// An exclusive lock on a file (created when missing), held until the object goes; the system drops it when
// the process ends in any way, so a killed run leaves no lock behind.
class ExclusiveLock {
 public:
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  // The lock, or null with *error set: EWOULDBLOCK when another process holds it, else why the file could
  // not be opened.
  static std::unique_ptr<ExclusiveLock> Take(const std::string& file, int* error);

 private:
  explicit ExclusiveLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform::fs
