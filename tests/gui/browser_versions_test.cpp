// Copies a download by hand replaces are kept as versions first; the backup's own folder (.tessaly) is never
// shown, uploaded or completed; the pane's menu lists a local file's versions and puts one back, and the
// "Versions" view lists every kept copy by date. Real widgets, the console simulator, real folders.
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "browser/autocomplete.h"
#include "browser/versions_view.h"
#include "browser_fixture.h"
#include "sync/state_db.h"
#include "sync/version_list.h"
#include "sync/versions.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";

class VersionsTest : public BrowserTest {
 protected:
  std::string VersionsRoot() { return Backup() + "/.tessaly/versions"; }
  // Every kept file below the versions folder: (console path, contents), in name order; a second copy of
  // one path in the same run (the same second) carries " (2)", which is dropped here.
  std::vector<std::pair<std::string, std::string>> Kept() {
    std::vector<std::pair<std::string, std::string>> out;
    if (!sfs::exists(VersionsRoot())) return out;
    for (const auto& e : sfs::recursive_directory_iterator(VersionsRoot())) {
      if (!e.is_regular_file()) continue;
      std::string rel = sfs::relative(e.path(), VersionsRoot()).string();
      rel = rel.substr(rel.find('/'));
      if (const std::size_t open = rel.rfind(" ("); open != std::string::npos && rel.back() == ')')
        rel.resize(open);
      out.emplace_back(rel, Slurp(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<tsync::VersionRow> Rows(const std::string& consolePath = "") {
    std::string note;
    auto db = tsync::StateDb::Open(ProgramBackup(), &note);
    if (!db) return {};
    return tsync::ListVersions(ProgramBackup(), db.get(), consolePath);
  }
  // A version as a sync leaves one: the copy in the run folder of `when`, and its row.
  tsync::VersionRow KeepAs(const std::string& consolePath, const std::string& contents, std::time_t when,
                           const std::string& reason) {
    const std::string native = VersionsRoot() + "/" + tsync::Versions::Stamp(when) + consolePath;
    Put(native, contents, when);
    std::string note;
    auto db = tsync::StateDb::Open(ProgramBackup(), &note);
    EXPECT_TRUE(db) << note;
    tsync::VersionRow row;
    row.path = consolePath;
    row.storedAs = Program(native);
    row.reason = reason;
    row.createdAt = when;
    row.size = static_cast<std::int64_t>(contents.size());
    if (db) row.id = db->AddVersion(row);
    return row;
  }
  void MenuDownload() {
    QTreeWidgetItem* any = Files().SelectedItem();
    Click(List()->viewport(), any != nullptr ? Centre(List(), any) : QPoint(5, 5), Qt::RightButton);
    B().Commands().mnuFile[2]->trigger();
    B().Commands().mnuFileMenu->hide();
  }
};

TEST_F(VersionsTest, EveryCopyADownloadReplacesIsKeptFirst) {
  const std::time_t old = MinuteDaysAgo(9);
  Put(OnConsole(kSave + "A/one.dat"), "console one", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "A/two.dat"), "console two", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "A/sub/three.dat"), "console three", MinuteDaysAgo(1));
  Put(OnConsole(kSave + "A/new.dat"), "new", MinuteDaysAgo(1));
  Put(InBackup(kSave + "A/one.dat"), "pc one", old);
  Put(InBackup(kSave + "A/two.dat"), "pc two", old);
  Put(InBackup(kSave + "A/sub/three.dat"), "pc three", old);
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "10"}, {kSave + "A/", "00"}});

  // One file from the list (the overwrite question answered Yes).
  Show(kSave + "A/", 0);
  Select({"one.dat"});
  questions.Answer(Answer::Yes);
  MenuDownload();
  EXPECT_EQ(Slurp(InBackup(kSave + "A/one.dat")), "console one") << Caption();
  ASSERT_EQ(Kept(), (std::vector<std::pair<std::string, std::string>>{{kSave + "A/one.dat", "pc one"}}));
  const std::vector<tsync::VersionRow> rows = Rows(kSave + "A/one.dat");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reason, "download");
  EXPECT_EQ(rows[0].size, 6);
  EXPECT_EQ(MTime(platform::fs::ToNative(rows[0].storedAs)), old) << "the kept copy keeps its time";
  EXPECT_NE(Caption().find("Kept the replaced copy as a version: " + platform::fs::ToNative(rows[0].storedAs)),
            std::string::npos)
      << Caption();

  // The tree's Download of the whole folder (asked about the changed copies: yes to all): the two other
  // files it replaces, each kept; the one equal since the first download is the console's copy already
  // (its size and exact time): not fetched again, nothing kept.
  questions.Answer(Answer::Yes, true);
  form_->Tree().Select(Node(kSave + "A/"));
  form_->Controls().tvFolders->setFocus();
  Click(form_->Controls().tvFolders->viewport(),
        form_->Controls().tvFolders->visualItemRect(Node(kSave + "A/")).center(), Qt::RightButton);
  B().Commands().mnuFile[2]->trigger();
  B().Commands().mnuFileMenu->hide();
  EXPECT_EQ(Slurp(InBackup(kSave + "A/sub/three.dat")), "console three");
  EXPECT_EQ(Slurp(InBackup(kSave + "A/new.dat")), "new");
  const auto kept = Kept();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), std::make_pair(kSave + "A/two.dat", std::string("pc two"))), 1);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), std::make_pair(kSave + "A/sub/three.dat", std::string("pc three"))), 1);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), std::make_pair(kSave + "A/one.dat", std::string("console one"))), 0);
  EXPECT_EQ(kept.size(), 3u) << "nothing was in new.dat's place";
  EXPECT_NE(Caption().find("Kept 2 replaced copies as versions in "), std::string::npos) << Caption();
  EXPECT_NE(Caption().find(Backup() + kSave + "A/one.dat is already up to date"), std::string::npos) << Caption();

  // Several items with a folder among them (the client walks that folder itself): its changed file kept as
  // well; new.dat, the console's copy since the last download, is neither asked about nor fetched.
  Put(OnConsole(kSave + "A/sub/three.dat"), "console three, again", MinuteDaysAgo(0, 3));
  Show(kSave + "A/", 0);
  Select({"sub", "new.dat"});
  questions.Answer(Answer::Yes, true);  // the folder's changed file: yes to all
  MenuDownload();
  EXPECT_EQ(Slurp(InBackup(kSave + "A/sub/three.dat")), "console three, again");
  const auto after = Kept();
  EXPECT_EQ(std::count(after.begin(), after.end(), std::make_pair(kSave + "A/sub/three.dat", std::string("console three"))), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), std::make_pair(kSave + "A/new.dat", std::string("new"))), 0);
  EXPECT_EQ(after.size(), 4u);
  EXPECT_EQ(Rows().size(), 4u) << "each kept copy has its row";
}

TEST_F(VersionsTest, AFailedDownloadKeepsNoSecondCopy) {
  Put(OnConsole(kSave + "a.dat"), "console", MinuteDaysAgo(1));
  Put(InBackup(kSave + "a.dat"), "pc", MinuteDaysAgo(5));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  Show(kSave, 0);
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  Select({"a.dat"});
  questions.Answer(Answer::Yes);
  MenuDownload();
  EXPECT_EQ(Slurp(InBackup(kSave + "a.dat")), "pc") << "the copy in place is untouched";
  EXPECT_TRUE(Kept().empty()) << "the copy kept for the download went again";
  EXPECT_TRUE(Rows().empty());
  EXPECT_NE(Caption().find("Could not download"), std::string::npos) << Caption();
  EXPECT_EQ(Caption().find("Kept"), std::string::npos) << Caption();
}

TEST_F(VersionsTest, TheBackupsOwnFolderIsNeverShownUploadedOrOffered) {
  Put(InBackup("/.tessaly/state.sqlite"), "not for the console", MinuteDaysAgo(1));
  Put(InBackup("/.tessaly/versions/2026-01-01 000000/dev_hdd0/x.dat"), "kept", MinuteDaysAgo(1));
  Put(InBackup("/dev_hdd0/savedata/mine.dat"), "mine", MinuteDaysAgo(1));
  Put(InBackup("/.tx"), "a file whose name begins the same", MinuteDaysAgo(1));
  sfs::create_directories(OnConsole("/dev_hdd0/drop"));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "10"}, {"/dev_hdd0/drop/", "00"}});

  // The pane at the top of the backup.
  Show("/dev_hdd0/", 1);
  List()->setFocus();
  Press(List(), Qt::Key_Backspace);
  EXPECT_EQ(platform::fs::ToNative(Files().ListedFolder()), Backup() + "/");
  const std::vector<std::string> names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), ".tessaly"), 0) << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "dev_hdd0"), 1);

  // Dropping the backup folder itself onto the console side: all of it but its own folder goes up.
  Show("/dev_hdd0/drop/", 0);
  B().Commands().lstFiles_OLEDragDrop({ProgramBackup()});
  const std::string up = OnConsole("/dev_hdd0/drop/") + sfs::path(Backup()).filename().string();
  EXPECT_EQ(Slurp(up + "/dev_hdd0/savedata/mine.dat"), "mine");
  EXPECT_TRUE(sfs::exists(up + "/.tx"));
  EXPECT_FALSE(sfs::exists(up + "/.tessaly"));
  EXPECT_NE(Caption().find("Not uploaded: the backup's own folder .tessaly"), std::string::npos) << Caption();
  // Dropping something inside it: nothing goes.
  B().Commands().lstFiles_OLEDragDrop({ProgramBackup() + "\\.tessaly\\versions"});
  B().Commands().lstFiles_OLEDragDrop({ProgramBackup() + "\\.tessaly\\state.sqlite"});
  EXPECT_FALSE(sfs::exists(OnConsole("/dev_hdd0/drop/versions")));
  EXPECT_FALSE(sfs::exists(OnConsole("/dev_hdd0/drop/state.sqlite")));

  // Path completion never offers it.
  QWidget form;
  QLineEdit box(&form);
  box.setText(QString::fromStdString(Backup() + "/.t"));
  box.setCursorPosition(box.text().size());
  int key = 'T';
  browser::AutoComplete(&form, &box, key, 0, false, "");
  EXPECT_EQ(box.text().toStdString(), Backup() + "/.tx");
  box.setText(QString::fromStdString(Backup() + "/.te"));
  box.setCursorPosition(box.text().size());
  key = 'E';
  browser::AutoComplete(&form, &box, key, 0, false, "");
  EXPECT_EQ(box.text().toStdString(), Backup() + "/.te");
}

TEST_F(VersionsTest, ALocalFilesMenuListsItsVersionsAndPutsOneBack) {
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  // Two versions, as two syncs an hour apart would leave them.
  const std::time_t now = std::time(nullptr);
  KeepAs(kSave + "save.dat", "first", now - 7200, "sync");
  KeepAs(kSave + "save.dat", "second, longer", now - 3600, "conflict");
  Put(InBackup(kSave + "save.dat"), "third", MinuteDaysAgo(1));
  browser::VersionCommands& v = B().Versions();

  // The console side's menu and a folder's have no such entry.
  Show(kSave, 0);
  Click(List()->viewport(), QPoint(5, 5), Qt::RightButton);
  EXPECT_FALSE(v.mnuRestoreVersion->menuAction()->isVisible());
  B().Commands().mnuFileMenu->hide();

  Show(kSave, 1);
  Select({"save.dat"});
  Click(List()->viewport(), Centre(List(), Item("save.dat")), Qt::RightButton);
  ASSERT_TRUE(v.mnuRestoreVersion->menuAction()->isVisible());
  const QList<QAction*> entries = v.mnuRestoreVersion->actions();
  ASSERT_EQ(entries.size(), 2);
  const auto rows = Rows(kSave + "save.dat");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(entries[0]->text().toStdString(), browser::VersionCommands::DateOf(rows[0]) + " \xC2\xB7 14 bytes")
      << "newest first, with date and size";
  EXPECT_EQ(entries[1]->text().toStdString(), browser::VersionCommands::DateOf(rows[1]) + " \xC2\xB7 5 bytes");
  EXPECT_LT(rows[1].createdAt, rows[0].createdAt);

  // No: nothing changes. Yes: the version is back, and the copy it replaced is a version now.
  questions.Answer(Answer::No);
  entries[1]->trigger();
  B().Commands().mnuFileMenu->hide();
  EXPECT_EQ(Slurp(InBackup(kSave + "save.dat")), "third");
  ASSERT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(questions.asked[0].text, "Do you want to restore the version of " + browser::VersionCommands::DateOf(rows[1]) +
                                         " (5 bytes)?\r\nPath: " + Backup() + kSave + "save.dat\r\n"
                                         "The copy there now is kept as a version.");
  Click(List()->viewport(), Centre(List(), Item("save.dat")), Qt::RightButton);
  questions.Answer(Answer::Yes);
  v.mnuRestoreVersion->actions()[1]->trigger();
  B().Commands().mnuFileMenu->hide();
  EXPECT_EQ(Slurp(InBackup(kSave + "save.dat")), "first");
  const auto after = Rows(kSave + "save.dat");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].reason, "restore");
  EXPECT_EQ(Slurp(platform::fs::ToNative(after[0].storedAs)), "third");
  EXPECT_EQ(Slurp(platform::fs::ToNative(rows[1].storedAs)), "first") << "the version put back is still kept";
  EXPECT_NE(Caption().find("Restored " + Backup() + kSave + "save.dat from the version of"), std::string::npos)
      << Caption();
  EXPECT_EQ(SelectedNames(), std::vector<std::string>{"save.dat"});
  EXPECT_EQ(Rows()[0].size, 5);

  // Editing the restored file leaves the kept copy as it was (a copy, not a second name).
  std::ofstream(InBackup(kSave + "save.dat"), std::ios::app) << " edited";
  EXPECT_EQ(Slurp(platform::fs::ToNative(rows[1].storedAs)), "first");
}

// A file kept many times: the Restore submenu names the ten newest distinct copies and "More..." opens the
// Versions view; copies of the same bytes show once, in the menu and in the view.
TEST_F(VersionsTest, TheRestoreMenuNamesTheTenNewestDistinctCopiesAndMoreOpensTheView) {
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < 12; ++i)
    KeepAs(kSave + "save.dat", "copy " + std::to_string(i), now - 3600 * (20 - i), "sync");
  // The newest three hold the same bytes as each other: one copy.
  for (int i = 0; i < 3; ++i) KeepAs(kSave + "save.dat", "the same bytes", now - 600 + i * 60, "download");
  Put(InBackup(kSave + "save.dat"), "now", MinuteDaysAgo(0));
  browser::VersionCommands& v = B().Versions();
  Show(kSave, 1);
  Select({"save.dat"});
  Click(List()->viewport(), Centre(List(), Item("save.dat")), Qt::RightButton);
  ASSERT_TRUE(v.mnuRestoreVersion->menuAction()->isVisible());
  std::vector<std::string> named;
  QAction* more = nullptr;
  for (QAction* a : v.mnuRestoreVersion->actions()) {
    if (a->isSeparator()) continue;
    if (a->objectName() == QStringLiteral("mnuMoreVersions"))
      more = a;
    else
      named.push_back(a->text().toStdString());
  }
  const auto rows = v.VersionsOf(kSave + "save.dat");
  ASSERT_EQ(rows.size(), 13u) << "twelve copies and one of the same bytes three times";
  ASSERT_EQ(named.size(), 10u);
  for (std::size_t i = 0; i < named.size(); ++i) EXPECT_EQ(named[i], browser::VersionCommands::MenuText(rows[i]));
  EXPECT_EQ(Slurp(platform::fs::ToNative(rows[0].storedAs)), "the same bytes");
  EXPECT_EQ(Slurp(platform::fs::ToNative(rows[1].storedAs)), "copy 11");
  ASSERT_NE(more, nullptr) << "no More... after the ten newest";
  EXPECT_EQ(more->text().toStdString(), "More...");
  more->trigger();
  B().Commands().mnuFileMenu->hide();
  ASSERT_NE(v.frmVersions, nullptr);
  EXPECT_TRUE(v.frmVersions->isVisible());
  EXPECT_EQ(v.lstVersions->topLevelItemCount(), 13) << "each distinct copy once";
  v.frmVersions->close();

  // A file with few versions has no More...
  KeepAs(kSave + "other.dat", "o", now - 60, "sync");
  Put(InBackup(kSave + "other.dat"), "o2", MinuteDaysAgo(0));
  Show(kSave, 1);
  Select({"other.dat"});
  Click(List()->viewport(), Centre(List(), Item("other.dat")), Qt::RightButton);
  ASSERT_EQ(v.mnuRestoreVersion->actions().size(), 1);
  B().Commands().mnuFileMenu->hide();
}

TEST_F(VersionsTest, TheVersionsViewListsEveryKeptCopyByDateAndRestoresOne) {
  Put(InBackup(kSave + "a.dat"), "a1", MinuteDaysAgo(3));
  Put(InBackup("/dev_hdd0/game/G/b.dat"), "b1", MinuteDaysAgo(3));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser();
  const std::time_t now = std::time(nullptr);
  KeepAs(kSave + "a.dat", "a1", now - 600, "sync");
  KeepAs("/dev_hdd0/game/G/b.dat", "b1", now - 300, "conflict");
  // A kept copy the database does not know (its database was set aside): listed by its run's date.
  Put(InBackup("/.tessaly/versions/2020-05-06 070809/dev_hdd0/savedata/a.dat"), "a0", MinuteDaysAgo(30));
  Put(InBackup(kSave + "a.dat.new"), "a2", MinuteDaysAgo(1));
  sfs::rename(InBackup(kSave + "a.dat.new"), InBackup(kSave + "a.dat"));

  browser::VersionCommands& v = B().Versions();
  Show(kSave, 1);
  Click(List()->viewport(), QPoint(5, 5), Qt::RightButton);
  ASSERT_TRUE(v.mnuShowVersions->isVisible());
  v.mnuShowVersions->trigger();
  B().Commands().mnuFileMenu->hide();
  ASSERT_NE(v.frmVersions, nullptr);
  EXPECT_TRUE(v.frmVersions->isVisible());
  EXPECT_EQ(v.frmVersions->windowTitle().toStdString(), "Versions");
  QTreeWidget* list = v.lstVersions;
  ASSERT_EQ(list->topLevelItemCount(), 3);
  auto row = [&](int i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    return std::vector<std::string>{item->text(1).toStdString(), item->text(2).toStdString(), item->text(3).toStdString()};
  };
  EXPECT_EQ(row(0), (std::vector<std::string>{"/dev_hdd0/game/G/b.dat", "2", "conflict"}));
  EXPECT_EQ(row(1), (std::vector<std::string>{kSave + "a.dat", "2", "sync"}));
  EXPECT_EQ(row(2), (std::vector<std::string>{kSave + "a.dat", "2", ""}));
  EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "2020-05-06 07:08:09");
  EXPECT_GT(list->topLevelItem(0)->text(0), list->topLevelItem(1)->text(0));

  // Restore the oldest from the view.
  list->setCurrentItem(list->topLevelItem(2));
  questions.Answer(Answer::Yes);
  v.btnRestore->click();
  EXPECT_EQ(Slurp(InBackup(kSave + "a.dat")), "a0");
  EXPECT_EQ(list->topLevelItemCount(), 4) << "the copy it replaced is listed now";
  EXPECT_EQ(list->topLevelItem(0)->text(3).toStdString(), "restore");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.dat"}) << "the pane shows the folder again";
  v.frmVersions->close();
}

}  // namespace
}  // namespace browsertest
