// The pane's sides: after the first refresh that reaches the console the pane shows the console side of the
// selected folder; the side buttons show which side is on; a switch keeps a subfolder opened in the pane when
// the other side has it (and a following Delete asks about the item that is shown), else it shows the tree's
// folder.
#include <QFrame>

#include "app/side_buttons.h"
#include "browser_fixture.h"

namespace browsertest {
namespace {

const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kSave = kUser + "savedata/";

class SidesTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    const std::time_t t = MinuteDaysAgo(2);
    Put(OnConsole(kSave + "GAME1/SAVE.DAT"), "console save", t);
    Put(OnConsole(kSave + "GAME1/ICON0.PNG"), "icon", t);
    Put(OnConsole(kSave + "ONLYCONSOLE/A.DAT"), "a", t);
    Put(InBackup(kSave + "GAME1/SAVE.DAT"), "local save", t);
  }
  std::vector<std::pair<std::string, std::string>> Tree() {
    return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {kUser, "10"}, {kSave, "10"}};
  }
  void Open(const std::string& name) {
    Select({name});
    Press(List(), Qt::Key_Return);
  }
};

TEST_F(SidesTest, TheFirstRefreshShowsTheConsoleSideOfTheSelectedFolder) {
  app::formMain& form = OpenBrowser(Tree());
  EXPECT_TRUE(form.Controls().optFiles[1]->isChecked()) << "the start shows the local side";
  form.Controls().btnRefresh->click();
  EXPECT_TRUE(form.Controls().optFiles[0]->isChecked());
  EXPECT_FALSE(form.Controls().optFiles[1]->isChecked());
  EXPECT_EQ(Files().ListedFolder(), "/dev_hdd0/");
  EXPECT_EQ(Names(), (std::vector<std::string>{"home"}));

  // Later refreshes leave the side as the user chose it.
  form.Controls().optFiles[1]->click();
  form.Controls().btnRefresh->click();
  EXPECT_TRUE(form.Controls().optFiles[1]->isChecked());
}

TEST_F(SidesTest, TheSideButtonsShowWhichSideIsOn) {
  app::formMain& form = OpenBrowser(Tree());
  form.show();
  QApplication::processEvents();
  for (int side : {0, 1, 0}) {
    SCOPED_TRACE(side);
    form.Controls().optFiles[static_cast<std::size_t>(side)]->click();
    QApplication::processEvents();
    for (int i = 0; i < 2; ++i) {
      QPushButton* option = form.Controls().optFiles[static_cast<std::size_t>(i)];
      EXPECT_EQ(option->isChecked(), i == side);
      EXPECT_EQ(option->font().bold(), i == side);
      QFrame* bar = form.Sides().Bar(i);
      EXPECT_EQ(bar->isVisible(), i == side);
      EXPECT_TRUE(option->rect().contains(bar->geometry()));
    }
  }
  // The marks differ in the drawn picture too.
  const QImage console = form.Controls().optFiles[0]->grab().toImage();
  form.Controls().optFiles[1]->click();
  QApplication::processEvents();
  EXPECT_NE(form.Controls().optFiles[0]->grab().toImage(), console);
}

TEST_F(SidesTest, ASwitchKeepsTheSubfolderOnDisplayWhenTheOtherSideHasIt) {
  app::formMain& form = OpenBrowser(Tree());
  Keys keys;
  ScriptedQuestions questions(keys);
  Show(kSave, 0);
  Open("GAME1");
  ASSERT_EQ(Files().ListedFolder(), kSave + "GAME1/");
  Select({"SAVE.DAT"});

  form.Controls().optFiles[1]->click();
  EXPECT_EQ(Files().ListedFolder(), ProgramBackup() + util::ReplaceText(kSave + "GAME1/", "/", "\\"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"SAVE.DAT"}));
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"SAVE.DAT"})) << "the selection came along";
  // Delete asks about what the pane shows.
  questions.Answer(Answer::No);
  Press(List(), Qt::Key_Delete);
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_NE(questions.asked[0].text.find("'SAVE.DAT'"), std::string::npos) << questions.asked[0].text;
  EXPECT_NE(questions.asked[0].text.find("GAME1"), std::string::npos) << questions.asked[0].text;

  form.Controls().optFiles[0]->click();
  EXPECT_EQ(Files().ListedFolder(), kSave + "GAME1/");
  EXPECT_EQ(Names(), (std::vector<std::string>{"ICON0.PNG", "SAVE.DAT"}));
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"SAVE.DAT"}));
}

TEST_F(SidesTest, ASubfolderTheOtherSideLacksGivesTheTreesFolder) {
  app::formMain& form = OpenBrowser(Tree());
  Show(kSave, 0);
  Open("ONLYCONSOLE");
  ASSERT_EQ(Files().ListedFolder(), kSave + "ONLYCONSOLE/");
  form.Controls().optFiles[1]->click();
  EXPECT_EQ(Files().ListedFolder(), ProgramBackup() + util::ReplaceText(kSave, "/", "\\"));

  // On the local side, a folder the console lacks: back to the tree's folder on the console.
  sfs::create_directories(InBackup(kSave + "ONLYLOCAL"));
  Files().RefreshFiles();
  Open("ONLYLOCAL");
  ASSERT_EQ(Files().ListedFolder(), ProgramBackup() + util::ReplaceText(kSave + "ONLYLOCAL/", "/", "\\"));
  form.Controls().optFiles[0]->click();
  EXPECT_EQ(Files().ListedFolder(), kSave);
}

}  // namespace
}  // namespace browsertest
