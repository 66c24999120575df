// "/start" syncs against what the consoles' own FTP servers do (the simulator's switches for them): two
// connections that arrive together and get mixed up, a listing whose data connection is lost, and the
// words of the lines a user reads when the console refuses or breaks off something.
#include <cstdlib>
#include <optional>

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

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class ServerHabitsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
    const std::time_t t = MinuteDaysAgo(2);
    for (const char* folder : {"A", "B", "C"}) {
      Put(OnConsole(kSave + folder + "/one.dat"), std::string("one of ") + folder, t);
      Put(OnConsole(kSave + folder + "/two.dat"), std::string("two of ") + folder, t);
    }
  }

  // Checks the three save folders, each on its own, for "Sync PS3 -> PC".
  void StoreFolders() {
    StoreProfile({{"/dev_hdd0/", "10"},
                  {"/dev_hdd0/home/", "10"},
                  {"/dev_hdd0/home/00000001/", "10"},
                  {kSave, "10"},
                  {kSave + "A/", "01"},
                  {kSave + "B/", "01"},
                  {kSave + "C/", "01"}},
                 2);
  }

  // tessaly /start, headless, as cron runs it.
  testsupport::ProcessResult RunProgram() {
    NoDisplay headless;
    return testsupport::RunProcess({std::string(TESSALY_BINARY_DIR) + "/src/tessaly", "/start"}, 180);
  }

  bool Fetched(const std::string& folder) {
    return Slurp(InBackup(kSave + folder + "/one.dat")) == "one of " + folder &&
           Slurp(InBackup(kSave + folder + "/two.dat")) == "two of " + folder;
  }
};

// One console server mixes up two connections that arrive together: the run opens its second connection
// only after the first has logged in, and fetches everything.
TEST_F(ServerHabitsTest, AServerThatMixesUpConnectionsArrivingTogetherIsSyncedWhole) {
  StartConsole({"--preset", "local", "--mix-arrivals", "300"});
  StoreFolders();
  const testsupport::ProcessResult r = RunProgram();
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(EndLine(out), "Completed.") << r.output;
  EXPECT_FALSE(Contains(out, "login refused")) << r.output;
  EXPECT_EQ(Count(out, "Failed "), 0) << r.output;
  for (const char* folder : {"A", "B", "C"}) EXPECT_TRUE(Fetched(folder)) << folder;
}

// The other server now and then loses a listing's data connection and the listing never ends. A listing
// that stalls while the console answers is tried once more on a fresh connection; a second stall fails
// that folder alone, and the rest of the sync goes on.
TEST_F(ServerHabitsTest, AListingThatNeverEndsFailsItsFolderAloneAndTheRestIsSynced) {
  StartConsole({"--preset", "local"});
  // A: its first listing is lost (the second works); B: every one.
  sim_->setFaults(R"({"list_lost": {"/dev_hdd0/home/00000001/savedata/A/": 1,
                                    "/dev_hdd0/home/00000001/savedata/B/": 99}})");
  StoreFolders();
  const platform::inet::Options saved = platform::inet::GetOptions();
  platform::inet::Options quick = saved;
  quick.stallSeconds = 1;
  quick.connectTimeoutSeconds = 2;
  platform::inet::SetOptions(quick);
  form_ = std::make_unique<app::formMain>();
  form_->Form_Load("/start");
  platform::inet::SetOptions(saved);
  ASSERT_TRUE(form_->Unloaded());
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_TRUE(Fetched("A")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Fetched("C")) << ::testing::PrintToString(log);
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "B/one.dat")));
  EXPECT_EQ(Count(log, "Failed "), 1) << ::testing::PrintToString(log);
  EXPECT_TRUE(Has(log, "Failed " + kSave + "B/: FtpFindFirstFile: Error 12002 (the listing never ended: its data "
                                           "connection stalled while the console answered)"))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(Contains(log, "stopped answering")) << ::testing::PrintToString(log);
  EXPECT_EQ(EndLine(log), "Completed with 1 failure.");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
}

// The line a user reads when the console refuses or breaks something off names the reply that did it, and
// the reason in words is the true one.
TEST_F(ServerHabitsTest, EachFailureSaysTheReasonThatIsTrue) {
  const std::string longName = std::string(250, 'n') + ".dat";
  Put(OnConsole(kSave + "C/" + longName), "long", MinuteDaysAgo(2));
  StartConsole({"--preset", "local"});
  StoreFolders();
  struct Case {
    const char* name;
    std::string faults;
    std::string user;
    std::vector<std::string> said;     // lines the log holds
    std::vector<std::string> notSaid;  // texts no line holds
  };
  const std::string cLong = "Failed " + kSave + "C/" + longName + ": FtpGetFile: Error 206 (the name is too long for a "
                            "command to the console)";
  const Case cases[] = {
      {"a listing cut short",
       R"({"list_cut": ["/dev_hdd0/home/00000001/savedata/B/"]})",
       "root",
       {"Failed " + kSave + "B/: FtpFindFirstFile: 426 Connection closed; transfer aborted. (the console broke the "
        "listing off)",
        cLong},
       {"125 ", "150 "}},
      {"a folder the console does not list",
       R"({"list_fails": ["/dev_hdd0/home/00000001/savedata/B/"]})",
       "root",
       {"Failed " + kSave + "B/: FtpFindFirstFile: 550 Cannot list folder. (the console could not list the folder)",
        cLong},
       {"not found", "Error 87"}},
      {"a refused login",
       "",
       "nobody",
       {"Cannot log in to the console: FtpFindFirstFile: 530 Login incorrect. (login refused); nothing was listed"},
       {"331 ", "stopped answering", "Cannot reach"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(Backup() + "/dev_hdd0");
    sim_->setFaults(c.faults);
    Store("LastFolders", "ServerUser", c.user);
    const testsupport::ProcessResult r = RunProgram();
    const std::vector<std::string> out = Lines(r.output);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    for (const std::string& line : c.said) EXPECT_TRUE(Has(out, line)) << line << "\n" << r.output;
    for (const std::string& text : c.notSaid) EXPECT_FALSE(Contains(out, text)) << text << "\n" << r.output;
  }
}

}  // namespace
}  // namespace apptest
