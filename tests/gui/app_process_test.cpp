// The tessaly program itself, started as a headless "/start" job against the console simulator: it finds
// the offscreen platform by itself, echoes its log to stdout and tells the outcome by its exit code.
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

}  // namespace
}  // namespace apptest
