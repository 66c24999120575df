/*
 * Runs the helper processes and loopback servers that tests talk to. Spawn is the common fork and
 * exec step: RunProcess uses it for commands that finish, while ConsoleSim and Vsftpd keep its
 * process id and later pass it to Terminate. Each server constructor returns only after its server
 * has reported a port or accepted a connection, throwing otherwise, except that Vsftpd merely
 * records a reason when the machine lacks its prerequisites. Configuration, logs and fault files
 * live in a temporary folder per object, whereas the FTP login and its password are shared by all
 * test processes on the machine and guarded by a file lock.
 */
#include "support/servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFtpUser = "tessalyftp";
constexpr const char* kStateDir = "/var/lib/tessaly-tests";
constexpr const char* kFtpHome = "/var/lib/tessalyftp";  // vsftpd enters the home folder before local_root
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// A file that is missing or unreadable gives an empty string, which callers here treat as "nothing
// there yet".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before the check brings out write errors that would otherwise surface unnoticed in
  // the destructor.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string Tail(const std::string& text, size_t max = 4000) {
  // Keeps the end of the text, where the last messages are: 5000 bytes become "..." plus the final
  // 4000.
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// fork + exec with the child's stdio on the given descriptors. The child gets `deathSignal` when the test
// process ends, so a crashed test leaves no server behind; with `ownGroup` it leads a new process group.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err, int deathSignal, bool ownGroup) {
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, deathSignal);
    // If the parent ended between fork and prctl, no death signal will come. The child has then
    // been adopted by another process, so its parent id differs and it quits.
    if (getppid() != parent) _exit(127);
    if (ownGroup) setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal mask survives exec; clearing it lets the new program receive SIGTERM from
    // Terminate.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // Closes everything above stderr, including descriptors the test process opened without
    // close-on-exec.
    close_range(3, ~0U, 0);
    execv(args[0], args.data());
    // Reached only when execv fails. RunProcess then reports exit code 127, as a shell does for a
    // command it cannot find.
    _exit(127);
  }
  return pid;
}

// Waits up to `ms` for the child to end; true (and its status) when it did.
bool WaitFor(pid_t pid, int ms, int* status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended; *status is then
    // not filled in.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// SIGTERM, then SIGKILL after five seconds. `target` is the process id, or minus a group id.
void Terminate(pid_t pid, pid_t target) {
  int status = 0;
  kill(target, SIGTERM);
  if (!WaitFor(pid, 5000, &status)) {
    kill(target, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it also reaps the child. Only `pid` is
    // waited for, even when `target` names a whole group.
    waitpid(pid, &status, 0);
  }
}

int OpenOrThrow(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Port 0 lets the kernel pick a free port, which PortOf then reads back. Failure is returned as -1
// because FreePortRange expects some ports to be taken; on success the caller owns the descriptor.
int BoundSocket(int port, bool reuse = false) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (reuse) {
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The port is released again before returning, so it is free only at that moment, and a caller
// must cope with losing it to another process.
int FreePort() {
  const int fd = BoundSocket(0);
  if (fd < 0) throw std::runtime_error("no free loopback port");
  const int port = PortOf(fd);
  close(fd);
  return port;
}

// The first of `count` consecutive free ports, chosen at random so parallel tests rarely meet.
int FreePortRange(int count) {
  std::random_device seed;
  std::mt19937 rng(seed());
  // Below the kernel's ephemeral range (32768+), so outgoing connections never take these ports; probed with
  // SO_REUSEADDR as vsftpd binds them, so ports in TIME_WAIT from an earlier test still count as free.
  std::uniform_int_distribution<int> start(20000, 32000 - count);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int first = start(rng);
    bool ok = true;
    // One taken port rejects the whole range, and a new random start is tried, up to 100 times.
    for (int p = first; ok && p < first + count; ++p) {
      const int fd = BoundSocket(p, true);
      ok = fd >= 0;
      if (fd >= 0) close(fd);
    }
    if (ok) return first;
  }
  throw std::runtime_error("no free range of loopback ports");
}

// A completed connect proves that something listens on the port, not which process it is.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string RandomPassword() {
  std::random_device rd;
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // Both bounds are inclusive and the array ends in a NUL: 57 characters give a sizeof of 58, so
  // the last usable index is 56.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string pw;
  for (int i = 0; i < 24; ++i) pw += kChars[pick(rd)];
  return pw;
}

// Creates the login user once per machine and returns its password. Serialised between test processes.
std::string EnsureFtpUser() {
  fs::create_directories(kStateDir);
  chmod(kStateDir, 0700);
  const std::string lockPath = std::string(kStateDir) + "/lock";
  const int lock = OpenOrThrow(lockPath, O_RDWR | O_CREAT);
  // Blocks until other test processes are done. The lock goes with the descriptor, so Unlock
  // releases it on return and on each throw below.
  flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};

  const std::string pwPath = std::string(kStateDir) + "/vsftpd-password";
  fs::create_directories(kFtpHome);
  chmod(kFtpHome, 0755);
  if (getpwnam(kFtpUser) == nullptr) {
    // pam_shells in Debian's vsftpd PAM service wants a shell listed in /etc/shells.
    const auto r = RunProcess({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", kFtpHome,
                               "--shell", "/bin/sh", "--comment", "Tessaly test FTP login", kFtpUser});
    if (r.exitCode != 0) throw std::runtime_error("useradd failed for " + std::string(kFtpUser));
    // A password file left from an earlier account does not match the new user. Removing it forces
    // the branch below to set a fresh password.
    fs::remove(pwPath);
  } else if (std::string(getpwnam(kFtpUser)->pw_dir) != kFtpHome) {
    RunProcess({"/usr/sbin/usermod", "--home", kFtpHome, kFtpUser});
  }
  std::string pw = ReadFile(pwPath);
  if (pw.empty()) {
    pw = RandomPassword();
    // chpasswd reads "user:password" lines from its stdin. The file is written only after this
    // succeeds, so a stored password is one the account has accepted.
    const auto r = RunProcess({"/usr/sbin/chpasswd"}, 60, std::string(kFtpUser) + ":" + pw + "\n");
    if (r.exitCode != 0) throw std::runtime_error("chpasswd failed for " + std::string(kFtpUser));
    const int fd = OpenOrThrow(pwPath, O_WRONLY | O_CREAT | O_TRUNC);
    const bool ok = write(fd, pw.data(), pw.size()) == static_cast<ssize_t>(pw.size());
    close(fd);
    if (!ok) throw std::runtime_error("cannot write " + pwPath);
  }
  return pw;
}

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// vsftpd changes into the served folder as the login user, so every folder above it must let others pass.
// Temporary folders (mode 0700) get that right here; anything else must already allow it.
void OpenPathTo(const std::string& root) {
  // Both paths are resolved through symlinks first; otherwise a linked temporary folder would not
  // compare as a parent of the target.
  const fs::path base = fs::weakly_canonical(TempBase());
  const fs::path target = fs::weakly_canonical(root);
  // Climbs from the parent of the served folder up to, but not including, "/". The served folder
  // itself is left alone here, since handOver makes the login user its owner.
  for (fs::path p = target.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH)) continue;
    const auto rel = fs::relative(p, base);
    // With base /tmp, the folder /tmp/a/b gives "a/b" and counts as temporary, while /srv gives
    // "../srv" and does not. The base folder itself is excluded too, so its mode is not altered.
    const bool inTemp = !rel.empty() && *rel.begin() != ".." && p != base;
    // Adds only the search bit for others: 0700 becomes 0701, which lets the login user pass
    // through without listing the folder.
    if (!inTemp || st.st_uid != geteuid() || chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH) != 0)
      throw std::runtime_error("vsftpd's login user cannot pass " + p.string() + " to reach " + root);
  }
}

}  // namespace

std::string ConsoleSimTool(const std::string& name) {
  return std::string(TESSALY_SOURCE_DIR) + "/tools/console-sim/" + name;
}

// --- TempDir

TempDir::TempDir() {
  std::string tmpl = TempBase() + "/tessaly-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

// --- RunProcess

ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutSeconds, const std::string& stdinText) {
  int outPipe[2];
  int inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  // stderr stays that of the test process; only stdout is collected. SIGKILL as the death signal
  // means the command cannot outlive the test by ignoring it.
  const pid_t pid = Spawn(argv, inPipe[0], outPipe[1], 2, SIGKILL, false);
  // While the parent still held this write end, the loop below would not see end of file.
  close(outPipe[1]);
  close(inPipe[0]);
  // Small inputs only (a pipe buffer): enough for chpasswd and scripts.
  if (!stdinText.empty() && write(inPipe[1], stdinText.data(), stdinText.size()) < 0) {
    // the child may have ended already; its exit code tells the caller
  }
  // Gives the child end of file on stdin, which programs such as chpasswd wait for before they
  // act.
  close(inPipe[1]);

  ProcessResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The deadline covers the whole run, so a child that keeps printing cannot extend it.
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{outPipe[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes when the last holder of the write end closes it. A descendant that
    // inherited stdout therefore keeps the loop going after the command itself has exited.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(outPipe[0]);
  int status = 0;
  // Kills the direct child only, as it was started without a group of its own. Output read so far
  // is still returned, with exit code -1.
  if (timedOut) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (timedOut)
    result.exitCode = -1;
  else if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else
    result.exitCode = 128 + WTERMSIG(status);
  return result;
}

// --- ConsoleSim

ConsoleSim::ConsoleSim(std::string root, std::vector<std::string> extraArgs) : root_(std::move(root)) {
  faultsPath_ = state_.path() + "/faults.json";
  commandLogPath_ = state_.path() + "/commands.log";
  const std::string errPath = state_.path() + "/stderr.log";
  // Port 0 leaves the choice to the simulator, which reports it on stdout; this avoids the gap
  // between picking and binding that FreePort has.
  std::vector<std::string> argv = {kPython, "-X", "utf8", ConsoleSimTool("console_sim.py"), "--root", root_,
                                   "--port", "0", "--faults", faultsPath_, "--command-log", commandLogPath_};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());

  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const int devNull = OpenOrThrow("/dev/null", O_RDONLY);
  const int err = OpenOrThrow(errPath, O_WRONLY | O_CREAT | O_TRUNC);
  pid_ = Spawn(argv, devNull, outPipe[1], err, SIGTERM, false);
  close(devNull);
  close(err);
  close(outPipe[1]);
  // Kept open until stop(), so later output from the simulator does not meet a closed pipe.
  stdoutFd_ = outPipe[0];

  // The first line is "PORT <n>".
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{stdoutFd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c[256];
    const ssize_t n = read(stdoutFd_, c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  // "PORT 40123" gives 40123, since atoi starts after the five-character prefix and stops at the
  // newline. Any other first line leaves the port unset and ends in the error below.
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    // A throwing constructor skips the destructor, so the child and the pipe must be released
    // here.
    stop();
    throw std::runtime_error("console simulator did not start (root " + root_ + "); it said: " + Tail(line) +
                             Tail(ReadFile(errPath)));
  }
}

ConsoleSim::~ConsoleSim() { stop(); }

// Resets both members to -1, so a repeated call does nothing and cannot signal a process id that
// has since been reused.
void ConsoleSim::stop() {
  if (pid_ > 0) Terminate(pid_, pid_);
  pid_ = -1;
  if (stdoutFd_ >= 0) close(stdoutFd_);
  stdoutFd_ = -1;
}

void ConsoleSim::setFaults(const std::string& json) {
  const std::string tmp = faultsPath_ + ".tmp";
  WriteFile(tmp, json);
  // Renaming within one folder swaps the file in a single step, so a reader sees either the old
  // faults or the new ones, not a half-written file.
  if (std::rename(tmp.c_str(), faultsPath_.c_str()) != 0)
    throw std::runtime_error("cannot replace " + faultsPath_ + ": " + std::strerror(errno));
}

std::vector<std::string> ConsoleSim::commands() const {
  std::vector<std::string> lines;
  // Before the log exists this reads as empty text and the result is an empty list.
  std::istringstream in(ReadFile(commandLogPath_));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void ConsoleSim::Generate(const std::string& dir, int seed, const std::string& scale,
                          const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {kPython, "-X", "utf8", ConsoleSimTool("console_sim.py"), "--generate", dir,
                                   "--seed", std::to_string(seed), "--scale", scale};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // Allows ten minutes, after which the exit code is -1 and the generator counts as failed.
  const auto r = RunProcess(argv, 600);
  if (r.exitCode != 0)
    throw std::runtime_error("console tree generator failed (exit " + std::to_string(r.exitCode) + ") for " + dir);
}

// --- Vsftpd

Vsftpd::Vsftpd(std::string root, std::string extraConfig)
    : root_(std::move(root)), extraConfig_(std::move(extraConfig)) {
  // A missing prerequisite is not an error: the object stays unavailable, with the cause in
  // reason_, so a test can skip. Failures after these two checks throw.
  if (geteuid() != 0) {
    reason_ = "vsftpd tests need root (to create the login user and to chroot)";
    return;
  }
  if (access(kVsftpd, X_OK) != 0) {
    reason_ = std::string(kVsftpd) + " is not installed";
    return;
  }
  password_ = EnsureFtpUser();
  const passwd* pw = getpwnam(kFtpUser);
  if (pw == nullptr) throw std::runtime_error("login user vanished: " + std::string(kFtpUser));
  // The ids are copied at once because getpwnam returns static storage that a later lookup may
  // overwrite.
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  fs::create_directories("/var/run/vsftpd/empty");
  OpenPathTo(root_);
  handOver();
  // The listening port is picked before vsftpd binds it; another process may take it in between, so retry.
  for (int attempt = 0; attempt < 8 && !available_; ++attempt) available_ = start();
  if (!available_)
    throw std::runtime_error("vsftpd did not start (" + reason_ + "); its log: " +
                             Tail(ReadFile(state_.path() + "/vsftpd.err")) +
                             Tail(ReadFile(state_.path() + "/vsftpd.log")));
}

Vsftpd::~Vsftpd() { stop(); }

std::string Vsftpd::user() const { return kFtpUser; }

void Vsftpd::handOver() const {
  // Without a login user id there is nobody to hand the tree to, so ownership stays as it is.
  if (uid_ == 0) return;
  std::error_code ec;
  if (lchown(root_.c_str(), uid_, gid_) != 0)
    throw std::runtime_error("cannot hand " + root_ + " to " + kFtpUser + ": " + std::strerror(errno));
  // lchown changes a link itself, and this iterator does not descend into linked folders, so files
  // outside the tree keep their owner. Files added later by the test process need another call.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (lchown(it->path().c_str(), uid_, gid_) != 0)
      throw std::runtime_error("cannot hand " + it->path().string() + " to " + kFtpUser);
  }
}

bool Vsftpd::start() {
  port_ = FreePort();
  // Passive data connections get twenty ports of their own: a first port of 25000 makes the range
  // 25000 to 25019.
  const int pasvFirst = FreePortRange(20);
  const std::string conf = state_.path() + "/vsftpd.conf";
  std::ostringstream c;
  c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
    << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
    << "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=" << root_ << "\n"
    << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << pasvFirst
    << "\npasv_max_port=" << pasvFirst + 19 << "\n"
    << "port_enable=NO\nseccomp_sandbox=NO\nsecure_chroot_dir=/var/run/vsftpd/empty\n"
    << "use_localtime=YES\npam_service_name=vsftpd\nxferlog_enable=NO\nsyslog_enable=NO\ndelay_failed_login=0\n"
    << "vsftpd_log_file=" << state_.path() << "/vsftpd.log\n"
    << extraConfig_;
  WriteFile(conf, c.str());
  chmod(conf.c_str(), 0600);

  const int devNull = OpenOrThrow("/dev/null", O_RDONLY);
  // Opened for appending so that messages from earlier attempts survive for the constructor's
  // error text.
  const int err = OpenOrThrow(state_.path() + "/vsftpd.err", O_WRONLY | O_CREAT | O_APPEND);
  pid_ = Spawn({kVsftpd, conf}, devNull, err, err, SIGTERM, true);
  close(devNull);
  close(err);

  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    int status = 0;
    // Checked before Accepts: if vsftpd exited because another process took the port, a connection
    // would succeed against that other process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      reason_ = WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                                  : "it ended by signal " + std::to_string(WTERMSIG(status));
      // The pause runs from 50 to 249 ms depending on the port; 30123 gives 50 + 123 = 173 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + port_ % 200));  // not in step with a rival
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void Vsftpd::stop() {
  // vsftpd forks a process per session into its own group; stop them together.
  if (pid_ > 0) Terminate(pid_, -pid_);
  pid_ = -1;
}

// --- SilentListener, RefusedPort

SilentListener::SilentListener() {
  fd_ = BoundSocket(0);
  // Nothing here calls accept. The kernel completes the handshake for queued connections, so
  // clients connect and then wait for a reply that does not come.
  if (fd_ < 0 || listen(fd_, 64) != 0) throw std::runtime_error("cannot listen on loopback");
  port_ = PortOf(fd_);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

int RefusedPort() {
  // Bound but not listening: the kernel refuses connections, and no other process can take the port.
  static const int fd = BoundSocket(0);
  if (fd < 0) throw std::runtime_error("cannot bind a loopback port");
  return PortOf(fd);
}

}  // namespace testsupport
