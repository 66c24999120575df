// The checks of the backup in the window, with real widgets on the offscreen platform: the two entries of the
// header menu run them as a sync runs (the log in place of the list, the progress in the caption, the sync
// button cancels), their failures show red, and the History keeps their results beside the syncs without
// taking a check for a backup.
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "app/history_view.h"
#include "app/main_menu.h"
#include "app/status_line.h"
#include "app/verify_command.h"
#include "browser_fixture.h"
#include "dialog_helpers.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";
const std::string kFile = kSave + "GAME/SAVE.DAT";
const std::string kBig = kSave + "GAME/BIG.DAT";

class VerifyWindowTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    const std::time_t t = MinuteDaysAgo(2);
    Put(OnConsole(kFile), "save data", t);
    Put(OnConsole(kBig), std::string(6 << 20, 'b'), t);
  }
  app::formMain& Start() {
    app::formMain& form = OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
    form.show();
    QApplication::processEvents();
    return form;
  }
  // The line of the log view that begins with `head`, and whether it shows in the failure colour.
  std::pair<std::string, bool> LogLine(const std::string& head) {
    form_->LogText();  // what is pending shows
    const QColor failure =
        app::StatusLine::LogColours(form_->Controls().txtLog->palette().color(QPalette::Base)).failure;
    for (QTextBlock b = form_->Controls().txtLog->document()->begin(); b.isValid(); b = b.next()) {
      const std::string text = b.text().toStdString();
      if (text.rfind(head, 0) != 0) continue;
      const bool red = b.begin() != b.end() && b.begin().fragment().charFormat().foreground().color() == failure;
      return {text, red};
    }
    return {"", false};
  }
};

TEST_F(VerifyWindowTest, TheMenuRunsBothChecksAndTheHistoryKeepsThem) {
  Start();
  ASSERT_EQ(EndLine(Sync(2)), "Completed.");
  const std::string ftpLog = Slurp(FtpLog());
  app::MainMenu& menu = form_->Menu();
  ASSERT_TRUE(menu.mnuMain->actions().contains(menu.mnuVerify));
  ASSERT_TRUE(menu.mnuMain->actions().contains(menu.mnuVerifyConsole));

  std::vector<std::string> captions;
  ScriptedEvents events;
  events.onPump = [&] {
    const std::string caption = form_->windowTitle().toStdString();
    if (captions.empty() || captions.back() != caption) captions.push_back(caption);
    // While a check runs, nothing else starts.
    if (form_->Verify().Running()) {
      emit menu.mnuMain->aboutToShow();
      EXPECT_FALSE(menu.mnuVerify->isEnabled());
      EXPECT_FALSE(menu.mnuPreview->isEnabled());
      EXPECT_EQ(form_->Controls().btnSync->text().toStdString(),
                app::SyncButtonCaption(app::kSyncRunningCaption).toStdString());
    }
  };
  menu.mnuVerify->trigger();
  events.onPump = nullptr;
  EXPECT_EQ(form_->Verify().LastResult(), tsync::Outcome::Completed);
  EXPECT_TRUE(form_->Controls().txtLog->isVisible());
  EXPECT_EQ(LogLine("Verified").first, "Verified: every file is as recorded.");
  EXPECT_FALSE(LogLine("Verified").second);
  EXPECT_TRUE(std::any_of(captions.begin(), captions.end(),
                          [](const std::string& c) { return c.rfind("Checking ", 0) == 0; }))
      << "the caption shows the check's progress";
  EXPECT_EQ(Slurp(FtpLog()), ftpLog) << "ftp.log stays the last sync's";
  emit menu.mnuMain->aboutToShow();
  EXPECT_TRUE(menu.mnuVerify->isEnabled()) << "again once it ended";

  // A copy that rotted in the backup: the check against the console names it, red, and says the console still
  // holds the recorded bytes.
  {
    struct stat st {};
    ASSERT_EQ(stat(InBackup(kFile).c_str(), &st), 0);
    std::ofstream(InBackup(kFile), std::ios::binary | std::ios::trunc) << "save dAta";
    const struct timespec times[2] = {st.st_mtim, st.st_mtim};
    utimensat(AT_FDCWD, InBackup(kFile).c_str(), times, 0);
  }
  menu.mnuVerifyConsole->trigger();
  EXPECT_EQ(form_->Verify().LastResult(), tsync::Outcome::Failed);
  const auto damaged = LogLine("Damaged " + kFile);
  EXPECT_FALSE(damaged.first.empty()) << form_->LogText();
  EXPECT_TRUE(damaged.second) << "a failure's colour";
  EXPECT_EQ(LogLine("Verified").first, "Verified with 1 problem.");
  EXPECT_TRUE(LogLine("Verified").second);
  EXPECT_FALSE(LogLine(kFile + " on the console still holds the bytes Tessaly recorded").first.empty());
  EXPECT_EQ(form_->LastBackup().Text().toStdString(), "Last backup: just now, completed") << "a check is no backup";

  bool shown = false;
  WhenShown<app::HistoryView>([&](app::HistoryView* view) {
    shown = true;
    QTreeWidget* list = view->lstHistory;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    auto text = [&](int row, int column) { return list->topLevelItem(row)->text(column).toStdString(); };
    EXPECT_EQ(text(0, app::HistoryView::kRun), "Verify the backup against the PS3");
    EXPECT_EQ(text(0, app::HistoryView::kOutcome), "1 problem found");
    EXPECT_EQ(text(0, app::HistoryView::kSummary).rfind("Checked 2 files (6.0 MB) in the backup: 1 as recorded, 1 damaged", 0),
              0u)
        << text(0, app::HistoryView::kSummary);
    EXPECT_NE(view->ShownLog().toStdString().find("Damaged " + kFile), std::string::npos) << "its log";
    EXPECT_EQ(text(1, app::HistoryView::kRun), "Verify the backup");
    EXPECT_EQ(text(1, app::HistoryView::kOutcome), "all as recorded");
    EXPECT_EQ(text(2, app::HistoryView::kRun), "Sync PS3 -> PC");
    view->btnHistoryClose->click();
  });
  menu.mnuHistory->trigger();
  EXPECT_TRUE(shown);
}

TEST_F(VerifyWindowTest, TheSyncButtonCancelsACheckAtOnce) {
  Start();
  ASSERT_EQ(EndLine(Sync(2)), "Completed.");
  // The console's copy comes slowly: the check is still fetching it when the button is pressed.
  sim_->setFaults(R"({"stall_after_bytes": 1000000, "stall_seconds": 20})");
  bool pressed = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (pressed || form_->windowTitle().toStdString().rfind("Comparing ", 0) != 0) return;
    pressed = true;
    form_->Controls().btnSync->click();
  };
  const auto started = std::chrono::steady_clock::now();
  form_->Menu().mnuVerifyConsole->trigger();
  events.onPump = nullptr;
  EXPECT_TRUE(pressed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "it did not wait for the stall";
  EXPECT_EQ(form_->Verify().LastResult(), tsync::Outcome::Cancelled);
  EXPECT_EQ(LogLine("Cancelled").first, "Cancelled.");
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(),
            app::SyncButtonCaption(app::kSyncIdleCaption).toStdString());
  EXPECT_TRUE(form_->Controls().btnSync->isEnabled());
  EXPECT_EQ(Slurp(InBackup(kBig)), std::string(6 << 20, 'b')) << "the backup is as it was";
}

}  // namespace
}  // namespace browsertest
