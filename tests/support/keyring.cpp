/*
 * Runs a private session bus and a keyring daemon on it as children of the test program. The bus
 * address and the last failure's reason are shared by the whole process, while each session object
 * holds the pid of its own daemon. Start brings the bus up first if need be, launches the daemon
 * against it and polls the bus until the secrets name has an owner; Stop ends the daemon and polls
 * until the name is free.
 */
#include "support/keyring.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/servers.h"

namespace testsupport {
namespace {

std::string g_address;
std::string g_why;
// Set at the first attempt, whatever its outcome, so a bus that failed is not tried again and
// later calls return "".
bool g_tried = false;

// Starts a program whose end comes with this one's (SIGTERM when the test program ends); stdin and stdout
// are pipes when asked for.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* stdinFd, int* stdoutFd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (stdinFd != nullptr && pipe2(in, O_CLOEXEC) != 0) return -1;
  if (stdoutFd != nullptr && pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // reveals that.
    if (getppid() != parent) _exit(127);
    if (stdinFd != nullptr) dup2(in[0], 0);
    else if (int null = open("/dev/null", O_RDONLY); null >= 0) dup2(null, 0);
    if (stdoutFd != nullptr) dup2(out[1], 1);
    // putenv keeps the pointer instead of copying; the strings in env last until execv replaces
    // the process.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // A failed exec ends here without running the parent's exit handlers or flushing its copied
    // buffers. The caller still holds a valid pid and notices by other means, such as an empty
    // address line.
    _exit(127);
  }
  if (stdinFd != nullptr) {
    close(in[0]);
    *stdinFd = in[1];
  }
  if (stdoutFd != nullptr) {
    close(out[1]);
    *stdoutFd = out[0];
  }
  return pid;
}

bool SecretsOwned() {
  const ProcessResult r = RunProcess({"/usr/bin/dbus-send", "--bus=" + g_address, "--print-reply",
                                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                                     10);
  return r.exitCode == 0 && r.output.find("boolean true") != std::string::npos;
}

bool WaitFor(bool owned) {
  // 200 rounds with 50 ms pauses: at least ten seconds before giving up, plus the time dbus-send
  // takes.
  for (int i = 0; i < 200; ++i) {
    if (SecretsOwned() == owned) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::string SecretServiceSession::BusAddress() {
  if (g_tried) return g_address;
  g_tried = true;
  const std::string config = std::string(TESSALY_SOURCE_DIR) + "/tests/support/session-bus.conf";
  int out = -1;
  // With --nofork the daemon remains the process Spawn created, so the parent-death signal set
  // there still applies to it.
  const pid_t pid = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, {},
                          nullptr, &out);
  if (pid <= 0) {
    g_why = "dbus-daemon did not start";
    return "";
  }
  std::string line;
  char c = 0;
  while (read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out);
  if (line.empty()) g_why = "dbus-daemon gave no address";
  g_address = line;
  return g_address;
}

std::string SecretServiceSession::why() { return g_why; }

bool SecretServiceSession::Start(const std::string& dataHome) {
  if (pid_ > 0) return true;
  if (BusAddress().empty()) return false;
  const std::string runtime = dataHome + "/keyring-runtime";
  std::filesystem::create_directories(runtime);
  // create_directories leaves the mode to the umask, so the folder is narrowed to its owner
  // explicitly.
  chmod(runtime.c_str(), 0700);
  int in = -1;
  pid_ = Spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
               {"DBUS_SESSION_BUS_ADDRESS=" + g_address, "XDG_DATA_HOME=" + dataHome, "XDG_RUNTIME_DIR=" + runtime},
               &in, nullptr);
  if (pid_ <= 0) {
    pid_ = -1;
    g_why = "gnome-keyring-daemon did not start";
    return false;
  }
  // The login keyring's own password, on standard input.
  const char unlock[] = "keyring-of-the-test";
  [[maybe_unused]] const ssize_t written = write(in, unlock, std::strlen(unlock));
  // The daemon reads the password up to end of file, so this close completes it; no newline is
  // sent, as it would count as part of the password.
  close(in);
  if (!WaitFor(true)) {
    g_why = "gnome-keyring-daemon did not take its name on the bus";
    // Stop leaves g_why alone, so the reason set above survives.
    Stop();
    return false;
  }
  return true;
}

bool SecretServiceSession::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Cleared once the child is reaped, so a second Stop, or the destructor's, does nothing and
  // Start can launch a new daemon.
  pid_ = -1;
  return WaitFor(false);
}

}  // namespace testsupport
