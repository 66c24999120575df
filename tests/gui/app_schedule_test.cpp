// Backups that happen when the console is on: the real program as the hourly timer starts it
// ("tessaly /start /due 24h"), against the console simulator and a notification service on a bus of the
// test's own. It syncs only when a backup is due, says "not now" while the console is off, fails once a
// backup is overdue, and a failed or overdue backup shows a notification and is in the History.
#include <ctime>
#include <optional>

#include "app/due_rule.h"
#include "app_fixture.h"
#include "state_dump.h"
#include "support/desktop.h"
#include "support/notifications.h"
#include "sync/run_history.h"
#include "sync/state_db.h"

namespace apptest {
namespace {

const std::string kSave = "/dev_hdd0/home/00000001/savedata/";

// An environment variable set (or taken away) for the life of the object.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScheduleTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
    Put(OnConsole(kSave + "A/a.dat"), "alpha", MinuteDaysAgo(2));
    StartConsole();
    StoreProfile({{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {"/dev_hdd0/home/00000001/", "10"}, {kSave, "11"}},
                 2);
    platform::settings::Flush("Tessaly");
  }

  std::string State() const { return Backup() + "/.tessaly/state.sqlite"; }

  // The program as the timer starts it, without a display, its session bus the listener's (when there is one).
  testsupport::CapturedRun Run(std::vector<std::string> args = {"/start", "/due", "24h"}) {
    Env display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt),
        platform("QT_QPA_PLATFORM", std::nullopt);
    std::optional<Env> bus;
    if (listener_) bus.emplace("DBUS_SESSION_BUS_ADDRESS", listener_->bus());
    std::vector<std::string> argv{std::string(TESSALY_BINARY_DIR) + "/src/tessaly"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCapturing(argv, 120);
  }

  // A completed sync in the History that ended `hoursAgo` hours ago.
  void CompletedHoursAgo(int hoursAgo) {
    std::string note;
    auto db = tsync::StateDb::Open(Program(Backup()), &note);
    ASSERT_TRUE(db) << note;
    tsync::HistoryRow row;
    row.finishedAt = static_cast<std::int64_t>(std::time(nullptr)) - hoursAgo * 3600;
    row.startedAt = row.finishedAt - 60;
    row.mode = 2;
    row.unattended = true;
    row.endLine = "Completed.";
    ASSERT_NE(db->AddHistory(row, tsync::kRunsKept, nullptr), 0);
  }

  void ConsoleOff() {
    Store("LastFolders", "ServerPort", std::to_string(testsupport::RefusedPort()));
    platform::settings::Flush("Tessaly");
  }

  bool StartListener() {
    listener_ = std::make_unique<testsupport::NotificationListener>();
    return listener_->ready();
  }

  std::unique_ptr<testsupport::NotificationListener> listener_;
};

TEST(DueRule, TimesAndTheSecondLimit) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {{"24h", 86400}, {"90m", 5400}, {"3D", 3 * 86400}, {"1w", 7 * 86400}, {"24", std::nullopt},
                        {"h", std::nullopt},  {"0h", std::nullopt}, {"-1h", std::nullopt}, {"400d", std::nullopt},
                        {"1.5h", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(app::DurationOf(c.text), c.seconds) << c.text;
  ASSERT_TRUE(app::DueRuleOf("/start /due 24h"));
  EXPECT_EQ(app::DueRuleOf("/start /due 24h")->overdue, 3 * 86400) << "three times the rule";
  EXPECT_EQ(app::DueRuleOf("/start /DUE 1h")->overdue, 86400) << "at least a day";
  EXPECT_EQ(app::DueRuleOf("/start /due 24h /overdue 1w")->overdue, 7 * 86400);
  EXPECT_EQ(app::DueRuleOf("/start /due 24h /overdue 1h")->overdue, 86400) << "never below the rule";
  EXPECT_FALSE(app::DueRuleOf("/start"));
  EXPECT_EQ(app::DurationText(30 * 3600), "30 hours");
  EXPECT_EQ(app::DurationText(96 * 3600 + 120), "4 days");
  EXPECT_EQ(app::DurationText(86400), "24 hours");
  EXPECT_EQ(app::DurationText(20), "less than a minute");
}

TEST_F(ScheduleTest, ARuleThatCannotBeReadIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"/start", "/due"}, "tessaly: /due needs a time such as 24h"},
      {{"/start", "/due", "24"}, "tessaly: /due needs a time such as 24h"},
      {{"/start", "/due", "24h", "/overdue", "soon"}, "tessaly: /overdue needs a time such as 24h"},
      {{"/due", "24h"}, "tessaly: /due goes with /start"},
  };
  const std::size_t before = sim_->commands().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const testsupport::CapturedRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
  }
  EXPECT_EQ(sim_->commands().size(), before) << "nothing reached the console";
  EXPECT_EQ(Run({"/START", "/DUE", "24H"}).exitCode, 0) << "in any letter case";
}

TEST_F(ScheduleTest, ItSyncsWhenDueAndOtherwiseSaysWhenTheLastOneWas) {
  testsupport::CapturedRun r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(EndLine(Lines(r.out)), "Completed.") << "never backed up: due";
  EXPECT_EQ(Slurp(InBackup(kSave + "A/a.dat")), "alpha");
  EXPECT_EQ(HistoryOf(State()), std::vector<std::string>{"0|1|0"});

  const std::size_t before = sim_->commands().size();
  r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Lines(r.out), std::vector<std::string>{
                                 "Not due: the last backup completed less than a minute ago; the next one is due after "
                                 "24 hours."});
  EXPECT_EQ(sim_->commands().size(), before) << "not even a connection";
  EXPECT_EQ(HistoryOf(State()).size(), 1u) << "a run that was not due is no run of the History";

  // A day and more later it is due again.
  CompletedHoursAgo(0);  // (the newest completed one decides)
  {
    std::string note;
    auto db = tsync::StateDb::Open(Program(Backup()), &note);
    ASSERT_TRUE(db);
    for (tsync::HistoryRow row : db->History(10)) {
      row.finishedAt -= 25 * 3600;
      row.startedAt -= 25 * 3600;
      ASSERT_TRUE(db->UpdateHistory(row));
    }
  }
  r = Run();
  EXPECT_EQ(EndLine(Lines(r.out)), "Completed.") << r.out;
  EXPECT_EQ(HistoryOf(State()).size(), 3u);
}

TEST_F(ScheduleTest, AConsoleThatIsOffIsNotNowUntilTheBackupIsOverdueThenAFailureWithANotification) {
  ASSERT_TRUE(StartListener()) << listener_->why();
  CompletedHoursAgo(30);
  ConsoleOff();

  testsupport::CapturedRun r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0].rfind("Not now: the last backup completed 30 hours ago; after 3 days without one this counts as a "
                         "failure. Could not connect to 127.0.0.1:",
                         0),
            0u)
      << out[0];
  r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(HistoryOf(State()), (std::vector<std::string>{"0|1|4", "0|1|0"})) << "one row for the attempts in a row";
  {
    std::string note;
    auto db = tsync::StateDb::Open(Program(Backup()), &note);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->History(1).front().attempts, 2);
  }
  EXPECT_TRUE(listener_->Received().empty()) << "not now is nothing to be told of";
  EXPECT_FALSE(sfs::exists(FtpLog())) << "ftp.log stays the last sync's";

  // Four days without a backup: a failure, in the History, with a notification -- once that day.
  CompletedHoursAgo(0);
  {
    std::string note;
    auto db = tsync::StateDb::Open(Program(Backup()), &note);
    ASSERT_TRUE(db);
    for (tsync::HistoryRow row : db->History(10)) {
      row.finishedAt -= 96 * 3600;
      row.startedAt -= 96 * 3600;
      ASSERT_TRUE(db->UpdateHistory(row));
    }
  }
  r = Run();
  EXPECT_EQ(r.exitCode, 2) << r.out;
  out = Lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0].rfind("Backup overdue: the last backup completed 4 days ago, longer than 3 days. Could not connect to", 0),
            0u)
      << out[0];
  EXPECT_EQ(HistoryOf(State()).front(), "0|1|2");
  std::vector<testsupport::Notice> notices = listener_->Received();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].app, "Tessaly");
  EXPECT_EQ(notices[0].summary, "Tessaly: backup overdue");
  EXPECT_EQ(notices[0].body, out[0]);
  EXPECT_EQ(notices[0].hints.at("urgency"), "2");
  EXPECT_EQ(notices[0].hints.at("desktop-entry"), "io.github.tessaly.Tessaly");
  r = Run();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(listener_->Received().size(), 1u) << "the same failure again that day is not told again";
}

TEST_F(ScheduleTest, AScheduledBackupThatFailsShowsANotificationAndANoticeWithoutAServiceCostsNothing) {
  ASSERT_TRUE(StartListener()) << listener_->why();
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  testsupport::CapturedRun r = Run();
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_EQ(HistoryOf(State()), std::vector<std::string>{"0|1|2"});
  const std::vector<testsupport::Notice> notices = listener_->Received();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, "Tessaly: the backup failed");
  EXPECT_EQ(notices[0].body.rfind("Completed with 1 failure.\nFailed " + kSave + "A/a.dat: FtpGetFile: 550", 0), 0u)
      << notices[0].body;
  EXPECT_EQ(notices[0].hints.at("urgency"), "1");

  // No notification service at all: the run ends as it would, without waiting for one.
  listener_.reset();
  r = Run();
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_EQ(HistoryOf(State()).size(), 2u);
}

// A run that synced nothing leaves a state that is not this folder's as it is: the next sync says so.
TEST_F(ScheduleTest, ANotNowRunLeavesAStateCopiedFromAnotherFolderAlone) {
  testsupport::TempDir other;
  {
    std::string note;
    ASSERT_TRUE(tsync::StateDb::Open(Program(other.path()), &note)) << note;
  }
  sfs::copy(other.path() + "/.tessaly", Backup() + "/.tessaly", sfs::copy_options::recursive);
  const std::string before = Slurp(State());
  ConsoleOff();
  const testsupport::CapturedRun r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Not now: no backup has completed yet", 0), 0u) << r.out;
  EXPECT_EQ(Slurp(State()), before);
  int files = 0;
  for (const auto& e : sfs::directory_iterator(Backup() + "/.tessaly")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1) << "nothing set aside, nothing new";
}

TEST_F(ScheduleTest, AScheduledRunLeavesAnOpenWindowAlone) {
  Open();  // this profile's Tessaly, open
  const std::size_t before = sim_->commands().size();
  const testsupport::CapturedRun r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Not now: another Tessaly is running.\n");
  EXPECT_EQ(sim_->commands().size(), before);
}

}  // namespace
}  // namespace apptest
