#include "platform/dos_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/events.h"
#include "platform/filesystem.h"
#include "util/text.h"

extern char** environ;

namespace {

// Longest single wait, so that pending events, the cancel flag and the time-outs are looked at in time.
constexpr int kSliceMs = 50;
// How often a terminated group is looked at during its grace period.
constexpr int kGracePollMs = 10;

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string ErrnoText(int code) { return std::strerror(code); }

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Blanks outside quotes separate arguments; the quote marks only group. SplitText toggles on every quote
// mark, so dropping them all afterwards gives what was inside.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::string blanks = line;
  bool outside = true;
  for (char& c : blanks) {
    if (c == '"') outside = !outside;
    else if (outside && c == '\t') c = ' ';
  }
  std::vector<std::string> arguments;
  for (std::string& piece : util::SplitText(blanks, " ", util::Binary, true)) {
    if (piece.empty()) continue;  // a run of blanks
    piece.erase(std::remove(piece.begin(), piece.end(), '"'), piece.end());
    arguments.push_back(std::move(piece));
  }
  return arguments;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Looks a bare program name up in path as execvp would; a relative entry counts from the working folder,
// where the child resolves it. The candidate as the child must be given it, or "" when none fits.
std::string FindInPath(const std::string& name, const std::string& path, const std::string& workingFolder) {
  for (const std::string& entry : util::SplitText(path, ":")) {
    std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + name;
    std::string here = candidate;
    if (candidate[0] != '/' && !workingFolder.empty()) here = workingFolder + "/" + candidate;
    if (IsExecutableFile(here)) return candidate;
  }
  return "";
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what a pipe holds and drops it; closes it at its end.
void Drain(int& fd) {
  char buffer[4096];
  while (fd >= 0) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    CloseFd(fd);
  }
}

}  // namespace

DOSOutputs::~DOSOutputs() {
  if (outcome_ == Outcome::Running || !reaped_) Kill();
  CloseFds();
}

bool DOSOutputs::SetEnvironment(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || HoldsNul(name) || HoldsNul(value)) return false;
  for (auto& entry : environment_)
    if (entry.first == name) {
      entry.second = value;
      return true;
    }
  environment_.emplace_back(name, value);
  return true;
}

bool DOSOutputs::Fail(const std::string& message) {
  lastErrorMessage_ = message;
  return false;
}

bool DOSOutputs::Start() {
  if (outcome_ == Outcome::Running) return Fail("Start: a command is already running");
  CancelOperation = false;
  pid_ = 0;
  exitCode_ = -1;
  exitSignal_ = 0;
  lastErrorMessage_.clear();
  outcome_ = Outcome::StartFailed;

  std::vector<std::string> arguments = Arguments.empty() ? SplitCommandLine(CommandLine) : Arguments;
  if (arguments.empty() || arguments[0].empty()) return Fail("Start: no program given");
  for (const std::string& a : arguments)
    if (HoldsNul(a)) return Fail("Start: an argument holds a NUL character");

  std::string folder;
  if (!WorkingFolder.empty()) {
    folder = platform::fs::ToNative(WorkingFolder);
    struct stat st{};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail("Start: working folder not found: " + folder);
  }

  // The child's environment: this process's, with the given variables in place of their namesakes.
  std::vector<std::string> variables;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(environment_.begin(), environment_.end(),
                                [&](const auto& v) { return v.first == name; });
    if (!replaced) variables.push_back(std::move(entry));
  }
  std::string searchPath = "/bin:/usr/bin";  // execvp's default when PATH is unset
  if (const char* inherited = std::getenv("PATH")) searchPath = inherited;
  for (const auto& [name, value] : environment_) {
    variables.push_back(name + "=" + value);
    if (name == "PATH") searchPath = value;
  }

  std::string program = platform::fs::ToNative(arguments[0]);
  if (program.find('/') == std::string::npos) {
    std::string found = FindInPath(program, searchPath, folder);
    if (found.empty()) return Fail("Start: program not found: " + program);
    program = found;
  }

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  if (!MergeStandardError && pipe2(err, O_CLOEXEC) != 0) {
    int code = errno;
    CloseFd(out[0]);
    CloseFd(out[1]);
    return Fail("pipe: " + ErrnoText(code));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input is empty: a command must never wait on the terminal the program was started from.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, MergeStandardError ? out[1] : err[1], 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Nothing else of this process (connections, files) leaks into the command.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so Terminate reaches what it starts
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);  // signals this process ignores (SIGPIPE) are not passed on
  posix_spawnattr_setsigdefault(&attributes, &all);

  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (rc != 0) {
    CloseFd(out[0]);
    CloseFd(err[0]);
    return Fail("posix_spawn: " + ErrnoText(rc) + ": " + program);
  }

  outFd_ = out[0];
  errFd_ = err[0];
  SetNonBlocking(outFd_);
  if (errFd_ >= 0) SetNonBlocking(errFd_);
  pid_ = pid;
  reaped_ = false;
  errorFirst_ = false;
  startedAt_ = lastOutputAt_ = NowMs();
  outcome_ = Outcome::Running;
  return true;
}

bool DOSOutputs::ReadChunk(std::string& chunk, Stream* from) {
  chunk.clear();
  if (outcome_ != Outcome::Running || reading_) return false;
  reading_ = true;
  struct Unmark {
    bool& flag;
    ~Unmark() { flag = false; }
  } unmark{reading_};

  char buffer[kChunkSize];
  for (;;) {
    platform::events::PumpEvents(400);
    if (outcome_ != Outcome::Running) return false;  // ended from a pumped event
    if (CancelOperation) {
      EndEarly(Outcome::Cancelled, "ReadChunk: cancelled; the command was ended");
      return false;
    }
    std::int64_t now = NowMs();
    std::int64_t wait = kSliceMs;
    if (TimeoutMs > 0) {
      std::int64_t left = startedAt_ + TimeoutMs - now;
      if (left <= 0) {
        EndEarly(Outcome::TimedOut,
                 "ReadChunk: timed out after " + std::to_string(TimeoutMs) + " ms; the command was ended");
        return false;
      }
      wait = std::min(wait, left);
    }
    if (SilenceTimeoutMs > 0) {
      std::int64_t left = lastOutputAt_ + SilenceTimeoutMs - now;
      if (left <= 0) {
        EndEarly(Outcome::Silent, "ReadChunk: no output for " + std::to_string(SilenceTimeoutMs) +
                                      " ms; the command was ended");
        return false;
      }
      wait = std::min(wait, left);
    }

    // The process we started is reaped as soon as it ends, even while something it started still holds a
    // pipe open.
    ReapNoHang();
    if (outFd_ < 0 && errFd_ < 0) {
      if (reaped_) {
        outcome_ = exitSignal_ != 0 ? Outcome::Signalled : Outcome::Exited;
        return false;
      }
      // Both pipes closed: it is ending, or has closed them and goes on; look again soon.
      poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(wait, kGracePollMs)));
      continue;
    }

    struct Pipe {
      int* fd;
      Stream stream;
    };
    Pipe order[2] = {{&outFd_, Stream::Output}, {&errFd_, Stream::Error}};
    if (errorFirst_) std::swap(order[0], order[1]);
    pollfd fds[2];
    Pipe polled[2];
    nfds_t count = 0;
    for (const Pipe& p : order)
      if (*p.fd >= 0) {
        fds[count] = {*p.fd, POLLIN, 0};
        polled[count++] = p;
      }
    int ready = poll(fds, count, static_cast<int>(wait));
    if (ready < 0) {
      if (errno == EINTR) continue;
      EndEarly(Outcome::Terminated, "poll: " + ErrnoText(errno) + "; the command was ended");
      return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = read(*polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        chunk.assign(buffer, static_cast<std::size_t>(got));
        if (from != nullptr) *from = polled[i].stream;
        lastOutputAt_ = NowMs();
        errorFirst_ = polled[i].stream == Stream::Output;
        return true;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) CloseFd(*polled[i].fd);
    }
  }
}

bool DOSOutputs::Run(std::string& output, std::string* errors) {
  output.clear();
  if (errors != nullptr) errors->clear();
  if (!Start()) return false;
  std::string chunk;
  Stream from = Stream::Output;
  while (ReadChunk(chunk, &from)) {
    if (from == Stream::Output) output += chunk;
    else if (errors != nullptr) *errors += chunk;
  }
  return outcome_ == Outcome::Exited || outcome_ == Outcome::Signalled;
}

bool DOSOutputs::Terminate() {
  if (outcome_ != Outcome::Running) return false;
  EndEarly(Outcome::Terminated, "Terminate: the command was ended");
  return true;
}

void DOSOutputs::EndEarly(Outcome why, const std::string& message) {
  Kill();
  outcome_ = why;
  lastErrorMessage_ = message;
}

void DOSOutputs::Kill() {
  if (pid_ > 0 && (!reaped_ || GroupAlive())) {
    const pid_t group = static_cast<pid_t>(pid_);
    // The process itself too, in case it left its group; it is ours and not yet reaped, so the id is its.
    auto send = [&](int number) {
      kill(-group, number);
      if (!reaped_) kill(group, number);
    };
    send(SIGTERM);
    send(SIGCONT);  // a stopped member could not act on TERM
    const std::int64_t deadline = NowMs() + std::max<std::int64_t>(GraceMs, 0);
    for (;;) {
      // Output written while ending is dropped, so no member stays blocked on a full pipe.
      Drain(outFd_);
      Drain(errFd_);
      ReapNoHang();
      if (reaped_ && !GroupAlive()) break;
      std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, kGracePollMs)));
    }
    send(SIGKILL);
    ReapBlocking();
    // KILL is delivered at once but acted on when the member next runs; on a busy machine that is not yet.
    for (const std::int64_t until = NowMs() + 2000; GroupAlive() && NowMs() < until;) poll(nullptr, 0, 5);
  }
  CloseFds();
}

void DOSOutputs::Record(int status) {
  reaped_ = true;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exitSignal_ = WTERMSIG(status);
}

bool DOSOutputs::ReapNoHang() {
  if (reaped_) return true;
  int status = 0;
  pid_t got = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (got == static_cast<pid_t>(pid_)) Record(status);
  else if (got < 0 && errno == ECHILD) reaped_ = true;  // reaped elsewhere (SIGCHLD ignored): status unknown
  return reaped_;
}

void DOSOutputs::ReapBlocking() {
  while (!reaped_) {
    int status = 0;
    pid_t got = waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (got == static_cast<pid_t>(pid_)) Record(status);
    else if (got < 0 && errno != EINTR) reaped_ = true;
  }
}

void DOSOutputs::CloseFds() {
  CloseFd(outFd_);
  CloseFd(errFd_);
}

// Whether a member of the command's group is still alive. A member that has ended but is not yet reaped by
// its new parent still counts for kill(), so /proc decides.
bool DOSOutputs::GroupAlive() const {
  if (pid_ <= 0) return false;
  if (kill(-static_cast<pid_t>(pid_), 0) != 0 && errno != EPERM) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool alive = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, parent, group.
    char state = 0;
    long long parent = 0;
    long long group = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %lld %lld", &state, &parent, &group) != 3) continue;
    if (group == pid_ && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  closedir(proc);
  return alive;
}
