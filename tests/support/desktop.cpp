/*
 * Runs child programs for desktop tests and collects what they print, putting changed environment
 * variables back afterwards. A background child is spawned with the test's current environment, so
 * a ScopedEnv alive at that moment shapes what it sees. Both display servers are built on such a
 * child: the constructor starts the server, then waits for a sign that it is up, a socket file for
 * weston or a line on stdout for Xvfb. A server that does not come up leaves that in the object's
 * state, while a failed spawn throws.
 */
#include "support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// --- ScopedEnv

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
  // that was set but empty comes back empty, not removed.
  if (old != nullptr) saved_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

// --- RunCapturing

CapturedRun RunCapturing(const std::vector<std::string>& argv, int timeoutSeconds) {
  TempDir dir;
  const std::string errFile = dir.path() + "/stderr";
  // The shell only sends stderr to the file, then becomes the program.
  std::vector<std::string> wrapped{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", errFile};
  // After the script, sh takes the next argument as $0 and the rest as $@, so the file's name
  // stays apart from the program's own arguments.
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  const ProcessResult r = RunProcess(wrapped, timeoutSeconds);
  return {r.exitCode, r.output, ReadAll(errFile)};
}

// --- BackgroundProgram

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::string& errFile) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 does not carry O_CLOEXEC, so it survives the exec while both original
  // pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Were the parent to keep this write end, FirstLine would never meet end of file when the child
  // exits without printing.
  close(out[1]);
  fd_ = out[0];
  if (rc != 0) {
    // No destructor runs for a constructor that throws, so the pipe is closed here.
    pid_ = -1;
    close(fd_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // 250 waits of 20 ms give the child about five seconds. If the loop reaped it, the next
    // waitpid returns -1 rather than 0 and SIGKILL is skipped.
    for (int i = 0; i < 250 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (fd_ >= 0) close(fd_);
}

bool BackgroundProgram::Running() {
  int status = 0;
  // Zero means the child has not ended. The call that sees the end also reaps it; later ones get
  // -1 and still answer false.
  return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

std::string BackgroundProgram::FirstLine(int timeoutMs) {
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd_, POLLIN, 0};
    // A timeout or interrupted poll goes round again, and the time left is measured anew against
    // the fixed deadline.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c[256];
    const ssize_t n = read(fd_, c, sizeof c);
    // End of file before a newline gives "", even when part of a line has arrived.
    if (n <= 0) return "";
    line.append(c, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// --- HeadlessWeston

HeadlessWeston::HeadlessWeston() {
  if (access("/usr/bin/weston", X_OK) != 0) {
    why_ = "weston is not installed";
    return;
  }
  const std::string log = runtime_.path() + "/weston.log";
  {
    // These last for this block: weston takes them at its spawn, and the test's own values are
    // back before the wait below.
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path());
    ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);  // weston would nest into a running session
    ScopedEnv noX("DISPLAY", std::nullopt);
    weston_.emplace(std::vector<std::string>{"/usr/bin/weston", "--backend=headless-backend.so",
                                             "--socket=" + socket(), "--idle-time=0", "--no-config"},
                    log);
  }
  const std::string path = runtime_.path() + "/" + socket();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!Exists(path) && weston_->Running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ready_ = Exists(path) && weston_->Running();
  if (!ready_) why_ = "weston did not start: " + ReadAll(log);
}

// --- VirtualX

VirtualX::VirtualX(const std::string& screen) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return;
  xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                         screen});
  // "-displayfd 1" makes Xvfb pick a free display and print its number on the pipe once it is
  // ready; 99 becomes ":99".
  const std::string number = xvfb_->FirstLine();
  if (!number.empty()) display_ = ":" + number;
}

}  // namespace testsupport
