// Rename in the pane's menu, on both sides: the new name comes from a box that takes only names both sides can
// hold, a console item is renamed by its exact name (a "*" in it is no pattern), and an existing file is
// replaced only after a question (a local one goes to the trash, a console one is deleted after the rename
// worked), a folder never.
#include "browser_fixture.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include "browser/rename_command.h"
#include "dialog_helpers.h"

namespace browsertest {
namespace {

using browser::FileList;

const std::string kSave = "/dev_hdd0/savedata/";

class RenameTest : public BrowserTest {
 protected:
  // Desktop trash folders keep the content of a trashed file under Trash/files, so reading this
  // path shows what was replaced.
  std::string Trashed(const std::string& name) const { return profile_.DataHome() + "/Trash/files/" + name; }

  // Opens the list's menu over the item and chooses Rename; the box gets `typed` and OK when it takes it.
  struct Box {
    bool okEnabled = false;
    std::string problem;
    std::string selected;  // the part of the old name selected when the box opened
  };
  // Returns what the box showed, whether or not the rename went through. The handler is registered
  // before the entry is triggered, because it has to work on the dialog that the trigger opens. It
  // fills `seen` by reference, so the dialog has to be finished before the function returns.
  Box RenameByMenu(const std::string& item, const std::string& typed, bool pressOk = true) {
    Box seen;
    Select({item});
    Click(List()->viewport(), Centre(List(), Item(item)), Qt::RightButton);
    browser::RenameCommand& r = B().Renames();
    EXPECT_TRUE(r.mnuRename->isVisible());
    EXPECT_TRUE(r.mnuRename->isEnabled());
    WhenShown<QDialog>([&](QDialog* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("txtNewName"));
      auto* problem = dialog->findChild<QLabel*>(QStringLiteral("lblRenameProblem"));
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      ASSERT_NE(edit, nullptr);
      // Read before setText, which drops the selection the box opened with.
      seen.selected = edit->selectedText().toStdString();
      edit->setText(QString::fromStdString(typed));
      // setText reports the change at once, so the button and the message read here already belong
      // to the typed name.
      seen.okEnabled = buttons->button(QDialogButtonBox::Ok)->isEnabled();
      seen.problem = problem->text().toStdString();
      // The dialog has to be closed on either path. With OK disabled a click would do nothing and
      // the box would stay open, so a refused name ends in reject().
      if (pressOk && seen.okEnabled)
        buttons->button(QDialogButtonBox::Ok)->click();
      else
        dialog->reject();
    });
    r.mnuRename->trigger();
    // Triggering an action from code does not close the popup it belongs to, so the menu is hidden
    // by hand before the next click.
    B().Commands().mnuFileMenu->hide();
    return seen;
  }
};

TEST_F(RenameTest, TheListsMenuHasRenameBesideDeleteAndTheTreesHasNone) {
  Put(InBackup(kSave + "a.dat"), "a", MinuteDaysAgo(1));
  OpenBrowser();
  Show(kSave, 1);
  Select({"a.dat"});
  browser::FileCommands& c = B().Commands();
  Click(List()->viewport(), Centre(List(), Item("a.dat")), Qt::RightButton);
  const QList<QAction*> entries = c.mnuFileMenu->actions();
  const auto rename = entries.indexOf(B().Renames().mnuRename);
  // indexOf gives -1 for an entry that is not in the menu.
  ASSERT_GE(rename, 0);
  // value() gives a null pointer past the end of the list, so a Rename in last place fails the
  // comparison instead of reading out of range.
  EXPECT_EQ(entries.value(rename + 1), c.mnuFile[4]) << "just before Delete";
  EXPECT_TRUE(B().Renames().mnuRename->isVisible());
  EXPECT_EQ(B().Renames().mnuRename->text().toStdString(), "Rename...");
  c.mnuFileMenu->hide();

  // The tree opens the same menu object as the list, so what is checked is that the entry's
  // visibility follows the widget clicked.
  app::FolderTree::Node* node = Node("/dev_hdd0/game/");
  Click(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(node).center(),
        Qt::RightButton);
  EXPECT_FALSE(B().Renames().mnuRename->isVisible());
  c.mnuFileMenu->hide();
}

TEST_F(RenameTest, ALocalFileTakesTheNameTypedAndStaysSelected) {
  Put(InBackup(kSave + "a.dat"), "a", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 1);
  const Box box = RenameByMenu("a.dat", "renamed [1].dat");
  EXPECT_EQ(box.selected, "a") << "the name without its extension";
  EXPECT_TRUE(box.okEnabled);
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "a.dat")));
  EXPECT_EQ(Slurp(InBackup(kSave + "renamed [1].dat")), "a");
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"renamed [1].dat"});
  // No file had the new name, so there was nothing to ask about.
  EXPECT_TRUE(questions.asked.empty());
}

// Read as a pattern, "save*.dat" would match all three files. Each has its own content, so the
// checks show which one was moved. The new name holds a "?", which must be taken literally too.
TEST_F(RenameTest, AConsoleNameWithAStarIsOneFileNotAPattern) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "save*.dat"), "star", t);
  Put(OnConsole(kSave + "save1.dat"), "one", t);
  Put(OnConsole(kSave + "save_slot2.dat"), "two", t);
  OpenBrowser();
  Show(kSave, 0);
  const Box box = RenameByMenu("save*.dat", "slot?.dat");
  EXPECT_TRUE(box.okEnabled);
  EXPECT_EQ(Slurp(OnConsole(kSave + "slot?.dat")), "star");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "save*.dat")));
  EXPECT_EQ(Slurp(OnConsole(kSave + "save1.dat")), "one");
  EXPECT_EQ(Slurp(OnConsole(kSave + "save_slot2.dat")), "two");
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"slot?.dat"});
  EXPECT_EQ(Caption(), "Tessaly") << "no error in the title bar";
}

TEST_F(RenameTest, NamesThatCannotBeNamesAreRefusedInTheBox) {
  // atTop is handed to RenameProblem as it stands, and refused is the expected verdict, which is a
  // message that is not empty.
  struct Case {
    std::string name;
    bool atTop;
    bool refused;
  };
  // The length limit lies between 255 and 256 one-byte letters. ".tessaly" is refused only when
  // atTop is set. The name ending in ".tessaly-part" has the form under which a replaced console
  // file steps aside during a rename, so a user's file must not take it.
  const Case cases[] = {
      {"", false, true},
      {".", false, true},
      {"..", false, true},
      {"a/b", false, true},
      {"a\\b", false, true},
      {"a\nb", false, true},
      {"tab\there", false, true},
      {std::string(255, 'n'), false, false},
      {std::string(256, 'n'), false, true},
      {".SAVE.DAT.tessaly-part", false, true},
      {".tessaly", true, true},
      {".tessaly", false, false},
      {"PARAM.SFO", true, false},
      {"name with * and ?", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() > 40 ? std::to_string(c.name.size()) + " bytes" : c.name);
    EXPECT_EQ(!browser::RenameProblem(c.name, c.atTop).isEmpty(), c.refused);
  }

  // In the real box: OK is off and the reason shows; an unchanged name is no rename either.
  Put(InBackup(kSave + "a.dat"), "a", MinuteDaysAgo(1));
  OpenBrowser();
  Show(kSave, 1);
  Box box = RenameByMenu("a.dat", "x/y.dat");
  EXPECT_FALSE(box.okEnabled);
  EXPECT_NE(box.problem.find("/"), std::string::npos) << box.problem;
  // Typing the old name also turns OK off, but without a message, unlike a name that is refused.
  box = RenameByMenu("a.dat", "a.dat");
  EXPECT_FALSE(box.okEnabled);
  EXPECT_EQ(box.problem, "");
  EXPECT_EQ(Slurp(InBackup(kSave + "a.dat")), "a");
  // The command itself refuses what the box would, whoever calls it.
  Select({"a.dat"});
  // This call goes past the box. With its slash the name would lead out of the folder, so the
  // command has to refuse it, leave the file alone and name it in the title bar.
  EXPECT_FALSE(B().Renames().RenameSelected("../a.dat"));
  EXPECT_EQ(Slurp(InBackup(kSave + "a.dat")), "a");
  EXPECT_NE(Caption().find("Could not rename a.dat"), std::string::npos) << Caption();
}

// Each side is asked twice for the same rename, first answered No and then Yes. The contents start
// with the side's name, so a file taken from the wrong side would show.
TEST_F(RenameTest, ReplacingAnExistingFileIsAskedFirstOnBothSides) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "a.dat"), "console a", t);
  Put(OnConsole(kSave + "b.dat"), "console b", t);
  Put(InBackup(kSave + "a.dat"), "local a", t);
  Put(InBackup(kSave + "b.dat"), "local b", t);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();

  for (int side : {0, 1}) {
    SCOPED_TRACE(side == 0 ? "PS3" : "Local");
    const bool local = side == 1;
    auto file = [&](const std::string& name) { return local ? InBackup(kSave + name) : OnConsole(kSave + name); };
    const std::string prefix = local ? "local " : "console ";
    Show(kSave, side);
    // Without this the second round would still hold the first round's two questions, and the size
    // checked below would be 3 instead of 1.
    questions.asked.clear();
    questions.Answer(Answer::No);
    RenameByMenu("a.dat", "b.dat");
    ASSERT_EQ(questions.asked.size(), 1u);
    // The focus starts on the answer that changes nothing.
    EXPECT_EQ(questions.asked[0].focused, Answer::No);
    // rfind with position 0 matches only at the start, so the text may go on after this sentence.
    EXPECT_EQ(questions.asked[0].text.rfind("'b.dat' is there already. Do you want to replace it with 'a.dat'?", 0), 0u)
        << questions.asked[0].text;
    EXPECT_EQ(Slurp(file("a.dat")), prefix + "a");
    EXPECT_EQ(Slurp(file("b.dat")), prefix + "b") << "No replaces nothing";

    // The same rename can be repeated because No left both files in place.
    questions.Answer(Answer::Yes);
    RenameByMenu("a.dat", "b.dat");
    EXPECT_FALSE(sfs::exists(file("a.dat")));
    EXPECT_EQ(Slurp(file("b.dat")), prefix + "a");
    if (local) {
      EXPECT_EQ(Slurp(Trashed("b.dat")), "local b") << "the replaced file is in the trash";
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"b.dat"}) << "no leftover in the folder";
  }
  // The replaced b.dat waits under this name while a.dat takes its place, so it must be gone once
  // the rename has worked.
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + ".b.dat.tessaly-part")));
}

// An FTP rename starts with RNFR for the old name. Only the one for a.dat is refused, so b.dat can
// still step aside and be moved back.
TEST_F(RenameTest, AConsoleThatRefusesTheRenameKeepsBothFilesAsTheyWere) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "a.dat"), "a", t);
  Put(OnConsole(kSave + "b.dat"), "b", t);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  // The old b.dat steps aside, then the rename of a.dat is refused: b.dat comes back.
  sim_->setFaults(R"({"refuse": ["RNFR /dev_hdd0/savedata/a.dat"]})");
  questions.Answer(Answer::Yes);
  RenameByMenu("a.dat", "b.dat");
  EXPECT_EQ(Slurp(OnConsole(kSave + "a.dat")), "a");
  EXPECT_EQ(Slurp(OnConsole(kSave + "b.dat")), "b");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + ".b.dat.tessaly-part")));
  // 550 is FTP's reply for a file action that was not taken, and it has to reach the user in the
  // title bar.
  EXPECT_NE(Caption().find("Could not rename a.dat: FtpRenameFile: 550"), std::string::npos) << Caption();
}

TEST_F(RenameTest, AFolderIsNeverReplacedAndItselfRenamesWithItsContents) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "GAME1/SAVE.DAT"), "one", t);
  Put(OnConsole(kSave + "GAME2/SAVE.DAT"), "two", t);
  Put(OnConsole(kSave + "note.txt"), "note", t);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  // The target is an existing folder, so the rename is refused outright: no question, both items
  // unchanged, and the reason in the title bar.
  RenameByMenu("note.txt", "GAME2");
  EXPECT_TRUE(questions.asked.empty()) << "nothing to ask: a folder is never replaced";
  EXPECT_EQ(Slurp(OnConsole(kSave + "note.txt")), "note");
  EXPECT_EQ(Slurp(OnConsole(kSave + "GAME2/SAVE.DAT")), "two");
  EXPECT_NE(Caption().find("GAME2 is there already"), std::string::npos) << Caption();

  // GAME3 does not exist yet, so this rename goes through. Finding "one" below the new name shows
  // that the contents moved along.
  RenameByMenu("GAME1", "GAME3");
  EXPECT_EQ(Slurp(OnConsole(kSave + "GAME3/SAVE.DAT")), "one");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "GAME1")));
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"GAME3"});
}

}  // namespace
}  // namespace browsertest
