// The file pane's keys and commands: delete (into the trash locally, with rdel on the console), going up,
// select all, the side keys, both context menus, "Show in folder", drops onto the console side, and
// CleanFileName.
#include "browser_fixture.h"

#include <QDrag>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "browser/keys.h"
#include "browser/pane_text.h"

namespace browsertest {
namespace {

using browser::FileList;

// It starts and ends with a slash, so Backup() + kSave and kSave + "a.dat" both join into valid
// paths with no separator added.
const std::string kSave = "/dev_hdd0/savedata/";

// The tests act as a user would: they put files on the simulated console or into the backup, open
// the window, choose a side with Show (0 is the console, 1 the backup) and send keys, clicks or
// drops to the list. Each then checks three things that must agree: the files on disk, the names
// in the list, and the question or caption shown.
class CommandsTest : public BrowserTest {
 protected:
  // Looks the item up under its own name, which works as long as a test trashes no two items of
  // the same name.
  std::string Trashed(const std::string& name) const { return profile_.DataHome() + "/Trash/files/" + name; }

  // Sends the enter and then the drop to the viewport, where an item view receives its drag
  // events. The drop goes out even if the enter was refused, so a test also sees what the list
  // does with a drop it had turned down.
  void Drop(const std::vector<std::string>& nativePaths) {
    auto* data = new QMimeData();
    QList<QUrl> urls;
    for (const std::string& p : nativePaths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data->setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List()->viewport(), &enter);
    enterAccepted = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List()->viewport(), &drop);
    // The events hold only a pointer to the data, so it must outlive both of them; sendEvent
    // returns after delivery, which makes this the earliest point to free it.
    delete data;
  }
  // The answer to the latest Drop only; the next one overwrites it.
  bool enterAccepted = false;
};

TEST_F(CommandsTest, DeletingOneLocalItemAsksWithItsNameAndMovesItToTheTrash) {
  Put(InBackup(kSave + "a.dat"), "a", MinuteDaysAgo(1));
  Put(InBackup(kSave + "b.dat"), "b", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 1);
  Select({"a.dat"});

  // The answer is set before the key press, because the question comes up while the key is being
  // handled. The selection survives the No, so the second Delete below needs no new Select.
  questions.Answer(Answer::No);
  Press(List(), Qt::Key_Delete);
  // An assertion rather than an expectation, since the next lines index asked[0].
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text, "Do you want to delete 'a.dat'?\r\nPath: " + Backup() + kSave + "\r\nInto the Trash.");
  EXPECT_EQ(questions.asked[0].buttons, Buttons::YesNo);
  EXPECT_EQ(questions.asked[0].focused, Answer::Yes) << "a local delete can be undone from the trash";
  EXPECT_TRUE(sfs::exists(InBackup(kSave + "a.dat")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.dat", "b.dat"}));

  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "a.dat")));
  EXPECT_EQ(Slurp(Trashed("a.dat")), "a") << "in the trash, not gone";
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.dat"}));
}

TEST_F(CommandsTest, DeletingSeveralItemsNamesTheirNumberAndTakesOnlyThem) {
  for (const char* n : {"1.dat", "2.dat", "3.dat", "4.dat", "5.dat"}) Put(InBackup(kSave + n), n, MinuteDaysAgo(1));
  sfs::create_directories(InBackup(kSave + "DIR/inner"));
  Put(InBackup(kSave + "DIR/inner/deep.dat"), "d", MinuteDaysAgo(1));
  // Together with inner/deep.dat this makes the 2 files the question names: a hidden file counts,
  // the subfolder "inner" does not. The 4 items are the three selected files plus DIR itself,
  // counted once.
  Put(InBackup(kSave + "DIR/.hidden"), "h", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 1);
  Select({"1.dat", "3.dat", "5.dat", "DIR"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text, "Do you want to delete 4 items?\r\nPath: " + Backup() + kSave +
                                         "\r\nThe folder among them holds 2 files.\r\nInto the Trash.");
  EXPECT_EQ(Names(), (std::vector<std::string>{"2.dat", "4.dat"}));
  for (const char* n : {"1.dat", "3.dat", "5.dat"}) EXPECT_TRUE(sfs::exists(Trashed(n))) << n;
  EXPECT_TRUE(sfs::is_directory(Trashed("DIR/inner")));
  EXPECT_TRUE(sfs::exists(InBackup(kSave + "2.dat")));
}

TEST_F(CommandsTest, ATrashThatCannotTakeTheFileKeepsItAndSaysSo) {
  Put(InBackup(kSave + "keep.dat"), "k", MinuteDaysAgo(1));
  sfs::create_directories(profile_.DataHome());
  // A plain file where the trash folder belongs means no "files" folder can be made beneath it, so
  // the move fails whatever rights the test runs with.
  Put(profile_.DataHome() + "/Trash", "not a folder", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 1);
  Select({"keep.dat"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_EQ(Slurp(InBackup(kSave + "keep.dat")), "k");
  EXPECT_EQ(Names(), (std::vector<std::string>{"keep.dat"})) << "the file is still there, so is its item";
  // rfind with position 0 is a prefix test: it can match only at the start, so the reason that
  // follows in the caption is left open and printed if the check fails.
  EXPECT_EQ(Caption().rfind("Could not move " + Backup() + kSave + "keep.dat to the trash", 0), 0u) << Caption();
}

TEST_F(CommandsTest, ConsoleItemsGoWithRdelAFolderWithItsTree) {
  Put(OnConsole(kSave + "file.dat"), "f", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "GAME/sub/x.bin"), "x", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "GAME/y.bin"), "y", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "ONE/z.bin"), "z", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "stay.dat"), "s", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);

  // One question object serves every delete in this test and its list grows, hence asked.back()
  // for the latest one.
  Select({"ONE"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_EQ(questions.asked.back().text,
            "Do you want to delete 'ONE'?\r\nPath: " + kSave + "\r\nThe folder holds 1 file.\r\nOn the PS3: this cannot be undone.");
  EXPECT_EQ(questions.asked.back().focused, Answer::No) << "a console delete cannot be undone";
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "ONE")));

  Select({"file.dat", "GAME"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  // The 2 items are file.dat and GAME; the 2 files are GAME/sub/x.bin and GAME/y.bin. The selected
  // file.dat is not part of the folder's count.
  EXPECT_EQ(questions.asked.back().text, "Do you want to delete 2 items?\r\nPath: " + kSave +
                                             "\r\nThe folder among them holds 2 files.\r\nOn the PS3: this cannot be undone.");
  EXPECT_EQ(questions.asked.back().focused, Answer::No);
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "file.dat")));
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "GAME")));
  EXPECT_TRUE(sfs::exists(OnConsole(kSave + "stay.dat")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"stay.dat"}));

  // A delete the console refuses leaves the item in the list and the reason in the status line.
  sim_->setFaults(R"({"refuse": ["DELE"]})");
  Select({"stay.dat"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_EQ(questions.asked.back().text,
            "Do you want to delete 'stay.dat'?\r\nPath: " + kSave + "\r\nOn the PS3: this cannot be undone.");
  // The refused delete is tried again: the item must still be there to select, and the disk, the
  // list and the caption are checked after this second attempt.
  Select({"stay.dat"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_TRUE(sfs::exists(OnConsole(kSave + "stay.dat")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"stay.dat"}));
  EXPECT_EQ(Caption().rfind("Could not delete stay.dat: FtpDeleteFile: ", 0), 0u) << Caption();
}

// A console name is the name of one file, whatever it holds: deleting "save*.dat" takes that file alone,
// and a folder holding such names goes whole.
TEST_F(CommandsTest, DeletingAConsoleFileNamedWithAStarTakesThatFileAlone) {
  // Read as a pattern, "save*.dat" would also match save1.dat and save_slot2.dat, and "SLOT[1]"
  // would match a folder SLOT1 but not itself. Each name thus shows a different way a wildcard
  // reading goes wrong: taking too much, or missing its target.
  for (const char* f : {"save*.dat", "save1.dat", "save_slot2.dat", "SLOT[1]/save*.dat", "SLOT[1]/save2.dat"})
    Put(OnConsole(kSave + f), f, MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);

  Select({"save*.dat"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "save*.dat")));
  EXPECT_TRUE(sfs::exists(OnConsole(kSave + "save1.dat")));
  EXPECT_TRUE(sfs::exists(OnConsole(kSave + "save_slot2.dat")));
  // The expected order ignores case; by byte value "SLOT[1]" would come before "save1.dat".
  EXPECT_EQ(Names(), (std::vector<std::string>{"save1.dat", "save_slot2.dat", "SLOT[1]"}));
  // The bare caption shows that no failure was reported, as a refused delete leaves its message
  // there.
  EXPECT_EQ(Caption(), "Tessaly");

  Select({"SLOT[1]"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "SLOT[1]")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"save1.dat", "save_slot2.dat"}));
  EXPECT_EQ(Caption(), "Tessaly");
}

TEST_F(CommandsTest, TheListsKeysSelectSwitchAndOnlyCtrlAloneSelectsAll) {
  for (const char* n : {"a", "b", "c"}) Put(InBackup(kSave + n), n, MinuteDaysAgo(1));
  Put(OnConsole(kSave + "a"), "a", MinuteDaysAgo(1));
  OpenBrowser();
  Show(kSave, 1);
  // Starting from "b" alone makes both outcomes visible: a wrong select-all would add "a" and "c".
  Select({"b"});
  Press(List(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"b"})) << "Ctrl+Shift+A is not select-all";
  Press(List(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"a", "b", "c"}));

  // Alt+Left goes to the console side and Alt+Right back to the local one. Of the selected a, b
  // and c only "a" exists on the console, so it alone stays selected.
  Press(List(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_TRUE(form_->Controls().optFiles[0]->isChecked());
  EXPECT_EQ(Files().ListedFolder(), kSave);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"a"})) << "the selection carried over";
  Press(List(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CommandsTest, BackspaceGoesUpToTheBackupFolderAndNoFurther) {
  Put(InBackup(kSave + "x.dat"), "x", MinuteDaysAgo(1));
  for (const std::string& ending : {std::string("/"), std::string("")}) {
    SCOPED_TRACE("backup folder ending with '" + ending + "'");
    OpenBrowser(DefaultTree(), Backup() + ending);
    Show(kSave, 1);
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      std::vector<std::string> names;
    };
    // Traced from savedata: the first step lists /dev_hdd0/, which holds savedata; the second
    // lists the backup folder, which holds dev_hdd0; the last two must change nothing. The steps
    // build on each other, so their order matters.
    const Step steps[] = {
        {Qt::Key_Backspace, Qt::NoModifier, {"savedata"}},
        {Qt::Key_Backspace, Qt::AltModifier, {"dev_hdd0"}},  // Backspace with any modifiers
        {Qt::Key_Backspace, Qt::NoModifier, {"dev_hdd0"}},   // the backup folder is the top
        {Qt::Key_Up, Qt::AltModifier, {"dev_hdd0"}},
    };
    for (const Step& step : steps) {
      Press(List(), step.key, step.mods);
      EXPECT_EQ(Names(), step.names);
      // Going above the backup folder would list a shorter path, which fails this prefix test even
      // if the names happened to match.
      EXPECT_EQ(platform::fs::ToNative(browser::WithoutDoubledBackslashes(Files().ListedFolder())).rfind(Backup(), 0),
                0u)
          << Files().ListedFolder();
    }
    // Closes this pass's window before the next pass opens one with the other ending of the backup
    // folder.
    form_.reset();
  }
}

TEST_F(CommandsTest, OnTheConsoleSideBackspaceGoesUpToTheTopAndStaysThere) {
  Put(OnConsole(kSave + "x.dat"), "x", MinuteDaysAgo(1));
  OpenBrowser();
  Show(kSave, 0);
  // The root is expected twice: the second press reaches it, the third must leave the list there.
  for (const std::string& want : {std::string("/dev_hdd0/"), std::string("/"), std::string("/")}) {
    Press(List(), Qt::Key_Backspace);
    EXPECT_EQ(Files().ListedFolder(), want);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"dev_hdd0"}));
  // The handler takes the key code by reference and sets it to 0 once it has dealt with the key.
  // It is called directly here because a simulated press would not show that value.
  int code = browser::kKeyBack;
  B().Commands().lstFiles_KeyDown(code, 0);
  EXPECT_EQ(code, 0) << "consumed on the console side";
}

TEST_F(CommandsTest, TheTreesMenuSwitchesToTheConsoleAndHasNoDelete) {
  OpenBrowser();
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
  app::FolderTree::Node* node = Node("/dev_hdd0/game/");
  // The node has to be scrolled into view first, or the centre of its rectangle could lie outside
  // the viewport and the click would miss it.
  form_->Controls().tvFolders->scrollToItem(node);
  Click(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(node).center(),
        Qt::RightButton);
  browser::FileCommands& c = B().Commands();
  EXPECT_TRUE(form_->Controls().optFiles[0]->isChecked()) << "switched before the menu opened";
  EXPECT_EQ(app::FolderTree::Key(form_->Tree().Selected()), "/dev_hdd0/game/");
  EXPECT_EQ(Files().ListedFolder(), "/dev_hdd0/game/");
  EXPECT_TRUE(c.mnuFileMenu->isVisible());
  EXPECT_EQ(c.mnuFile[0]->text().toStdString(), "Show in folder");
  EXPECT_EQ(c.mnuFile[2]->text().toStdString(), "Download");
  EXPECT_FALSE(c.mnuFile[3]->isVisible());
  EXPECT_FALSE(c.mnuFile[4]->isVisible());
  EXPECT_EQ(c.mnuFileMenu->defaultAction(), nullptr);
  // The menu stays open while the checks run, so it has to be hidden before the next right click
  // can go to the list.
  c.mnuFileMenu->hide();

  Show("/dev_hdd0/", 1);
  Click(List()->viewport(), QPoint(10, 10), Qt::RightButton);
  EXPECT_TRUE(c.mnuFileMenu->isVisible());
  EXPECT_EQ(c.mnuFile[2]->text().toStdString(), "Upload");
  EXPECT_TRUE(c.mnuFile[3]->isVisible());
  EXPECT_TRUE(c.mnuFile[4]->isVisible());
  // Qt shows the text after the tab in the menu's shortcut column; it is part of the action's
  // text, so the comparison has to include it.
  EXPECT_EQ(c.mnuFile[4]->text().toStdString(), "Delete\tDel");
  EXPECT_EQ(c.mnuFileMenu->defaultAction(), c.mnuFile[0]);
  c.mnuFileMenu->hide();
}

TEST_F(CommandsTest, TheMenusDeleteEntryIsTheDeleteKey) {
  Put(InBackup(kSave + "a.dat"), "a", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 1);
  Select({"a.dat"});
  questions.Answer(Answer::Yes);
  Click(List()->viewport(), Centre(List(), Item("a.dat")), Qt::RightButton);
  // Triggering the action from code does not close the open menu, hence the hide that follows.
  B().Commands().mnuFile[4]->trigger();
  B().Commands().mnuFileMenu->hide();
  EXPECT_EQ(questions.asked.size(), 1u);
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "a.dat")));
}

TEST_F(CommandsTest, ShowInFolderOpensTheListedFolderOrTheSelectedSubfolder) {
  sfs::create_directories(InBackup(kSave + "SUB"));
  Put(InBackup(kSave + "f.dat"), "f", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "f.dat"), "f", MinuteDaysAgo(1));
  RecordingShell shell;
  OpenBrowser();
  struct Case {
    int side;
    std::vector<std::string> select;
    bool byKey;  // F2, else the menu's first entry
    std::vector<std::string> opened;
  };
  const std::string local = Backup() + kSave;
  // A selected folder opens itself, a selected file opens the folder it lies in, and with nothing
  // selected F2 opens nothing. A case that goes through the menu needs a selection, because the
  // click aims at select[0].
  const Case cases[] = {
      {1, {"SUB"}, true, {local + "SUB"}},
      {1, {"f.dat"}, false, {local}},
      {0, {"f.dat"}, true, {local}},  // the console side shows its local mirror
      {1, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select.empty() ? "none" : c.select[0]);
    // The recorder is shared by all cases, so an earlier case's folder would otherwise count
    // against this one.
    shell.opened.clear();
    Show(kSave, c.side);
    Select(c.select);
    if (c.byKey) {
      Press(form_->focusWidget(), Qt::Key_F2);
    } else {
      Click(List()->viewport(), Centre(List(), Item(c.select[0])), Qt::RightButton);
      B().Commands().mnuFile[0]->trigger();
      B().Commands().mnuFileMenu->hide();
    }
    EXPECT_EQ(shell.opened, c.opened);
  }
}

TEST_F(CommandsTest, ADropOnTheConsoleSideUploadsFilesAndFolderTreesAndOnTheLocalSideNothing) {
  testsupport::TempDir outside;
  Put(outside.path() + "/single.txt", "single", MinuteDaysAgo(1));
  Put(outside.path() + "/Album/cover.jpg", "jpg", MinuteDaysAgo(1));
  Put(outside.path() + "/Album/disc1/track.mp3", "mp3", MinuteDaysAgo(1));
  // Nothing is put on the console in this test, so the target folder is created by hand for the
  // list to show.
  sfs::create_directories(OnConsole(kSave));
  OpenBrowser();
  Show(kSave, 1);
  Drop({outside.path() + "/single.txt"});
  EXPECT_FALSE(enterAccepted) << "the local side takes no drop";
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "single.txt")));

  Show(kSave, 0);
  Drop({outside.path() + "/single.txt", outside.path() + "/Album"});
  EXPECT_TRUE(enterAccepted);
  EXPECT_EQ(Slurp(OnConsole(kSave + "single.txt")), "single");
  EXPECT_EQ(Slurp(OnConsole(kSave + "Album/cover.jpg")), "jpg");
  EXPECT_EQ(Slurp(OnConsole(kSave + "Album/disc1/track.mp3")), "mp3");
  // Only direct children are listed: the dropped folder keeps its name, and its cover and disc1
  // lie beneath it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Album", "single.txt"}));
  EXPECT_EQ(Caption(), "Tessaly");
}

TEST(CleanFileNameTest, FoldsUnwantedCharactersIntoSingleBlanks) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Game: Title\xE2\x84\xA2 Edition", "Game Title Edition"},
      {"  a/b\\c  ", "a b c"},
      {"What? *Now* \"quoted\" <x>|y", "What Now quoted x y"},
      {"Brand\xC2\xAE and \xC2\xA9 2011", "Brand and 2011"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(browser::CleanFileName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace browsertest
