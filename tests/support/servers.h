// Real FTP peers for tests: the console simulator (pyftpdlib) and vsftpd, each on a free loopback port,
// plus temporary folders and helpers for connection failures. Everything binds to 127.0.0.1 only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The Debian python that has pyftpdlib (not a pyenv one).
inline constexpr const char* kPython = "/usr/bin/python3";

// A file of tools/console-sim/ in the source tree, e.g. ConsoleSimTool("ftplib_probe.py").
std::string ConsoleSimTool(const std::string& name);

// A fresh temporary folder, removed (recursively) in the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // native path, no trailing slash

 private:
  std::string path_;
};

// Runs a program to its end; stdout is captured, stderr goes to the test's stderr.
struct ProcessResult {
  int exitCode = -1;  // 128 + signal when killed; -1 when it had to be stopped after the time-out
  std::string output;
};
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutSeconds = 120,
                         const std::string& stdinText = {});

// The console simulator on a free loopback port, serving `root` (native path; root/dev_hdd0/... is
// /dev_hdd0/...). Started in the constructor (throws std::runtime_error with the simulator's own messages
// when it cannot start), stopped in the destructor. `extraArgs` are simulator options, e.g.
// {"--preset", "utc", "--tz", "Europe/Berlin"} or {"--preset", "two", "--idle-drop", "2"}; the presets
// (local, utc, two, rmdtree, console) and switches are listed in tools/console-sim/README.md.
class ConsoleSim {
 public:
  explicit ConsoleSim(std::string root, std::vector<std::string> extraArgs = {});
  ~ConsoleSim();
  ConsoleSim(const ConsoleSim&) = delete;
  ConsoleSim& operator=(const ConsoleSim&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  const std::string& root() const { return root_; }

  // Replaces the fault switches (JSON object, "" = none); the next command the server reads sees them, a
  // running data connection sees "freeze" at once. Keys: drop_after_bytes, stall_after_bytes + stall_seconds,
  // refuse [commands, or "COMMAND /path"], extra_list_lines {folder: [raw lines]}, list_fails [folders],
  // list_cut [folders], list_lost [folders] or {folder: first N}, list_lost_nth [N], grow_on_retr {file: bytes},
  // freeze, no_banner, mix_arrivals, and every behaviour switch by its key
  // (e.g. rnto_over_existing_fails, idle_drop); see tools/console-sim/README.md.
  void setFaults(const std::string& json);
  // Every command line received so far, in order, PASS arguments shown as "****".
  std::vector<std::string> commands() const;

  // Writes the sample console tree of `seed` into dir/dev_hdd0/: scale "small", "large", "console",
  // "small-files" or "big-files"; `extraArgs` are further generator options, e.g. {"--entries", "5000"}.
  static void Generate(const std::string& dir, int seed, const std::string& scale = "small",
                       const std::vector<std::string>& extraArgs = {});

 private:
  void stop();

  std::string root_;
  TempDir state_;  // faults file, command log, the simulator's stderr
  std::string faultsPath_;
  std::string commandLogPath_;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int port_ = 0;
};

// vsftpd as a second, independent peer. Logs in as a local user that the fixture creates once per machine
// (its random password is kept in a root-only file); needs root, otherwise available() is false.
// The served folder is chrooted and handed to that user (recursively) at start; files a test adds
// later need handOver() before vsftpd may change them.
class Vsftpd {
 public:
  // extraConfig: further lines of vsftpd.conf (e.g. "local_max_rate=2000000\n").
  explicit Vsftpd(std::string root, std::string extraConfig = {});
  ~Vsftpd();
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  bool available() const { return available_; }
  std::string unavailableReason() const { return reason_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string user() const;
  std::string password() const { return password_; }
  const std::string& root() const { return root_; }
  void handOver() const;  // gives everything below root() to the login user again

 private:
  bool start();
  void stop();

  std::string root_;
  std::string extraConfig_;
  TempDir state_;
  bool available_ = false;
  std::string reason_;
  std::string password_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback TCP listener that accepts connections and never sends anything (connect time-out tests).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that refuses connections (held bound, never listening, for the life of the process).
int RefusedPort();

}  // namespace testsupport
