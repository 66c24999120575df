#pragma once
// Runs a console command with its standard output (and standard error, merged or apart) piped back, read in
// chunks of 256 bytes. No shell is involved: the program is started directly with its argument list. The
// command runs in its own process group, so ending it ends whatever it started too. Long waits let pending
// window events run (PumpEvents); CancelOperation, set from such an event, stops the command.
//
// No operation throws. Failures are return values (false) with LastErrorMessage() saying why ("Start: program
// not found: xyz"); LastErrorMessage() is empty after a command that ran and ended by itself, whatever its
// exit code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DOSOutputs {
 public:
  static constexpr std::size_t kChunkSize = 256;

  enum class Stream { Output, Error };

  enum class Outcome {
    NotStarted,
    StartFailed,  // nothing ran; LastErrorMessage says why
    Running,
    Exited,       // ended by itself with ExitCode()
    Signalled,    // ended by itself through a signal it was sent (ExitSignal()), not one of ours
    TimedOut,     // ran longer than TimeoutMs, and was ended
    Silent,       // gave no output for SilenceTimeoutMs, and was ended
    Cancelled,    // CancelOperation was set while it ran, and it was ended
    Terminated,   // Terminate() ended it
  };

  DOSOutputs() = default;
  // A command still running is terminated (TERM, then KILL after GraceMs) and reaped.
  ~DOSOutputs();
  DOSOutputs(const DOSOutputs&) = delete;
  DOSOutputs& operator=(const DOSOutputs&) = delete;

  // What to run, read by Start.
  // The command line: spaces (and tabs) outside double quotes separate the arguments; the quotes themselves
  // are dropped, so "a b" is one argument and "" an empty one. An unclosed quote runs to the end of the line.
  // A literal double quote cannot be written; pass an argument list for that.
  std::string CommandLine;
  // When not empty, taken as it stands instead of CommandLine: the program, then its arguments.
  std::vector<std::string> Arguments;
  // The program's working folder (program or native notation); "" keeps this process's folder.
  std::string WorkingFolder;
  // Standard error into the same pipe as standard output (in the order written), or read apart.
  bool MergeStandardError = true;
  // Whole run and silence (no output on either stream) limits in milliseconds; 0 means none.
  std::int64_t TimeoutMs = 0;
  std::int64_t SilenceTimeoutMs = 0;
  // How long a terminated command may take to end after TERM before it is sent KILL.
  std::int64_t GraceMs = 2000;
  // Set (typically from a pumped window event) to stop the running command at the next check.
  bool CancelOperation = false;

  // Adds a variable to the inherited environment, replacing one of the same name; the PATH given here is
  // also the one the program is looked up in. False (and nothing set) for a name that is empty or holds "=",
  // or a NUL character in either.
  bool SetEnvironment(const std::string& name, const std::string& value);

  // Starts the command. False when it could not be started (no program, program not found, working folder
  // missing, already running, ...). A program name without a slash is looked up in PATH.
  bool Start();
  // The next chunk of at most kChunkSize bytes from either pipe, waiting for it; *from says which stream.
  // False when the command has ended and both pipes are drained, and when it was ended by a time-out,
  // CancelOperation or Terminate (Result() and LastErrorMessage() say which); the process is reaped then.
  bool ReadChunk(std::string& chunk, Stream* from = nullptr);
  // Start, then read everything: standard output (with standard error when merged) into output, standard
  // error read apart into errors (dropped when errors is null). True when the command ran and ended by itself.
  bool Run(std::string& output, std::string* errors = nullptr);
  // Ends the command and everything in its process group: TERM, then KILL for what is left after GraceMs;
  // the process is reaped and the pipes are closed. Safe to call from a pumped event during ReadChunk.
  // False when nothing was running.
  bool Terminate();

  bool IsRunning() const { return outcome_ == Outcome::Running; }
  long long ProcessId() const { return pid_; }
  Outcome Result() const { return outcome_; }
  // The exit code when the process exited, else -1; the signal that ended it, else 0.
  int ExitCode() const { return exitCode_; }
  int ExitSignal() const { return exitSignal_; }
  const std::string& LastErrorMessage() const { return lastErrorMessage_; }

 private:
  bool Fail(const std::string& message);
  void EndEarly(Outcome why, const std::string& message);
  void Kill();
  bool ReapNoHang();
  void ReapBlocking();
  void Record(int status);
  void CloseFds();
  bool GroupAlive() const;

  std::vector<std::pair<std::string, std::string>> environment_;
  Outcome outcome_ = Outcome::NotStarted;
  long long pid_ = 0;   // the process we started; kept after it is reaped, as the group id
  bool reaped_ = true;
  int outFd_ = -1;
  int errFd_ = -1;
  bool errorFirst_ = false;  // which pipe is looked at first, alternating so neither starves
  std::int64_t startedAt_ = 0;
  std::int64_t lastOutputAt_ = 0;
  int exitCode_ = -1;
  int exitSignal_ = 0;
  bool reading_ = false;  // ReadChunk is waiting (a pumped event may not enter it again)
  std::string lastErrorMessage_;
};
