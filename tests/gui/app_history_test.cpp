// The History: every sync and preview of the backup folder is remembered in its state database with a log of
// its own beside ftp.log (logs/<date time>.log), the newest 50 kept; the line beside the sync button says how
// the last backup went; the History view lists the runs with their logs; "tessaly /start" runs are in it.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/history_view.h"
#include "app/main_menu.h"
#include "app/run_history.h"
#include "app/sync_preview.h"
#include "browser_fixture.h"
#include "dialog_helpers.h"
#include "state_dump.h"
#include "sync/run_history.h"
#include "sync/state_db.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";

// The tests drive the window through Start and Sync, then compare three traces of the same runs:
// the rows in the state database, the files in the logs folder, and the line beside the sync
// button.
class HistoryTest : public BrowserTest {
 protected:
  // Both files are in place before any window opens, so a test's first sync has exactly two files
  // to fetch.
  void SetUp() override {
    BrowserTest::SetUp();
    const std::time_t t = MinuteDaysAgo(2);
    Put(OnConsole(kSave + "GAME/SAVE.DAT"), "save data", t);
    Put(OnConsole(kSave + "GAME/PARAM.SFO"), "sfo", t);
  }
  // Must run before Sync or Line, which both dereference form_. Showing the window and pumping
  // events lets the tests check isVisible on the label.
  app::formMain& Start() {
    app::formMain& form = OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
    form.show();
    QApplication::processEvents();
    return form;
  }
  std::string State() const { return Backup() + "/.tessaly/state.sqlite"; }
  std::string Logs() const { return profile_.AppFolder() + "/logs"; }
  // Sorted by name, which for names made of date and time is also run order: index 0 is the oldest
  // run and the last entry the newest. A missing folder gives an empty list, since
  // directory_iterator would throw on it.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    if (!sfs::exists(Logs())) return names;
    for (const auto& e : sfs::directory_iterator(Logs())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Line() { return form_->LastBackup().Text().toStdString(); }
};

TEST_F(HistoryTest, EverySyncIsRememberedWithALogOfItsOwnAndTheLineSaysHowTheLastWent) {
  Start();
  EXPECT_EQ(Line(), "Last backup: never");
  EXPECT_TRUE(form_->LastBackup().lblLastBackup->isVisible());

  std::vector<std::string> log = Sync(2);
  ASSERT_EQ(EndLine(log), "Completed.");
  // The fields of a row are preview, unattended and outcome, so "0|0|0" is a plain sync that
  // completed; an outcome of 2 is a failed one. Rows come newest first, the reverse of LogFiles().
  EXPECT_EQ(HistoryOf(State()), std::vector<std::string>{"0|0|0"}) << "a sync in the window that completed";
  std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(tsync::IsLogName(logs[0])) << logs[0];
  EXPECT_EQ(Slurp(Logs() + "/" + logs[0]), Slurp(FtpLog())) << "the run's own log holds what ftp.log holds";
  EXPECT_EQ(Line(), "Last backup: just now, completed");
  QApplication::processEvents();
  EXPECT_TRUE(form_->LastBackup().lblLastBackup->isVisible());

  // The first two files are already backed up, so a new one is needed to make the next sync
  // attempt a RETR and be refused. The end line then still starts with "Completed with ", while
  // the row and the label count the run as failed.
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  Put(OnConsole(kSave + "GAME/NEW.DAT"), "new", MinuteDaysAgo(1));
  log = Sync(2);
  EXPECT_EQ(EndLine(log).rfind("Completed with ", 0), 0u) << EndLine(log);
  EXPECT_EQ(HistoryOf(State()), (std::vector<std::string>{"0|0|2", "0|0|0"}));
  logs = LogFiles();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(Slurp(Logs() + "/" + logs[1]).find("Failed " + kSave + "GAME/NEW.DAT"), std::string::npos);
  EXPECT_EQ(Slurp(Logs() + "/" + logs[0]).find("NEW.DAT"), std::string::npos) << "each run keeps its own log";
  EXPECT_EQ(Line(), "Last backup: just now, failed");
}

TEST_F(HistoryTest, APreviewIsInTheHistoryWithItsPlanButIsNoBackup) {
  Start();
  Sync(2);
  // The sync before it has fetched both files, which is why the plan lists SAVE.DAT as up to date
  // and ends with 0 to fetch.
  form_->mnuSyncPreview_Click();
  ASSERT_NE(form_->Preview().Dialog(), nullptr);
  form_->Preview().Dialog()->close();
  EXPECT_EQ(HistoryOf(State()), (std::vector<std::string>{"1|0|0", "0|0|0"}));
  const std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 2u);
  const std::string plan = Slurp(Logs() + "/" + logs[1]);
  EXPECT_NE(plan.find("Preview of \"Sync PS3 -> PC\": nothing is transferred."), std::string::npos) << plan;
  EXPECT_NE(plan.find("up to date " + kSave + "GAME/SAVE.DAT: "), std::string::npos) << "the plan is in its log";
  EXPECT_NE(plan.find("Preview: 0 to fetch"), std::string::npos) << plan;
  EXPECT_EQ(Line(), "Last backup: just now, completed") << "the last backup is the sync's";
}

TEST_F(HistoryTest, TheHistoryViewListsTheRunsWithTheirLogs) {
  RecordingShell shell;
  Start();
  Sync(2);
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  Put(OnConsole(kSave + "GAME/NEW.DAT"), "new", MinuteDaysAgo(1));
  Sync(2);
  ASSERT_EQ(LogFiles().size(), 2u);
  const std::string newest = LogFiles()[1];

  // The expectations inside the callback run only if the view appears; without this flag a view
  // that never opened would let the test pass.
  bool shown = false;
  WhenShown<app::HistoryView>([&](app::HistoryView* view) {
    shown = true;
    QTreeWidget* list = view->lstHistory;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(app::HistoryView::kRun).toStdString(), "Sync PS3 -> PC");
    EXPECT_EQ(list->topLevelItem(0)->text(app::HistoryView::kOutcome).toStdString(), "failed");
    EXPECT_EQ(list->topLevelItem(1)->text(app::HistoryView::kOutcome).toStdString(), "completed");
    EXPECT_EQ(list->topLevelItem(1)->text(app::HistoryView::kSummary).toStdString().rfind("Fetched 2 files", 0), 0u);
    // The newest is chosen: its log shows.
    EXPECT_NE(view->ShownLog().toStdString().find("Failed " + kSave + "GAME/NEW.DAT"), std::string::npos);
    list->setCurrentItem(list->topLevelItem(1));
    // The newlines on both sides demand a whole line, so the "Completed with ..." ending of the
    // failed run could not match.
    EXPECT_NE(view->ShownLog().toStdString().find("\nCompleted.\n"), std::string::npos) << view->ShownLog().toStdString();
    EXPECT_EQ(view->ShownLog().toStdString().find("NEW.DAT"), std::string::npos);
    // Back to the newest run before the log is opened, because the shell is expected to have
    // received that run's path.
    list->setCurrentItem(list->topLevelItem(0));
    view->btnOpenLog->click();
    view->btnHistoryClose->click();
  });
  form_->Menu().mnuHistory->trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(shell.opened, std::vector<std::string>{Logs() + "/" + newest});

  // The line beside the sync button opens it too.
  shown = false;
  WhenShown<app::HistoryView>([&](app::HistoryView* view) {
    shown = true;
    view->reject();
  });
  QLabel* line = form_->LastBackup().lblLastBackup;
  Click(line, line->rect().center());
  EXPECT_TRUE(shown);
}

// The 50 seeded rows bring 49 log files, as row 0 points at keep.log. The first sync pushes out
// row 0 and adds a log, making 50 files; the second pushes out row 1 with its log and adds
// another, so 50 remain.
TEST_F(HistoryTest, TheNewest50AreKeptAndOnlyTheirOwnLogsGo) {
  // A History of 50 runs already; the oldest names a log outside the logs folder, which is never removed.
  sfs::create_directories(Logs());
  Put(profile_.AppFolder() + "/keep.log", "not a run's log", MinuteDaysAgo(1));
  {
    // The inner block closes this database handle before the window opens and syncs into the same
    // backup folder.
    std::string note;
    auto db = tsync::StateDb::Open(Program(Backup()), &note);
    ASSERT_TRUE(db) << note;
    for (int i = 0; i < 50; ++i) {
      tsync::HistoryRow row;
      // Starts lie an hour apart, so each row gets a log name of its own and the loop adds the
      // rows from oldest to newest.
      row.startedAt = row.finishedAt = 1700000000 + i * 3600;
      row.mode = 2;
      row.log = i == 0 ? "../keep.log" : tsync::LogNameFor(static_cast<std::time_t>(row.startedAt));
      if (i > 0) Put(Logs() + "/" + row.log, "old run " + std::to_string(i), MinuteDaysAgo(3));
      ASSERT_NE(db->AddHistory(row, tsync::kRunsKept, nullptr), 0);
    }
  }
  // The log name of row i = 1, computed from the same start time as in the loop: 1700000000 +
  // 3600. It has to survive the first sync and go with the second.
  const std::string second = tsync::LogNameFor(static_cast<std::time_t>(1700000000 + 3600));
  Start();
  Sync(2);
  EXPECT_EQ(HistoryOf(State()).size(), 50u);
  EXPECT_EQ(Slurp(profile_.AppFolder() + "/keep.log"), "not a run's log");
  EXPECT_TRUE(sfs::exists(Logs() + "/" + second));
  Sync(2);
  EXPECT_EQ(HistoryOf(State()).size(), 50u);
  EXPECT_FALSE(sfs::exists(Logs() + "/" + second)) << "the log of the run that left the History goes with it";
  EXPECT_EQ(LogFiles().size(), 50u);
}

// The real program, unattended: its run is in the same History, marked as such.
TEST_F(HistoryTest, AStartRunIsInTheHistory) {
  // The simulator comes first because StoreProfile writes the port only when one is running. The
  // settings are then flushed so that the separate process can read them, and the instance lock is
  // released so that it can take it.
  StartConsole();
  StoreProfile({{"/dev_hdd0/", "10"}, {kSave, "11"}});
  platform::settings::Flush("Tessaly");
  app::ReleaseInstance();
  // The child process inherits this environment, where the test setup may have forced the
  // offscreen platform. All three variables are removed so that the program must cope without a
  // display by itself. Values are copied before unsetenv, which may invalidate the pointer from
  // getenv, and nullopt keeps "not set" apart from "set but empty".
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(name);
  }
  const testsupport::ProcessResult r =
      testsupport::RunProcess({std::string(TESSALY_BINARY_DIR) + "/src/tessaly", "/start"}, 120);
  // Restored before the expectations, so that even a failing test leaves the environment as the
  // later ones in this process need it.
  for (const auto& [name, value] : saved) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(HistoryOf(State()), std::vector<std::string>{"0|1|0"}) << "an unattended sync that completed";
  ASSERT_EQ(LogFiles().size(), 1u);
  // The log file ends its lines with CR LF and the program's output with LF, so each is split at
  // its own line ending before they are compared.
  EXPECT_EQ(Lines(Slurp(Logs() + "/" + LogFiles()[0]), "\r\n"), Lines(r.output));
}

}  // namespace
}  // namespace browsertest
