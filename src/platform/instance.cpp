#include "platform/instance.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QString>

#include <cerrno>
#include <cstdlib>

namespace platform::instance {
namespace {

// The message a second start sends.
constexpr char kAnotherStart[] = "another start\n";

class LockGuard : public Guard {
 public:
  LockGuard(std::unique_ptr<QLockFile> lock, const QString& socketName) : lock_(std::move(lock)), socketName_(socketName) {}
  ~LockGuard() override {
    server_.reset();
    lock_->unlock();
  }

  void SetOnAnotherStart(std::function<void()> handler) override {
    handler_ = std::move(handler);
    if (server_ || QCoreApplication::instance() == nullptr) return;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left there belongs to an instance that died.
    QLocalServer::removeServer(socketName_);
    if (!server_->listen(socketName_)) {
      server_.reset();
      return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
      while (QLocalSocket* peer = server_->nextPendingConnection()) {
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        auto read = [this, peer] {
          if (!peer->canReadLine()) return;
          const QByteArray line = peer->readLine(64);
          peer->disconnectFromServer();
          if (line == kAnotherStart && handler_) handler_();
        };
        QObject::connect(peer, &QLocalSocket::readyRead, peer, read);
        read();
      }
    });
  }

 private:
  std::unique_ptr<QLockFile> lock_;
  QString socketName_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> handler_;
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
  std::string folder = DataFolderPath();
  MakePrivatePath(folder);
  return folder;
}

std::string DataFolderPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    QByteArray home = QDir::homePath().toLocal8Bit();
    base = std::string(home.constData(), static_cast<std::size_t>(home.size())) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Tessaly";
}

namespace {

// The socket beside the lock; a folder path too long for a socket address gives a name of the temporary
// folder derived from it (the server admits the user's own processes only).
QString SocketName(const std::string& name) {
  const std::string path = DataFolder() + "/" + SafeName(name) + ".socket";
  if (path.size() < 100) return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
  const QByteArray digest = QCryptographicHash::hash(QByteArray(path.data(), static_cast<qsizetype>(path.size())),
                                                     QCryptographicHash::Sha256).toHex().left(16);
  return QStringLiteral("tessaly-") + QString::fromLatin1(digest);
}

}  // namespace

bool NotifyRunning(const std::string& name, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(SocketName(name));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kAnotherStart);
  const bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return sent;
}

std::unique_ptr<Guard> Acquire(const std::string& name) {
  std::string path = DataFolder() + "/" + SafeName(name) + ".lock";
  auto lock = std::make_unique<QLockFile>(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
  // Only a dead holder makes a lock stale; by default Qt also takes any lock older than 30 seconds.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return nullptr;
  return std::make_unique<LockGuard>(std::move(lock), SocketName(name));
}

}  // namespace platform::instance
