// The window's one menu and its settings dialog, through the real widgets: the menu button in the header with
// Settings, Versions, Preview, Help and About; the dialog fills its fields from the window and the settings,
// writes them where the settings file keeps them, hands the login to the client at once, and keeps what it
// was not asked to change (the password, the backup folder).
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QToolButton>

#include "app/main_menu.h"
#include "app/settings_dialog.h"
#include "app/sync_preview.h"
#include "browser_fixture.h"
#include "dialog_helpers.h"

namespace browsertest {
namespace {

// Types into a field as the keyboard does (the field hears an edit, not a change made by the program).
void TypeInto(QWidget* field, const std::string& text) {
  // Each character goes out with the same key code, Qt::Key_A; the character itself travels as the
  // event's text, which is what a line edit inserts. QChar(c) takes one byte at a time, so the
  // text must be plain ASCII: a UTF-8 letter of two bytes would arrive as two characters.
  for (char c : text) Press(field, Qt::Key_A, Qt::NoModifier, QString(QChar(c)));
}

// Gives the entries in menu order, a separator as "-" and without the "&" that marks a shortcut
// letter. text() returns a copy, so removing the "&" leaves the menu itself as it was.
std::vector<std::string> EntryTexts(QMenu* menu) {
  std::vector<std::string> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().remove('&').toStdString());
  return texts;
}

class SettingsDialogTest : public BrowserTest {};

TEST_F(SettingsDialogTest, TheHeaderHasTheMenuButtonWithItsEntries) {
  app::formMain& form = OpenBrowser();
  form.show();
  // The pending show and layout events must run first, or the geometry compared below would not be
  // settled. geometry() is relative to a widget's parent, so these comparisons mean something only
  // between widgets of the same parent.
  QApplication::processEvents();
  app::MainMenu& menu = form.Menu();
  ASSERT_TRUE(menu.btnMenu->isVisible());
  EXPECT_EQ(menu.btnMenu->menu(), menu.mnuMain);
  EXPECT_EQ(menu.btnMenu->popupMode(), QToolButton::InstantPopup) << "a left click opens it";
  EXPECT_TRUE(form.Controls().Shape1->geometry().contains(menu.btnMenu->geometry())) << "in the header band";
  EXPECT_FALSE(menu.btnMenu->geometry().intersects(form.Controls().btnOpen->geometry()));
  // The whole list is compared, order and separator included, so an entry added, renamed or moved
  // in the menu has to be changed here too.
  EXPECT_EQ(EntryTexts(menu.mnuMain),
            (std::vector<std::string>{"Settings...", "Versions...", "History...", "Preview...", "Verify the backup",
                                      "Verify the backup against the PS3", "-", "Help", "About Tessaly"}));

  // It stays in the header, beside the picture, whatever the width.
  form.resize(form.minimumSize());
  QApplication::processEvents();
  EXPECT_TRUE(menu.btnMenu->isVisible());
  EXPECT_TRUE(form.rect().contains(menu.btnMenu->geometry()));
  EXPECT_FALSE(menu.btnMenu->geometry().intersects(form.Controls().lblTitle->geometry()));
  EXPECT_FALSE(menu.btnMenu->geometry().intersects(form.Controls().lblVersion->geometry()));
}

TEST_F(SettingsDialogTest, OkWritesEveryFieldWhereTheSettingsFileKeepsItAndTheLoginReachesTheClient) {
  app::formMain& form = OpenBrowser();
  // Lives to the end of the test, because the settings and the window point at this folder once OK
  // is clicked.
  testsupport::TempDir chosen;
  RecordingShell shell;
  // The picker answers in the program's own path form, while the dialog's field and the stored
  // LocalPath are expected in the native form, as chosen.path() gives it.
  shell.pick = Program(chosen.path());
  bool checked = false;
  // Set up before the trigger below, since the callback has to work the dialog while that call is
  // still running. `checked` shows that it ran; without it a dialog that never appeared would go
  // unnoticed until the stored values were compared.
  WhenShown<app::SettingsDialog>([&](app::SettingsDialog* d) {
    // Filled from the window as it is.
    EXPECT_EQ(d->txtAddress->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(d->spnPort->value(), sim_->port());
    EXPECT_EQ(d->txtUser->text().toStdString(), "root");
    EXPECT_EQ(d->txtPassword->echoMode(), QLineEdit::Password) << "the password shows as dots";
    // The values found here differ from the ones set below (2 becomes 1, 30 becomes 7, the tick
    // goes), so each stored value further down proves a write and not a leftover.
    EXPECT_EQ(d->spnConnections->value(), 2);
    EXPECT_EQ(d->spnKeepVersionsDays->value(), 30);
    EXPECT_TRUE(d->chkFolderTitles->isChecked());
    EXPECT_EQ(d->txtBackupFolder->text().toStdString(), Backup());
    d->txtAddress->setText("192.168.1.20");
    d->spnPort->setValue(2121);
    d->txtUser->setText("player");
    // clear() is a change made by the program, which a line edit does not report as an edit. The
    // typed characters are what mark the password as touched, so setText() would not do here.
    d->txtPassword->clear();
    TypeInto(d->txtPassword, "Tide-Pool-42");
    d->txtProxy->setText("proxy.lan:3128");
    d->spnConnections->setValue(1);
    d->spnKeepVersionsDays->setValue(7);
    d->chkFolderTitles->setChecked(false);
    d->btnBackupFolder->click();  // the folder picker gives `chosen`
    EXPECT_EQ(d->txtBackupFolder->text().toStdString(), chosen.path());
    checked = true;
    // OK comes last in the callback: it accepts the values and ends the dialog, after which the
    // trigger below can return.
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  form.Menu().mnuSettings->trigger();
  ASSERT_TRUE(checked);

  EXPECT_EQ(Stored("LastFolders", "ServerAddress"), "192.168.1.20");
  EXPECT_EQ(Stored("LastFolders", "ServerPort"), "2121");
  EXPECT_EQ(Stored("LastFolders", "ServerUser"), "player");
  EXPECT_EQ(Stored("LastFolders", "ProxyAddress"), "proxy.lan:3128");
  EXPECT_EQ(Stored("Settings", "Connections"), "1");
  EXPECT_EQ(Stored("Settings", "KeepVersionsDays"), "7");
  EXPECT_EQ(Stored("Settings", "FolderTitles"), "0");
  EXPECT_EQ(Stored("Settings", "LocalPath"), chosen.path());
  // Checked from two sides: the stored value has the protected form, and the raw text of the
  // settings file does not contain the typed password under any key.
  EXPECT_TRUE(platform::secrets::IsProtected(Stored("LastFolders", "ServerPass")));
  EXPECT_EQ(Slurp(platform::settings::FilePath("Tessaly")).find("Tide-Pool-42"), std::string::npos);
  // The window has them at once: the client, the address box and the backup folder box.
  EXPECT_EQ(form.Ftp().ServerAddress(), "192.168.1.20");
  EXPECT_EQ(form.Ftp().ServerPort(), 2121);
  EXPECT_EQ(form.Ftp().User(), "player");
  EXPECT_TRUE(form.Ftp().Password() == "Tide-Pool-42");
  EXPECT_EQ(form.Controls().cmbText[0]->currentText().toStdString(), "192.168.1.20:2121");
  EXPECT_EQ(form.Controls().txtBackupFolder->text().toStdString(), chosen.path());
  // The same folder again as the sync side sees it: the box shows the native path, the program
  // keeps its own form of it.
  EXPECT_EQ(ProgramBackup(), Program(chosen.path()));

  // The close writes the login again, from the client: the same values.
  form.close();
  // Destroys the window, so `form` must not be used from here on; what follows reads the settings
  // alone.
  form_.reset();
  EXPECT_EQ(Stored("LastFolders", "ServerAddress"), "192.168.1.20");
  EXPECT_EQ(Stored("LastFolders", "ServerPort"), "2121");
  bool opened = false;
  EXPECT_TRUE(app::ReadPassword(&opened) == "Tide-Pool-42");
  EXPECT_TRUE(opened);
}

TEST_F(SettingsDialogTest, AFieldNotTouchedKeepsItsStoredValueAndAWrongFolderKeepsTheDialogOpen) {
  // Stored before the window opens, because the window takes its login from the settings at that
  // point and the dialog then fills its field from it.
  Store("LastFolders", "ServerPass", platform::secrets::Protect("Kept-Secret-8"));
  app::formMain& form = OpenBrowser();
  // The protected text as it stands in the file, not the password, so the comparison after OK
  // shows whether the entry was rewritten.
  const std::string storedPass = Stored("LastFolders", "ServerPass");
  bool refused = false;
  WhenShown<app::SettingsDialog>([&](app::SettingsDialog* d) {
    EXPECT_TRUE(d->txtPassword->text() == QStringLiteral("Kept-Secret-8"));
    d->txtBackupFolder->setText("relative/folder");
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // Taken while the dialog is up, as it cannot be asked after the trigger returns. Both parts
    // count: the dialog survived the OK, and it shows the reason.
    refused = d->isVisible() && d->lblProblem->isVisible();
    EXPECT_NE(d->lblProblem->text().toStdString().find("whole path"), std::string::npos);
    // With a full path the second OK is accepted and lets the dialog go; the password field has
    // still not been touched.
    d->txtBackupFolder->setText(QString::fromStdString(Backup()));
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  form.Menu().mnuSettings->trigger();
  EXPECT_TRUE(refused);
  EXPECT_EQ(Stored("LastFolders", "ServerPass"), storedPass) << "an untouched password is not stored again";
  EXPECT_EQ(Stored("Settings", "LocalPath"), Backup());

  // Cancel changes nothing.
  WhenShown<app::SettingsDialog>([&](app::SettingsDialog* d) {
    d->txtUser->setText("someone");
    d->reject();
  });
  form.Menu().mnuSettings->trigger();
  EXPECT_EQ(Stored("LastFolders", "ServerUser"), "root") << "as the OK before wrote it";
  EXPECT_EQ(form.Ftp().User(), "root");
}

TEST_F(SettingsDialogTest, HelpOpensTheReadmeAboutNamesVersionLicenceAndCreditsVersionsAndPreviewOpenTheirViews) {
  app::formMain& form = OpenBrowser();
  RecordingShell shell;
  form.Menu().mnuHelp->trigger();
  ASSERT_EQ(shell.opened.size(), 1u);
  EXPECT_EQ(shell.opened[0], browser::WindowLayout::CreditsAddress());
  // "README.md" has 9 characters, hence the 9. On an address shorter than that the subtraction
  // would wrap round and substr would throw.
  EXPECT_EQ(shell.opened[0].substr(shell.opened[0].size() - 9), "README.md");

  std::string about;
  // The text is copied out before the box closes, because the box cannot be relied on after that.
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    about = box->text().toStdString();
    box->close();
  });
  form.Menu().mnuAbout->trigger();
  EXPECT_NE(about.find(std::string("Tessaly ") + tessaly::kVersionText), std::string::npos) << about;
  EXPECT_NE(about.find("GPL-3.0-or-later"), std::string::npos) << about;
  EXPECT_NE(about.find("Credits"), std::string::npos) << about;

  // No callback is needed here: the trigger returns with the versions window still open, and it is
  // then found among the form's children by its object name.
  form.Menu().mnuVersions->trigger();
  auto* versions = form.findChild<QDialog*>(QStringLiteral("frmVersions"));
  ASSERT_NE(versions, nullptr);
  EXPECT_TRUE(versions->isVisible());
  versions->close();

  // A folder is checked first so that the preview has something to plan. The result is read right
  // after the trigger, so the preview must have finished its run by the time that call returns.
  form.Tree().SetChecked(Node("/dev_hdd0/savedata/"), true);
  form.Menu().mnuPreview->trigger();
  ASSERT_NE(form.Preview().Dialog(), nullptr) << "the plan is on screen";
  EXPECT_EQ(form.LastPreviewResult(), tsync::Outcome::Completed);
  form.Preview().Dialog()->close();
}

}  // namespace
}  // namespace browsertest
