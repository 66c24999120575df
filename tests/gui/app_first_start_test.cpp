// A first start that guides: the empty tree says what to do; a refresh says where it connects and the error
// of an earlier attempt goes meanwhile; the first sync without a chosen backup folder asks where to back up
// (suggesting ~/PS3 Backup) and a cancel syncs nothing; unattended runs keep the default folder.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/first_start.h"
#include "browser_fixture.h"
#include "dialog_helpers.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/home/00000001/savedata/";

class FirstStartTest : public BrowserTest {
 protected:
  // A profile with a login and a checked folder, but no backup folder ever chosen.
  app::formMain& OpenWithoutBackupFolder() {
    Put(OnConsole(kSave + "GAME1/SAVE.DAT"), "save", MinuteDaysAgo(2));
    app::formMain& form = OpenBrowser({{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"},
                                       {"/dev_hdd0/home/00000001/", "10"}, {kSave, "11"}});
    // The store as a first start has it: no backup folder chosen (the window shows the test's empty one).
    platform::settings::DeleteSection("Tessaly", "Settings");
    Store("Settings", "SyncMode", "2");
    platform::settings::Flush("Tessaly");
    return form;
  }
};

TEST_F(FirstStartTest, AnEmptyTreeSaysWhatToDo) {
  StoreProfile({});
  Store("LastFolders", "ServerAddress", "");
  app::formMain& form = Open();
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.First().Hint().toStdString(), "Type your console's address, then press refresh");
  auto* hint = form.Controls().tvFolders->viewport()->findChild<QLabel*>(QStringLiteral("tvFoldersHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_TRUE(form.Controls().tvFolders->viewport()->rect().contains(hint->geometry()));

  // Folders in the tree: the hint goes; an empty tree again: it comes back.
  form.Tree().Add(nullptr, "/dev_hdd0/", "dev_hdd0", 9);
  EXPECT_EQ(form.First().Hint().toStdString(), "");
  form.Tree().Clear();
  EXPECT_EQ(form.First().Hint().toStdString(), "Type your console's address, then press refresh");
}

TEST_F(FirstStartTest, ARefreshSaysWhereItConnectsAndTheErrorOfAnEarlierAttemptGoesMeanwhile) {
  app::formMain& form = OpenBrowser();
  const int refused = testsupport::RefusedPort();
  form.Controls().cmbText[0]->setEditText(QString::fromStdString("127.0.0.1:" + std::to_string(refused)));
  form.Controls().btnRefresh->click();
  ASSERT_EQ(form.Tree().Note().rfind("Could not connect to 127.0.0.1:" + std::to_string(refused), 0), 0u);

  // The next attempt: while it connects, the caption names the address and the old note is gone.
  std::vector<std::string> captions;
  std::vector<std::string> notes;
  ScriptedEvents events;
  events.onPump = [&] {
    if (!form.Ftp().ServerAddress().empty() && form.Ftp().hConnection == 0) {
      captions.push_back(Caption());
      notes.push_back(form.Tree().Note());
    }
  };
  form.Controls().cmbText[0]->setEditText(QString::fromStdString("127.0.0.1:" + std::to_string(sim_->port())));
  form.Controls().btnRefresh->click();
  events.onPump = nullptr;
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.front(), "Connecting to 127.0.0.1:" + std::to_string(sim_->port()) + "...");
  EXPECT_EQ(notes.front(), "") << "the earlier error is cleared";
  EXPECT_EQ(form.Tree().Note(), "");
  EXPECT_EQ(Caption(), "Tessaly") << "nothing stale after the connect";
  EXPECT_NE(Node("/dev_hdd0/"), nullptr);
}

TEST_F(FirstStartTest, TheFirstSyncAsksWhereToBackUpAndSuggestsAVisibleFolder) {
  app::formMain& form = OpenWithoutBackupFolder();
  std::string suggested;
  WhenShown<app::BackupFolderDialog>([&](app::BackupFolderDialog* d) {
    suggested = d->txtFolder->text().toStdString();
    d->btnBackUpHere->click();
  });
  form.btnSync_Click();
  const std::string folder = profile_.Home() + "/PS3 Backup";
  EXPECT_EQ(suggested, folder);
  EXPECT_EQ(Stored("Settings", "LocalPath"), folder);
  EXPECT_EQ(form.Controls().txtBackupFolder->text().toStdString(), folder);
  EXPECT_EQ(Slurp(folder + kSave + "GAME1/SAVE.DAT"), "save") << form.LogText();

  // Chosen once: the next sync asks nothing (a question would fail the test: none is scripted).
  form.btnSync_Click();
  EXPECT_NE(form.LogText().find("Completed."), std::string::npos);
}

TEST_F(FirstStartTest, ACancelledQuestionSyncsNothingAndAnotherFolderCanBeTyped) {
  app::formMain& form = OpenWithoutBackupFolder();
  WhenShown<app::BackupFolderDialog>([&](app::BackupFolderDialog* d) { d->reject(); });
  form.btnSync_Click();
  EXPECT_EQ(Stored("Settings", "LocalPath"), "<absent>");
  EXPECT_FALSE(form.SyncRunning());
  EXPECT_EQ(form.LogText(), "") << "no sync ran";

  testsupport::TempDir elsewhere;
  const std::string typed = elsewhere.path() + "/my backup";
  WhenShown<app::BackupFolderDialog>([&](app::BackupFolderDialog* d) {
    d->txtFolder->setText("not/a/whole/path");
    EXPECT_FALSE(d->btnBackUpHere->isEnabled());
    d->txtFolder->setText(QString::fromStdString(typed));
    EXPECT_TRUE(d->btnBackUpHere->isEnabled());
    d->btnBackUpHere->click();
  });
  form.btnSync_Click();
  EXPECT_EQ(Stored("Settings", "LocalPath"), typed);
  EXPECT_EQ(Slurp(typed + kSave + "GAME1/SAVE.DAT"), "save");
}

TEST_F(FirstStartTest, AnUnattendedRunAndAFolderThatHoldsABackupAskNothing) {
  OpenWithoutBackupFolder();
  form_->close();
  form_.reset();
  app::ReleaseInstance();
  // "/start": the default folder beside the log, as before (a question would hang the run).
  app::formMain& unattended = Open("/start");
  EXPECT_EQ(unattended.LastSyncResult(), tsync::Outcome::Completed) << unattended.LogText();
  const std::string defaultFolder = profile_.AppFolder() + "/Sync";
  EXPECT_EQ(Slurp(defaultFolder + kSave + "GAME1/SAVE.DAT"), "save");
  form_.reset();
  app::ReleaseInstance();
  platform::settings::DeleteSection("Tessaly", "Settings");
  Store("Settings", "SyncMode", "2");
  platform::settings::Flush("Tessaly");

  // That folder holds a backup now: the window's sync uses it without asking.
  app::formMain& form = Open();
  form.btnSync_Click();
  EXPECT_NE(form.LogText().find("Completed."), std::string::npos) << form.LogText();
  EXPECT_EQ(Stored("Settings", "LocalPath"), "<absent>");
}

}  // namespace
}  // namespace browsertest
