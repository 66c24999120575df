// The tessaly program itself, started as a headless "/start" job against the console simulator: it finds
// the offscreen platform by itself, echoes its log to stdout and tells the outcome by its exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app_fixture.h"

namespace apptest {
namespace {

const std::string kSave = "/dev_hdd0/home/00000001/savedata/";

// Takes the display variables away for the life of the object, as on a server without one.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

class ProgramTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
    const std::time_t t = MinuteDaysAgo(2);
    Put(OnConsole(kSave + "A/a.dat"), "alpha", t);
    Put(OnConsole(kSave + "A/b.dat"), "beta beta", t);
    StartConsole();
    StoreProfile({{"/dev_hdd0/", "10"},
                  {"/dev_hdd0/home/", "10"},
                  {"/dev_hdd0/home/00000001/", "10"},
                  {kSave, "11"}},
                 2);
    Store("LastFolders", "ServerPass", secret_);
  }

  testsupport::ProcessResult Run(const std::vector<std::string>& args) {
    NoDisplay headless;
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProcess(argv, 120);
  }

  // The same with the program's standard error kept in *errors, as a cron job mails it; no login session
  // (XDG_RUNTIME_DIR unset), as under cron.
  testsupport::ProcessResult RunKeepingErrors(const std::vector<std::string>& args, std::string* errors) {
    NoDisplay headless;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    unsetenv("XDG_RUNTIME_DIR");
    const std::string errorFile = profile_.Root() + "/stderr.txt";
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + errorFile + "\"", Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = testsupport::RunProcess(argv, 120);
    if (savedRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
    *errors = Slurp(errorFile);
    return r;
  }

  const std::string secret_ = "Gl4ss-Otter-91";
};

TEST_F(ProgramTest, AStartJobWithoutADisplaySyncsEchoesItsLogAndExitsByOutcome) {
  struct Case {
    const char* name;
    const char* faults;
    int exitCode;
  };
  const Case cases[] = {
      {"every transfer done", "", 0},
      {"transfers refused", R"({"refuse": ["RETR"]})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(Backup() + "/dev_hdd0");
    sim_->setFaults(c.faults);
    const testsupport::ProcessResult r = Run({"/start"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    const std::vector<std::string> out = Lines(r.output);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "Connecting to 127.0.0.1");
    if (c.exitCode == 0) {
      EXPECT_EQ(EndLine(out), "Completed.");
    } else {
      EXPECT_EQ(EndLine(out).rfind("Completed with ", 0), 0u) << EndLine(out);
    }
    EXPECT_EQ(out.back().rfind("Fetched ", 0), 0u) << "a summary line ends the log";
    EXPECT_EQ(out, Lines(Slurp(FtpLog()), "\r\n")) << "stdout carries the lines of ftp.log";
    EXPECT_EQ(r.output.find(secret_), std::string::npos);
    EXPECT_EQ(Slurp(FtpLog()).find(secret_), std::string::npos);
    if (c.exitCode == 0) {
      EXPECT_EQ(Slurp(InBackup(kSave + "A/b.dat")), "beta beta");
    } else {
      EXPECT_EQ(Count(out, "Failed " + kSave + "A/"), 2);
      EXPECT_FALSE(sfs::exists(InBackup(kSave + "A/b.dat")));
    }
    // The window closed itself and wrote its settings back.
    EXPECT_EQ(Stored("LastFolders", "Count"), "4");
    EXPECT_TRUE(platform::secrets::IsProtected(Stored("LastFolders", "ServerPass")));
  }
}

TEST_F(ProgramTest, AnUnattendedRunWritesNothingToStandardError) {
  std::string errors;
  const testsupport::ProcessResult r = RunKeepingErrors({"/start"}, &errors);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(errors, "") << "no noise for the cron mail";
  EXPECT_EQ(Slurp(InBackup(kSave + "A/b.dat")), "beta beta");
}

TEST_F(ProgramTest, ASecondInstanceSaysSoEndsAtOnceAndTheFirstComesForward) {
  ASSERT_TRUE(app::InitApp());  // this test plays the instance that runs already
  app::formMain first;
  first.showMinimized();
  app::BringForwardOnAnotherStart(&first);
  ASSERT_TRUE(first.isMinimized());

  std::string errors;
  const testsupport::ProcessResult r = RunKeepingErrors({"/start"}, &errors);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "Tessaly is already running.\n");
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(sfs::exists(FtpLog()));
  EXPECT_FALSE(sfs::exists(InBackup(kSave)));
  // The running window hears of it on its event loop.
  for (int i = 0; i < 200 && first.isMinimized(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(first.isMinimized()) << "the first instance's window came forward";
  EXPECT_TRUE(first.isVisible());

  app::BringForwardOnAnotherStart(nullptr);
  app::ReleaseInstance();
  EXPECT_EQ(Run({"/start"}).exitCode, 0) << "with the first instance gone the program runs";
}

// The program started on its own (no shell between, whose background jobs ignore SIGINT), its standard output
// in a file; until it ends, a test may send it signals.
class Running {
 public:
  Running(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Running() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  void Signal(int signal) { kill(pid_, signal); }
  // The exit status; 128 + the signal when a signal ended it; -1 when it did not end in time.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Every temporary file of a transfer below a folder.
std::vector<std::string> Parts(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(folder))
    if (e.path().filename().string().find(".tessaly-part") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// SIGTERM, SIGINT and SIGHUP end a "/start" run as Cancel does: the transfers in flight stop, their temporary
// files go, the log ends with "Cancelled." and the exit status is 1. What was being copied keeps its previous
// copy on both sides.
TEST_F(ProgramTest, ASignalEndsAStartRunAsCancelDoes) {
  const std::time_t t = MinuteDaysAgo(1);
  const std::string big = kSave + "B/BIG.DAT";
  struct Case {
    const char* name;
    int signal;
    int mode;
  };
  const Case cases[] = {
      {"SIGTERM while a file is fetched", SIGTERM, 2},
      {"SIGINT while a file is fetched", SIGINT, 2},
      {"SIGHUP while a file is fetched", SIGHUP, 2},
      {"SIGTERM while a file is sent", SIGTERM, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(Backup() + "/dev_hdd0");
    sfs::remove_all(OnConsole(kSave + "B"));
    if (c.mode == 2) {
      Put(OnConsole(big), std::string(400000, 'c'), t);
    } else {
      Put(OnConsole(big), "the console's old copy", t - 86400);
      Put(InBackup(big), std::string(400000, 'p'), t);
    }
    Store("Settings", "SyncMode", std::to_string(c.mode));
    sim_->setFaults(R"({"stall_after_bytes": 100000, "stall_seconds": 30})");
    NoDisplay headless;
    const std::string output = profile_.Root() + "/out.txt";
    Running run({Program(), "/start"}, output);
    // Until the transfer is in flight: its temporary file is there.
    const std::string part = c.mode == 2 ? InBackup(kSave + "B/.BIG.DAT.tessaly-part") : OnConsole(kSave + "B/.BIG.DAT.tessaly-part");
    for (int i = 0; i < 400 && !(sfs::exists(part) && sfs::file_size(part) > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(sfs::exists(part)) << Slurp(output);
    run.Signal(c.signal);
    const int status = run.Wait(60);
    sim_->setFaults("");
    const std::vector<std::string> out = Lines(Slurp(output));
    EXPECT_EQ(status, 1) << Slurp(output);
    EXPECT_EQ(EndLine(out), "Cancelled.") << Slurp(output);
    EXPECT_EQ(EndLine(Lines(Slurp(FtpLog()), "\r\n")), "Cancelled.");
    EXPECT_EQ(Parts(Backup()), std::vector<std::string>{}) << "no temporary file in the backup";
    if (c.mode == 2) {
      EXPECT_FALSE(sfs::exists(InBackup(big)));
    } else {
      EXPECT_EQ(Slurp(OnConsole(big)), "the console's old copy");
      // The console's half-sent copy goes with the next listing of its folder, as after a Cancel.
      const testsupport::ProcessResult next = Run({"/start"});
      EXPECT_EQ(next.exitCode, 0) << next.output;
      EXPECT_EQ(Parts(OnConsole(kSave)), std::vector<std::string>{});
      EXPECT_EQ(Slurp(OnConsole(big)), std::string(400000, 'p'));
    }
    // The window closed itself and wrote its settings back, as at the end of any run.
    EXPECT_EQ(Stored("LastFolders", "Count"), "4");
  }
}

}  // namespace
}  // namespace apptest
