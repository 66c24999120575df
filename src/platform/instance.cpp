#include "platform/instance.h"

#include <sys/stat.h>

#include <QDir>
#include <QLockFile>
#include <QString>

#include <cerrno>
#include <cstdlib>

namespace platform::instance {
namespace {

class LockGuard : public Guard {
 public:
  explicit LockGuard(std::unique_ptr<QLockFile> lock) : lock_(std::move(lock)) {}
  ~LockGuard() override { lock_->unlock(); }

 private:
  std::unique_ptr<QLockFile> lock_;
};

// mkdir -p with private rights for what it creates (the XDG base folders are meant to be 0700).
void MakePrivatePath(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    mkdir(path.substr(0, i).c_str(), 0700);
  }
}

std::string SafeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  return out.empty() ? std::string("instance") : out;
}

}  // namespace

std::string DataFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    QByteArray home = QDir::homePath().toLocal8Bit();
    base = std::string(home.constData(), static_cast<std::size_t>(home.size())) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = base + "/Tessaly";
  MakePrivatePath(folder);
  return folder;
}

std::unique_ptr<Guard> Acquire(const std::string& name) {
  std::string path = DataFolder() + "/" + SafeName(name) + ".lock";
  auto lock = std::make_unique<QLockFile>(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
  // Only a dead holder makes a lock stale; by default Qt also takes any lock older than 30 seconds.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return nullptr;
  return std::make_unique<LockGuard>(std::move(lock));
}

}  // namespace platform::instance
