/*
 * Carries out the program's file operations with POSIX calls, and with Qt for the trash. Paths
 * arrive in program notation and go through ToNative first; the helpers in the unnamed namespaces
 * work on native paths. Stat, Lstat and Enumerate turn a struct stat into a FileInfo through
 * FromStat and differ in how they treat links. The two writers fill a temporary file beside the
 * target and rename it over the target, so a failed write leaves the old content in place;
 * ReplaceFileContent writes into the file itself when it has several names. Civil times become
 * epoch seconds through LocalToEpoch, which checks its result with LocalFromEpoch.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/file_stat.h"
#include "util/wildcard.h"

namespace platform::fs {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string SlashesForward(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string SlashesBack(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Trailing slashes are ignored: /a/b// gives b. The root gives an empty name, since nothing
// follows its slash.
std::string BaseName(const std::string& native) {
  std::size_t end = native.size();
  while (end > 1 && native[end - 1] == '/') --end;
  std::size_t slash = native.rfind('/', end - 1);
  return slash == std::string::npos ? native.substr(0, end) : native.substr(slash + 1, end - slash - 1);
}

util::DateTime LocalFromEpoch(std::time_t t) {
  std::tm local{};
  // A time the system cannot convert comes back as DateTime::Zero() instead of an error.
  if (localtime_r(&t, &local) == nullptr) return util::DateTime::Zero();
  return util::DateTime::FromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                   local.tm_min, local.tm_sec);
}

// What a mode names when it is not a regular file, in words; "" for a regular file.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISREG(mode)) return "";
  return "not a regular file";
}

FileInfo FromStat(const struct stat& st, const std::string& name) {
  FileInfo info;
  info.exists = true;
  info.isLink = S_ISLNK(st.st_mode);
  info.isFolder = S_ISDIR(st.st_mode);
  std::uint32_t a = info.isFolder ? kAttrDirectory : kAttrArchive;
  // This looks at the owner's write bit alone, so it does not say whether the current process may
  // write.
  if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= kAttrHidden;
  info.attributes = a;
  if (!info.isFolder && !info.isLink) info.special = KindOf(st.st_mode);
  // Folders, links and special files report 0, because their st_size is not a count of content
  // bytes.
  info.size = info.isFolder || info.isLink || !info.special.empty() ? 0 : static_cast<std::int64_t>(st.st_size);
  info.modified = LocalFromEpoch(st.st_mtim.tv_sec);
  return info;
}

// A link whose target is missing is still an entry of its folder; it reports its own attributes.
bool StatAt(int dirFd, const char* name, struct stat& st) {
  // The first call follows the link; the second one succeeds for a link that leads nowhere and
  // describes the link itself.
  if (fstatat(dirFd, name, &st, 0) == 0) return true;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // "*.*" also accepts names without a dot, and "*." accepts just those, so neither may reach
  // WildcardMatch, which would see an ordinary dot.
  if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
  if (pattern == "*.") return name.find('.') == std::string::npos;
  return util::WildcardMatch(name, pattern);
}

bool MakeFolder(const std::string& native) {
  if (mkdir(native.c_str(), 0777) == 0) return true;
  struct stat st{};
  // A folder that exists already counts as made, also when another process made it a moment ago.
  // stat follows links, so a link to a folder is accepted as well.
  return errno == EEXIST && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name stays in the target's folder, hence normally on its file system, which rename needs.
// The process id separates processes and the atomic counter separates threads, giving for example
// /a/f.812.0.3fa9.tmp. Callers still open with O_EXCL and try again on a clash.
std::string TempNameBeside(const std::string& native) {
  static std::atomic<unsigned> counter{0};
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx.tmp", static_cast<long>(getpid()), counter++,
                static_cast<unsigned long long>(ticks));
  return native + suffix;
}

// Local civil time -> the instant that localtime_r reads back as the same civil time. mktime's guess for an
// hour that occurs twice (or next to a change) depends on tm_isdst; try both readings and neighbours.
bool LocalToEpoch(const util::DateTime& local, std::time_t& out) {
  util::DateTime::Fields f = local.Civil();
  std::tm want{};
  want.tm_year = f.year - 1900;
  want.tm_mon = f.month - 1;
  want.tm_mday = f.day;
  want.tm_hour = f.hour;
  want.tm_min = f.minute;
  want.tm_sec = f.second;
  // A candidate is accepted when it converts back to exactly the civil time asked for, so a wrong
  // guess about summer time cannot slip through.
  auto readsBack = [&](std::time_t t) { return LocalFromEpoch(t) == local; };
  std::time_t first = static_cast<std::time_t>(-1);
  for (int isdst : {-1, 0, 1}) {
    // mktime normalises the structure it is given, so each reading starts from a fresh copy of
    // want.
    std::tm tm = want;
    tm.tm_isdst = isdst;
    std::time_t t = mktime(&tm);
    // -1 is mktime's error value but also a real instant, one second before the epoch; reading it
    // back tells the two apart.
    if (t == static_cast<std::time_t>(-1) && !readsBack(t)) continue;
    if (first == static_cast<std::time_t>(-1)) first = t;
    // The shifts cover clock changes of half an hour, one hour and two hours either way. 0 comes
    // first, so an exact answer from mktime is taken unchanged.
    for (std::time_t delta : {0L, -3600L, 3600L, -1800L, 1800L, -7200L, 7200L}) {
      if (readsBack(t + delta)) {
        out = t + delta;
        return true;
      }
    }
  }
  if (first == static_cast<std::time_t>(-1)) return false;
  out = first;  // a local time skipped by a change: the nearest instant mktime gives
  return true;
}

// The trash QFile::moveToTrash picks for a source (the freedesktop rules: a trash at the top of the
// source's file system when that is not the home file system, else $XDG_DATA_HOME/Trash), created as Qt
// would create it; "" when none can be had.
std::string TrashFolderFor(const QString& source, const QString& dataHome) {
  // lstat and not stat: a link in place of the trash folder is refused, even when it leads to a
  // folder. Mode 0700 keeps a new trash private to its user.
  auto makeDir = [](const std::string& dir) {
    struct stat st{};
    if (mkdir(dir.c_str(), 0700) == 0) return true;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  const std::string uid = std::to_string(getuid());
  const QStorageInfo sourceStorage(source);
  // A source outside the home file system gets a trash at the top of its own, because moving there
  // is a plain rename. For user 1000 the order is .Trash/1000, then .Trash-1000, then the home
  // trash.
  if (sourceStorage != QStorageInfo(QDir::home())) {
    QByteArray root = sourceStorage.rootPath().toLocal8Bit();
    std::string top(root.constData(), static_cast<std::size_t>(root.size()));
    if (top.empty() || top.back() != '/') top.push_back('/');
    struct stat st{};
    std::string shared = top + ".Trash";
    // The shared folder must be a real one with the sticky bit, which stops users from removing
    // each other's entries.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
        makeDir(shared + "/" + uid))
      return shared + "/" + uid;
    std::string own = top + ".Trash-" + uid;
    if (makeDir(own)) return own;
  }
  QByteArray home = (dataHome + QStringLiteral("/Trash")).toLocal8Bit();
  std::string trash(home.constData(), static_cast<std::size_t>(home.size()));
  return makeDir(trash) ? trash : std::string();
}

// 0 when the trash has its two folders and the information folder takes a new file, else why not.
int TrashReady(const std::string& trash) {
  if (trash.empty()) return ENOTDIR;
  for (const char* sub : {"/files", "/info"}) {
    std::string dir = trash + sub;
    struct stat st{};
    // EEXIST is let through, and the stat that follows decides whether the thing in the way is a
    // folder.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  // Creating a file is the test itself: it also finds a read-only or full file system, which mode
  // bits would not show. The probe is removed again at once.
  std::string probe = TempNameBeside(trash + "/info/.probe");
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno != 0 ? errno : EACCES;
  close(fd);
  unlink(probe.c_str());
  return 0;
}

}  // namespace

// C:\a\b becomes /a/b, C:a becomes /a and \\srv\x becomes //srv/x. The drive letter is dropped
// whatever it is. A path of neither form is returned unchanged, which lets native paths pass
// through, backslashes in names included.
std::string ToNative(const std::string& programPath) {
  const std::string& p = programPath;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return SlashesForward(p);
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':') {
    std::string rest = SlashesForward(p.substr(2));
    if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
    return rest;
  }
  return p;
}

// /a/b becomes Z:\a\b, //srv/x becomes \\srv\x and a relative a/b becomes a\b. A native name
// holding a backslash would read as two path elements, so it gives "", which callers must take as
// not expressible.
std::string FromNative(const std::string& nativePath) {
  const std::string& p = nativePath;
  if (p.find('\\') != std::string::npos) return "";
  if (p.size() >= 3 && p[0] == '/' && p[1] == '/' && p[2] != '/') return SlashesBack(p);
  if (!p.empty() && p[0] == '/') return "Z:" + SlashesBack(p);
  return SlashesBack(p);
}

// Size, time and attributes are those of a link's target, with isLink set on top. A default
// FileInfo, whose exists was not set here, stands for an empty path or a missing entry.
FileInfo Stat(const std::string& path) {
  std::string native = ToNative(path);
  if (native.empty()) return {};
  struct stat st{};
  if (!StatAt(AT_FDCWD, native.c_str(), st)) return {};
  FileInfo info = FromStat(st, BaseName(native));
  // "x/" names the folder a link points to; only the last element proper can be the link.
  struct stat own{};
  if (!info.isLink && native.back() != '/' && lstat(native.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
    info.isLink = true;
  return info;
}

// Trailing slashes are cut because the system would resolve a link written as x/ to its target,
// and the link's own facts are wanted here.
FileInfo Lstat(const std::string& path) {
  std::string native = ToNative(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return {};
  struct stat st{};
  if (lstat(native.c_str(), &st) != 0) return {};
  return FromStat(st, BaseName(native));
}

// Entries are described without following links, unlike in Stat. A folder that cannot be opened
// gives an empty list, the same as one with no entries.
std::vector<DirEntry> Enumerate(const std::string& folder, const std::string& pattern, int* skipped) {
  std::vector<DirEntry> out;
  if (skipped) *skipped = 0;
  std::string native = ToNative(folder);
  if (native.empty()) return out;
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return out;
  int fd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Such a name cannot be written in program notation, as in FromNative. It is counted before
    // the pattern is looked at, so skipped covers the whole folder.
    if (name.find('\\') != std::string::npos) {
      if (skipped) ++*skipped;
      continue;
    }
    if (!MatchesPattern(name, pattern)) continue;
    struct stat st{};
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished since readdir
    out.push_back(DirEntry{name, FromStat(st, name)});
  }
  closedir(dir);
  return out;
}

bool MakeSureDirectoryPathExists(const std::string& path) {
  std::string native = ToNative(path);
  std::size_t last = native.rfind('/');
  if (last == std::string::npos) return true;  // a bare name: no folder to create
  for (std::size_t i = 1; i <= last; ++i) {
    // Cuts at the first slash of a run, so doubled slashes and the leading pair of a //srv path
    // add no empty steps.
    if (native[i] != '/' || native[i - 1] == '/') continue;
    if (!MakeFolder(native.substr(0, i))) return false;
  }
  return true;
}

bool CreateFolder(const std::string& path) {
  std::string native = ToNative(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return !native.empty() && MakeFolder(native);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Opened without waiting: a named pipe would hold the caller until someone writes to it.
  int fd = open(ToNative(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  // Checked on the open descriptor, so the answer holds for the very file that is read, even if
  // the path is changed meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // The size is just a hint for the allocation. Reading goes on to the end of the file, so one
  // that grows meanwhile still comes in whole.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  bool ok = true;
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // Drops a partial read, so bytes is empty whenever the result is false.
  if (!ok) bytes.clear();
  return ok;
}

// The rename acts on the name itself, so a link at path is replaced by the new file;
// ReplaceFileContent writes through it instead.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::string native = ToNative(path);
  if (native.empty()) return false;
  struct stat old{};
  bool replacing = stat(native.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return false;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempNameBeside(native);
    // O_EXCL guarantees a file made by this call. A clash leads to a new name, up to 100 times;
    // another error ends the attempt, since a new name would not help.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok && replacing) fchmod(fd, old.st_mode & 07777);
  // The data must be on the disk before the rename, or a crash could leave the name pointing at an
  // incomplete file. close is checked too, because some file systems report write errors that
  // late.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), native.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

namespace {

std::string Why(int error) { return std::strerror(error); }

// Goes on after short writes and interruptions until everything is out. A write that returns 0
// sets no errno, so it is reported as EIO instead of looping.
bool WriteAll(int fd, const std::string& bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// /a/b gives /a, /a gives / and a bare name gives ".", so a relative link target can be joined to
// the result.
std::string FolderOf(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : native.substr(0, slash);
}

}  // namespace

bool SameContent(const std::string& a, const std::string& b) {
  const int fa = open(ToNative(a).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fa < 0) return false;
  const int fb = open(ToNative(b).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fb < 0) {
    close(fa);
    return false;
  }
  struct stat sa{}, sb{};
  // Files of different sizes are settled here without reading. Anything but two regular files
  // counts as different, and two empty files as the same.
  bool same = fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
              sa.st_size == sb.st_size;
  static constexpr std::size_t kChunk = 65536;
  std::string ba(kChunk, '\0'), bb(kChunk, '\0');
  // Fills the whole buffer unless the file ends, because two short reads of different length would
  // otherwise look like different content.
  auto fill = [](int fd, std::string& buffer, ssize_t& got) {
    got = 0;
    while (got < static_cast<ssize_t>(buffer.size())) {
      const ssize_t n = read(fd, buffer.data() + got, buffer.size() - static_cast<std::size_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += n;
    }
    return true;
  };
  while (same) {
    ssize_t na = 0, nb = 0;
    if (!fill(fa, ba, na) || !fill(fb, bb, nb) || na != nb) {
      same = false;
      break;
    }
    if (na == 0) break;
    same = std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
  }
  close(fa);
  close(fb);
  return same;
}

// Links are followed. "" means a regular file, but also a path that cannot be examined.
std::string NonRegularKind(const std::string& path) {
  struct stat st{};
  if (stat(ToNative(path).c_str(), &st) != 0) return "";
  return KindOf(st.st_mode);
}

// Returns "" on success, else the reason in words.
std::string ReplaceFileContent(const std::string& path, const std::string& bytes) {
  std::string native = ToNative(path);
  if (native.empty()) return "no file name";
  struct stat st{};
  bool exists = false;
  // A link is followed to the file it names (a chain too); the link itself stays as it is.
  for (int hops = 0;; ++hops) {
    // A missing entry is fine and means a new file; for a link that leads nowhere, that file is
    // created where the link points.
    if (lstat(native.c_str(), &st) != 0) {
      if (errno != ENOENT) return Why(errno);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    // Forty links are followed; a forty-first gives the system's own error for a loop, so links
    // that point at each other end here.
    if (hops >= 40) return Why(ELOOP);
    // Some file systems report size 0 for a link, hence the fallback of 255.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(native.c_str(), target.data(), target.size());
    if (n < 0) return Why(errno);
    target.resize(static_cast<std::size_t>(n));
    // A relative target counts from the link's folder: /a/l pointing to b/f becomes /a/b/f.
    native = !target.empty() && target[0] == '/' ? target : FolderOf(native) + "/" + target;
  }
  if (exists) {
    const std::string kind = KindOf(st.st_mode);
    if (!kind.empty()) return "not a regular file (" + kind + ")";
  }
  int error = 0;
  if (exists && st.st_nlink > 1) {
    // Another name shares this file: a rename would part them, so the bytes go into the file itself.
    const int fd = open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Why(errno);
    bool ok = WriteAll(fd, bytes, error);
    // The argument is evaluated before the call, so close runs even after an earlier failure,
    // while the first error is the one kept.
    auto step = [&](bool done) {
      if (ok && !done) {
        ok = false;
        error = errno;
      }
    };
    // Cuts off what the old content had beyond the new: 4 bytes written over 10 leave 6 to remove.
    step(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0);
    step(fsync(fd) == 0);
    step(close(fd) == 0);
    return ok ? std::string() : Why(error);
  }
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempNameBeside(native);
    // An existing file may be private, so its replacement stays at 0600 until owner and mode are
    // copied. A new file takes the usual 0666 less the umask.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return Why(errno);
  }
  if (fd < 0) return Why(EEXIST);
  bool ok = WriteAll(fd, bytes, error);
  auto step = [&](bool done) {
    if (ok && !done) {
      ok = false;
      error = errno;
    }
  };
  if (ok && exists) {
    // The owner first: a change of owner may clear the set-id bits the mode then puts back. A user who
    // may not give the file its owner keeps at least its group where allowed.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      const int groupOnly = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
      static_cast<void>(groupOnly);
    }
    step(fchmod(fd, st.st_mode & 07777) == 0);
  }
  // After a failure the flush and the rename are skipped, but the descriptor is still closed and
  // the temporary file removed.
  step(!ok || fsync(fd) == 0);
  step(close(fd) == 0);
  step(!ok || rename(temp.c_str(), native.c_str()) == 0);
  if (!ok) unlink(temp.c_str());
  return ok ? std::string() : Why(error);
}

// Access and modification time both get the same whole second.
bool SetFileTimes(const std::string& path, const util::DateTime& localTime) {
  std::time_t t = 0;
  if (!LocalToEpoch(localTime, t)) return false;
  struct timespec times[2];
  times[0].tv_sec = t;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, ToNative(path).c_str(), times, 0) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(ToNative(path).c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return rename(ToNative(from).c_str(), ToNative(to).c_str()) == 0;
}

int MoveToTrash(const std::string& path) {
  std::string native = ToNative(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return ENOENT;
  struct stat st{};
  // lstat lets a link that leads nowhere go to the trash too.
  if (lstat(native.c_str(), &st) != 0) return errno != 0 ? errno : ENOENT;
  QString source = QFileInfo(QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()))).absoluteFilePath();
  // Without the per-user data folder Qt would pick a trash at the top of the file system.
  QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dataHome.isEmpty() || !QDir().mkpath(dataHome)) return EACCES;
  // Qt 6.4 retries the information file forever when the trash cannot take one; make sure it can.
  int rc = TrashReady(TrashFolderFor(source, dataHome));
  if (rc != 0) return rc;
  QFile file(source);
  if (file.moveToTrash()) return 0;
  return EIO;  // the rename failed (another file system, no rights); the item stays where it was
}

std::int64_t FreeBytes(const std::string& path) {
  struct statvfs s{};
  if (statvfs(ToNative(path).c_str(), &s) != 0) return -1;
  // f_bavail leaves out blocks reserved for the superuser, and f_frsize is its unit: 1000 blocks
  // of 4096 give 4096000 bytes. -1 means the query failed, so 0 is a truly full disk.
  return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

// epochSeconds is left untouched when the conversion fails.
bool LocalCivilToEpoch(const util::DateTime& local, std::int64_t& epochSeconds) {
  std::time_t t = 0;
  if (!LocalToEpoch(local, t)) return false;
  epochSeconds = static_cast<std::int64_t>(t);
  return true;
}

util::DateTime EpochToLocalCivil(std::int64_t epochSeconds) { return LocalFromEpoch(static_cast<std::time_t>(epochSeconds)); }

}  // namespace platform::fs
