/*
 * Picks the folder the program keeps its files in, trying a path set within the process, then the
 * environment variable, then a choice based on where the executable lies. AppPath hands the result
 * out in program notation with a trailing backslash, while the checks on the executable's folder
 * work on native paths. The set path is the only shared state and is guarded by a mutex.
 */
#include "platform/apppath.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/filesystem.h"
#include "platform/instance.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::string g_override;

std::string WithBackslash(std::string p) {
  if (p.empty() || p.back() != '\\') p.push_back('\\');
  return p;
}

std::string ProgramNotation(const std::string& path) {
  // A drive letter or two leading backslashes mark program notation: "C:\x" passes unchanged,
  // "/home/x" is converted.
  bool local = path.size() >= 2 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
  return local ? path : fs::FromNative(path);
}

std::string ExecutableFolder() {
  char buf[4096];
  // readlink writes no NUL, so the text is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  // For "/prog" the slash is at 0 and the folder is "/", not an empty text.
  return slash == std::string::npos ? "" : exe.substr(0, slash == 0 ? 1 : slash);
}

// The folder with every symbolic link resolved; "" when it does not exist.
std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) == nullptr ? std::string() : std::string(buf);
}

}  // namespace

std::string ConfiguredProgramFolder() { return TESSALY_INSTALL_BINDIR; }

std::string ProgramFolder() { return ExecutableFolder(); }

bool InstalledCopy(const std::string& programFolder) {
  const std::string here = Resolved(programFolder);
  if (here.empty()) return false;
  // An install folder that does not exist resolves to "" and cannot match, since here is not
  // empty.
  if (here == Resolved(ConfiguredProgramFolder())) return true;
  // An install into another prefix (or a package's) names its program folder; the same files unpacked
  // somewhere else name a folder that is not theirs, and that copy is a portable one.
  std::ifstream marker(programFolder + "/" TESSALY_BINDIR_TO_DATADIR "/tessaly/program-folder");
  std::string recorded;
  std::getline(marker, recorded);
  // A relative entry is refused because realpath would resolve it against the current directory.
  // Without a marker file, recorded stays empty.
  return !recorded.empty() && recorded[0] == '/' && Resolved(recorded) == here;
}

std::string AppPathFor(const std::string& programFolder, bool writable) {
  if (!programFolder.empty() && writable && !InstalledCopy(programFolder)) {
    std::string p = fs::FromNative(programFolder);
    if (!p.empty()) return WithBackslash(p);
  }
  return WithBackslash(fs::FromNative(instance::DataFolder()));
}

std::string AppPath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  const char* env = std::getenv("TESSALY_APP_PATH");
  if (env != nullptr && env[0] != '\0') {
    std::string p = ProgramNotation(env);
    if (!p.empty()) return WithBackslash(p);
  }
  const std::string exeFolder = ExecutableFolder();
  return AppPathFor(exeFolder, !exeFolder.empty() && access(exeFolder.c_str(), W_OK) == 0);
}

void SetAppPath(const std::string& programPath) {
  std::string p = programPath.empty() ? "" : WithBackslash(ProgramNotation(programPath));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = p;
}

}  // namespace platform
