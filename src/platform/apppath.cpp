#include "platform/apppath.h"

#include <unistd.h>

#include <cstdlib>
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
  bool local = path.size() >= 2 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
  return local ? path : fs::FromNative(path);
}

std::string ExecutableFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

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
  std::string exeFolder = ExecutableFolder();
  if (!exeFolder.empty() && access(exeFolder.c_str(), W_OK) == 0) {
    std::string p = fs::FromNative(exeFolder);
    if (!p.empty()) return WithBackslash(p);
  }
  return WithBackslash(fs::FromNative(instance::DataFolder()));
}

void SetAppPath(const std::string& programPath) {
  std::string p = programPath.empty() ? "" : WithBackslash(ProgramNotation(programPath));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = p;
}

}  // namespace platform
