// The file pane: what each side lists and how (keys, texts, size and date texts, pictures), sorting by the
// shown text, the selection tooltip, the side switch with its colours and the selection it carries over.
#include "browser_fixture.h"

#include <QPalette>

#include "browser/pane_text.h"

namespace browsertest {
namespace {

using browser::FileList;

class PaneTest : public BrowserTest {};

// 2021-03-04 05:06 local time.
std::time_t Stamp() {
  // Starts with all fields at zero, so the seconds are 0 and the time fits the pane's texts, which
  // stop at the minute. tm_year counts from 1900 and tm_mon from 0, so 121 and 2 mean March 2021.
  std::tm t{};
  t.tm_year = 121;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  // Lets mktime work out whether daylight saving applies, so the hour stays 5 in the local zone of
  // any machine.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST_F(PaneTest, TheLocalSideListsFoldersWithoutADotThenFilesWithTheirPictures) {
  const std::string base = "/dev_hdd0/game/";
  const std::time_t t = Stamp();
  sfs::create_directories(InBackup(base + "BLES00001"));
  sfs::create_directories(InBackup(base + "Some.Folder"));  // a folder with a dot never shows
  // This name and the next differ only in letter case, so the test needs a file system that keeps
  // them apart.
  Put(InBackup(base + "Game.PKG"), "x", t);
  Put(InBackup(base + "game.pkg"), std::string(1234567, 'p'), t);
  Put(InBackup(base + "Film.MKV"), "v", t);
  Put(InBackup(base + "clip.Mp4"), "v", t);
  Put(InBackup(base + "notes"), "", t);
  Put(InBackup(base + ".hidden"), "h", t);
  struct utimbuf times{t, t};
  // Creating the folder gave it the current time, so its time is set by hand to match the date
  // text expected below.
  utime(InBackup(base + "BLES00001").c_str(), &times);

  OpenBrowser();
  Show("/dev_hdd0/game/", 1);
  const std::string listed = ProgramBackup() + "\\dev_hdd0\\game\\";
  EXPECT_EQ(Files().ListedFolder(), listed);
  EXPECT_EQ(List()->property("Tag").toByteArray().toStdString(), listed);

  const std::string when = "2021-03-04 05:06";
  // Rows are ordered by name without regard to case, with folders in among the files. The size of
  // a folder is a single blank, not an empty text. Video endings get picture 6 in any letter case,
  // but only a lowercase ".pkg" gets 5: "Game.PKG" falls back to 4, the picture of other files.
  const std::vector<Row> want = {
      {".hidden", "1", when, 4},     {"BLES00001", " ", when, 1}, {"clip.Mp4", "1", when, 6},
      {"Film.MKV", "1", when, 6},    {"Game.PKG", "1", when, 4},  {"game.pkg", "1,234,567", when, 5},
      {"notes", "0", when, 4},
  };
  EXPECT_EQ(Rows(), want);
  EXPECT_EQ(FileList::Key(Item("notes")), listed + "notes");
  // On this side the key of a folder carries no trailing separator, unlike on the console side,
  // where it ends with a slash.
  EXPECT_EQ(FileList::Key(Item("BLES00001")), listed + "BLES00001");
  EXPECT_EQ(Item("Some.Folder"), nullptr);
  EXPECT_EQ(Item("."), nullptr);
  EXPECT_EQ(Item(".."), nullptr);
  EXPECT_EQ(List()->headerItem()->text(0).toStdString(), "Name");
  EXPECT_EQ(List()->headerItem()->text(1).toStdString(), "Size");
  EXPECT_EQ(List()->headerItem()->text(2).toStdString(), "Date");
  EXPECT_TRUE(Item("notes")->textAlignment(1) & Qt::AlignRight);
}

TEST_F(PaneTest, TheConsoleSideListsWhatTheConsoleReportsCaseTwinsIncluded) {
  const std::string base = "/dev_hdd0/game/";
  const std::time_t t = MinuteDaysAgo(3);  // recent: the listing then gives the time of day too
  sfs::create_directories(OnConsole(base + "BLES00001"));
  Put(OnConsole(base + "Theme.p3t"), std::string(2048, 't'), t);
  Put(OnConsole(base + "README.txt"), "first", t);
  Put(OnConsole(base + "readme.TXT"), "second", t);
  Put(OnConsole(base + "movie.avi"), "m", t);
  Put(OnConsole(base + "dlc.pkg"), "d", t);
  struct utimbuf times{t, t};
  utime(OnConsole(base + "BLES00001").c_str(), &times);

  OpenBrowser();
  Show(base, 0);
  EXPECT_EQ(Files().ListedFolder(), base);
  EXPECT_TRUE(List()->isVisible());
  EXPECT_FALSE(form_->Controls().txtLog->isVisible());

  const std::vector<std::string> names = Names();
  // Names that differ only in letter case are two files, both listed.
  const long twins = std::count_if(names.begin(), names.end(),
                                   [](const std::string& n) { return util::LowerAscii(n) == "readme.txt"; });
  EXPECT_EQ(twins, 2);
  // The two twins hold 5 and 6 bytes ("first" and "second"), so the size shows that the row
  // belongs to the right one.
  EXPECT_EQ(FileList::SizeText(Item("readme.TXT")), "6");

  QTreeWidgetItem* folder = Item("BLES00001");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(FileList::Key(folder), base + "BLES00001/");
  EXPECT_EQ(FileList::Icon(folder), 1);
  // Results are found by full path, and a folder's path includes its trailing slash.
  const app::ListingResult* listed = form_->State().ListingResults.Find(base + "BLES00001/");
  ASSERT_NE(listed, nullptr);
  // How large a folder is reported to be depends on the file system, so the expected text is built
  // from the listing and not from a fixed number.
  EXPECT_EQ(FileList::SizeText(folder), browser::FormatSize(listed->bytes)) << "the size its listing gave";
  EXPECT_EQ(FileList::DateText(folder), DateText(t));
  EXPECT_EQ(FileList::SizeText(Item("Theme.p3t")), "2,048");
  EXPECT_EQ(FileList::Key(Item("Theme.p3t")), base + "Theme.p3t");
  EXPECT_EQ(FileList::Icon(Item("movie.avi")), 6);
  EXPECT_EQ(FileList::Icon(Item("dlc.pkg")), 5);
  EXPECT_EQ(FileList::Icon(Item("Theme.p3t")), 4);
  // One result is kept for each row shown, so the case twins must not overwrite each other there
  // either.
  EXPECT_EQ(form_->State().ListingResults.Count(), names.size());
}

TEST_F(PaneTest, AnEmptyPathKeepsTheListAndAMissingFolderListsNothing) {
  Put(InBackup("/dev_hdd0/a.txt"), "a", Stamp());
  OpenBrowser();
  ASSERT_EQ(Names(), (std::vector<std::string>{"a.txt"})) << "the load shows the local side of /dev_hdd0/";
  const std::string listed = Files().ListedFolder();
  // An empty path is ignored altogether: neither the rows nor the remembered folder change.
  Files().FillFileList("");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Files().ListedFolder(), listed);

  // A path that does not exist is still taken as the listed folder, so the pane is emptied and
  // does not keep the rows of the folder before.
  Files().FillFileList(ProgramBackup() + "\\no\\such\\");
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Files().ListedFolder(), ProgramBackup() + "\\no\\such\\");
}

TEST_F(PaneTest, HeaderClicksSortByTheShownText) {
  const std::string base = "/dev_hdd0/savedata/";
  // Sizes and ages are chosen so that name, size text and date each give a different order, and a
  // sort by the wrong column cannot pass by chance.
  Put(InBackup(base + "b"), std::string(9, 'x'), MinuteDaysAgo(1));
  Put(InBackup(base + "a"), std::string(10, 'x'), MinuteDaysAgo(3));
  Put(InBackup(base + "C"), std::string(1000, 'x'), MinuteDaysAgo(2));
  OpenBrowser();
  Show(base, 1);
  QHeaderView* header = List()->header();
  auto clickHeader = [&](int column) {
    // Aims at the middle of the section, away from its borders, where a press would start resizing
    // the column.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    Click(header->viewport(), QPoint(x, header->height() / 2));
  };
  struct Step {
    int column;  // -1: a new fill
    std::vector<std::string> names;
    int sortColumn, sortOrder;
  };
  // The steps build on each other, since a click on the column already sorted turns its order
  // around. In the size column "1,000" comes before "10" because a comma sorts before the digit 0.
  // Order 0 is ascending and 1 descending.
  const Step steps[] = {
      {-1, {"a", "b", "C"}, 0, 0},
      {0, {"C", "b", "a"}, 0, 1},  // Name again: descending
      {1, {"C", "a", "b"}, 1, 0},  // Size as text: "1,000" < "10" < "9"
      {1, {"b", "a", "C"}, 1, 1},
      {2, {"a", "C", "b"}, 2, 0},  // the date text sorts by time
      {-1, {"a", "b", "C"}, 0, 0},  // a new fill is by Name again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.column);
    if (step.column < 0)
      form_->Controls().btnRefreshFiles->click();
    else
      clickHeader(step.column);
    EXPECT_EQ(Names(), step.names);
    EXPECT_EQ(Files().SortColumn(), step.sortColumn);
    EXPECT_EQ(Files().SortOrder(), step.sortOrder);
    EXPECT_TRUE(Files().Sorted());
  }
}

TEST_F(PaneTest, TheTooltipCountsTheSelection) {
  const std::string base = "/dev_hdd0/savedata/";
  // Starting at 10 gives all names two digits, f10 to f21, so their text order is also their
  // number order.
  for (int i = 0; i < 12; ++i) Put(InBackup(base + "f" + std::to_string(10 + i)), "x", MinuteDaysAgo(1));
  OpenBrowser();
  Show(base, 1);
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 12u);
  struct Case {
    std::vector<std::string> select;
    std::string tip;
  };
  // A single selected row gives the plain total. Any other number, zero included, gives the "x of
  // y" form.
  const Case cases[] = {
      {{"f13"}, "12 items"},
      {{"f10", "f11", "f20"}, "3 of 12 items selected"},
      {{}, "0 of 12 items selected"},
  };
  for (const Case& c : cases) {
    Select(c.select);
    Files().lstFiles_ItemClick(nullptr);  // the last click's handler, also for an empty selection
    EXPECT_EQ(List()->toolTip().toStdString(), c.tip);
  }
  // Selecting with the keyboard updates it too, once events have run.
  Press(List(), Qt::Key_A, Qt::ControlModifier);
  // The tooltip follows a keyboard selection through the event loop, so it is still the old one
  // until events have run.
  QApplication::processEvents();
  EXPECT_EQ(List()->toolTip().toStdString(), "12 of 12 items selected");

  // Removes f11 to f21 and leaves f10, to reach the singular "1 item".
  for (int i = 1; i < 12; ++i) sfs::remove(InBackup(base + "f" + std::to_string(10 + i)));
  form_->Controls().btnRefreshFiles->click();
  Select({"f10"});
  EXPECT_EQ(List()->toolTip().toStdString(), "1 item");
}

TEST_F(PaneTest, TheSideSwitchColoursTheListAndCarriesTheSelectionOver) {
  const std::string base = "/dev_hdd0/savedata/";
  for (const char* name : {"both.dat", "local.dat"}) Put(InBackup(base + name), "l", MinuteDaysAgo(2));
  for (const char* name : {"both.dat", "console.dat"}) Put(OnConsole(base + name), "c", MinuteDaysAgo(2));
  // The folder exists on both sides, so when it is not carried over, that is because it is a
  // folder and not because it has no counterpart.
  sfs::create_directories(InBackup(base + "FOLDER"));
  sfs::create_directories(OnConsole(base + "FOLDER"));
  OpenBrowser();
  Show(base, 1);
  EXPECT_EQ(List()->palette().color(QPalette::Text), QColor(0, 0, 255));
  EXPECT_EQ(List()->palette().color(QPalette::Base), QColor(Qt::white));
  Select({"both.dat", "local.dat", "FOLDER"});

  form_->Controls().optFiles[0]->click();
  EXPECT_TRUE(form_->Controls().optFiles[0]->isChecked());
  EXPECT_FALSE(form_->Controls().optFiles[1]->isChecked());
  EXPECT_EQ(Files().ListedFolder(), base);
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"both.dat"})) << "folders and files of one side stay behind";
  EXPECT_EQ(List()->palette().color(QPalette::Base), QColor(0xCE, 0xCC, 0xFF));
  EXPECT_EQ(List()->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
  // The console side has both.dat, console.dat and FOLDER, and the one row carried over counts as
  // a single selection, so the tip is just the total.
  EXPECT_EQ(List()->toolTip().toStdString(), "3 items");
  EXPECT_EQ(form_->DefaultButton(), nullptr) << "the list has the focus, so Enter does not start a sync";
  EXPECT_EQ(form_->focusWidget(), List());

  // The same rule the other way round: console.dat has no counterpart in the backup and drops out
  // of the selection.
  Select({"both.dat", "console.dat"});
  form_->Controls().optFiles[1]->click();
  EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"both.dat"}));
  EXPECT_EQ(List()->palette().color(QPalette::Text), QColor(0, 0, 255));
}

TEST_F(PaneTest, TheListTakingTheFocusStopsEnterFromStartingASync) {
  OpenBrowser();
  form_->Controls().tvFolders->setFocus();
  QApplication::processEvents();
  // Shows that the sync button is the default while the tree has the focus, so the null found
  // afterwards is really the list's doing.
  EXPECT_EQ(form_->DefaultButton(), form_->Controls().btnSync);
  List()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(form_->DefaultButton(), nullptr);
}

TEST_F(PaneTest, AClickOnATreeNodeShowsItsFolderOnTheChosenSide) {
  Put(OnConsole("/dev_hdd0/game/BLES00001/EBOOT.BIN"), "e", MinuteDaysAgo(1));
  OpenBrowser();
  form_->Controls().optFiles[0]->click();
  app::FolderTree::Node* game = Node("/dev_hdd0/game/");
  // visualItemRect() gives a place in the viewport that can be clicked only while the node is in
  // view, so the tree is scrolled first.
  form_->Controls().tvFolders->scrollToItem(game);
  Click(form_->Controls().tvFolders->viewport(), form_->Controls().tvFolders->visualItemRect(game).center());
  EXPECT_EQ(Files().ListedFolder(), "/dev_hdd0/game/");
  // Only the folder's direct content is listed: EBOOT.BIN lies one level deeper and does not
  // appear.
  EXPECT_EQ(Names(), (std::vector<std::string>{"BLES00001"}));
}

}  // namespace
}  // namespace browsertest
