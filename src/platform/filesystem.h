#pragma once
// The local file system, in the program's path notation: "Z:\home\me\x" (any drive letter is the root "/")
// and "\\host\share\x" (= "//host/share/x"). Every routine converts to native paths itself; a path that is
// not local notation is taken as native as it stands.
#include <cstdint>
#include <string>
#include <vector>

#include "util/datetime.h"

namespace platform::fs {

constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;
constexpr std::uint32_t kAttrNormal = 0x80;

// "Z:\a\b" -> "/a/b"; "\\h\s\x" -> "//h/s/x"; anything else unchanged.
std::string ToNative(const std::string& programPath);
// "/a/b" -> "Z:\a\b"; "//h/s/x" -> "\\h\s\x"; "" when the native path holds a backslash (not representable).
std::string FromNative(const std::string& nativePath);
// What a person sees: local notation shown as the native path, anything else unchanged.
inline std::string ForDisplay(const std::string& programPath) { return ToNative(programPath); }

struct FileInfo {
  bool exists = false;
  bool isFolder = false;
  // A symbolic link. Entries of Enumerate and Lstat describe the link itself: never a folder, size 0.
  // Stat describes what the path names (it follows), and sets isLink when the path's last element is a link.
  bool isLink = false;
  // Neither a regular file, a folder nor a link: "a named pipe", "a socket" or "a device" (size 0). Such an
  // entry is never opened: opening a pipe waits for a writer that may never come.
  std::string special;
  std::uint32_t attributes = 0;  // kAttr* bits (hidden = name starts with ".")
  std::int64_t size = 0;
  util::DateTime modified;  // local time
};

// What the path names: links followed (a link whose target is missing describes the link itself).
FileInfo Stat(const std::string& path);
// The path's last element itself: a link is isLink, not a folder, of size 0; its own modification time.
FileInfo Lstat(const std::string& path);

struct DirEntry {
  std::string name;  // bytes as on disk
  FileInfo info;
};

// Entries of a folder (without "." and "..") whose names match the pattern: "*" and "*.*" every name, "*."
// names without a dot, otherwise the program's wildcard match. Names holding a backslash are skipped and
// counted in *skipped. Order: as the file system returns them. Each entry is described as Lstat does, so a
// walk that descends into isFolder entries never follows a link.
std::vector<DirEntry> Enumerate(const std::string& folder, const std::string& pattern = "*",
                                int* skipped = nullptr);

// Creates every missing folder of the path up to its last separator (MakeSureDirectoryPathExists).
bool MakeSureDirectoryPathExists(const std::string& path);
// Creates one folder; true when it exists as a folder afterwards.
bool CreateFolder(const std::string& path);

// The bytes of a regular file (links followed); false for anything else, which is never waited on.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// Replaces the file atomically (temporary file beside it, then rename).
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// Gives the file the path names new content and keeps what the file is: a regular file of one link is
// replaced through a temporary file beside it and a rename, keeping its mode (and owner and group where the
// user may set them); a symbolic link is followed and its target written the same way; a file of several
// links is rewritten where it lies, so every name keeps seeing it. A missing file is created. A folder, a
// device, a named pipe or a socket is refused before anything is opened. "" when written, else why in
// words (nothing was changed, or for a file of several links its old content may be cut).
std::string ReplaceFileContent(const std::string& path, const std::string& bytes);
// Two regular files hold the same bytes (links followed); false when either cannot be read.
bool SameContent(const std::string& a, const std::string& b);
// What a path names that is not a regular file, in words ("a named pipe", "a device", "a folder", ...);
// "" for a regular file (links followed) and for a path that does not exist.
std::string NonRegularKind(const std::string& path);

// Sets access and modification times to the local time given; false when the file cannot be changed.
bool SetFileTimes(const std::string& path, const util::DateTime& localTime);

bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);  // replaces an existing target
// Moves a file or folder to the freedesktop trash; 0 on success, else an errno-like code. Never deletes.
int MoveToTrash(const std::string& path);

// Bytes available to the user on the file system of the path; -1 when it cannot be told.
std::int64_t FreeBytes(const std::string& path);

}  // namespace platform::fs
