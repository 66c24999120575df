// Start-up, settings, unload and the status line of the real window on the offscreen platform.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QSettings>
#include <QToolButton>
#include <QTreeWidget>

#include <regex>

#include "app_fixture.h"
#include "app/image_list.h"

namespace apptest {
namespace {

using app::FolderTree;

std::string Title(const app::formMain& form) { return form.windowTitle().toStdString(); }

// The tree-node entries ("0001f", "0001s", ...) in the settings file.
std::vector<std::string> NodeEntries() {
  // Group 1 is the name before the "=", so "0001f=/dev_hdd0/" gives "0001f". Four digits are the
  // least, not the most, so numbers above 9999 match as well; other keys such as Count do not.
  // Being static, the pattern is compiled once.
  static const std::regex entry(R"(^(\d{4,}[fs])=.*)");
  std::vector<std::string> out;
  std::smatch m;
  for (const std::string& line : Lines(Slurp(platform::settings::FilePath("Tessaly"))))
    if (std::regex_match(line, m, entry)) out.push_back(m[1].str());
  // Sorted so that callers compare the set of entries and not the order the settings file happens
  // to keep them in.
  std::sort(out.begin(), out.end());
  return out;
}

using StartUpTest = WindowTest;

TEST_F(StartUpTest, FirstStartWithAnEmptyStoreTakesEveryDefault) {
  app::formMain& form = Open();
  const app::WindowState& s = form.State();
  // One folder in two forms: the state keeps the program's path, ending in a backslash, and the
  // box shows the native path with slashes.
  EXPECT_EQ(s.BackupFolder, profile_.AppPath() + "Sync\\");
  EXPECT_EQ(form.Controls().txtBackupFolder->text().toStdString(), profile_.AppFolder() + "/Sync/");
  // The address box has one entry even when no address is known, and that entry is empty.
  ASSERT_EQ(form.Controls().cmbText[0]->count(), 1);
  EXPECT_EQ(form.Controls().cmbText[0]->currentText().toStdString(), "");
  EXPECT_EQ(form.Ftp().ServerAddress(), "");
  EXPECT_EQ(form.Ftp().ServerPort(), 21);
  EXPECT_EQ(form.Ftp().User(), "root");
  EXPECT_TRUE(form.Ftp().Password() == "kelp");
  EXPECT_EQ(form.Ftp().ProxyAddress(), "");
  EXPECT_FALSE(form.Ftp().UseCachedDirectory());
  EXPECT_NE(form.Ftp().UseCallback, 0);
  EXPECT_EQ(form.Tree().Count(), 0u);
  EXPECT_EQ(form.Controls().tvFolders->topLevelItemCount(), 0);
  // Mode 0 is the default and the four entries exclude each other: exactly the first is ticked.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Controls().mnuSyncMode[i]->isChecked(), i == 0) << "mode " << i;
  EXPECT_EQ(form.Controls().btnSync->toolTip().toStdString(), "Sync PS3 -> PC -> PS3");
  EXPECT_EQ(form.Controls().btnSync->text().toStdString(), "Sync >");
  EXPECT_EQ(form.DefaultButton(), form.Controls().btnSync);
  EXPECT_NE(form.focusWidget(), form.Controls().tvFolders) << "no address known: the tree does not take the focus";
  EXPECT_EQ(form.Controls().lblVersion->text().toStdString(), "1.2");
  EXPECT_TRUE(form.Controls().optFiles[1]->isChecked());
  EXPECT_FALSE(form.Controls().optFiles[0]->isChecked());
  EXPECT_EQ(Title(form), "Tessaly") << "the idle caption";
  EXPECT_TRUE(form.isVisible());
}

TEST_F(StartUpTest, TheSiblingProgramsAddressIsOnlyTheDefault) {
  // Has to be there before the window opens. This profile has no address of its own yet, so the
  // sibling's is the only one to be found.
  platform::settings::Save("Corvane", "Connections", "PS3Address", "127.0.0.1");
  {
    app::formMain& form = Open();
    EXPECT_EQ(form.Controls().cmbText[0]->currentText().toStdString(), "127.0.0.1");
    EXPECT_EQ(form.Ftp().ServerAddress(), "127.0.0.1");
    EXPECT_EQ(form.focusWidget(), form.Controls().tvFolders) << "an address is known: focus goes to the tree";
    // The close writes the borrowed address into this program's own settings, which is what the
    // check after this block reads.
    form.close();
  }
  EXPECT_EQ(Stored("LastFolders", "ServerAddress"), "127.0.0.1");
  Store("LastFolders", "ServerAddress", "localhost");
  app::formMain& again = Open();
  EXPECT_EQ(again.Controls().cmbText[0]->currentText().toStdString(), "localhost");
  EXPECT_EQ(platform::settings::Get("Corvane", "Connections", "PS3Address", ""), "127.0.0.1") << "never written";
}

// Each pair is a node's key and its state, whose first digit is expanded and second is checked:
// "10" is open and unchecked, "01" closed and checked. The lone "1" of 00000001 has no second
// digit and reads as open and unchecked.
TEST_F(StartUpTest, TheSavedTreeComesBackWithItsNestingImagesAndMarks) {
  StoreProfile({
      {"/dev_hdd0/", "11"},
      {"/dev_flash/", "11"},
      {"/dev_hdd0/home/", "10"},
      {"/dev_hdd0/home/00000001/", "1"},
      {"/dev_hdd0/game/", "01"},
      {"/dev_hdd0/game/BLES00001[1]/", "00"},
      {"/dev_bdvd/", "<absent>"},
      {"/dev_hdd0/home/", "01"},  // a repeated key is not added again
      {"/dev_usb000/music/", "01"},  // its parent is not in the tree: top level
  });
  // An absent state takes "10".
  QSettings(QString::fromStdString(platform::settings::FilePath("Tessaly")), QSettings::IniFormat)
      .remove(QStringLiteral("LastFolders/0007s"));
  // The temporary QSettings above ended with its statement and wrote the removal to the file, so
  // the window opened here finds node 7, /dev_bdvd/, without a state.
  app::formMain& form = Open();
  FolderTree& tree = form.Tree();

  struct Want {
    const char* key;
    const char* parent;  // "" for the top level
    const char* text;
    int image;
    bool expanded;
    bool checked;
  };
  // In the order of tree.Nodes(). Nine entries were stored and eight are expected: the second
  // /dev_hdd0/home/ is dropped, and its "01" does not replace the first one's "10". /dev_flash/
  // was stored second as "11" but comes last, closed and unchecked.
  const Want want[] = {
      {"/dev_hdd0/", "", "dev_hdd0", app::kImageDisk, true, true},
      {"/dev_hdd0/home/", "/dev_hdd0/", "home", app::kImageHomeRestored, true, false},
      {"/dev_hdd0/home/00000001/", "/dev_hdd0/home/", "00000001", app::kImageFolder, true, false},
      {"/dev_hdd0/game/", "/dev_hdd0/", "game", app::kImageGame, false, true},
      {"/dev_hdd0/game/BLES00001[1]/", "/dev_hdd0/game/", "BLES00001[1]", app::kImageFolder, false, false},
      {"/dev_bdvd/", "", "dev_bdvd", app::kImageDisc, true, false},
      {"/dev_usb000/music/", "", "music", app::kImageFolder, false, true},
      // The flash folder ends the top level, collapsed and unchecked.
      {"/dev_flash/", "", "dev_flash", app::kImageFolder, false, false},
  };
  // An assertion that stops the test, because the loop indexes Nodes() by the size of this table
  // and would run past the end of a shorter tree.
  ASSERT_EQ(tree.Count(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].key);
    const FolderTree::Node* node = tree.Nodes()[i];
    EXPECT_EQ(FolderTree::Key(node), want[i].key);
    // For a top-level node this asks for the key of no parent at all, which is expected to be the
    // empty text.
    EXPECT_EQ(FolderTree::Key(FolderTree::Parent(node)), want[i].parent);
    EXPECT_EQ(FolderTree::Text(node), want[i].text);
    EXPECT_EQ(FolderTree::Image(node), want[i].image);
    EXPECT_EQ(tree.Expanded(node), want[i].expanded);
    EXPECT_EQ(tree.Checked(node), want[i].checked);
  }
  // The four are dev_hdd0, dev_bdvd, music and dev_flash, so index 3 is the last. The music folder
  // counts because its parent /dev_usb000/ was never stored.
  EXPECT_EQ(form.Controls().tvFolders->topLevelItemCount(), 4);
  EXPECT_EQ(FolderTree::Key(form.Controls().tvFolders->topLevelItem(3)), "/dev_flash/");
  EXPECT_EQ(FolderTree::Key(tree.Selected()), "/dev_hdd0/");
}

TEST_F(StartUpTest, ABadCountOrPortIsSkipped) {
  struct Case {
    const char* count;
    const char* port;
    std::size_t nodes;
    int wantPort;
  };
  // Count and port are judged apart: " 1 " is accepted with its spaces and gives one node, while
  // the "70000" beside it is above 65535 and falls back to 21. A port of 0 falls back too, and
  // 65535 is the highest one taken. A count that is no number, negative or empty gives no nodes.
  const Case cases[] = {
      {"2", "2121", 2, 2121}, {"x", "twenty", 0, 21}, {" 1 ", "70000", 1, 21}, {"-3", "65535", 0, 65535},
      {"", "0", 0, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Count=") + c.count + " ServerPort=" + c.port);
    StoreProfile({{"/dev_hdd0/", "10"}, {"/dev_hdd0/game/", "10"}});
    // These follow StoreProfile so that nothing it writes can replace them. Two nodes are stored
    // in every round, so the number loaded depends on Count alone.
    Store("LastFolders", "Count", c.count);
    Store("LastFolders", "ServerPort", c.port);
    app::formMain& form = Open();
    EXPECT_EQ(form.Tree().Count(), c.nodes);
    EXPECT_EQ(form.Ftp().ServerPort(), c.wantPort);
    form_.reset();
  }
}

TEST_F(StartUpTest, UnloadAfterASmallerTreeLeavesExactlyItsEntries) {
  std::vector<std::pair<std::string, std::string>> forty;
  forty.emplace_back("/dev_hdd0/", "10");
  forty.emplace_back("/dev_hdd0/game/", "10");
  // With the two above, 38 games make 40 nodes, and with an "f" and an "s" entry for each node the
  // file holds 80 entries.
  for (int i = 0; i < 38; ++i) forty.emplace_back("/dev_hdd0/game/GAME" + std::to_string(i) + "/", "01");
  StoreProfile(forty);
  Store("LastFolders", "ProxyAddress", "");
  app::formMain& form = Open();
  ASSERT_EQ(form.Tree().Count(), 40u);
  ASSERT_EQ(NodeEntries().size(), 80u);

  FolderTree& tree = form.Tree();
  // The new tree has 12 nodes, the disk and 11 folders, so the close has to write 24 entries and
  // also remove the 56 left over from the larger tree.
  tree.Clear();
  FolderTree::Node* hdd = tree.Add(nullptr, "/dev_hdd0/", "dev_hdd0", app::kImageDisk);
  tree.SetExpanded(hdd, true);
  // Folders with an even number are checked: F0 becomes node 2 with state "01", and F1 becomes
  // node 3 with "00". The disk is node 1, expanded and unchecked, hence "10".
  for (int i = 0; i < 11; ++i) tree.SetChecked(tree.Add(hdd, "/dev_hdd0/F" + std::to_string(i) + "/", "F", 1), i % 2 == 0);
  // The close is what saves the tree; until then the file still holds the 80 old entries.
  form.close();
  ASSERT_TRUE(form.Unloaded());

  std::vector<std::string> want;
  for (int i = 1; i <= 12; ++i) {
    want.push_back(app::NodeNumber(i) + "f");
    want.push_back(app::NodeNumber(i) + "s");
  }
  std::sort(want.begin(), want.end());
  // Compares the complete set of names, so a leftover such as "0013f" fails as surely as a missing
  // entry.
  EXPECT_EQ(NodeEntries(), want);
  EXPECT_EQ(Stored("LastFolders", "Count"), "12");
  EXPECT_EQ(Stored("LastFolders", "0001f"), "/dev_hdd0/");
  EXPECT_EQ(Stored("LastFolders", "0001s"), "10");
  EXPECT_EQ(Stored("LastFolders", "0002f"), "/dev_hdd0/F0/");
  EXPECT_EQ(Stored("LastFolders", "0002s"), "01");
  EXPECT_EQ(Stored("LastFolders", "0003s"), "00");
  EXPECT_EQ(Stored("LastFolders", "ServerAddress"), "127.0.0.1");
  EXPECT_EQ(Stored("LastFolders", "ServerUser"), "root");
  EXPECT_EQ(Stored("LastFolders", "ProxyAddress"), "");
  // Settings of their own commands are not written on unload.
  EXPECT_EQ(Stored("Settings", "SyncMode"), "2");
}

TEST_F(StartUpTest, ThePasswordIsStoredProtectedAndReadBack) {
  const std::string secret = "Gl4ss-Otter-91";
  StoreProfile({});
  Store("LastFolders", "ServerPass", secret);  // a plain value, as an older store holds it
  {
    app::formMain& form = Open();
    EXPECT_TRUE(form.Ftp().Password() == secret);
    // The plain value was accepted on opening; it is this close that writes it back in protected
    // form.
    form.close();
  }
  const std::string stored = Stored("LastFolders", "ServerPass");
  EXPECT_TRUE(platform::secrets::IsProtected(stored));
  EXPECT_EQ(Slurp(platform::settings::FilePath("Tessaly")).find(secret), std::string::npos)
      << "the settings file holds the password in clear";
  // The second window can only get the password from the protected value, which proves the way
  // back as well. The caption is checked too, since it is on show to anyone at the screen.
  app::formMain& again = Open();
  EXPECT_TRUE(again.Ftp().Password() == secret);
  EXPECT_EQ(Title(again).find(secret), std::string::npos);
}

// A backup folder written into the settings as a relative path is taken from the settings file's folder (a
// "~" from the home folder), never replaced by the default, and every sync's log says where it is.
TEST_F(StartUpTest, ARelativeBackupFolderIsTakenFromTheSettingsFilesFolderAndSaid) {
  const std::string settingsFolder = profile_.ConfigHome() + "/Tessaly";
  struct Case {
    std::string stored;
    std::string native;
  };
  // The second case steps out of the Tessaly folder, and the ".." must be resolved:
  // <config>/Tessaly/../elsewhere/b is expected as <config>/elsewhere/b.
  const Case cases[] = {
      {"backups", settingsFolder + "/backups"},
      {"../elsewhere/b", profile_.ConfigHome() + "/elsewhere/b"},
      {"~/PS3 backups", profile_.Home() + "/PS3 backups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    StoreProfile({}, 2);
    Store("Settings", "LocalPath", c.stored);
    app::formMain& form = Open();
    EXPECT_EQ(form.State().BackupFolder, Program(c.native));
    EXPECT_EQ(form.Controls().txtBackupFolder->text().toStdString(), c.native);
    // The message belongs to the sync's log, so a sync has to run before there is anything to look
    // for. No folder is checked in this profile, and the message is expected all the same.
    form.btnSync_Click();
    EXPECT_TRUE(Has(Lines(form.LogText()), "The backup folder \"" + c.stored +
                                               "\" in the settings is not a full path; using " + c.native))
        << form.LogText();
    // Neither the start nor the sync may write the resolved path back; the message quotes the text
    // as the user stored it.
    EXPECT_EQ(Stored("Settings", "LocalPath"), c.stored) << "the setting stays as written";
    form_.reset();
    app::ReleaseInstance();
  }
  // A full path says nothing.
  StoreProfile({}, 2);
  // The profile is stored afresh without the relative LocalPath of the last round, so the message
  // must be absent from this log.
  app::formMain& form = Open();
  form.btnSync_Click();
  for (const std::string& line : Lines(form.LogText()))
    EXPECT_EQ(line.find("is not a full path"), std::string::npos) << line;
}

TEST_F(StartUpTest, TheStartSwitchInAnyLetterCaseSyncsAndClosesTheWindow) {
  struct Case {
    const char* commandLine;
    bool syncs;
  };
  // The switch may stand after other words and in any letter case, but it must be a whole word:
  // "/startx" does not count.
  const Case cases[] = {{"-x /start", true}, {"/start", true}, {"/START", true}, {"", false},
                        {"/Start", true},    {"/startx", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    StoreProfile({}, 2);
    // With an empty address the first log line ends right after "Connecting to ", which is the
    // exact text expected below.
    Store("LastFolders", "ServerAddress", "");
    // With the switch, the sync and the closing of the window are both over when Open returns. The
    // form object itself is still held by the fixture, so its log and results can be read until
    // form_.reset().
    app::formMain& form = Open(c.commandLine);
    const std::vector<std::string> log = Lines(form.LogText());
    if (c.syncs) {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.front(), "Connecting to ");
      // Nothing is checked in this profile: a scheduled run that backs up nothing says so and fails.
      EXPECT_TRUE(Has(log, "No folder is checked: nothing to sync."));
      EXPECT_EQ(EndLine(log), "Completed with 1 failure.");
      EXPECT_EQ(form.LastSyncResult(), tsync::Outcome::Failed);
      EXPECT_TRUE(form.Unloaded()) << "the sync's end closes a /start window";
      EXPECT_FALSE(form.isVisible());
    } else {
      // Without the switch the window opens and waits: nothing is logged, and it stays on screen.
      EXPECT_TRUE(log.empty());
      EXPECT_FALSE(form.Unloaded());
      EXPECT_TRUE(form.isVisible());
    }
    EXPECT_EQ(form.State().CommandLine, c.commandLine);
    form_.reset();
  }
}

TEST_F(StartUpTest, TheStatusLineShowsProgressWithOneDecimal) {
  app::formMain& form = Open();
  struct Case {
    const char* prefix;
    float fraction;
    const char* suffix;
    const char* caption;
  };
  // The caption is the prefix, a space, the percentage, a space and the suffix. 0.4567 is 45.67
  // percent and shows as 45.7%. The spaces stay when a part is empty, hence " 100.0% ", and a
  // fraction above 1 is not cut down: 1.5 gives 150.0%. "Updating" after "Uploading" is a
  // different word, so it is kept.
  const Case cases[] = {
      {"", 1.0f, "", " 100.0% "},
      {"", 0.0f, "", " 0.0% "},
      // The word of a suffix that repeats the prefix's is said once.
      {"Downloading", 0.4567f, "Downloading /dev_hdd0/a", "Downloading 45.7% /dev_hdd0/a"},
      {"Downloading 2/5:", 0.25f, "", "Downloading 2/5: 25.0% "},
      {"Uploading", 0.5f, "Updating /dev_hdd0/a", "Uploading 50.0% Updating /dev_hdd0/a"},
      // Control characters of a console name never reach the caption raw.
      {"Downloading", 0.5f, "Downloading /dev_hdd0/a\x0d\nb", "Downloading 50.0% /dev_hdd0/a\\x0d\\x0ab"},
      {"Uploading", 1.5f, "x", "Uploading 150.0% x"},
  };
  for (const Case& c : cases) {
    // ShowProgress takes only the fraction and reads both texts from the state, so they have to be
    // set before the call.
    form.State().ProgressPrefix = c.prefix;
    form.State().ProgressSuffix = c.suffix;
    form.ShowProgress(c.fraction);
    EXPECT_EQ(Title(form), c.caption);
  }
  // A status text replaces the whole caption, with nothing left of the progress shown before.
  form.UpdateStatus("Connected to 127.0.0.1");
  EXPECT_EQ(Title(form), "Connected to 127.0.0.1");
  // The callbacks that do nothing still take their arguments and return.
  form.EnableProgressBar(true);
  form.AnimateGUI();
  form.AddTreeNode("Z:\\tmp\\x\\");
  EXPECT_EQ(form.SvrPath(), "");
  EXPECT_EQ(form.GetItemDescription("/dev_hdd0/x"), "");
  EXPECT_EQ(Title(form), "Connected to 127.0.0.1");
}

TEST_F(StartUpTest, TheModeMenuStoresAtOnceAndABadStoredModeFallsBackToTheDefault) {
  // One value above the range, one that is no number and one below it; the valid modes are 0 to 3,
  // one for each menu entry.
  for (const char* bad : {"7", "abc", "-1"}) {
    SCOPED_TRACE(bad);
    StoreProfile({}, 2);
    Store("Settings", "SyncMode", bad);
    app::formMain& form = Open();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Controls().mnuSyncMode[i]->isChecked(), i == 0);
    // The start only falls back to mode 0. The sync's log is where it is said, with the bad value
    // quoted as it was stored.
    form.btnSync_Click();
    EXPECT_TRUE(Has(Lines(form.LogText()), std::string("The stored sync mode \"") + bad +
                                                "\" is not valid; using \"Sync PS3 -> PC -> PS3\"."));
    form_.reset();
    app::ReleaseInstance();
  }
  StoreProfile({}, 7);
  app::formMain& form = Open();
  // Starts from a bad stored mode once more. The choice is read back from the settings while the
  // window is still open, so it cannot be the close that wrote it.
  form.mnuSyncMode_Click(3);
  EXPECT_EQ(Stored("Settings", "SyncMode"), "3");
  EXPECT_EQ(form.Controls().btnSync->toolTip().toStdString(), "Sync PC -> PS3");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Controls().mnuSyncMode[i]->isChecked(), i == 3);
  // Through the real menu entry.
  form.Controls().mnuSyncMode[1]->trigger();
  EXPECT_EQ(Stored("Settings", "SyncMode"), "1");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Controls().mnuSyncMode[i]->isChecked(), i == 1);

  // The first argument is the mouse button, 1 for the left and 2 for the right. The menu must be
  // visible as soon as the call returns, so it may not block until an entry is chosen.
  form.btnSync_MouseDown(1, 0, 0, 0);
  EXPECT_FALSE(form.Controls().mnuSyncModes->isVisible()) << "only the right button opens the menu";
  form.btnSync_MouseDown(2, 0, 0, 0);
  EXPECT_TRUE(form.Controls().mnuSyncModes->isVisible());
  // Put away here so that no open popup is left when the window goes.
  form.Controls().mnuSyncModes->hide();
}

TEST_F(StartUpTest, TheWindowHoldsItsControlsAtTheirDesignPlaces) {
  app::formMain& form = Open();
  struct Place {
    QWidget* widget;
    int left, top, width, height;
  };
  // The places are in design units, 15 to a pixel: the tree's 90, 2160, 4320, 6195 is the pixel
  // rectangle 6, 144, 288, 413. Every number here divides by 15 without a remainder, so the
  // integer division below loses nothing.
  const Place places[] = {
      {form.Controls().tvFolders, 90, 2160, 4320, 6195},   {form.Controls().lstFiles, 4470, 2160, 6360, 6195},
      {form.Controls().btnSync, 8415, 8475, 2310, 540},    {form.Controls().cmbText[0], 1875, 1695, 2010, 330},
      {form.Controls().btnRefresh, 3915, 1680, 480, 420},  {form.Controls().txtBackupFolder, 6495, 1695, 3915, 330},
      {form.Controls().optFiles[0], 4455, 8580, 960, 375}, {form.Controls().optFiles[1], 5415, 8580, 960, 375},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.widget->objectName().toStdString());
    EXPECT_EQ(p.widget->geometry(), QRect(p.left / 15, p.top / 15, p.width / 15, p.height / 15));
    EXPECT_TRUE(form.rect().contains(p.widget->geometry())) << "usable at the initial size";
  }
  // The log and the file list share one place, so only one of them can be in view; at the start
  // the log is the hidden one.
  EXPECT_EQ(form.Controls().txtLog->geometry(), form.Controls().lstFiles->geometry());
  EXPECT_FALSE(form.Controls().txtLog->isVisible());
  EXPECT_EQ(form.Controls().btnRefresh->toolTip().toStdString(), "Refresh folders");
  EXPECT_EQ(form.Controls().btnRefreshFiles->toolTip().toStdString(), "Refresh files");
  EXPECT_EQ(form.Controls().lblPrompt[0]->text().toStdString(), "PS3 &IP Address:");
  // Every image number of the tree and the list has a picture.
  for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 10}) EXPECT_FALSE(app::ImageList1(n).pixmap(16, 16).isNull()) << n;
}

}  // namespace
}  // namespace apptest
