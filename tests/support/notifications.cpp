/*
 * Runs a Python notification service as a child process and reads back what it recorded. The
 * constructor takes the bus address, makes a private folder, forks the listener and blocks on a
 * pipe until the child's first output line or its end. Notices travel through a file instead:
 * Received() parses it from the start on each call, one JSON object per line. The destructor waits
 * for the child to end before it removes the folder.
 */
#include "support/notifications.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/keyring.h"

namespace testsupport {

NotificationListener::NotificationListener() {
  bus_ = SecretServiceSession::BusAddress();
  if (bus_.empty()) {
    why_ = SecretServiceSession::why();
    return;
  }
  char folder[] = "/tmp/tessaly-notices-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    why_ = "no temporary folder";
    return;
  }
  folder_ = folder;
  file_ = folder_ + "/notices.jsonl";
  int out[2] = {-1, -1};
  // Close-on-exec drops both pipe ends in the child; only the copy dup2 puts on stdout survives
  // into Python.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  const std::string script = std::string(TESSALY_SOURCE_DIR) + "/tests/support/notification_listener.py";
  const std::string env = "DBUS_SESSION_BUS_ADDRESS=" + bus_;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no death signal would come.
    if (getppid() != parent) _exit(127);
    dup2(out[1], 1);
    putenv(const_cast<char*>(env.c_str()));
    execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), file_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this write end still open, the read loop would never see end-of-file if the child died
  // early.
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  ready_ = line == "READY";
  if (!ready_) why_ = "the notification listener did not start (python3-dbus and python3-gi?)";
}

NotificationListener::~NotificationListener() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

std::vector<Notice> NotificationListener::Received() const {
  std::vector<Notice> out;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    Notice n;
    n.app = o.value("app").toString().toStdString();
    n.icon = o.value("icon").toString().toStdString();
    n.summary = o.value("summary").toString().toStdString();
    n.body = o.value("body").toString().toStdString();
    const QJsonObject hints = o.value("hints").toObject();
    // The number 2 becomes "2"; a boolean is neither number nor string and becomes an empty text.
    for (auto it = hints.begin(); it != hints.end(); ++it)
      n.hints[it.key().toStdString()] = it.value().isDouble() ? std::to_string(it.value().toInt())
                                                              : it.value().toString().toStdString();
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace testsupport
