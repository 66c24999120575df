// clsFTP: path texts of both kinds, the remote working folder, and local file tests.
#include <fstream>
#include <string>

#include "ftp/clsFTP.h"
#include "platform/filesystem.h"
#include "util/messages.h"
#include "util/text.h"

namespace inet = platform::inet;

// "[A-Za-z\][:\]*": a drive path, a share path and also a relative x\y count as local.
bool clsFTP::IsLocalPath(const std::string& path) {
  if (path.size() < 2) return false;
  const char a = path[0], b = path[1];
  const bool first = (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z') || a == '\\';
  return first && (b == ':' || b == '\\');
}

// Slash applies to remote paths only; a local path gets backslashes throughout, so "C:/a" becomes
// "C:\a\". A path that already ends in its separator gains no second one, and an empty path
// becomes the separator alone.
std::string clsFTP::NormalizeFTPPath(const std::string& path, const std::string& Slash) {
  std::string result = path;
  std::string separator = Slash;
  if (IsLocalPath(path)) {
    result = util::ReplaceText(path, "/", "\\");
    separator = "\\";
  }
  if (util::EndsWith(result, separator)) return result;
  return result + separator;
}

// Takes off one separator at most and keeps a lone root, which would otherwise become an empty
// path.
std::string clsFTP::RemoveLastSlash(const std::string& path) {
  if (path == "/" || path == "\\") return path;
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path.substr(0, path.size() - 1);
  return path;
}

// Scans from the end and stops at a separator, so a dot in a folder name does not count: "/a.b/c"
// gives "", "x.tar.gz" gives "gz".
std::string clsFTP::ExtractExt(const std::string& PathAndFile) {
  for (std::size_t i = PathAndFile.size(); i > 0; --i) {
    const char c = PathAndFile[i - 1];
    if (c == '.') return PathAndFile.substr(i);
    if (c == '/' || c == '\\') return "";
  }
  return "";
}

// Paths split at their separators only: "?" is part of a name (save folders hold it), and a console path
// (it starts with "/") splits at "/" alone, since a console name may hold "\\".
std::string clsFTP::ExtractPath(const std::string& PathAndFile) {
  const std::string& text = PathAndFile;
  std::size_t cut = std::string::npos;
  if (text.empty() || text[0] != '/') cut = text.rfind('\\');
  if (cut == std::string::npos) cut = text.rfind('/');
  if (cut == std::string::npos) return "";
  return text.substr(0, cut + 1);
}

// Only the length of path is used; it is not checked to be a prefix. It must include the final
// separator: "/a/b.txt" with "/a/" gives "b.txt", but with "/a" gives "/b.txt".
std::string clsFTP::ExtractFile(const std::string& PathAndFile, const std::string& path) {
  const std::size_t n = path.empty() ? ExtractPath(PathAndFile).size() : path.size();
  return n >= PathAndFile.size() ? std::string() : PathAndFile.substr(n);
}

bool clsFTP::IsValidPath(const std::string& path, bool ChangeDir) {
  if (path == "/") return true;
  const std::string key = NormalizeFTPPath(path, "/");
  // A known path is accepted before the connection test and without a server call, so true does
  // not mean that the server is now in that folder.
  if (const std::string* known = ftppaths.Find(key); known && !known->empty()) return true;
  if (path.empty() || hConnection == 0) return false;
  const bool ok = !ChangeDir || inet::FtpSetCurrentDirectory(hConnection, RemoveLastSlash(path));
  if (!ok) {
    SetLastErrorMessage("FtpSetCurrentDirectory: " + GetFTPError("", true));
    return false;
  }
  ftppaths.Add(key, key);
  if (events_) events_->RemoteDirectoryChanged(LastDir);
  return true;
}

void clsFTP::rChdir(const std::string& path) {
  if (hConnection == 0) {
    SetLastErrorMessage(TS_NOOP("Messages", "FtpSetCurrentDirectory: No connected"));
    return;
  }
  if (!inet::FtpSetCurrentDirectory(hConnection, RemoveLastSlash(path))) {
    SetLastErrorMessage(TS_NOOP("Messages", "FtpSetCurrentDirectory: Error in path"));
    return;
  }
  // With ChangeDir false the path is recorded without asking the server, so this must follow the
  // successful change above.
  IsValidPath(path, false);
  LastDir = NormalizeFTPPath(path, "/");
  SetLastErrorMessage("");
  if (events_) events_->RemoteDirectoryChanged(LastDir);
}

// Empty means no connection or no answer; ListFromServer then keeps the path it asked for.
// Otherwise the final "/" lets entry names be appended directly.
std::string clsFTP::pwd() {
  AutoConnectIfNecessary();
  if (hConnection == 0) return "";
  std::string answer;
  if (!inet::FtpGetCurrentDirectory(hConnection, answer)) return "";
  return NormalizeFTPPath(util::TrimNull(answer), "/");
}

bool clsFTP::FileExists(const std::string& filename) { return platform::fs::Stat(filename).exists; }

bool clsFTP::IsFolder(const std::string& path) {
  const platform::fs::FileInfo info = platform::fs::Stat(path);
  return info.exists && info.isFolder;
}

std::int64_t clsFTP::FileLengthEx(const std::string& filename) {
  const platform::fs::FileInfo info = platform::fs::Stat(filename);
  if (!info.exists || info.isFolder || !info.special.empty()) return 0;  // a pipe is never opened
  // A file that cannot be opened for reading counts as empty.
  std::ifstream file(platform::fs::ToNative(filename), std::ios::binary);
  if (!file.is_open()) return 0;
  const auto size = static_cast<std::uint64_t>(info.size);
  return LongIntToCurrency(static_cast<std::uint32_t>(size & 0xFFFFFFFFu), static_cast<std::uint32_t>(size >> 32));
}

// first is the low half, second the high one. The 32-bit casts stop a negative half from spreading
// its sign: (-1, 0) gives 4294967295 and (1, 1) gives 4294967297.
std::int64_t clsFTP::LongIntToCurrency(std::int64_t first, std::int64_t second) {
  const std::uint64_t low = static_cast<std::uint32_t>(first);
  const std::uint64_t high = static_cast<std::uint32_t>(second);
  return static_cast<std::int64_t>(high * 4294967296ULL + low);
}
