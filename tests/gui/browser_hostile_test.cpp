// The file pane against hostile and unusual consoles and backup folders, through the real widgets: a
// subfolder that cannot be listed, names that would re-enter their folder, temporary names, names that
// differ only in letter case, and folder names holding "?" in uploads and drops.
#include "browser_fixture.h"
#include "support/pipe_watch.h"

#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

namespace browsertest {
namespace {

using browser::FileList;

const std::string kSave = "/dev_hdd0/savedata/";

class HostileTest : public BrowserTest {
 protected:
  void MenuTransferOnList() {
    QTreeWidgetItem* any = Files().SelectedItem();
    Click(List()->viewport(), any != nullptr ? Centre(List(), any) : QPoint(5, 5), Qt::RightButton);
    browser::FileCommands& c = B().Commands();
    ASSERT_TRUE(c.mnuFileMenu->isVisible());
    c.mnuFile[2]->trigger();
    c.mnuFileMenu->hide();
  }
  void Drop(const std::vector<std::string>& nativePaths) {
    auto* data = new QMimeData();
    QList<QUrl> urls;
    for (const std::string& p : nativePaths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data->setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List()->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List()->viewport(), &drop);
    delete data;
  }
  // Every path below a folder, relative, sorted.
  static std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(folder))
      out.push_back(sfs::relative(e.path(), folder).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Ghost(const std::string& folder, const std::string& name) {
    return R"({"extra_list_lines": {")" + folder + R"(": ["drwxr-xr-x 1 root root 512 Jan  1 00:00 )" + name +
           R"("]}})";
  }
};

// A folder download goes on past a subfolder that cannot be listed and names it afterwards.
TEST_F(HostileTest, AFolderDownloadCopiesAroundAFolderThatCannotBeListed) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "G/a/one.dat"), "1", t);
  Put(OnConsole(kSave + "G/c/three.dat"), "3", t);
  Put(OnConsole(kSave + "G/own.dat"), "own", t);
  OpenBrowser();
  Show(kSave, 0);
  sim_->setFaults(Ghost(kSave + "G/", "b"));
  Select({"G"});
  MenuTransferOnList();
  EXPECT_EQ(Tree(InBackup(kSave + "G")), (std::vector<std::string>{"a", "a/one.dat", "c", "c/three.dat", "own.dat"}));
  EXPECT_EQ(Caption(), "Could not download " + kSave + "G/: Cannot list " + kSave +
                           "G/b/: FtpSetCurrentDirectory: Error in path");
}

// A recursive delete leaves a folder alone when part of it could not be listed.
TEST_F(HostileTest, DeletingAFolderThatCannotBeListedWholeDeletesNothing) {
  Put(OnConsole(kSave + "D/x/inner.dat"), "x", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "D/y.dat"), "y", MinuteDaysAgo(1));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  sim_->setFaults(Ghost(kSave + "D/x/", "lost"));
  Select({"D"});
  questions.Answer(Answer::Yes);
  Press(List(), Qt::Key_Delete);
  EXPECT_EQ(Tree(OnConsole(kSave + "D")), (std::vector<std::string>{"x", "x/inner.dat", "y.dat"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"D"})) << "the item stays in the list";
  EXPECT_EQ(Caption(), "Could not delete D: Cannot list " + kSave + "D/x/lost/: FtpSetCurrentDirectory: Error in path");
}

// Entries that would re-enter their folder never show and never end the listing; the caption says so.
TEST_F(HostileTest, TheConsoleSideLeavesOutEntriesThatWouldReenterTheFolder) {
  Put(OnConsole(kSave + "real.dat"), "r", MinuteDaysAgo(1));
  OpenBrowser();
  sim_->setFaults(Ghost(kSave, "x/.."));
  Show(kSave, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"real.dat"}));
  EXPECT_EQ(Caption(), "Skipped " + kSave + "x/..: the name holds \"/\"");
}

// Temporary files of unfinished transfers show on neither side.
TEST_F(HostileTest, TemporaryNamesShowOnNeitherSide) {
  const std::time_t t = MinuteDaysAgo(1);
  Put(OnConsole(kSave + "game.dat"), "g", t);
  Put(OnConsole(kSave + ".game.dat.tessaly-part"), "half an upload", t);
  Put(InBackup(kSave + "game.dat"), "g", t);
  Put(InBackup(kSave + ".game.dat.tessaly-part"), "half a download", t);
  OpenBrowser();
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    Show(kSave, side);
    EXPECT_EQ(Names(), (std::vector<std::string>{"game.dat"}));
  }
}

// Case.txt and case.txt, DATA/ and data/ are four entries: fetched in one folder download, shown on both sides.
TEST_F(HostileTest, NamesThatDifferOnlyInLetterCaseAreDistinct) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "C/Case.txt"), "upper", t);
  Put(OnConsole(kSave + "C/case.txt"), "lower!", t);
  Put(OnConsole(kSave + "C/DATA/u.bin"), "U", t);
  Put(OnConsole(kSave + "C/data/l.bin"), "L", t);
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "10"}, {kSave + "C/", "10"}});
  Show(kSave, 0);
  Select({"C"});
  MenuTransferOnList();
  EXPECT_EQ(Caption(), "Tessaly") << "nothing failed";
  EXPECT_EQ(Slurp(InBackup(kSave + "C/Case.txt")), "upper");
  EXPECT_EQ(Slurp(InBackup(kSave + "C/case.txt")), "lower!");
  EXPECT_EQ(Slurp(InBackup(kSave + "C/DATA/u.bin")), "U");
  EXPECT_EQ(Slurp(InBackup(kSave + "C/data/l.bin")), "L");
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    Show(kSave + "C/", side);
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Case.txt", "DATA", "case.txt", "data"}));
  }
}

// Local folders named with "?": a folder upload, a multi-item upload and drops keep "?" in the names and
// "/" as the only separator on the console.
TEST_F(HostileTest, FolderNamesHoldingAQuestionMarkTravelWhole) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(InBackup(kSave + "WHAT?/X"), "x", t);
  Put(InBackup(kSave + "WHAT?/deep?/Y"), "y", t);
  Put(InBackup(kSave + "Who?/Z"), "z", t);
  Put(InBackup(kSave + "loose.dat"), "l", t);
  sfs::create_directories(OnConsole(kSave));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();

  Show(kSave, 1);
  Select({"WHAT?"});
  MenuTransferOnList();
  EXPECT_EQ(Slurp(OnConsole(kSave + "WHAT?/X")), "x");
  EXPECT_EQ(Slurp(OnConsole(kSave + "WHAT?/deep?/Y")), "y");

  Show(kSave, 1);
  Select({"Who?", "loose.dat"});
  MenuTransferOnList();
  EXPECT_EQ(Slurp(OnConsole(kSave + "Who?/Z")), "z");
  EXPECT_EQ(Slurp(OnConsole(kSave + "loose.dat")), "l");

  // Files inside a local folder "WHAT?", chosen in the pane.
  Show(kSave, 1);
  DoubleClick(List()->viewport(), Centre(List(), Item("WHAT?")));
  Put(InBackup(kSave + "WHAT?/X"), "x2", t);
  Put(InBackup(kSave + "WHAT?/W"), "w", t);
  Files().FillFileList(ProgramBackup() + "\\dev_hdd0\\savedata\\WHAT?\\");
  Select({"W", "X"});
  questions.Answer(Answer::Yes);  // X exists on the console
  MenuTransferOnList();
  EXPECT_EQ(Slurp(OnConsole(kSave + "WHAT?/W")), "w");
  EXPECT_EQ(Slurp(OnConsole(kSave + "WHAT?/X")), "x2");

  // Drops from a folder "Why?": the folder goes in under its own name, a file from inside it under its name.
  testsupport::TempDir outside;
  Put(outside.path() + "/Why?/f.dat", "f", t);
  Put(outside.path() + "/Why?/g.dat", "g", t);
  Show(kSave, 0);
  Drop({outside.path() + "/Why?"});
  Drop({outside.path() + "/Why?/g.dat"});
  EXPECT_EQ(Slurp(OnConsole(kSave + "Why?/f.dat")), "f");
  EXPECT_EQ(Slurp(OnConsole(kSave + "g.dat")), "g");

  std::vector<std::string> everything = Tree(OnConsole(kSave));
  for (const std::string& p : everything) EXPECT_EQ(p.find('\\'), std::string::npos) << p;
  EXPECT_EQ(everything, (std::vector<std::string>{"WHAT?", "WHAT?/W", "WHAT?/X", "WHAT?/deep?", "WHAT?/deep?/Y",
                                                  "Who?", "Who?/Z", "Why?", "Why?/f.dat", "Why?/g.dat", "g.dat",
                                                  "loose.dat"}));
}

// A named pipe in the backup folder is named and left alone: a folder upload, a single upload and the pane
// never open it (a pipe opened for reading waits for a writer for good, and the window with it).
TEST_F(HostileTest, APipeInTheBackupFolderIsNamedAndNeverOpened) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(InBackup(kSave + "GAME/a.dat"), "a", t);
  sfs::create_directories(OnConsole(kSave));
  testsupport::PipeWatch pipe(InBackup(kSave + "GAME/pipe"));
  ASSERT_TRUE(pipe.made());
  testsupport::PipeWatch loose(InBackup(kSave + "loose-pipe"));
  ASSERT_TRUE(loose.made());
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();

  Show(kSave, 1);
  Select({"GAME"});
  MenuTransferOnList();
  EXPECT_FALSE(pipe.opened()) << "the folder upload opened the pipe";
  EXPECT_EQ(Slurp(OnConsole(kSave + "GAME/a.dat")), "a");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "GAME/pipe")));

  Show(kSave, 1);
  ASSERT_NE(Item("loose-pipe"), nullptr) << "the pane shows what the folder holds";
  Select({"loose-pipe"});
  MenuTransferOnList();
  EXPECT_FALSE(loose.opened()) << "the upload opened the pipe";
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "loose-pipe")));
  EXPECT_EQ(Caption(), "Skipped " + Backup() + kSave + "loose-pipe: a named pipe is not read");
}

}  // namespace
}  // namespace browsertest
