#include "platform/shell.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <fstream>

#include "platform/filesystem.h"

namespace platform::shell {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// True for a drive letter with a colon, as in "C:\a", or for two leading backslashes.
bool IsProgramLocal(const std::string& p) {
  if (p.size() < 2) return false;
  bool letter = (p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z');
  return (letter && p[1] == ':') || (p[0] == '\\' && p[1] == '\\');
}

// "scheme:" with a scheme of two or more letters; a local path never gets here.
bool LooksLikeUrl(const std::string& s) {
  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = s[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                           c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

QUrl UrlFor(const std::string& pathOrUrl) {
  if (!IsProgramLocal(pathOrUrl) && LooksLikeUrl(pathOrUrl)) return QUrl(Q(pathOrUrl), QUrl::StrictMode);
  // A path never becomes an address or an option, whatever its name looks like.
  return QUrl::fromLocalFile(Q(fs::ToNative(pathOrUrl)));
}

// xdg-open as a child whose exit status is heard: it ends with a failure when no program takes the address.
bool LaunchWatched(const QUrl& url, std::function<void()> noAnswer) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  // Without an application object there is no event loop to report the child's end.
  if (opener.isEmpty() || QCoreApplication::instance() == nullptr) return false;
  auto* process = new QProcess(QCoreApplication::instance());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // noAnswer must not be empty here, since calling an empty std::function throws; Open checks that
  // first. The process is the sender of this signal, so it is released with deleteLater and not
  // deleted inside its own handler.
  QObject::connect(process, &QProcess::finished, process,
                   [process, noAnswer = std::move(noAnswer)](int exitCode, QProcess::ExitStatus status) {
                     if (status != QProcess::NormalExit || exitCode != 0) noAnswer();
                     process->deleteLater();
                   });
  process->start(opener, {url.toString(QUrl::FullyEncoded)});
  // Blocks the caller for up to two seconds. On false noAnswer has not been called, and Open goes
  // on to Launch.
  if (process->waitForStarted(2000)) return true;
  delete process;
  return false;
}

bool Launch(const QUrl& url) {
  if (!url.isValid()) return false;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr && QDesktopServices::openUrl(url))
    return true;
  // Without a GUI application, or where the platform offers no services (offscreen), hand it to xdg-open.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

bool IsZombie(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold spaces or ")", so the state is
  // sought after the last one: in "42 (a) b) Z 1" it is the Z two places on.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

bool Open(const std::string& pathOrUrl, std::function<void()> noAnswer) {
  if (pathOrUrl.empty()) return false;
  const QUrl url = UrlFor(pathOrUrl);
  if (noAnswer && url.isValid() && LaunchWatched(url, noAnswer)) return true;
  return Launch(url);
}

long long Start(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder) {
  if (program.empty()) return 0;
  QStringList args;
  // Arguments go through as given; only the program and the working folder are turned into native
  // paths.
  for (const std::string& a : arguments) args << Q(a);
  qint64 pid = 0;
  // An empty folder lets the program start in this process's current one.
  QString dir = workingFolder.empty() ? QString() : Q(fs::ToNative(workingFolder));
  if (!QProcess::startDetached(Q(fs::ToNative(program)), args, dir, &pid)) return 0;
  return static_cast<long long>(pid);
}

bool IsRunning(long long pid) {
  if (pid <= 0) return false;
  // A child of this process is looked at without reaping it: its owner may still want its status.
  siginfo_t info{};
  // With WNOHANG the call also succeeds for a child that is still running, and si_pid then stays
  // 0. For a process that is not our child it fails, and the checks below decide.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
    return info.si_pid == 0;
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, but
  // belongs to another user.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !IsZombie(pid);  // an ended program nobody has reaped yet
}

bool ShowInFolder(const std::string& path) {
  std::string native = fs::ToNative(path);
  if (native.empty()) return false;
  struct stat st{};
  if (stat(native.c_str(), &st) != 0) return false;
  std::string folder = native;
  if (!S_ISDIR(st.st_mode)) {
    std::size_t slash = native.rfind('/');
    // "/home/a.txt" gives "/home", "/a.txt" keeps its slash and gives "/", and a bare name gives
    // the current folder.
    folder = slash == std::string::npos ? "." : native.substr(0, slash == 0 ? 1 : slash);
  }
  return Launch(QUrl::fromLocalFile(Q(folder)));
}

}  // namespace platform::shell
