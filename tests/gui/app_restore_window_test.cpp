// Putting copies back on the console from the window, with real widgets on the offscreen platform against the
// console simulator: the Versions view's button sends the chosen kept copy, the folder tree's menu sends a
// folder as the backup holds it now or as it was when a copy below it was kept; each asks first, runs as a
// sync runs and is kept in the History.
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "app/restore_command.h"
#include "browser/versions_view.h"
#include "browser_fixture.h"
#include "sync/run_history.h"
#include "sync/state_db.h"
#include "sync/version_list.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";
const std::string kFile = kSave + "GAME/SAVE.DAT";
const std::string kOther = kSave + "GAME/OTHER.DAT";

class RestoreWindowTest : public BrowserTest {
 protected:
  // Synced once, then the console's save changed and a second sync fetched it: the first is a version.
  void SyncedTwice() {
    Put(OnConsole(kFile), "first save", MinuteDaysAgo(2));
    Put(OnConsole(kOther), "other", MinuteDaysAgo(2));
    OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
    form_->show();
    ASSERT_EQ(EndLine(Sync(2)), "Completed.");
    Put(OnConsole(kFile), "second save", MinuteDaysAgo(1));
    ASSERT_EQ(EndLine(Sync(2)), "Completed.");
    ASSERT_EQ(Slurp(InBackup(kFile)), "second save");
  }
  std::vector<tsync::HistoryRow> History() {
    std::string note;
    auto db = tsync::StateDb::OpenToRead(ProgramBackup(), &note);
    return db ? db->History(10) : std::vector<tsync::HistoryRow>{};
  }
};

TEST_F(RestoreWindowTest, TheVersionsViewSendsTheChosenCopyBackToTheConsole) {
  Keys keys;
  ScriptedQuestions questions(keys);
  SyncedTwice();
  Put(OnConsole(kFile), "broken save", std::time(nullptr) - 60);
  browser::VersionCommands& v = B().Versions();
  v.ShowVersions();
  ASSERT_EQ(v.lstVersions->topLevelItemCount(), 1);
  v.lstVersions->setCurrentItem(v.lstVersions->topLevelItem(0));
  std::string note;
  auto db = tsync::StateDb::OpenToRead(ProgramBackup(), &note);
  ASSERT_TRUE(db) << note;
  const std::vector<tsync::VersionRow> rows = tsync::ListVersions(ProgramBackup(), db.get(), kFile);
  db.reset();
  ASSERT_EQ(rows.size(), 1u);
  const std::string date = browser::VersionCommands::DateOf(rows[0]);
  EXPECT_EQ(v.btnRestoreToConsole->text().toStdString(), "Restore to the PS3 as it was on " + date);

  // No: nothing moves. Yes: the kept copy is on the console, the broken one kept as a version.
  questions.Answer(Answer::No);
  v.btnRestoreToConsole->click();
  EXPECT_EQ(Slurp(OnConsole(kFile)), "broken save");
  questions.Answer(Answer::Yes);
  v.btnRestoreToConsole->click();
  ASSERT_EQ(questions.asked.size(), 2u);
  EXPECT_EQ(questions.asked[1].text, "Do you want to put " + kFile + " back on the PS3 as it was on " + date +
                                         "?\r\nThe console's copy there now is kept as a version first.");
  EXPECT_EQ(Slurp(OnConsole(kFile)), "first save");
  EXPECT_EQ(Slurp(InBackup(kFile)), "first save") << "the backup holds what the console holds";
  EXPECT_EQ(Slurp(OnConsole(kOther)), "other");
  EXPECT_FALSE(form_->Restore().Running());
  EXPECT_EQ(form_->Restore().LastResult(), tsync::Outcome::Completed);
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_TRUE(Has(log, "Completed.")) << ::testing::PrintToString(log);
  const std::vector<tsync::HistoryRow> history = History();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].kind, tsync::RunKind::Restore);
  EXPECT_EQ(history[0].sent, 1);

  // The next sync moves nothing of it.
  const std::vector<std::string> next = Sync(2);
  EXPECT_EQ(EndLine(next), "Completed.");
  EXPECT_EQ(Slurp(InBackup(kFile)), "first save");
  EXPECT_EQ(Count(next, "Fetched 0 files (0 bytes), sent 0 files (0 bytes), 2 up to date"), 1)
      << ::testing::PrintToString(next);
}

TEST_F(RestoreWindowTest, TheFolderTreesMenuSendsTheFolderAsTheBackupHoldsItOrAsItWas) {
  Keys keys;
  ScriptedQuestions questions(keys);
  SyncedTwice();
  Put(OnConsole(kFile), "broken save", std::time(nullptr) - 60);
  app::FolderTree::Node* node = Node(kSave);
  ASSERT_NE(node, nullptr);
  form_->Controls().tvFolders->scrollToItem(node);
  Click(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(node).center(),
        Qt::RightButton);
  browser::VersionCommands& v = B().Versions();
  ASSERT_TRUE(v.mnuRestoreToConsole->menuAction()->isVisible());
  std::vector<std::string> entries;
  for (QAction* a : v.mnuRestoreToConsole->actions())
    if (!a->isSeparator()) entries.push_back(a->text().toStdString());
  std::string note;
  auto db = tsync::StateDb::OpenToRead(ProgramBackup(), &note);
  ASSERT_TRUE(db) << note;
  const std::vector<tsync::VersionRow> rows = tsync::ListVersions(ProgramBackup(), db.get(), kFile);
  db.reset();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(entries, (std::vector<std::string>{"Restore to the PS3 as the backup holds it now",
                                               "Restore to the PS3 as it was on " +
                                                   browser::VersionCommands::DateOf(rows[0])}));

  // As the backup holds it now: the second save goes back over the broken one.
  questions.Answer(Answer::Yes);
  v.mnuRestoreToConsole->actions()[0]->trigger();
  B().Commands().mnuFileMenu->hide();
  EXPECT_EQ(Slurp(OnConsole(kFile)), "second save");
  EXPECT_EQ(form_->Restore().LastCounts().sent, 1);
  EXPECT_EQ(form_->Restore().LastCounts().same, 1);

  // As it was when the first save was replaced: the first save goes back.
  Click(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(node).center(),
        Qt::RightButton);
  QAction* asItWas = nullptr;
  for (QAction* a : v.mnuRestoreToConsole->actions())
    if (a->text().toStdString().rfind("Restore to the PS3 as it was on ", 0) == 0) asItWas = a;
  ASSERT_NE(asItWas, nullptr);
  questions.Answer(Answer::Yes);
  asItWas->trigger();
  B().Commands().mnuFileMenu->hide();
  EXPECT_EQ(Slurp(OnConsole(kFile)), "first save");
  EXPECT_EQ(Slurp(InBackup(kFile)), "first save");
  EXPECT_EQ(Slurp(OnConsole(kOther)), "other");
  EXPECT_EQ(form_->Restore().LastResult(), tsync::Outcome::Completed);
}

}  // namespace
}  // namespace browsertest
