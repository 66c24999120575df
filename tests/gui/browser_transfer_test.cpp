// Downloads and uploads from the file pane against the console simulator: the double-click, the questions
// and their answers (with Shift), folder transfers from the tree and from the list, what the pane shows
// afterwards, Escape during a folder download, and the progress bar.
#include "browser_fixture.h"

#include <QMenu>
#include <QProgressBar>

namespace browsertest {
namespace {

using browser::FileList;

const std::string kSave = "/dev_hdd0/savedata/";

// The helpers work through the real menu. The transfer has run to its end when they return, so the
// tests check files and pane directly afterwards, and scripted answers or a pump callback must be
// set up before the call.
class TransferTest : public BrowserTest {
 protected:
  // Picks the context menu's transfer entry as the user does: right-click, then the entry.
  void MenuTransfer(QWidget* over, QPoint at) {
    Click(over, at, Qt::RightButton);
    browser::FileCommands& c = B().Commands();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(c.mnuFileMenu->isVisible());
    // The same entry serves both directions; the side on display decides between download and
    // upload.
    c.mnuFile[2]->trigger();
    c.mnuFileMenu->hide();
  }
  // Clicks on an item that is already selected, so that a selection of several items survives the
  // right click. With nothing selected it clicks near the top left corner of the list.
  void MenuTransferOnList() {
    QTreeWidgetItem* any = Files().SelectedItem();
    MenuTransfer(List()->viewport(), any != nullptr ? Centre(List(), any) : QPoint(5, 5));
  }
  // Counts the commands the simulator received that start with the verb and a space. The space
  // keeps a longer word with the same beginning out, and a verb sent without an argument is not
  // counted.
  std::size_t CommandCount(const std::string& verb) {
    std::size_t n = 0;
    for (const std::string& c : sim_->commands())
      if (c.rfind(verb + " ", 0) == 0) ++n;
    return n;
  }
};

// GAME01 exists on both sides with a folder inside, so seeing "sub" proves that the pane went in
// and did not just stay where it was.
TEST_F(TransferTest, ADoubleClickOnAFolderOpensItOnTheSameSide) {
  sfs::create_directories(OnConsole(kSave + "GAME01/sub"));
  sfs::create_directories(InBackup(kSave + "GAME01/sub"));
  OpenBrowser();
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    Show(kSave, side);
    Files().RefreshFiles();  // the switch kept the subfolder opened before; the tree's folder again
    DoubleClick(List()->viewport(), Centre(List(), Item("GAME01")));
    // The pane gives a local folder with backslashes, a console folder with slashes, hence the two
    // forms.
    const std::string want = side == 0 ? kSave + "GAME01/" : ProgramBackup() + "\\dev_hdd0\\savedata\\GAME01\\";
    EXPECT_EQ(Files().ListedFolder(), want);
    EXPECT_EQ(Names(), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(app::FolderTree::Key(form_->Tree().Selected()), kSave) << "the tree's selection stays";
  }
}

TEST_F(TransferTest, ADoubleClickOnAConsoleFileAsksThenDownloadsAndShowsItLocally) {
  const std::time_t t = MinuteDaysAgo(4);
  Put(OnConsole(kSave + "save.dat"), "console copy", t);
  Put(OnConsole(kSave + "other.dat"), "other", t);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  // The question must name this full path, and the same string is used to look for the file on
  // disk.
  const std::string destination = Backup() + kSave + "save.dat";

  questions.Answer(Answer::No);
  DoubleClick(List()->viewport(), Centre(List(), Item("save.dat")));
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text, "Do you want to download the selected file?\r\nTo: " + destination);
  EXPECT_EQ(questions.asked[0].buttons, Buttons::YesNoCancel);
  EXPECT_EQ(questions.asked[0].title, "");
  EXPECT_FALSE(sfs::exists(destination));
  EXPECT_TRUE(form_->Controls().optFiles[0]->isChecked()) << "a refused copy does not switch sides";

  // The refused copy left the pane on the console side, so the item can be double-clicked again at
  // once. One Yes is enough, since there is no local copy yet that would bring up an overwrite
  // question.
  questions.Answer(Answer::Yes);
  DoubleClick(List()->viewport(), Centre(List(), Item("save.dat")));
  EXPECT_EQ(Slurp(destination), "console copy");
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
  EXPECT_EQ(Files().ListedFolder(), ProgramBackup() + "\\dev_hdd0\\savedata\\");
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"save.dat"}));
  EXPECT_EQ(form_->focusWidget(), List());
  // The progress text must be gone from the title bar when the copy is done, and its prefix must
  // be empty.
  EXPECT_EQ(Caption(), "Tessaly");
  EXPECT_EQ(form_->State().ProgressPrefix, "");
}

// Cancel ends each round at the confirmation, so both selections can be tried on the same
// untouched files.
TEST_F(TransferTest, TheConfirmationEndsWithSForSeveralItems) {
  Put(OnConsole(kSave + "a.dat"), "a", MinuteDaysAgo(2));
  Put(OnConsole(kSave + "b.dat"), "b", MinuteDaysAgo(2));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  for (const auto& [names, ending] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"a.dat"}, "file?"}, {{"a.dat", "b.dat"}, "files?"}}) {
    Select(names);
    questions.Answer(Answer::Cancel);
    Press(List(), Qt::Key_Return);  // Enter runs the double-click
    ASSERT_FALSE(questions.asked.empty());
    // Only the first line is compared, since the text goes on with the destination.
    const std::string first = questions.asked.back().text.substr(0, questions.asked.back().text.find("\r\n"));
    EXPECT_EQ(first, "Do you want to download the selected " + ending);
  }
  EXPECT_FALSE(sfs::exists(Backup() + kSave + "a.dat"));
}

// The wording depends on the sizes: "abcde" has the console copy's 5 bytes and gives the size
// question, "abc" has 3 and gives the name question.
TEST_F(TransferTest, AnExistingLocalCopyIsNamedBySizeOrByName) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "same.dat"), "12345", t);
  Put(OnConsole(kSave + "diff.dat"), "12345", t);
  // Other times than the console's: a copy of its size and exact time would be its copy already.
  Put(InBackup(kSave + "same.dat"), "abcde", t - 300);
  Put(InBackup(kSave + "diff.dat"), "abc", t - 300);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  struct Case {
    std::string name, question;
    Answer answer;
    std::string after;
  };
  // The order counts. The first No leaves "abcde" in place, so the third case can ask about the
  // same pair again and overwrite it.
  const Case cases[] = {
      {"same.dat", "A file with the same file size already exists.\r\nDo you want to overwrite it?", Answer::No, "abcde"},
      {"diff.dat", "A file with the same file name already exists.\r\nDo you want to overwrite it?", Answer::Yes, "12345"},
      {"same.dat", "A file with the same file size already exists.\r\nDo you want to overwrite it?", Answer::Yes, "12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Show(kSave, 0);
    Select({c.name});
    // Cleared for each case, so that entry 0 is the question of this case.
    questions.asked.clear();
    questions.Answer(c.answer);
    MenuTransferOnList();  // the menu asks no confirmation first
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].text, c.question);
    EXPECT_EQ(Slurp(InBackup(kSave + c.name)), c.after);
  }
}

// Each answer is paired with whether Shift is held, and `copied` runs parallel to `names`, telling
// which local files must hold the new content.
TEST_F(TransferTest, SeveralExistingFilesFollowTheAnswersAndShift) {
  const std::time_t t = MinuteDaysAgo(3);
  const std::vector<std::string> names = {"a.dat", "b.dat", "c.dat", "d.dat"};
  struct Case {
    std::string name;
    std::vector<std::pair<Answer, bool>> answers;
    std::vector<bool> copied;
  };
  // In the last case Yes copies a.dat and Cancel comes at b.dat, so b.dat, c.dat and d.dat stay
  // old and only two questions are asked.
  const Case cases[] = {
      {"No with Shift skips this and every later file", {{Answer::No, true}}, {false, false, false, false}},
      {"Yes with Shift overwrites them all", {{Answer::Yes, true}}, {true, true, true, true}},
      {"plain answers ask for each", {{Answer::Yes, false}, {Answer::No, false}, {Answer::No, false}, {Answer::Yes, false}},
       {true, false, false, true}},
      {"Cancel stops", {{Answer::Yes, false}, {Answer::Cancel, false}}, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, because the one before may have overwritten them. Both copies
    // get the same time, but "new a.dat" is 9 bytes and "old" is 3, so the local file does not
    // count as a copy already made.
    for (const std::string& n : names) {
      Put(OnConsole(kSave + n), "new " + n, t);
      Put(InBackup(kSave + n), "old", t);
    }
    Keys keys;
    ScriptedQuestions questions(keys);
    OpenBrowser();
    Show(kSave, 0);
    Select(names);
    for (const auto& [a, shift] : c.answers) questions.Answer(a, shift);
    MenuTransferOnList();
    // Together these two checks show that every scripted answer was used and that no further
    // question came up.
    EXPECT_EQ(questions.Pending(), 0u);
    EXPECT_EQ(questions.asked.size(), c.answers.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(Slurp(InBackup(kSave + names[i])), c.copied[i] ? "new " + names[i] : "old") << names[i];
    ASSERT_FALSE(questions.asked.empty());
    EXPECT_EQ(questions.asked[0].title, "Download");
    EXPECT_EQ(questions.asked[0].text, "a.dat already exists.\r\nPath: " + Backup() + kSave +
                                           "\r\nDo you want to overwrite it?");
    // Also after Cancel the pane ends on the local side, refreshed, with the last file handled selected.
    EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
    EXPECT_EQ(Names(), names);
    // form_ belongs to the fixture and would outlive this round. It is ended here, while the
    // round's keys and questions still exist.
    form_.reset();
  }
}

// Enter asks for a confirmation and the menu does not, so a single question means the confirmation
// in the first part and the overwrite question in the other two.
TEST_F(TransferTest, UploadsAskOnlyWhenTheConsoleHasAFileThatIsNotEmpty) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "empty.dat"), "", t);
  Put(OnConsole(kSave + "full.dat"), "console", t);
  Put(InBackup(kSave + "empty.dat"), "local empty", t);
  Put(InBackup(kSave + "full.dat"), "local full", t);
  Put(InBackup(kSave + "new/fresh.dat"), "fresh", t);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 1);

  Select({"empty.dat"});
  // One Yes covers the whole upload: the console's empty.dat has no bytes, so no overwrite
  // question follows the confirmation.
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Return);
  ASSERT_EQ(questions.asked.size(), 1u) << "only the confirmation";
  EXPECT_EQ(questions.asked[0].text, "Do you want to upload the selected file?\r\nTo: " + kSave + "empty.dat");
  EXPECT_EQ(Slurp(OnConsole(kSave + "empty.dat")), "local empty");
  EXPECT_TRUE(form_->Controls().optFiles[0]->isChecked()) << "an upload ends on the console side";
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"empty.dat"}));

  Show(kSave, 1);
  Select({"full.dat"});
  questions.asked.clear();
  questions.Answer(Answer::No);
  MenuTransferOnList();
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text, "A file with the same file name already exists.\r\nDo you want to overwrite it?");
  EXPECT_EQ(Slurp(OnConsole(kSave + "full.dat")), "console");

  // Several: the overwrite question has the upload's title; a folder item goes in at its own place.
  Show(kSave, 1);
  // full.dat still holds "console" after the No above, so it is asked about again. new/fresh.dat
  // has no counterpart on the console and adds no question.
  Select({"full.dat", "new"});
  questions.asked.clear();
  questions.Answer(Answer::Yes);
  MenuTransferOnList();
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].title, "Upload");
  EXPECT_EQ(questions.asked[0].text, "full.dat already exists.\r\nPath: " + kSave + "\r\nDo you want to overwrite it?");
  EXPECT_EQ(Slurp(OnConsole(kSave + "full.dat")), "local full");
  EXPECT_EQ(Slurp(OnConsole(kSave + "new/fresh.dat")), "fresh");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "new/new"))) << "not one level deeper";
}

// The folder comes from the node under the click, without choosing it in the pane first. Nothing
// exists locally yet, so no answers are scripted.
TEST_F(TransferTest, TheTreesMenuDownloadsTheSelectedFolderWithEverythingBelowIt) {
  const std::time_t t = MinuteDaysAgo(5);
  Put(OnConsole(kSave + "A/one.dat"), "1", t);
  Put(OnConsole(kSave + "A/deep/two.dat"), "22", t);
  sfs::create_directories(OnConsole(kSave + "A/empty"));
  Put(OnConsole(kSave + "top.dat"), "top", t);
  OpenBrowser();
  app::FolderTree::Node* node = Node(kSave);
  // The click needs a point inside the viewport, so the node is scrolled into view before its
  // rectangle is taken.
  form_->Controls().tvFolders->scrollToItem(node);
  MenuTransfer(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(node).center());
  EXPECT_EQ(Slurp(InBackup(kSave + "top.dat")), "top");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/one.dat")), "1");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/deep/two.dat")), "22");
  // A folder without files must be made as well, although no download would create it on the way.
  EXPECT_TRUE(sfs::is_directory(InBackup(kSave + "A/empty")));
  EXPECT_EQ(MTime(InBackup(kSave + "top.dat")) > 0, true);
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "top.dat"}));
  EXPECT_EQ(Caption(), "Tessaly");
}

// A folder and a loose file are selected together. a.bin lies two levels down, so its arrival
// shows that the subfolders were followed and kept their places.
TEST_F(TransferTest, SeveralItemsWithAFolderCopyTheFoldersWholeTree) {
  const std::time_t t = MinuteDaysAgo(5);
  Put(OnConsole(kSave + "GAME/data/a.bin"), "aa", t);
  Put(OnConsole(kSave + "GAME/b.bin"), "b", t);
  Put(OnConsole(kSave + "loose.bin"), "l", t);
  OpenBrowser();
  Show(kSave, 0);
  Select({"GAME", "loose.bin"});
  MenuTransferOnList();
  EXPECT_EQ(Slurp(InBackup(kSave + "GAME/data/a.bin")), "aa");
  EXPECT_EQ(Slurp(InBackup(kSave + "GAME/b.bin")), "b");
  EXPECT_EQ(Slurp(InBackup(kSave + "loose.bin")), "l");
}

// The first file is large so that the pump callback gets a turn while it is still arriving; the
// two small ones must then never be requested.
TEST_F(TransferTest, EscapeStopsAFolderDownloadBeforeTheNextEntry) {
  const std::time_t t = MinuteDaysAgo(5);
  Put(OnConsole(kSave + "BIG/1.bin"), std::string(3000000, '1'), t);
  Put(OnConsole(kSave + "BIG/2.bin"), "2", t);
  Put(OnConsole(kSave + "BIG/3.bin"), "3", t);
  OpenBrowser();
  Show(kSave, 0);
  Select({"BIG"});
  form_->State().StopRequested = true;  // left from an earlier Escape: it must not stop this command
  bool pressed = false;
  Keys keys;
  keys.onPump = [&] {
    // Waits until bytes have arrived, so that Escape falls in the middle of a file. `pressed`
    // keeps later pumps from sending it again.
    if (pressed || modFTP::TransferProgress.TransferKind != 3 || modFTP::TransferProgress.BytesReceived <= 0) return;
    pressed = true;
    Press(form_->focusWidget(), Qt::Key_Escape);
  };
  MenuTransferOnList();
  // If the callback never found its moment, the checks below would say nothing about Escape.
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(form_->State().StopRequested);
  // One RETR means that only one file was ever requested, which is stronger than the later files
  // being absent on disk.
  EXPECT_EQ(CommandCount("RETR"), 1u);
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "BIG/2.bin")));
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "BIG/3.bin")));
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked()) << "the finish still runs";
}

TEST_F(TransferTest, TheProgressBarShowsWhileACopyRunsWithTheCaptionsFraction) {
  Put(OnConsole(kSave + "big.bin"), std::string(4000000, 'x'), MinuteDaysAgo(2));
  OpenBrowser();
  QProgressBar* bar = B().Progress().Widget();
  EXPECT_FALSE(bar->isVisible());
  Show(kSave, 0);
  Select({"big.bin"});
  // Starts below the bar's lowest value. If the callback never sees a transfer it stays at -1 and
  // the check for more than 0 fails.
  int highest = -1;
  bool sawCaption = false;
  Keys keys;
  keys.onPump = [&] {
    if (modFTP::TransferProgress.TransferKind != 3) return;
    EXPECT_TRUE(bar->isVisible());
    highest = std::max(highest, bar->value());
    // Once true it stays true, so the caption need not show the text at every pump.
    sawCaption = sawCaption || Caption().rfind("Downloading ", 0) == 0;
  };
  MenuTransferOnList();
  EXPECT_TRUE(sawCaption);
  EXPECT_GT(highest, 0) << "the bar moved with the transfer";
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(Slurp(InBackup(kSave + "big.bin")).size(), 4000000u);

  // The bar and the caption show the same fraction; the bar only while it is enabled.
  form_->State().ProgressPrefix = "Downloading";
  // From here the form is driven by hand, without a transfer, so exact fractions can be checked.
  form_->ShowProgress(0.4567f);
  // The bar is not enabled yet, so the same call that gives 457 below must leave it at 0.
  EXPECT_EQ(bar->value(), 0);
  form_->EnableProgressBar(true);
  form_->ShowProgress(0.4567f);
  EXPECT_EQ(Caption().rfind("Downloading 45.7% ", 0), 0u) << Caption();
  // The bar counts in thousandths: 0.4567 is 456.7 of 1000, rounded to 457, which matches the
  // 45.7% in the caption.
  EXPECT_EQ(bar->value(), 457);
  EXPECT_TRUE(bar->isVisible());
  form_->ShowProgress(1.5f);
  EXPECT_EQ(bar->value(), bar->maximum()) << "values above 1 fill the bar";
  form_->EnableProgressBar(false);
  EXPECT_FALSE(bar->isVisible());
}

// A sync starts from its own button and not from the pane's menu, yet it has to show the same bar.
// `seen` proves that the check inside the callback ran at all.
TEST_F(TransferTest, TheProgressBarShowsWhileASyncRuns) {
  Put(OnConsole(kSave + "A/a.dat"), std::string(3000000, 'a'), MinuteDaysAgo(2));
  StartConsole();
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}});
  QProgressBar* bar = B().Progress().Widget();
  bool seen = false;
  Keys keys;
  keys.onPump = [&] {
    if (modFTP::TransferProgress.TransferKind != 3) return;
    seen = true;
    EXPECT_TRUE(bar->isVisible());
  };
  // The mode has to be chosen before the sync starts.
  form_->mnuSyncMode_Click(2);
  form_->btnSync_Click();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(Slurp(InBackup(kSave + "A/a.dat")).size(), 3000000u);
}

// The callback runs inside the copy, so code further up the stack still uses the form when close()
// is called. The form must therefore not count as unloaded until MenuTransferOnList has returned.
TEST_F(TransferTest, ClosingTheWindowDuringACopyWaitsUntilTheCommandHasUnwound) {
  Put(OnConsole(kSave + "big.bin"), std::string(3000000, 'x'), MinuteDaysAgo(2));
  OpenBrowser();
  Show(kSave, 0);
  Select({"big.bin"});
  bool closed = false;
  Keys keys;
  keys.onPump = [&] {
    if (closed || modFTP::TransferProgress.TransferKind != 3 || modFTP::TransferProgress.BytesReceived <= 0) return;
    // Set before close(), so that a pump running during the close does not close the window a
    // second time.
    closed = true;
    form_->close();
    EXPECT_FALSE(form_->Unloaded()) << "the unload waits";
  };
  MenuTransferOnList();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(form_->Unloaded());
  EXPECT_FALSE(form_->isVisible());
  // Reading the stored value back shows that the delayed unload still saved the settings.
  EXPECT_EQ(Stored("LastFolders", "Count"), "3");
}

// A backslash is an ordinary character in the console's name, but it separates folders in the
// program's local paths. Taken over unchanged, the name could turn into a folder "bad" with
// name.dat in it, so both forms are looked for.
TEST_F(TransferTest, AConsoleNameThatCannotBeALocalNameIsSkippedAndSaidSo) {
  Put(OnConsole(kSave + "bad\\name.dat"), "b", MinuteDaysAgo(2));
  Put(OnConsole(kSave + "good.dat"), "g", MinuteDaysAgo(2));
  OpenBrowser();
  Show(kSave, 0);
  Select({"bad\\name.dat"});
  MenuTransferOnList();
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "bad"))) << "no folder made of the name";
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "bad\\name.dat")));
  // The message must outlast the finish, which would otherwise put back the plain title.
  EXPECT_EQ(Caption(), "Skipped unsafe name: " + kSave + "bad\\name.dat");
}

TEST_F(TransferTest, AFailedDownloadIsStillNamedInTheStatusLineAfterTheFinish) {
  Put(OnConsole(kSave + "gone.dat"), "g", MinuteDaysAgo(2));
  OpenBrowser();
  Show(kSave, 0);
  Select({"gone.dat"});
  // Removed after the pane has listed and selected it, so the program asks for a file that the
  // console no longer has.
  sfs::remove(OnConsole(kSave + "gone.dat"));
  MenuTransferOnList();
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "gone.dat")));
  // Only the beginning is compared: the file and the failed call are fixed, and the reason after
  // them is left open.
  EXPECT_EQ(Caption().rfind("Could not download " + kSave + "gone.dat: FtpGetFile: ", 0), 0u) << Caption();
}

}  // namespace
}  // namespace browsertest
