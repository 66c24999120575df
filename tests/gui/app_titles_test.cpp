// Titles and pictures of game, save and PSX folders in the folder tree and the file pane, against the console
// simulator serving real PARAM.SFO and ICON0.PNG files: fetched once, then from the backup's state database
// with only changed files fetched again; the backup's own copies first; keys and check marks untouched; the
// find boxes by code and by title.
#include <QBuffer>
#include <QImage>
#include <QLineEdit>

#include "app/find_bar.h"
#include "app/folder_titles.h"
#include "app/image_list.h"
#include "browser_fixture.h"
#include "paramsfo/clsPARAMSFO.h"

namespace browsertest {
namespace {

using app::FolderTree;

const std::string kGame = "/dev_hdd0/game/";
const std::string kPsx = "/dev_hdd0/PSXISOS/";
const std::string kSaves = "/dev_hdd0/home/00000001/savedata/";
const std::string kDot = " \xC2\xB7 ";
const std::string kDash = " \xE2\x80\x94 ";

// A PARAM.SFO as the console writes one (binary form), made with the program's own codec.
void WriteSfo(const std::string& native, const std::string& title, const std::string& subTitle = "",
              const std::string& category = "DG") {
  clsPARAMSFO sfo;
  sfo.AddField("CATEGORY", util::DecodeUtf8(category), 4, clsPARAMSFO::kUtf8);
  if (!subTitle.empty()) sfo.AddField("SUB_TITLE", util::DecodeUtf8(subTitle), 128, clsPARAMSFO::kUtf8);
  sfo.AddField("TITLE", util::DecodeUtf8(title), 128, clsPARAMSFO::kUtf8);
  sfs::create_directories(sfs::path(native).parent_path());
  ASSERT_TRUE(sfo.Save(native)) << native;
}

void WritePng(const std::string& native, QColor colour, int width = 320, int height = 176) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  sfs::create_directories(sfs::path(native).parent_path());
  ASSERT_TRUE(image.save(QString::fromStdString(native), "PNG"));
}

// Types the text into a box key by key, as a person does.
void TypeInto(QWidget* box, const std::string& text) {
  for (QChar c : QString::fromStdString(text)) Press(box, Qt::Key_unknown, Qt::NoModifier, QString(c));
}

void SetTime(const std::string& native, std::time_t t) {
  struct utimbuf times{t, t};
  utime(native.c_str(), &times);
}

class TitlesTest : public BrowserTest {
 protected:
  // The window on the simulator with an empty saved tree, refreshed from the console with real clicks.
  app::formMain& Refreshed() {
    OpenBrowser({});
    form_->Controls().cmbText[0]->setEditText(QStringLiteral("127.0.0.1"));
    form_->Controls().btnRefresh->click();
    return *form_;
  }
  std::string Shown(const std::string& key) {
    FolderTree::Node* node = Node(key);
    return node == nullptr ? "<no node>" : node->text(0).toStdString();
  }
  // Commands the simulator received from position `from` on that begin with the prefix.
  long Received(const std::string& prefix, std::size_t from = 0) {
    const std::vector<std::string> all = sim_->commands();
    long n = 0;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::size_t Mark() { return sim_->commands().size(); }
  std::string Since(std::size_t from) {
    const std::vector<std::string> all = sim_->commands();
    std::string out;
    for (std::size_t i = from; i < all.size(); ++i) out += all[i] + "\n";
    return out;
  }
  QTreeWidgetItem* PaneItem(const std::string& name) { return Item(name); }
};

// The console set of most tests: two titled games (one with a picture, one with a non-ASCII title), a game
// without a PARAM.SFO, one whose PARAM.SFO is not one, and a PSX folder with a title and a picture.
void ConsoleSet(const std::string& root) {
  const std::string g = root + kGame;
  WriteSfo(g + "BLUS30443/PARAM.SFO", "Demon's Souls");
  WritePng(g + "BLUS30443/ICON0.PNG", QColor(200, 30, 30));
  std::ofstream(g + "BLUS30443/EBOOT.BIN") << "boot";
  WriteSfo(g + "NPUB30024/PARAM.SFO", "L\xC3\xA9gende du Nord \xE5\x8C\x97");
  sfs::create_directories(g + "BCES00141/USRDIR");
  sfs::create_directories(g + "BROKEN001");
  std::ofstream(g + "BROKEN001/PARAM.SFO") << "this is not a PARAM.SFO at all";
  WriteSfo(root + kPsx + "Amber Tide/PARAM.SFO", "Amber Tide");
  WritePng(root + kPsx + "Amber Tide/ICON0.PNG", QColor(30, 30, 200), 64, 64);
  std::ofstream(root + kPsx + "Amber Tide/Amber Tide.bin") << "disc";
}

TEST_F(TitlesTest, TheTreeShowsTitlesFetchedOnceAndLaterOnlyWhatChanged) {
  ConsoleSet(ConsoleRoot());
  StartConsole();
  Refreshed();

  // Titles beside the codes; keys and names stay the console's.
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443" + kDot + "Demon's Souls");
  EXPECT_EQ(Shown(kGame + "NPUB30024/"), "NPUB30024" + kDot + "L\xC3\xA9gende du Nord \xE5\x8C\x97");
  EXPECT_EQ(Shown(kGame + "BCES00141/"), "BCES00141") << "no PARAM.SFO: the code alone";
  EXPECT_EQ(Shown(kGame + "BROKEN001/"), "BROKEN001") << "an unreadable PARAM.SFO: the code alone";
  EXPECT_EQ(Shown(kPsx + "Amber Tide/"), "Amber Tide") << "named after its title: once is enough";
  EXPECT_NE(Node(kPsx + "Amber Tide/")->toolTip(0).toStdString().find("<img"), std::string::npos);
  EXPECT_EQ(FolderTree::Text(Node(kGame + "BLUS30443/")), "BLUS30443");
  EXPECT_EQ(Shown(kGame), "game");

  // The picture: ICON0.PNG scaled into the row, larger in the tooltip; the theme's picture otherwise.
  const QIcon titled = Node(kGame + "BLUS30443/")->icon(0);
  EXPECT_EQ(titled.actualSize(QSize(app::FolderTitles::kIconWidth, 16)), QSize(app::FolderTitles::kIconWidth, 16));
  const QImage scaled = titled.pixmap(QSize(app::FolderTitles::kIconWidth, 16)).toImage();
  EXPECT_EQ(QColor(scaled.pixel(14, 8)).red(), 200) << "the console's picture, not a theme's";
  const std::string tip = Node(kGame + "BLUS30443/")->toolTip(0).toStdString();
  EXPECT_NE(tip.find("<img src=\"data:image/png;base64,"), std::string::npos) << tip.substr(0, 80);
  EXPECT_NE(tip.find("width=\"240\" height=\"132\""), std::string::npos) << "larger than in the row";
  EXPECT_NE(tip.find("Demon's Souls"), std::string::npos);
  EXPECT_EQ(Node(kGame + "NPUB30024/")->icon(0).cacheKey(), app::ImageList1(app::kImageFolder).cacheKey());
  EXPECT_EQ(Node(kGame + "NPUB30024/")->toolTip(0).toStdString().find("<img"), std::string::npos);
  EXPECT_TRUE(Node(kGame + "BCES00141/")->toolTip(0).isEmpty());
  EXPECT_EQ(Node(kPsx + "Amber Tide/")->icon(0).actualSize(QSize(app::FolderTitles::kIconWidth, 16)),
            QSize(app::FolderTitles::kIconWidth, 16));

  // Fetched once: the four PARAM.SFO files and the two pictures of titled folders.
  const std::string first = Since(0);
  EXPECT_EQ(Received("RETR "), 6) << first;
  EXPECT_EQ(Received("RETR /dev_hdd0/game/BLUS30443/ICON0.PNG"), 1) << first;
  EXPECT_EQ(Received("RETR /dev_hdd0/game/BCES00141/"), 0) << first;

  // A later refresh lists the title folders again and fetches nothing.
  std::size_t mark = Mark();
  form_->Controls().btnRefresh->click();
  EXPECT_EQ(Received("RETR ", mark), 0) << Since(mark);
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443" + kDot + "Demon's Souls");
  EXPECT_EQ(Shown(kPsx + "Amber Tide/"), "Amber Tide");
  EXPECT_EQ(QColor(Node(kGame + "BLUS30443/")->icon(0).pixmap(QSize(29, 16)).toImage().pixel(14, 8)).red(), 200);

  // A PARAM.SFO rewritten (its listed time moves) is fetched again, alone; one removed takes its title along.
  WriteSfo(OnConsole(kGame + "BLUS30443/PARAM.SFO"), "Demon's Souls II");
  SetTime(OnConsole(kGame + "BLUS30443/PARAM.SFO"), MinuteDaysAgo(0, 5));
  sfs::remove(OnConsole(kGame + "NPUB30024/PARAM.SFO"));
  mark = Mark();
  form_->Controls().btnRefresh->click();
  EXPECT_EQ(Received("RETR ", mark), 1) << Since(mark);
  EXPECT_EQ(Received("RETR /dev_hdd0/game/BLUS30443/PARAM.SFO", mark), 1) << Since(mark);
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443" + kDot + "Demon's Souls II");
  EXPECT_EQ(Shown(kGame + "NPUB30024/"), "NPUB30024");
}

TEST_F(TitlesTest, TheSimulatorsGeneratedConsoleShowsItsTitles) {
  sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
  testsupport::ConsoleSim::Generate(ConsoleRoot(), 1, "small");
  StartConsole();
  Refreshed();
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443" + kDot + "Demon's Souls");
  EXPECT_EQ(Shown(kGame + "NPUB30024/"), "NPUB30024" + kDot + "Pok\xC3\xA9mon Crystal Harbor");
  EXPECT_EQ(Shown(kGame + "BLJM60055/"), "BLJM60055" + kDot + "\xE9\xBE\x8D\xE3\x81\x8C\xE5\xA6\x82\xE3\x81\x8F "
                                         "\xE8\xA6\x8B\xE5\x8F\x82\xEF\xBC\x81");
  EXPECT_EQ(Shown(kPsx + "L\xC3\xA9gende [SLES-01234]/"), "L\xC3\xA9gende [SLES-01234]");
  EXPECT_EQ(Node(kPsx + "L\xC3\xA9gende [SLES-01234]/")->icon(0).actualSize(QSize(29, 16)), QSize(29, 16));
  // Every game folder of the generated console has a title and a picture of its own.
  FolderTree::Node* game = Node(kGame);
  ASSERT_NE(game, nullptr);
  ASSERT_GT(game->childCount(), 3);
  for (int i = 0; i < game->childCount(); ++i) {
    FolderTree::Node* node = game->child(i);
    SCOPED_TRACE(FolderTree::Key(node));
    EXPECT_NE(node->text(0).toStdString().find(kDot), std::string::npos);
    EXPECT_EQ(node->icon(0).actualSize(QSize(29, 16)), QSize(29, 16));
  }

  // The saves in the pane: TITLE and SUB_TITLE (this one has an em dash of its own).
  Show("/dev_hdd0/home/00000001/savedata/", 0);  // the console side of that folder (a refresh may show it already)
  QTreeWidgetItem* slot2 = PaneItem("BLUS30443-SLOT2");
  ASSERT_NE(slot2, nullptr) << ::testing::PrintToString(Names());
  EXPECT_EQ(slot2->text(0).toStdString(),
            "BLUS30443-SLOT2" + kDot + "Demon's Souls" + kDash + "Slot 2 \xE2\x80\x94 Stonefang Tunnel");
  int titled = 0;
  for (QTreeWidgetItem* item : Files().Items()) titled += item->text(0).toStdString().find(kDot) != std::string::npos;
  EXPECT_EQ(titled, static_cast<int>(Files().Items().size())) << "every generated save has a PARAM.SFO";
}

TEST_F(TitlesTest, KeysAndCheckMarksStayConsolePathsAndALoadShowsTitlesWithoutTheConsole) {
  ConsoleSet(ConsoleRoot());
  StartConsole();
  Refreshed();
  FolderTree::Node* game = Node(kGame + "BLUS30443/");
  ASSERT_NE(game, nullptr);
  game->setCheckState(0, Qt::Checked);  // as a click on its box does
  EXPECT_TRUE(form_->Tree().Checked(game));
  EXPECT_EQ(form_->FindFolderNode(kGame + "BLUS30443/USRDIR/EBOOT.BIN"), kGame + "BLUS30443/");
  form_->close();
  ASSERT_TRUE(form_->Unloaded());

  // The saved tree holds keys only.
  const long long count = std::stoll(Stored("LastFolders", "Count"));
  bool found = false;
  for (long long i = 1; i <= count; ++i) {
    const std::string key = Stored("LastFolders", app::NodeNumber(i) + "f");
    EXPECT_EQ(key.find("\xC2\xB7"), std::string::npos) << key;
    if (key == kGame + "BLUS30443/") {
      found = true;
      EXPECT_EQ(Stored("LastFolders", app::NodeNumber(i) + "s"), "01") << "checked, as clicked";
    }
  }
  EXPECT_TRUE(found);

  // A new window shows the restored tree's titles from the cache, without a word to the console.
  form_.reset();  // says QUIT to the console
  app::ReleaseInstance();
  const std::size_t mark = Mark();
  form_ = std::make_unique<app::formMain>();
  std::unique_ptr<browser::Browser> made = browser::MakeBrowser(*form_);
  browser_ = made.get();
  form_->SetFilePane(std::move(made));
  form_->Form_Load("");
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443" + kDot + "Demon's Souls");
  EXPECT_EQ(Shown(kPsx + "Amber Tide/"), "Amber Tide");
  EXPECT_TRUE(form_->Tree().Checked(Node(kGame + "BLUS30443/")));
  EXPECT_EQ(Since(mark), "") << "the load asked the console nothing";
}

TEST_F(TitlesTest, TheBackupsCopyComesFirstAndSavesShowTheirSubTitleInThePane) {
  ConsoleSet(ConsoleRoot());
  // The backup holds its own copy of one game's files: used as they are, that folder is not even listed.
  WriteSfo(InBackup(kGame + "BLUS30443/PARAM.SFO"), "Demon's Souls (backup)");
  WritePng(InBackup(kGame + "BLUS30443/ICON0.PNG"), QColor(30, 200, 30));
  // Saves: TITLE and SUB_TITLE.
  WriteSfo(OnConsole(kSaves + "BLUS30443-SAVE00/PARAM.SFO"), "Demon's Souls", "Slot 2", "SD");
  WritePng(OnConsole(kSaves + "BLUS30443-SAVE00/ICON0.PNG"), QColor(200, 200, 30));
  std::ofstream(OnConsole(kSaves + "BLUS30443-SAVE00/SAVEDATA.BIN")) << "save";
  WriteSfo(OnConsole(kSaves + "NPUB30024-AUTOSAVE/PARAM.SFO"), "L\xC3\xA9gende du Nord", "", "SD");
  sfs::create_directories(OnConsole(kSaves + "EMPTY0001"));
  StartConsole();
  Refreshed();
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443" + kDot + "Demon's Souls (backup)");
  EXPECT_EQ(QColor(Node(kGame + "BLUS30443/")->icon(0).pixmap(QSize(29, 16)).toImage().pixel(14, 8)).green(), 200);
  EXPECT_EQ(Received("CWD /dev_hdd0/game/BLUS30443"), 0) << Since(0);
  EXPECT_EQ(Received("RETR /dev_hdd0/game/BLUS30443/"), 0) << Since(0);

  // The pane's console side of a save-data folder: "code · TITLE — SUB_TITLE".
  Show("/dev_hdd0/home/00000001/savedata/", 0);  // the console side of that folder (a refresh may show it already)
  ASSERT_EQ(Files().ListedFolder(), kSaves);
  QTreeWidgetItem* save = PaneItem("BLUS30443-SAVE00");
  ASSERT_NE(save, nullptr) << ::testing::PrintToString(Names());
  EXPECT_EQ(save->text(0).toStdString(), "BLUS30443-SAVE00" + kDot + "Demon's Souls" + kDash + "Slot 2");
  EXPECT_EQ(PaneItem("NPUB30024-AUTOSAVE")->text(0).toStdString(),
            "NPUB30024-AUTOSAVE" + kDot + "L\xC3\xA9gende du Nord");
  EXPECT_EQ(PaneItem("EMPTY0001")->text(0).toStdString(), "EMPTY0001");
  EXPECT_EQ(save->icon(0).actualSize(QSize(29, 16)), QSize(29, 16));
  EXPECT_NE(save->toolTip(0).toStdString().find("Slot 2"), std::string::npos);
  EXPECT_EQ(browser::FileList::Key(save), kSaves + "BLUS30443-SAVE00/") << "the key is the console path";

  // What the commands act on is still the console's name: the folder opens, and downloads to its code.
  Keys keys;
  ScriptedQuestions questions(keys);
  Select({"BLUS30443-SAVE00"});
  B().Commands().mnuFile_Click(2);
  EXPECT_EQ(Slurp(InBackup(kSaves + "BLUS30443-SAVE00/SAVEDATA.BIN")), "save");
  ASSERT_TRUE(form_->Controls().optFiles[1]->isChecked());
  // The local side reads the backup's copy now.
  const std::size_t mark = Mark();
  form_->Controls().btnRefreshFiles->click();
  QTreeWidgetItem* local = PaneItem("BLUS30443-SAVE00");
  ASSERT_NE(local, nullptr) << ::testing::PrintToString(Names());
  EXPECT_EQ(local->text(0).toStdString(), "BLUS30443-SAVE00" + kDot + "Demon's Souls" + kDash + "Slot 2");
  EXPECT_EQ(Since(mark), "") << "the local side never asks the console";
  Show(kGame, 0);  // the console side of that folder (a refresh may show it already)
  Select({"BLUS30443"});
  Press(List(), Qt::Key_Return);
  EXPECT_EQ(Files().ListedFolder(), kGame + "BLUS30443/");
}

TEST_F(TitlesTest, WithTitlesOffTheConsoleIsAskedNothingMore) {
  ConsoleSet(ConsoleRoot());
  StartConsole();
  Store("Settings", "FolderTitles", "0");
  Refreshed();
  EXPECT_EQ(Shown(kGame + "BLUS30443/"), "BLUS30443");
  EXPECT_EQ(Received("RETR "), 0) << Since(0);
  EXPECT_EQ(Received("CWD /dev_hdd0/game/BLUS30443"), 0) << Since(0);
}

TEST_F(TitlesTest, TheFindBoxesFindFoldersByTitleAndByCode) {
  ConsoleSet(ConsoleRoot());
  StartConsole();
  Refreshed();
  FolderTree& tree = form_->Tree();
  FolderTree::Node* game = Node(kGame);
  ASSERT_FALSE(tree.Expanded(game));

  // The tree: Ctrl+F, then the words.
  form_->Controls().tvFolders->setFocus();
  Press(form_->Controls().tvFolders, Qt::Key_F, Qt::ControlModifier);
  app::FindBar& find = form_->Titles().TreeFind();
  ASSERT_TRUE(find.IsOpen());
  EXPECT_TRUE(find.Edit()->hasFocus());
  TypeInto(find.Edit(), "souls");
  auto visible = [&](const std::string& key) { return !Node(key)->isHidden(); };
  EXPECT_TRUE(visible(kGame + "BLUS30443/"));
  EXPECT_TRUE(visible(kGame)) << "the way to a find stays";
  EXPECT_TRUE(visible("/dev_hdd0/"));
  EXPECT_TRUE(game->isExpanded()) << "opened to show the find";
  EXPECT_FALSE(visible(kGame + "NPUB30024/"));
  EXPECT_FALSE(visible(kPsx + "Amber Tide/"));
  EXPECT_FALSE(visible("/dev_hdd0/music/"));

  struct Case {
    std::string words;
    std::vector<std::string> found;  // the title folders that stay
  };
  const std::vector<std::string> all = {kGame + "BLUS30443/", kGame + "NPUB30024/", kGame + "BCES00141/",
                                        kGame + "BROKEN001/", kPsx + "Amber Tide/"};
  const Case cases[] = {
      {"SOULS", {kGame + "BLUS30443/"}},                    // letter case does not matter
      {"blus", {kGame + "BLUS30443/"}},                     // the code
      {"legende nord", {kGame + "NPUB30024/"}},             // accents do not matter, every word counts
      {"\xE5\x8C\x97", {kGame + "NPUB30024/"}},             // nor does the script
      {"amber", {kPsx + "Amber Tide/"}},
      {"bces", {kGame + "BCES00141/"}},                     // a folder without a title, by its code
      {"demon nord", {}},
      {"", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    find.SetText(QString::fromStdString(c.words));
    for (const std::string& key : all)
      EXPECT_EQ(visible(key), std::find(c.found.begin(), c.found.end(), key) != c.found.end()) << key;
  }
  // A refresh while the find is open ends it; the folders it opened are gone with the old tree.
  find.SetText(QStringLiteral("souls"));
  form_->Controls().btnRefresh->click();
  EXPECT_FALSE(find.IsOpen());
  game = Node(kGame);
  ASSERT_NE(game, nullptr);
  EXPECT_FALSE(game->isHidden());
  EXPECT_FALSE(Node(kGame + "NPUB30024/")->isHidden());
  form_->Controls().tvFolders->setFocus();
  Press(form_->Controls().tvFolders, Qt::Key_F, Qt::ControlModifier);
  find.SetText(QStringLiteral("souls"));
  Press(find.Edit(), Qt::Key_Escape);
  EXPECT_FALSE(find.IsOpen());
  for (const std::string& key : all) EXPECT_TRUE(visible(key)) << key;
  EXPECT_FALSE(game->isExpanded()) << "closed again";
  EXPECT_FALSE(tree.Expanded(game)) << "the user's own choice was never touched";

  // The pane: only what is found is there for the commands.
  Show(FolderTree::Key(game), 0);  // the console side of that folder (a refresh may show it already)
  List()->setFocus();
  Press(List(), Qt::Key_F, Qt::ControlModifier);
  app::FindBar& paneFind = form_->Titles().PaneFind();
  ASSERT_TRUE(paneFind.IsOpen());
  TypeInto(paneFind.Edit(), "souls");
  EXPECT_EQ(Names(), std::vector<std::string>{"BLUS30443"});
  List()->setFocus();
  Press(List(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Files().CountSelectedFiles(), 1) << "Ctrl+A takes what is shown";
  paneFind.SetText(QStringLiteral("legende"));
  EXPECT_EQ(Names(), std::vector<std::string>{"NPUB30024"});
  EXPECT_EQ(Files().CountSelectedFiles(), 0) << "a hidden item is no longer selected";
  // Enter goes to the first find.
  Press(paneFind.Edit(), Qt::Key_Return);
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"NPUB30024"});
  // A new filling ends the find.
  form_->Controls().btnRefreshFiles->click();
  EXPECT_FALSE(paneFind.IsOpen());
  EXPECT_EQ(Names().size(), 4u);
}

}  // namespace
}  // namespace browsertest
