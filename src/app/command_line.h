#pragma once
// The program's options, read before anything needs a display: --help and --version answer at once,
// an unknown option ends the program with a usage error, and everything else goes on to the window.
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace app {

struct CommandLineChoice {
  enum Action { kRun, kHelp, kVersion, kUsageError };
  Action action = kRun;
  std::string message;  // for kUsageError: the one line to print, without its line end
  bool start = false;          // "/start" was given (in any letter case)
  bool verify = false;         // "/verify" was given
  bool restore = false;        // "/restore PATH [DATE]" was given
  std::string restorePath;     // its console path
  std::string restoreWhen;     // its date as given ("" for none)
  bool platformGiven = false;  // Qt's -platform option was given
};

// Reads the arguments left to right; the first of --help, --version or an unknown option decides. The
// switches "/start", "/preview", "/due TIME", "/overdue TIME", "/verify", "/console" and "/restore PATH
// [DATE]" (PATH a console path, DATE one RestoreMoment reads; "/restore" goes alone) are matched without
// regard to letter case (a TIME that does not read, "/due" without "/start", "/console" without "/verify"
// or "/verify" with a sync's switches is a usage error); any other argument that begins with "/" or "-" is an
// unknown option, but for Qt's own options, which are left for Qt with their values. Other arguments are
// left alone.
CommandLineChoice ReadCommandLine(int argc, const char* const* argv);

// "/start" ("/preview", "/verify", "/console", "/restore") is one of the blank-separated words of the command line, in
// any letter case.
bool StartSwitch(const std::string& commandLine);
bool PreviewSwitch(const std::string& commandLine);
bool VerifySwitch(const std::string& commandLine);
bool ConsoleSwitch(const std::string& commandLine);
bool RestoreSwitch(const std::string& commandLine);
// A run that ends by itself, with its log on standard output and its exit status: "/start", "/verify" or
// "/restore".
bool UnattendedSwitch(const std::string& commandLine);

// While it lives: SIGTERM, SIGINT and SIGHUP call `stop` on the event loop's thread, at the next pending
// events (an unattended run lets them run while it syncs), instead of ending the process on the spot. A
// signal the program was started with ignored (nohup) stays ignored; the same signal a second time ends the
// program at once, as it would have without this.
class StopOnSignals {
 public:
  explicit StopOnSignals(std::function<void()> stop);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  std::function<void()> stop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int fds_[2] = {-1, -1};
};

// What a run without a display and without "/start" says before it ends (exit status 2): a window
// nobody can see would never end.
std::string NoDisplayText();

std::string HelpText();     // ends with a line end
std::string VersionLine();  // "tessaly 1.2.0" and a line end

}  // namespace app
