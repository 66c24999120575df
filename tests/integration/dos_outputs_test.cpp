// The console command runner against real processes: sh scripts, sleep, cat, yes and printf.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_outputs.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "support/profile.h"

namespace {

using Outcome = DOSOutputs::Outcome;
using Stream = DOSOutputs::Stream;
namespace events = platform::events;

// Uses the steady clock, so a change of the system time during a test cannot bend a measured span.
// Only the difference of two readings means anything.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The state letter of /proc/<pid>/stat; 0 when there is no such process (ended and reaped).
char ProcessState(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The program name stands in parentheses and may itself hold blanks or a ")", so the last ")" is
  // the one that ends it. In "12 (sh) S 1" it is at index 6 and the state letter at index 8.
  std::size_t close = line.rfind(')');
  // A line without that form gives '?', which NotAlive counts as alive, so an unreadable state
  // cannot pass for an ended process.
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Gone, or ended and only waiting for a parent that is not ours to reap it.
bool NotAlive(long long pid) {
  // This is the looser check, for processes the command itself started. The command's own process
  // is held to ProcessState(...) == 0, since it is a child of this process and would stay a zombie
  // until reaped here.
  char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Resolves links, so that a folder's path equals what pwd prints from inside it. A path that
// cannot be resolved comes back unchanged.
std::string Realpath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// Owns a new folder below /tmp from construction to destruction, when it is removed with all that
// was written into it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a string
    // that can be changed.
    std::string pattern = "/tmp/tessaly-dos-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = Realpath(pattern);
  }
  ~TempFolder() { testsupport::RemoveTree(path_); }
  const std::string& Path() const { return path_; }

  // The unnamed stream is closed at the end of its statement, so the bytes are on file before the
  // path is returned, and a script is no longer open for writing when it is started; Linux refuses
  // to execute a file that is. The mode is set by chmod, which the umask does not touch.
  std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

// The script travels as a single argument. Anything a test appends to the list after it reaches
// the script as $0, $1 and so on.
std::vector<std::string> Sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// Reads until the end, keeping every chunk.
struct Chunks {
  std::vector<std::string> output;
  std::vector<std::string> errors;
  std::string Joined(Stream stream) const {
    std::string all;
    for (const std::string& c : stream == Stream::Output ? output : errors) all += c;
    return all;
  }
};

// Stops when ReadChunk returns false, which happens after a normal end as well as after a time-out
// or a failure, so callers have to look at Result() to tell these apart.
Chunks ReadAll(DOSOutputs& runner) {
  Chunks chunks;
  std::string chunk;
  Stream from = Stream::Output;
  while (runner.ReadChunk(chunk, &from)) (from == Stream::Output ? chunks.output : chunks.errors).push_back(chunk);
  return chunks;
}

// Reads until the standard output holds a whole first line, which it returns.
std::string ReadLine(DOSOutputs& runner) {
  // The last chunk may reach past the newline; what follows it is dropped and not seen by later
  // reads. If the output ends without a newline, find gives npos and the whole text is returned.
  std::string text;
  std::string chunk;
  while (text.find('\n') == std::string::npos && runner.ReadChunk(chunk)) text += chunk;
  return text.substr(0, text.find('\n'));
}

TEST(DOSOutputs, MoreThan64KiBComeBackByteExactInChunksOf256) {
  TempFolder folder;
  std::string bytes;
  // 131 is odd, so each full block of 256 bytes holds every byte value once, and i / 256 shifts
  // each block by one against the block before: i = 0 gives 0, i = 1 gives 131, i = 256 gives 1. A
  // chunk lost, doubled or swapped with its neighbour therefore shows in the comparison.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));  // NULs too
  std::string file = folder.Write("data.bin", bytes);

  DOSOutputs runner;
  runner.Arguments = {"cat", file};
  ASSERT_TRUE(runner.Start()) << runner.LastErrorMessage();
  Chunks chunks = ReadAll(runner);
  EXPECT_EQ(runner.Result(), Outcome::Exited);
  EXPECT_EQ(runner.ExitCode(), 0);
  ASSERT_EQ(chunks.Joined(Stream::Output), bytes);
  // No chunk may be longer than kChunkSize, so there cannot be fewer than this. With chunks of 256
  // bytes, 200000 / 256 rounds down to 781.
  ASSERT_GE(chunks.output.size(), bytes.size() / DOSOutputs::kChunkSize);
  for (const std::string& c : chunks.output) {
    EXPECT_FALSE(c.empty());
    EXPECT_LE(c.size(), DOSOutputs::kChunkSize);
  }

  // The same through a script that writes it in pieces of its own size.
  runner.Arguments = Sh("i=0; while [ $i -lt 3 ]; do cat \"$1\"; i=$((i+1)); done");
  // After "sh -c script" the next argument becomes $0 and the one behind it $1, so a filler is
  // needed before the file name.
  runner.Arguments.push_back("sh");
  runner.Arguments.push_back(file);
  std::string output;
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, bytes + bytes + bytes);
}

TEST(DOSOutputs, CommandLineIsSplitOnBlanksOutsideQuotesAndNeverReachesAShell) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // printf uses its format again until its arguments run out, so each argument the command
  // received appears in brackets of its own: x"y z"w arrives as the one argument [xy zw]. An empty
  // pair of quotes still makes an argument, and a quote left open reaches to the end of the line.
  const Case cases[] = {
      {"printf [%s] a  b", "[a][b]"},
      {"printf [%s] \"a b\" c", "[a b][c]"},
      {"printf [%s] \"\" x", "[][x]"},
      {"  printf\t[%s]\tx\t ", "[x]"},
      {"printf [%s] \"a\tb\"", "[a\tb]"},
      {"printf [%s] x\"y z\"w", "[xy zw]"},
      {"printf [%s] \"open end", "[open end]"},
      {"printf [%s] $HOME;ls * `id` |cat >x", "[$HOME;ls][*][`id`][|cat][>x]"},
      {"Z:\\usr\\bin\\printf [%s] local", "[local]"},  // the program in the program's path notation
  };
  TempFolder folder;
  DOSOutputs runner;
  // The folder starts empty, so a file x in it afterwards could only come from a shell acting on
  // ">x".
  runner.WorkingFolder = folder.Path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    runner.CommandLine = c.line;
    std::string output;
    ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
    EXPECT_EQ(output, c.expected);
  }
  EXPECT_FALSE(platform::fs::Stat(folder.Path() + "/x").exists);  // no redirection happened

  // An argument list is taken as it stands, quotes and all.
  runner.CommandLine = "ignored";
  // A list that is not empty wins over CommandLine. The empty last argument must arrive too, as
  // the closing [].
  runner.Arguments = {"printf", "[%s]", "a \"q\" b", "*", ""};
  std::string output;
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "[a \"q\" b][*][]");
}

TEST(DOSOutputs, StandardErrorMergedInOrderOrReadApart) {
  const std::string script = "echo one; echo two >&2; echo three; echo four >&2";
  DOSOutputs runner;
  runner.Arguments = Sh(script);
  ASSERT_TRUE(runner.Start());
  Chunks merged = ReadAll(runner);
  EXPECT_EQ(merged.Joined(Stream::Output), "one\ntwo\nthree\nfour\n");
  // Merging is the default: the flag has not been touched yet, and no chunk may be marked as
  // standard error.
  EXPECT_TRUE(merged.errors.empty());

  // The object keeps its settings after a run that was read to its end, so the next Start runs the
  // same script again. Read apart, order is only checked within each stream.
  runner.MergeStandardError = false;
  ASSERT_TRUE(runner.Start());
  Chunks apart = ReadAll(runner);
  EXPECT_EQ(apart.Joined(Stream::Output), "one\nthree\n");
  EXPECT_EQ(apart.Joined(Stream::Error), "two\nfour\n");

  // A flood on standard error read apart does not block standard output behind it.
  runner.Arguments = Sh("head -c 300000 /dev/zero >&2; echo done");
  // 300000 bytes are more than a Linux pipe holds by default (64 KiB), so head blocks until its
  // errors are read. The runner has to drain both streams while it waits; reading standard output
  // to its end first would hang, as "echo done" comes only after head.
  std::string output;
  std::string errors;
  ASSERT_TRUE(runner.Run(output, &errors)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "done\n");
  EXPECT_EQ(errors, std::string(300000, '\0'));
}

TEST(DOSOutputs, ExitCodesAndSignalsAreReported) {
  struct Case {
    std::string script;
    Outcome outcome;
    int code;
    int signal;
  };
  // In each kill case the shell signals itself through $$. A signalled command has exit code -1,
  // and one that exited has signal 0, so the two endings cannot be mixed up.
  const Case cases[] = {
      {"exit 0", Outcome::Exited, 0, 0},
      {"exit 3", Outcome::Exited, 3, 0},
      {"exit 255", Outcome::Exited, 255, 0},
      {"kill -TERM $$", Outcome::Signalled, -1, SIGTERM},
      {"kill -KILL $$", Outcome::Signalled, -1, SIGKILL},
      {"kill -HUP $$", Outcome::Signalled, -1, SIGHUP},
      // This process ignores SIGPIPE; the command gets the default back.
      {"kill -PIPE $$", Outcome::Signalled, -1, SIGPIPE},
  };
  // An ignored signal stays ignored across exec, unlike a handler. Were the default not restored
  // for the command, the shell would survive its own SIGPIPE and exit with 0.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before{};
  sigaction(SIGPIPE, &ignore, &before);
  DOSOutputs runner;  // one object, run again and again
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    runner.Arguments = Sh(c.script);
    std::string output;
    // Run reports whether the command ran to an end of its own, so a non-zero exit code and a
    // death by signal both count as true, with no error message.
    EXPECT_TRUE(runner.Run(output));
    EXPECT_EQ(runner.Result(), c.outcome);
    EXPECT_EQ(runner.ExitCode(), c.code);
    EXPECT_EQ(runner.ExitSignal(), c.signal);
    EXPECT_EQ(runner.LastErrorMessage(), "");
    EXPECT_FALSE(runner.IsRunning());
    // The process id stays readable after the end, which allows the check that the process was
    // reaped and not left as a zombie.
    EXPECT_EQ(ProcessState(runner.ProcessId()), 0);
  }
  // The disposition belongs to the whole process, so it is put back for the tests that run after
  // this one.
  sigaction(SIGPIPE, &before, nullptr);
}

TEST(DOSOutputs, NothingToRunIsAClearError) {
  TempFolder folder;
  // Without an execute bit the start is refused even for root, so the expected "Permission denied"
  // does not depend on who runs the tests.
  std::string plain = folder.Write("plain.txt", "echo hi\n", 0644);
  struct Case {
    std::string commandLine;
    std::vector<std::string> arguments;
    std::string workingFolder;
    std::string error;
  };
  // A bare name is looked up first and fails with "program not found", while a name with a slash
  // goes to posix_spawn, whose system error is passed on. The NUL case needs the explicit length
  // 3, since a string built from the literal alone would end at "a".
  const Case cases[] = {
      {"", {}, "", "Start: no program given"},
      {"  \t ", {}, "", "Start: no program given"},
      {"\"\" x", {}, "", "Start: no program given"},
      {"", {"", "x"}, "", "Start: no program given"},
      {"tessaly-no-such-program --help", {}, "", "Start: program not found: tessaly-no-such-program"},
      {"/nonexistent/prog", {}, "", "posix_spawn: No such file or directory: /nonexistent/prog"},
      {plain, {}, "", "posix_spawn: Permission denied: " + plain},
      {folder.Path(), {}, "", "posix_spawn: Permission denied: " + folder.Path()},
      {"true", {}, "/nonexistent/folder", "Start: working folder not found: /nonexistent/folder"},
      {"", {"printf", std::string("a\0b", 3)}, "", "Start: an argument holds a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine + " in " + c.workingFolder);
    DOSOutputs runner;
    runner.CommandLine = c.commandLine;
    runner.Arguments = c.arguments;
    runner.WorkingFolder = c.workingFolder;
    EXPECT_FALSE(runner.Start());
    EXPECT_EQ(runner.LastErrorMessage(), c.error);
    EXPECT_EQ(runner.Result(), Outcome::StartFailed);
    EXPECT_EQ(runner.ProcessId(), 0);
    std::string chunk;
    EXPECT_FALSE(runner.ReadChunk(chunk));
    // Run tries the start again and has to empty the caller's string even when it fails, so no
    // text of an earlier run can be taken for this one's.
    std::string output = "stale";
    EXPECT_FALSE(runner.Run(output));
    EXPECT_EQ(output, "");
  }

  DOSOutputs runner;
  // The environment is a list of "NAME=value" strings, each ended by a NUL. A name "A=B" would be
  // read back as the variable A, and a NUL would cut the value short, so both are refused, as is
  // an empty name.
  EXPECT_FALSE(runner.SetEnvironment("", "x"));
  EXPECT_FALSE(runner.SetEnvironment("A=B", "x"));
  EXPECT_FALSE(runner.SetEnvironment("A", std::string("x\0y", 3)));

  runner.Arguments = {"sleep", "30"};
  ASSERT_TRUE(runner.Start());
  // The refused second Start must leave the first command running. That sleep is still alive at
  // the end of the test and is left to the runner's destructor.
  EXPECT_FALSE(runner.Start());
  EXPECT_EQ(runner.LastErrorMessage(), "Start: a command is already running");
  EXPECT_TRUE(runner.IsRunning());
}

TEST(DOSOutputs, WorkingFolderEnvironmentAndInheritedStreams) {
  TempFolder folder;
  DOSOutputs runner;
  std::string output;
  runner.CommandLine = "pwd";
  runner.WorkingFolder = folder.Path();
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, folder.Path() + "\n");
  // The working folder is accepted in the program's own path notation as well as in the native
  // one.
  runner.WorkingFolder = platform::fs::FromNative(folder.Path());  // "Z:\tmp\..."
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, folder.Path() + "\n");

  // A relative program counts from the working folder; PATH given here is where a bare name is looked up.
  mkdir((folder.Path() + "/bin").c_str(), 0755);
  folder.Write("bin/tessaly-tool", "#!/bin/sh\necho tool \"$PWD\"\n", 0755);
  folder.Write("local.sh", "#!/bin/sh\necho local\n", 0755);
  runner.CommandLine = "./local.sh";
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "local\n");
  runner.CommandLine = "tessaly-tool";
  // This run fails because the tool's folder is not on the PATH yet; the same command line
  // succeeds once it is.
  EXPECT_FALSE(runner.Run(output));
  EXPECT_EQ(runner.LastErrorMessage(), "Start: program not found: tessaly-tool");
  // The setting stays with the object for all later runs, so the system folders are kept in it:
  // env, grep, cat, ls and wc are looked up there further down.
  ASSERT_TRUE(runner.SetEnvironment("PATH", folder.Path() + "/bin:/usr/bin:/bin"));
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "tool " + folder.Path() + "\n");

  // Added variables join the inherited ones and replace their namesakes.
  ASSERT_TRUE(runner.SetEnvironment("TESSALY_DOS_VALUE", "a b=c"));
  ASSERT_TRUE(runner.SetEnvironment("HOME", "/elsewhere"));
  // Set in this process after the runner was built, so the value can only arrive if the
  // environment is gathered at the start of a run and not on construction.
  ASSERT_TRUE(::setenv("TESSALY_DOS_INHERITED", "kept", 1) == 0);
  // The last field counts the HOME lines the command sees. It has to be 1: a HOME merely added
  // beside the inherited one would make it 2.
  runner.Arguments = Sh("printf '%s|%s|%s|' \"$TESSALY_DOS_VALUE\" \"$HOME\" \"$TESSALY_DOS_INHERITED\"; "
                        "env | grep -c '^HOME='");
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "a b=c|/elsewhere|kept|1\n");
  ::unsetenv("TESSALY_DOS_INHERITED");

  // Input is empty (cat ends at once), and no other descriptor of this process reaches the command.
  int leak = dup2(open("/dev/null", O_RDONLY), 77);
  // dup2 leaves close-on-exec off on the new descriptor, so a plain spawn would pass 77 on to the
  // command.
  ASSERT_EQ(leak, 77);
  runner.Arguments = {"cat"};
  // Should cat wait for input after all, the limit turns the hang into a failed Run. It holds for
  // the next run too.
  runner.TimeoutMs = 5000;
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "");
  runner.Arguments = Sh("[ -e /proc/self/fd/77 ] && echo leaked; ls /proc/self/fd | wc -l");
  ASSERT_TRUE(runner.Run(output)) << runner.LastErrorMessage();
  EXPECT_EQ(output, "4\n");  // ls's own 0, 1, 2 and the folder it reads
  close(77);
}

TEST(DOSOutputs, TimeOutsEndTheCommandWithinTenPercent) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::int64_t timeoutMs;
    std::int64_t silenceMs;
    Outcome outcome;
    std::string error;
  };
  // A limit of 0 is switched off: the first case is silent for its whole second and still ends by
  // the run limit, and the last has no run limit at all.
  const Case cases[] = {
      {"whole run", {"sleep", "30"}, 1000, 0, Outcome::TimedOut,
       "ReadChunk: timed out after 1000 ms; the command was ended"},
      // Output every 100 ms keeps the silence limit away; the whole-run limit still ends it.
      {"busy", Sh("while :; do echo x; sleep 0.1; done"), 1200, 500, Outcome::TimedOut,
       "ReadChunk: timed out after 1200 ms; the command was ended"},
      // Counted from the last output: one line at once, one after 400 ms, then nothing.
      {"silence", Sh("echo a; sleep 0.4; echo b; exec sleep 30"), 0, 800, Outcome::Silent,
       "ReadChunk: no output for 800 ms; the command was ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DOSOutputs runner;
    runner.Arguments = c.arguments;
    runner.TimeoutMs = c.timeoutMs;
    runner.SilenceTimeoutMs = c.silenceMs;
    const std::int64_t started = NowMs();
    ASSERT_TRUE(runner.Start());
    // Starts at the beginning of the run, so a command that never writes would have its silence
    // measured from there.
    std::int64_t lastChunk = started;
    std::string chunk;
    while (runner.ReadChunk(chunk)) lastChunk = NowMs();
    // Read after the final ReadChunk, so the measured time includes ending the command as well as
    // noticing the limit.
    const std::int64_t ended = NowMs();
    EXPECT_EQ(runner.Result(), c.outcome);
    EXPECT_EQ(runner.LastErrorMessage(), c.error);
    EXPECT_EQ(runner.ExitSignal(), SIGTERM);
    EXPECT_EQ(ProcessState(runner.ProcessId()), 0);
    const std::int64_t limit = c.outcome == Outcome::Silent ? c.silenceMs : c.timeoutMs;
    // In the silence case "b" comes after about 400 ms and the end about 800 ms later, at 1200 ms;
    // measured from the last chunk that is 800, not 1200.
    const std::int64_t took = ended - (c.outcome == Outcome::Silent ? lastChunk : started);
    // The last chunk is timed a moment after the runner's own clock read it.
    EXPECT_GE(took, c.outcome == Outcome::Silent ? limit - 5 : limit);
    // The upper bounds are 1100 ms for the whole run, 1320 for the busy one and 880 for the silent
    // one.
    EXPECT_LE(took, limit + limit / 10);
  }
}

TEST(DOSOutputs, TerminateEndsTheCommandAndWhatItStarted) {
  struct Case {
    const char* name;
    std::string script;
    int signal;
  };
  const Case cases[] = {
      {"ends on TERM", "sleep 300 & echo $!; wait", SIGTERM},
      // TERM ignored by both (the child inherits the ignore): KILL after the grace period.
      {"ignores TERM", "trap '' TERM; sleep 300 & echo $!; while :; do sleep 1; done", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DOSOutputs runner;
    runner.Arguments = Sh(c.script);
    // The time a command gets between TERM and KILL; short here, so the case that ignores TERM
    // ends soon.
    runner.GraceMs = 300;
    ASSERT_TRUE(runner.Start());
    // Waiting for the printed id also makes sure that the child exists and that the trap, set
    // before the echo, is in force before Terminate is called.
    const long long child = std::stoll(ReadLine(runner));
    const long long shell = runner.ProcessId();
    // Without this, a child that had died by itself would make the later NotAlive check pass for
    // nothing.
    ASSERT_FALSE(NotAlive(child));
    const std::int64_t before = NowMs();
    EXPECT_TRUE(runner.Terminate());
    const std::int64_t took = NowMs() - before;
    EXPECT_EQ(runner.Result(), Outcome::Terminated);
    EXPECT_EQ(runner.ExitSignal(), c.signal);
    EXPECT_EQ(runner.LastErrorMessage(), "Terminate: the command was ended");
    EXPECT_EQ(ProcessState(shell), 0);
    EXPECT_TRUE(NotAlive(child)) << ProcessState(child);
    // The time taken shows which way was gone: KILL may come only after the full 300 ms, while a
    // command that obeys TERM must not be made to wait for them.
    if (c.signal == SIGKILL) {
      EXPECT_GE(took, runner.GraceMs);
    } else {
      EXPECT_LT(took, runner.GraceMs);
    }
    std::string chunk;
    EXPECT_FALSE(runner.ReadChunk(chunk));
    EXPECT_FALSE(runner.Terminate());  // nothing left to end
  }
}

// A scripted event source: every pump runs the hook and the tick clock leaps, so every PumpEvents pumps.
class HookSource : public events::Source {
 public:
  // Takes the place of the current event source and remembers it for the destructor. PumpEvents is
  // reset on both sides, because the leaping tick values must not mix with those of the source
  // before or after.
  explicit HookSource(std::function<void(int)> hook) : hook_(std::move(hook)) {
    platform::events::ResetPumpEvents();
    previous_ = events::SetSource(this);
  }
  ~HookSource() override {
    events::SetSource(previous_);
    platform::events::ResetPumpEvents();
  }
  // The hook gets the number of the pump, counted from 1.
  void ProcessPending() override { hook_(++pumps_); }
  std::uint64_t TickMs() override { return tick_ += 1000; }
  bool KeyDown(events::Key) override { return false; }
  int Pumps() const { return pumps_; }

 private:
  std::function<void(int)> hook_;
  events::Source* previous_ = nullptr;
  int pumps_ = 0;
  std::uint64_t tick_ = 0;
};

TEST(DOSOutputs, PumpedEventsCancelOrTerminateARunningCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool cancel;  // else Terminate from the event
    Outcome outcome;
    std::string error;
  };
  const Case cases[] = {
      {"cancel a flood", {"yes", "tessaly"}, true, Outcome::Cancelled, "ReadChunk: cancelled; the command was ended"},
      {"terminate a flood", {"yes", "tessaly"}, false, Outcome::Terminated, "Terminate: the command was ended"},
      // Events run while a command is silent too.
      {"cancel a silent one", {"sleep", "30"}, true, Outcome::Cancelled,
       "ReadChunk: cancelled; the command was ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DOSOutputs runner;
    runner.Arguments = c.arguments;
    // The hook holds the runner by reference. The source is declared after the runner and so
    // destroyed first, which keeps the hook from being called on a dead runner.
    HookSource source([&](int pump) {
      // The first 19 pumps pass untouched, so the command is under way and the flood has delivered
      // output. The hook then acts from inside Run, on its own thread, and would act again at any
      // later pump.
      if (pump < 20) return;
      if (c.cancel) runner.CancelOperation = true;
      else runner.Terminate();
    });
    const std::int64_t started = NowMs();
    std::string output;
    EXPECT_FALSE(runner.Run(output));
    // Well below the 30 seconds of the silent command, so a Run that simply waited for sleep to
    // end would fail here.
    EXPECT_LT(NowMs() - started, 10000);
    EXPECT_GE(source.Pumps(), 20);
    EXPECT_EQ(runner.Result(), c.outcome);
    EXPECT_EQ(runner.LastErrorMessage(), c.error);
    EXPECT_EQ(ProcessState(runner.ProcessId()), 0);
    if (c.arguments[0] == "yes") {
      // Twenty pumps have nineteen gaps between them, and a gap brings at least one byte.
      EXPECT_GE(output.size(), 19u);  // a chunk between pumps
      std::string expected;
      while (expected.size() < output.size()) expected += "tessaly\n";
      // The flood may be cut in the middle of a line, so whole lines are built up and trimmed: 20
      // bytes of output are compared with the first 20 of 24. Output read before the cancel is
      // kept although Run returned false.
      EXPECT_EQ(output, expected.substr(0, output.size()));
    }
  }
}

TEST(DOSOutputs, NoZombieIsLeftWhenDestroyedMidRun) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool readSome;
  };
  // Only commands that print something may have readSome set, as ReadLine would wait 300 seconds
  // on the silent sleep.
  const Case cases[] = {
      {"never ends", {"sleep", "300"}, false},
      {"blocked on a full pipe", {"yes"}, true},
      {"ended, never read", {"true"}, false},
      {"with a child", Sh("sleep 300 & echo $!; wait"), true},
      {"ignores TERM", Sh("trap '' TERM; echo $$; while :; do sleep 1; done"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long long pid = 0;
    long long child = 0;
    {
      // The inner block ends the runner's life before the checks, so its destructor alone has to
      // end and reap the command, going on to KILL after 200 ms where TERM is ignored.
      DOSOutputs runner;
      runner.Arguments = c.arguments;
      runner.GraceMs = 200;
      ASSERT_TRUE(runner.Start());
      pid = runner.ProcessId();
      // "yes" prints "y", which atoll turns into 0, so no child is checked for it. The script that
      // ignores TERM prints its own id, and there child equals pid.
      if (c.readSome) child = std::atoll(ReadLine(runner).c_str());
      // Gives "yes" the time to fill the pipe and block, and "true" the time to end and become a
      // zombie.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_NE(ProcessState(pid), 0);  // running, or a zombie waiting for us
    }
    EXPECT_EQ(ProcessState(pid), 0);
    if (child > 0) {
      EXPECT_TRUE(NotAlive(child));
    }
  }
}

}  // namespace
