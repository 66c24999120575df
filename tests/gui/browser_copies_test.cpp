// Copies by hand and where the pane is: a download from the pane or the tree takes the console's time, the
// tree's Download asks before it replaces a changed local copy, the copy is selected on the other side of the
// folder it came from, the path line names the folder on display; "Show in folder" and the credits say so when
// nothing opens them; the backup folder cannot change while a sync runs.
#include "browser_fixture.h"

#include <QLabel>
#include <QMenu>

namespace browsertest {
namespace {

// Drives the window with sent mouse and key events, then compares the bytes and times on disk, the
// path line and the window caption with what the copy should have left. Files are laid out on the
// console and in the backup before OpenBrowser. Answers are queued before the gesture that needs
// them, because Ask takes them from the script while that gesture is still running. Keys is built
// before ScriptedQuestions, which holds a reference to it.
const std::string kSave = "/dev_hdd0/savedata/";

class CopiesTest : public BrowserTest {
 protected:
  // Opens the context menu with a right click, so that the menu is made for what lies under the
  // pointer, and then triggers its entry directly. A failed ASSERT leaves only this helper, and
  // the test that called it goes on.
  void MenuTransfer(QWidget* over, QPoint at) {
    Click(over, at, Qt::RightButton);
    browser::FileCommands& c = B().Commands();
    ASSERT_TRUE(c.mnuFileMenu->isVisible());
    c.mnuFile[2]->trigger();
    c.mnuFileMenu->hide();
  }
  void TreeDownload(const std::string& key) {
    app::FolderTree::Node* node = Node(key);
    ASSERT_NE(node, nullptr);
    // Scrolling to the node also expands collapsed parents; without that visualItemRect would be
    // empty and the click would miss the node.
    form_->Controls().tvFolders->scrollToItem(node);
    MenuTransfer(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(node).center());
  }
  std::string PathLine() { return Files().PathLineText(); }
};

TEST_F(CopiesTest, EveryDownloadByHandTakesTheConsolesTime) {
  const std::time_t t = MinuteDaysAgo(40, 7);
  // The four times lie ten minutes apart, so a file that got another file's time would be noticed.
  Put(OnConsole(kSave + "single.dat"), "single", t);
  Put(OnConsole(kSave + "m1.dat"), "m1", t - 600);
  Put(OnConsole(kSave + "GAME/in.dat"), "in", t - 1200);
  Put(OnConsole("/dev_hdd0/game/TREE0001/t.dat"), "t", t - 1800);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {"/dev_hdd0/game/", "10"}, {"/dev_hdd0/game/TREE0001/", "00"}, {kSave, "10"}});

  Show(kSave, 0);
  // The only answer in this test: the menu's download and the tree's have no local copies to
  // replace and must ask nothing, since a question beyond the script fails the test.
  questions.Answer(Answer::Yes);
  DoubleClick(List()->viewport(), Centre(List(), Item("single.dat")));  // one file, asked first
  // The single download has turned the pane to the local side, so the console side is shown again
  // before selecting.
  Show(kSave, 0);
  Select({"m1.dat", "GAME"});
  MenuTransfer(List()->viewport(), Centre(List(), Item("m1.dat")));  // several, a folder among them
  TreeDownload("/dev_hdd0/game/TREE0001/");  // the tree's folder

  EXPECT_EQ(MTime(InBackup(kSave + "single.dat")), t);
  EXPECT_EQ(MTime(InBackup(kSave + "m1.dat")), t - 600);
  EXPECT_EQ(MTime(InBackup(kSave + "GAME/in.dat")), t - 1200);
  EXPECT_EQ(MTime(InBackup("/dev_hdd0/game/TREE0001/t.dat")), t - 1800);
  EXPECT_EQ(Slurp(InBackup("/dev_hdd0/game/TREE0001/t.dat")), "t");
}

TEST_F(CopiesTest, TheTreesDownloadAsksBeforeReplacingAChangedLocalCopy) {
  const std::time_t t = MinuteDaysAgo(9);
  const std::string game = "/dev_hdd0/game/ABCD00001/";
  Put(OnConsole(game + "changed.dat"), "console", t);
  Put(OnConsole(game + "same.dat"), "same", t);
  Put(OnConsole(game + "new.dat"), "new", t);
  // Differs from the console's copy in bytes, in size (11 against 7) and in time (an hour later).
  Put(InBackup(game + "changed.dat"), "edited here", t + 3600);
  Put(InBackup(game + "same.dat"), "same", t);  // what the console has: replaced without a question
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {"/dev_hdd0/game/", "10"}, {game, "00"}});

  // One answer is enough for three files: new.dat has no local copy and same.dat matches, which
  // leaves changed.dat.
  questions.Answer(Answer::No);
  TreeDownload(game);
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].title, "Download");
  EXPECT_EQ(questions.asked[0].buttons, Buttons::YesNoCancel);
  EXPECT_EQ(questions.asked[0].text,
            "changed.dat already exists.\r\nPath: " + Backup() + game + "\r\nDo you want to overwrite it?");
  EXPECT_EQ(Slurp(InBackup(game + "changed.dat")), "edited here") << "No keeps the local copy";
  // No skips just the file it was asked about; the rest of the folder still arrives.
  EXPECT_EQ(Slurp(InBackup(game + "new.dat")), "new");

  questions.Answer(Answer::Yes);
  TreeDownload(game);
  // The list keeps growing over the test, so 2 means one question in each of the two downloads.
  EXPECT_EQ(questions.asked.size(), 2u);
  EXPECT_EQ(Slurp(InBackup(game + "changed.dat")), "console");
  // The console's time has to come with the bytes, or the copy would still differ from the
  // console's.
  EXPECT_EQ(MTime(InBackup(game + "changed.dat")), t);

  TreeDownload(game);
  EXPECT_EQ(questions.asked.size(), 2u) << "nothing differs any more: no question";
}

TEST_F(CopiesTest, TheCopyIsSelectedOnTheOtherSideOfTheFolderItCameFrom) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "GAME01/DATA/save.bin"), "console save", t);
  Put(OnConsole(kSave + "GAME01/DATA/other.bin"), "other", t);
  Put(InBackup(kSave + "GAME01/DATA/up.bin"), "from the pc", t);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  EXPECT_EQ(PathLine(), "PS3: " + kSave);
  // Entering folders by double click moves only the pane, so the copy below must go by the pane's
  // folder and not by the tree's node.
  DoubleClick(List()->viewport(), Centre(List(), Item("GAME01")));
  DoubleClick(List()->viewport(), Centre(List(), Item("DATA")));
  EXPECT_EQ(PathLine(), "PS3: " + kSave + "GAME01/DATA/") << "the pane says where it is; the tree stays on savedata";

  questions.Answer(Answer::Yes);
  DoubleClick(List()->viewport(), Centre(List(), Item("save.bin")));
  EXPECT_EQ(Slurp(InBackup(kSave + "GAME01/DATA/save.bin")), "console save");
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
  EXPECT_EQ(PathLine(), "Local: " + Backup() + kSave + "GAME01/DATA/");
  // other.bin was not fetched and up.bin was there before, so only the new arrival may be
  // selected.
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"save.bin"}));

  // And the other way: the upload lands on the console side of the same folder, selected.
  questions.Answer(Answer::Yes);
  Select({"up.bin"});
  DoubleClick(List()->viewport(), Centre(List(), Item("up.bin")));
  EXPECT_EQ(Slurp(OnConsole(kSave + "GAME01/DATA/up.bin")), "from the pc");
  EXPECT_TRUE(form_->Controls().optFiles[0]->isChecked());
  EXPECT_EQ(PathLine(), "PS3: " + kSave + "GAME01/DATA/");
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"up.bin"}));
}

TEST_F(CopiesTest, ThePathLineNamesTheLogWhileTheLogIsShown) {
  Put(OnConsole(kSave + "x.dat"), "x", MinuteDaysAgo(2));
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
  Show(kSave, 1);
  EXPECT_EQ(PathLine(), "Local: " + Backup() + kSave);
  EXPECT_TRUE(Files().PathLine()->isVisible());
  form_->Controls().btnSync->click();
  EXPECT_TRUE(form_->Controls().txtLog->isVisible());
  EXPECT_EQ(PathLine(), "Log: " + FtpLog());
  form_->Controls().optFiles[0]->click();
  EXPECT_EQ(PathLine(), "PS3: " + kSave);
  // A path longer than the line keeps its end in view; the tooltip has it whole.
  form_->resize(form_->minimumSize());
  // Lets the layout give the label its new width before the text is measured against it.
  QApplication::processEvents();
  QLabel* line = Files().PathLine();
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
  EXPECT_EQ(line->toolTip().toStdString(), "PS3: " + kSave);
}

TEST_F(CopiesTest, ShowInFolderAndTheCreditsSaySoWhenNothingOpensThem) {
  // Each folder exists on one side only: GAME in the backup, ONLYCONSOLE on the console.
  sfs::create_directories(InBackup(kSave + "GAME"));
  sfs::create_directories(OnConsole(kSave + "ONLYCONSOLE"));
  RecordingShell shell;
  OpenBrowser();
  Show(kSave, 1);
  Select({"GAME"});
  const std::string folder = Backup() + kSave + "GAME";
  struct Case {
    RecordingShell::Answers answers;
    std::string caption;
  };
  const Case cases[] = {
      {RecordingShell::Answers::Refused, "Could not show " + folder + ": no file manager answered"},
      {RecordingShell::Answers::FailsLater, "Could not show " + folder + ": no file manager answered"},
      {RecordingShell::Answers::Taken, "Tessaly"},
  };
  for (const Case& c : cases) {
    // Clears the caption, because the first two cases expect the same text and the second could
    // otherwise pass on what the first left.
    form_->UpdateStatus("");
    shell.answers = c.answers;
    Press(List(), Qt::Key_F2);
    // FailsLater reports through a zero timer, which fires only when events are processed.
    QApplication::processEvents();
    EXPECT_EQ(Caption(), c.caption);
  }
  // The shell records a request before it answers, so the refused one counts too.
  EXPECT_EQ(shell.opened, std::vector<std::string>(3, folder));

  // A console folder whose mirror is not made yet.
  Show(kSave, 0);
  Select({"ONLYCONSOLE"});
  Press(List(), Qt::Key_F2);
  EXPECT_EQ(Caption(), "Could not show " + Backup() + kSave + "ONLYCONSOLE: the folder is not in the backup yet");

  // The loop ended on Taken, so the refusal has to be set again for the credits.
  shell.answers = RecordingShell::Answers::Refused;
  Click(form_->Controls().lblCredits[1], QPoint(3, 3));
  EXPECT_EQ(Caption(), "Could not open " + browser::WindowLayout::CreditsAddress() + ": no program answered");
}

TEST_F(CopiesTest, TheBackupFolderCannotChangeWhileASyncRuns) {
  Put(OnConsole(kSave + "big.bin"), std::string(2000000, 'b'), MinuteDaysAgo(2));
  RecordingShell shell;
  // A real choice, not a cancel: a picker that did open would offer another folder, and the check
  // of BackupFolder could catch the change.
  shell.pick = Program(Backup() + "/elsewhere");
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
  // The file is twenty times the stall's 100000 bytes, so the stall falls inside its transfer and
  // leaves time for the attempts below.
  sim_->setFaults(R"({"stall_after_bytes": 100000, "stall_seconds": 1})");
  browser::WindowLayout& layout = B().Layout();
  bool tried = false;
  Keys keys;
  keys.onPump = [&] {
    // Waits for the pump during the transfer and runs once. The flag is set before the attempts,
    // since any of them may pump events and come back in here.
    if (tried || modFTP::TransferProgress.TransferKind != 3) return;
    tried = true;
    EXPECT_FALSE(form_->Controls().btnBackupFolder->isEnabled());
    EXPECT_FALSE(layout.mnuSetLocalFolder->isEnabled());
    // Keys go to the focused widget as they would for a user, or to the window when nothing has
    // the focus.
    Press(form_->focusWidget() != nullptr ? form_->focusWidget() : form_.get(), Qt::Key_F8);
    layout.SetLocalFolder();  // the menu's and the button's command, however reached
    keys.control = true;      // Ctrl+click on the folder picture chooses the folder
    layout.btnOpen_Click();
    keys.control = false;
  };
  const std::string before = ProgramBackup();
  form_->Controls().btnSync->click();
  // Without this the test could pass with the attempts never made, as the checks inside onPump
  // would not have run.
  ASSERT_TRUE(tried);
  EXPECT_TRUE(shell.pickerTitles.empty()) << "no folder picker while the sync ran";
  EXPECT_EQ(form_->State().BackupFolder, before);
  EXPECT_EQ(Slurp(InBackup(kSave + "big.bin")).size(), 2000000u);
  EXPECT_TRUE(form_->Controls().btnBackupFolder->isEnabled());
  EXPECT_TRUE(layout.mnuSetLocalFolder->isEnabled());
  // The same button that was disabled during the sync now opens the picker; the count of 1 is this
  // click alone.
  form_->Controls().btnBackupFolder->click();
  EXPECT_EQ(shell.pickerTitles.size(), 1u) << "afterwards it works again";
}

}  // namespace
}  // namespace browsertest
