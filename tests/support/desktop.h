// Pieces for tests of the program as a desktop sees it: environment changes that come back, a program run
// with both of its output streams captured, and display servers of the test's own (weston's headless
// backend for Wayland, Xvfb for X11).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/servers.h"

namespace testsupport {

// Sets (or, with nullopt, removes) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct CapturedRun {
  int exitCode = -1;  // as ProcessResult
  std::string out;
  std::string err;
};
CapturedRun RunCapturing(const std::vector<std::string>& argv, int timeoutSeconds = 120);

// A program of the test's own in the background, ended (SIGTERM, then SIGKILL) in the destructor.
class BackgroundProgram {
 public:
  // stdout goes to a pipe that FirstLine reads; stderr to `errFile` ("" = the test's stderr).
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& errFile = "");
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  std::string FirstLine(int timeoutMs = 30000);  // "" when none came in time
  bool Running();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// weston with its headless backend on a socket in a runtime folder of its own. Usable when ready() is
// true; then socket() is the value for WAYLAND_DISPLAY and runtimeDir() for XDG_RUNTIME_DIR.
class HeadlessWeston {
 public:
  HeadlessWeston();
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }  // what went wrong when not ready
  std::string runtimeDir() const { return runtime_.path(); }
  std::string socket() const { return "tessaly-test-wayland"; }

 private:
  TempDir runtime_;
  std::optional<BackgroundProgram> weston_;
  bool ready_ = false;
  std::string why_;
};

// Xvfb on a free display number with one screen of the given size; display() is the value for DISPLAY
// (":N"), empty when it did not start.
class VirtualX {
 public:
  explicit VirtualX(const std::string& screen = "1280x800x24");
  const std::string& display() const { return display_; }

 private:
  std::optional<BackgroundProgram> xvfb_;
  std::string display_;
};

}  // namespace testsupport
