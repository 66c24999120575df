// The console folder tree: the refresh against the console simulator, check marks spreading down, the
// tree's focus and mouse events, and the lookup of the node that governs a console path.
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "app_fixture.h"
#include "app/image_list.h"

namespace apptest {
namespace {

using app::FolderTree;

// Folder and File are public because the table in PsxIsosShowsOnlyWhenItsListingHasEntries calls
// them on a TreeTest&. Each TEST_F body belongs to a derived class, which cannot reach protected
// members through a reference to the base.
class TreeTest : public WindowTest {
 public:
  void Folder(const std::string& consolePath) { sfs::create_directories(OnConsole(consolePath)); }
  void File(const std::string& consolePath) { Put(OnConsole(consolePath), "data", MinuteDaysAgo(3)); }

 protected:

  // Opens the window on the simulator and refreshes the tree from it, the address typed into the box.
  app::formMain& Refreshed(int port = 0) {
    // No folders are stored, so the nodes a test sees come from the refresh and not from a saved
    // tree. The profile and settings have to be written before Open.
    StoreProfile({});
    Store("LastFolders", "ServerAddress", "");
    // With port 0 the simulator's own port is used, so StartConsole must have run first. A port
    // given by the caller wins, which lets a test point the window at an address where nobody
    // listens.
    Store("LastFolders", "ServerPort", std::to_string(port != 0 ? port : sim_->port()));
    app::formMain& form = Open();
    form.Controls().cmbText[0]->setEditText(QStringLiteral("127.0.0.1"));
    form.Controls().btnRefresh->click();
    return form;
  }

  // One expected node. An empty parent means top level, since the key of a missing parent reads as
  // empty.
  struct Want {
    std::string key;
    std::string parent;
    std::string text;
    int image;
    bool expanded;
  };
  // Compares position by position, so the order of Nodes() is checked as well as its content.
  // Every node is expected unchecked, as a refresh leaves it.
  void ExpectTree(const std::vector<Want>& want) {
    FolderTree& tree = form_->Tree();
    // The sizes must agree before the loop indexes Nodes() by want's positions. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(tree.Count(), want.size()) << ::testing::PrintToString(tree.Keys());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].key);
      const FolderTree::Node* node = tree.Nodes()[i];
      EXPECT_EQ(FolderTree::Key(node), want[i].key);
      EXPECT_EQ(FolderTree::Key(FolderTree::Parent(node)), want[i].parent);
      EXPECT_EQ(FolderTree::Text(node), want[i].text);
      EXPECT_EQ(FolderTree::Image(node), want[i].image);
      EXPECT_EQ(tree.Expanded(node), want[i].expanded);
      EXPECT_FALSE(tree.Checked(node));
    }
  }
};

TEST_F(TreeTest, RefreshBuildsTheConsoleTree) {
  Folder("/dev_bdvd");
  Folder("/dev_usb000");
  Folder("/dev_flash/vsh");
  File("/dev_hdd0/home/notes.txt");  // a file, not a user folder
  // Made before 00000001 but expected after it, so creation order does not decide. Only this user
  // has a savedata folder on the console, yet both users get savedata, trophy and exdata below:
  // those three are added without being listed.
  Folder("/dev_hdd0/home/00000002/savedata");
  Folder("/dev_hdd0/home/00000001");
  Folder("/dev_hdd0/PSXISOS/Amber Tide");
  Folder("/dev_hdd0/PSXISOS/Night Signal [SCUS-94000]");
  // USRDIR is expected nowhere in the tree: game folders are shown one level deep.
  Folder("/dev_hdd0/game/BLES00001/USRDIR");
  Folder("/dev_hdd0/game/NPUB30002 [1]");
  // Neither this file nor the unknown folder made next may become a node.
  File("/dev_hdd0/game/loose.bin");
  Folder("/dev_hdd0/somethingelse");
  StartConsole();
  app::formMain& form = Refreshed();
  EXPECT_EQ(form.Ftp().ServerAddress(), "127.0.0.1");

  const int F = app::kImageFolder;
  const std::string h = "/dev_hdd0/";
  const std::string u1 = h + "home/00000001/", u2 = h + "home/00000002/";
  // The four top-level nodes come first, then the internal disk's folders, each parent ahead of
  // its children. From packages to photo the folders do not exist on this console and are expected
  // all the same.
  ExpectTree({
      {"/dev_bdvd/", "", "dev_bdvd", F, true},
      {h, "", "dev_hdd0", F, true},
      {"/dev_usb000/", "", "dev_usb000", F, true},
      {"/dev_flash/", "", "dev_flash", F, false},  // the flash folders end the top level
      {h + "home/", h, "home", app::kImageHomeListed, true},
      {u1, h + "home/", "00000001", F, false},
      {u1 + "savedata/", u1, "savedata", F, false},
      {u1 + "trophy/", u1, "trophy", F, false},
      {u1 + "exdata/", u1, "exdata", F, false},
      {u2, h + "home/", "00000002", F, false},
      {u2 + "savedata/", u2, "savedata", F, false},
      {u2 + "trophy/", u2, "trophy", F, false},
      {u2 + "exdata/", u2, "exdata", F, false},
      {h + "PSXISOS/", h, "PSXISOS", F, true},
      {h + "PSXISOS/Amber Tide/", h + "PSXISOS/", "Amber Tide", F, false},
      {h + "PSXISOS/Night Signal [SCUS-94000]/", h + "PSXISOS/", "Night Signal [SCUS-94000]", F, false},
      {h + "packages/", h, "packages", F, false},
      {h + "theme/", h, "theme", F, false},
      {h + "savedata/", h, "savedata", F, false},
      {h + "video/", h, "video", F, false},
      {h + "music/", h, "music", F, false},
      {h + "photo/", h, "photo", F, false},
      {h + "game/", h, "game", app::kImageGame, false},
      {h + "game/BLES00001/", h + "game/", "BLES00001", F, false},
      {h + "game/NPUB30002 [1]/", h + "game/", "NPUB30002 [1]", F, false},
  });
  // The internal disk is selected although dev_bdvd stands before it.
  EXPECT_EQ(FolderTree::Key(form.Tree().Selected()), h);
  EXPECT_EQ(form.Controls().tvFolders->topLevelItemCount(), 4);
}

// One entry of any kind in the listing brings the PSXISOS node, but only folders become its
// children: a lone file gives a node with none.
TEST_F(TreeTest, PsxIsosShowsOnlyWhenItsListingHasEntries) {
  struct Case {
    const char* name;
    std::function<void(TreeTest&)> make;
    bool node;
    int children;
  };
  const Case cases[] = {
      {"missing", [](TreeTest&) {}, false, 0},
      {"empty", [](TreeTest& t) { t.Folder("/dev_hdd0/PSXISOS"); }, false, 0},
      {"one file", [](TreeTest& t) { t.File("/dev_hdd0/PSXISOS/readme.txt"); }, true, 0},
      {"one folder", [](TreeTest& t) { t.Folder("/dev_hdd0/PSXISOS/Game"); }, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty console folder. The old one is deleted by this assignment,
    // after the previous round has already stopped its simulator.
    console_ = std::make_unique<testsupport::TempDir>();
    // The new folder has no internal disk yet. Making the game folder makes /dev_hdd0 too, so the
    // "missing" case lacks PSXISOS and not the whole disk.
    Folder("/dev_hdd0/game");
    c.make(*this);
    StartConsole();
    Refreshed();
    FolderTree::Node* psx = Node("/dev_hdd0/PSXISOS/");
    EXPECT_EQ(psx != nullptr, c.node);
    if (psx != nullptr) {
      EXPECT_EQ(psx->childCount(), c.children);
      EXPECT_TRUE(form_->Tree().Expanded(psx));
    }
    // The fixed folders show in every case, so a missing PSXISOS does not cut the rest of the tree
    // short.
    EXPECT_NE(Node("/dev_hdd0/photo/"), nullptr);
    // The window goes before the simulator it was connected to; the next round starts both afresh.
    form_.reset();
    sim_.reset();
  }
}

TEST_F(TreeTest, WithoutTheInternalDiskOnlyTheTopLevelShowsAndWithoutAConsoleNothing) {
  sfs::remove_all(OnConsole("/dev_hdd0"));
  Folder("/dev_usb000/music");
  Folder("/dev_bdvd");
  StartConsole();
  app::formMain& form = Refreshed();
  // The music folder on the USB disk is not shown: only the internal disk is opened up below its
  // top level.
  EXPECT_EQ(form.Tree().Keys(), (std::vector<std::string>{"/dev_bdvd/", "/dev_usb000/"}));
  // With no internal disk to select, the first node is taken.
  EXPECT_EQ(FolderTree::Key(form.Tree().Selected()), "/dev_bdvd/");
  form_.reset();

  // The simulator still runs, but the window is sent to a port that refuses the connection, and
  // the tree has to end up empty.
  Refreshed(testsupport::RefusedPort());
  EXPECT_EQ(form_->Tree().Count(), 0u);
  EXPECT_EQ(form_->Controls().tvFolders->topLevelItemCount(), 0);
}

TEST_F(TreeTest, CheckingTheInternalDiskChecksEveryDescendantAndNoAncestorChanges) {
  Folder("/dev_hdd0/home/00000001");
  Folder("/dev_hdd0/PSXISOS/Amber Tide");
  Folder("/dev_hdd0/game/BLES00001");
  Folder("/dev_hdd0/game/BLES00002");
  Folder("/dev_usb000");
  StartConsole();
  app::formMain& form = Refreshed();
  FolderTree& tree = form.Tree();
  // Two disks, home with one user and its three folders (5), PSXISOS with one game (2), the six
  // fixed folders from packages to photo, and game with two titles (3): 2 + 5 + 2 + 6 + 3 = 18.
  ASSERT_EQ(tree.Count(), 18u);

  // As the user does it: the check box of the item.
  Node("/dev_hdd0/")->setCheckState(0, Qt::Checked);
  // The key prefix tells the disk's own subtree, the disk included, from the rest, so dev_usb000
  // must stay unchecked.
  for (const FolderTree::Node* node : tree.Nodes()) {
    const std::string key = FolderTree::Key(node);
    EXPECT_EQ(tree.Checked(node), key.rfind("/dev_hdd0/", 0) == 0) << key;
  }
  Node("/dev_hdd0/game/BLES00002/")->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(tree.Checked(Node("/dev_hdd0/game/BLES00002/")));
  EXPECT_TRUE(tree.Checked(Node("/dev_hdd0/game/")));
  EXPECT_TRUE(tree.Checked(Node("/dev_hdd0/")));
  EXPECT_TRUE(tree.Checked(Node("/dev_hdd0/game/BLES00001/")));

  // A checked child under an unchecked parent stays as it is.
  Node("/dev_hdd0/home/")->setCheckState(0, Qt::Unchecked);
  // Unchecking home spreads down just as checking does, which clears trophy before the next step
  // checks it alone.
  EXPECT_FALSE(tree.Checked(Node("/dev_hdd0/home/00000001/trophy/")));
  Node("/dev_hdd0/home/00000001/trophy/")->setCheckState(0, Qt::Checked);
  EXPECT_FALSE(tree.Checked(Node("/dev_hdd0/home/")));
  EXPECT_TRUE(tree.Checked(Node("/dev_hdd0/")));
  EXPECT_FALSE(tree.Checked(Node("/dev_usb000/")));
}

TEST_F(TreeTest, FindFolderNodeTakesTheDeepestNodeWhoseKeyIsALiteralPrefix) {
  // The nodes come from the stored profile, so this test needs no simulator. Several keys hold
  // characters that a pattern match would treat as special: brackets, # and ?.
  StoreProfile({
      {"/dev_hdd0/", "10"},
      {"/dev_hdd0/game/", "10"},
      {"/dev_hdd0/game/BLES00001/", "10"},
      {"/dev_hdd0/game/Level 1 [Hard]/", "10"},
      {"/dev_hdd0/home/", "10"},
      {"/dev_hdd0/home/00000001/", "10"},
      {"/dev_hdd0/home/00000001/savedata/", "10"},
      {"/dev_hdd0/home/00000001/savedata/BLUS30443 [Backup #2]/", "10"},
      {"/dev_hdd0/music/what?/", "10"},
  });
  app::formMain& form = Open();
  struct Case {
    const char* path;
    const char* want;
  };
  // A near miss falls back to the next shorter key: whatX is not what?, and as there is no music
  // node the answer is /dev_hdd0/. When no node matches, the path is cut after its last slash, so
  // "/dev_usb000/a/b.txt" gives "/dev_usb000/a/" and "name" gives an empty string.
  const Case cases[] = {
      {"/dev_hdd0/game/BLES00001/USRDIR/EBOOT.BIN", "/dev_hdd0/game/BLES00001/"},
      {"/dev_hdd0/game/BLES00009/USRDIR/EBOOT.BIN", "/dev_hdd0/game/"},
      {"/dev_hdd0/game/Level 1 [Hard]/data.bin", "/dev_hdd0/game/Level 1 [Hard]/"},
      {"/dev_hdd0/game/Level 1 H/data.bin", "/dev_hdd0/game/"},  // "[Hard]" is not a character class
      {"/dev_hdd0/home/00000001/savedata/BLUS30443 [Backup #2]/PARAM.SFO",
       "/dev_hdd0/home/00000001/savedata/BLUS30443 [Backup #2]/"},
      {"/dev_hdd0/home/00000001/savedata/BLUS30443 [Backup 72]/PARAM.SFO", "/dev_hdd0/home/00000001/savedata/"},
      {"/dev_hdd0/music/what?/song.mp3", "/dev_hdd0/music/what?/"},
      {"/dev_hdd0/music/whatX/song.mp3", "/dev_hdd0/"},
      {"/dev_hdd0/x.txt", "/dev_hdd0/"},
      {"dev_hdd0/game/x", "dev_hdd0/game/"},  // no leading "/": no node, the folder part
      {"/dev_usb000/a/b.txt", "/dev_usb000/a/"},
      {"name", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(form.FindFolderNode(c.path), c.want) << c.path;

  // Without the game folders listed, a game's files belong to the game node.
  form.Tree().Remove(Node("/dev_hdd0/game/BLES00001/"));
  EXPECT_EQ(form.FindFolderNode("/dev_hdd0/game/BLES00001/USRDIR/EBOOT.BIN"), "/dev_hdd0/game/");
}

TEST_F(TreeTest, FocusPicksTheDefaultButtonAndMouseUpHidesTheSplitter) {
  app::formMain& form = Open();
  form.SetDefaultButton(form.Controls().btnRefresh);
  // The handlers are called directly, so the result does not depend on the window system giving
  // the tree its focus.
  form.tvFolders_GotFocus();
  EXPECT_EQ(form.DefaultButton(), form.Controls().btnSync) << "Enter in the tree starts a sync";

  // While a sync runs the sync button is the cancel button: the refresh button stops being the default.
  form.SetCancelButton(form.Controls().btnSync);
  form.SetDefaultButton(form.Controls().btnRefresh);
  form.tvFolders_GotFocus();
  EXPECT_EQ(form.DefaultButton(), nullptr);
  form.SetCancelButton(nullptr);

  // Shown first, so that the check below can see the handler hide it.
  form.Controls().shpSplit->show();
  form.tvFolders_MouseUp(1, 0, 100, 100);
  EXPECT_FALSE(form.Controls().shpSplit->isVisible());
}

}  // namespace
}  // namespace apptest
