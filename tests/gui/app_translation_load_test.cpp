// Loading a translation file: none for the user's language installs nothing; a real .qm (made by lrelease
// from a small test translation) is installed and reaches widgets and messages, with plural forms. Its own
// program: an installed translation stays for the life of the application object.
#include <QLabel>
#include <QPushButton>

#include "app/shown_text.h"
#include "app/translations.h"
#include "app_fixture.h"

namespace apptest {
namespace {

const QString kFolder = QStringLiteral(TESSALY_TEST_TRANSLATIONS);

class TranslationLoadTest : public WindowTest {};

TEST_F(TranslationLoadTest, ALanguageWithoutAFileInstallsNothingAndAFileIsLoadedForItsLanguage) {
  // No file for English or French, and none in a folder that does not exist.
  EXPECT_FALSE(app::translations::Load(QLocale(QLocale::English, QLocale::UnitedStates), {kFolder}));
  EXPECT_FALSE(app::translations::Load(QLocale(QLocale::French, QLocale::France), {kFolder}));
  EXPECT_FALSE(app::translations::Load(QLocale(QLocale::German, QLocale::Germany), {kFolder + "/none"}));
  EXPECT_FALSE(app::translations::Active());
  EXPECT_EQ(app::ShownMessage("Failed /x: FtpGetFile: 550 No such file (not found on the console)"),
            "Failed /x: FtpGetFile: 550 No such file (not found on the console)");

  // German: the first folder that has the file; Austrian German falls back to it.
  ASSERT_TRUE(app::translations::Load(QLocale(QLocale::German, QLocale::Austria), {kFolder + "/none", kFolder}));
  EXPECT_TRUE(app::translations::Active());
  app::formMain& form = Open();
  EXPECT_EQ(form.Controls().lblBackupFolder->text().toStdString(), "Sichern nach:");
  EXPECT_EQ(form.Controls().btnSync->text().toStdString(), "Abgleichen >");
  EXPECT_EQ(form.Controls().lblPrompt[0]->text().toStdString(), "PS3 &IP Address:")
      << "a text without a translation stays";

  EXPECT_EQ(app::ShownMessage("Failed /x: FtpGetFile: 550 No such file (not found on the console)"),
            "Fehlgeschlagen: /x: FtpGetFile: 550 No such file (auf der Konsole nicht gefunden)");
  EXPECT_EQ(app::ShownMessage("Completed with 2 failures."), "Abgeschlossen mit 2 Fehlern.");
  EXPECT_EQ(app::ShownMessage("Uploading "), "Hochladen ");
  EXPECT_EQ(app::ShownMessage(
                "Fetched 12 files (1.2 MB), sent 0 files (0 bytes), 3 up to date, 0 conflicts, 0 failed, 1.5 s."),
            "Fetched 12 Dateien (1.2 MB), sent 0 Dateien (0 bytes), 3 up to date, 0 conflicts, 0 failed, 1.5 s.")
      << "the parts that have a translation";
  EXPECT_EQ(app::ShownMessage("Downloading /x"), "Downloading /x") << "no translation: the English";
}

}  // namespace
}  // namespace apptest
