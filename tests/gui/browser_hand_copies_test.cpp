// Copies by hand leave what a sync's copies leave: a download takes the console's exact time and both
// directions write the sync's record, so the next sync moves nothing; a local copy of the console's size and
// exact time is not fetched again, and a version is kept only of bytes that changed. Real widgets, the
// console simulator, real folders.
#include "browser_fixture.h"

#include <sys/stat.h>

#include <QMenu>

#include "platform/content_hash.h"
#include "sync/state_db.h"

namespace browsertest {
namespace {

const std::string kSave = "/dev_hdd0/savedata/";
const std::string kGame = kSave + "GAME01/";
const std::vector<std::string> kNames = {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"};

class HandCopiesTest : public BrowserTest {
 protected:
  // A time to the second, not to the minute: what a listing cannot give, MDTM does.
  static std::time_t WithSeconds(int daysAgo, int seconds) { return MinuteDaysAgo(daysAgo) + seconds; }

  void Menu() {
    QTreeWidgetItem* any = Files().SelectedItem();
    Click(List()->viewport(), any != nullptr ? Centre(List(), any) : QPoint(5, 5), Qt::RightButton);
    B().Commands().mnuFile[2]->trigger();
    B().Commands().mnuFileMenu->hide();
  }
  std::size_t Count(const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& c : sim_->commands())
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // What a sync moved, said by its log.
  struct Moved {
    long lines = 0;  // Downloading, Updating, Uploading, Conflict lines
    std::string summary;
  };
  Moved SyncNow() {
    const std::vector<std::string> log = Sync(0);  // both ways
    Moved m;
    for (const char* word : {"Downloading ", "Updating ", "Uploading ", "Conflict "})
      m.lines += apptest::Count(log, word);
    for (const std::string& line : log)
      if (line.rfind("Fetched ", 0) == 0) m.summary = line;
    return m;
  }
  static std::int64_t MtimeSeconds(const std::string& native) {
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
  }
};

TEST_F(HandCopiesTest, AfterCopiesByHandBothWaysTheNextSyncMovesNothing) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    Put(OnConsole(kGame + kNames[i]), "first " + kNames[i], WithSeconds(5, 7 + static_cast<int>(i)));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "11"}, {kGame, "01"}});
  const Moved first = SyncNow();  // the records of a first sync, and the console's time basis
  ASSERT_GE(first.lines, 5) << first.summary;

  // The console's copies change; a download by hand takes them.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    Put(OnConsole(kGame + kNames[i]), "second " + kNames[i], WithSeconds(1, 30 + static_cast<int>(i)));
  Show(kSave, 0);
  Select({"GAME01"});
  questions.Answer(Answer::Yes, true);  // replace the changed copies, all of them
  Menu();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(Slurp(InBackup(kGame + kNames[i])), "second " + kNames[i]);
    EXPECT_EQ(MtimeSeconds(InBackup(kGame + kNames[i])), MtimeSeconds(OnConsole(kGame + kNames[i])))
        << "the copy has the console's exact time, not its listed minute";
  }
  Moved after = SyncNow();
  EXPECT_EQ(after.lines, 0) << after.summary;
  EXPECT_EQ(after.summary.rfind("Fetched 0 files (0 bytes), sent 0 files (0 bytes), 5 up to date, 0 conflicts", 0), 0u)
      << after.summary;

  // A copy changed on the PC and sent by hand.
  Put(InBackup(kGame + "c.dat"), "third, from the PC", MinuteDaysAgo(0) - 120);
  Show(kGame, 1);
  Select({"c.dat"});
  questions.Answer(Answer::Yes);  // the console has a copy of that name
  Menu();
  EXPECT_EQ(Slurp(OnConsole(kGame + "c.dat")), "third, from the PC");
  after = SyncNow();
  EXPECT_EQ(after.lines, 0) << after.summary;
  EXPECT_EQ(after.summary.rfind("Fetched 0 files (0 bytes), sent 0 files (0 bytes), 5 up to date, 0 conflicts", 0), 0u)
      << after.summary;

  // Each copy by hand, either way, is recorded with the content hash of its bytes, as a sync's copy is.
  auto db = tsync::StateDb::OpenToRead(Program(Backup()), nullptr);
  ASSERT_TRUE(db);
  const auto records = db->LoadRecords({kGame});
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    ASSERT_EQ(records.count(kGame + name), 1u);
    EXPECT_EQ(records.at(kGame + name).hash, platform::hash::Of(Slurp(InBackup(kGame + name))));
  }
}

TEST_F(HandCopiesTest, IdenticalCopiesAreNotFetchedAgainAndAVersionIsKeptOnlyOfOtherBytes) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    Put(OnConsole(kGame + kNames[i]), "console " + kNames[i], WithSeconds(3, 11 + static_cast<int>(i)));
  Keys keys;
  ScriptedQuestions questions(keys);
  OpenBrowser({{"/dev_hdd0/", "10"}, {kSave, "10"}, {kGame, "00"}});
  Show(kSave, 0);
  Select({"GAME01"});
  Menu();
  ASSERT_EQ(Slurp(InBackup(kGame + "a.dat")), "console a.dat");
  const std::size_t fetched = Count("RETR ");
  ASSERT_GE(fetched, kNames.size());

  // Again: every copy is the console's already; nothing is fetched, asked or kept.
  Show(kSave, 0);
  Select({"GAME01"});
  Menu();
  EXPECT_EQ(Count("RETR "), fetched) << "identical copies were fetched again";
  EXPECT_TRUE(questions.asked.empty());
  EXPECT_NE(Caption().find("5 files were already up to date"), std::string::npos) << Caption();
  EXPECT_FALSE(sfs::exists(Backup() + "/.tessaly/versions")) << "versions of identical copies";

  // One file on its own, from the list: said by its name.
  Show(kGame, 0);
  Select({"b.dat"});
  Menu();
  EXPECT_EQ(Count("RETR "), fetched);
  EXPECT_EQ(Caption(), Backup() + kGame + "b.dat is already up to date");

  // The console writes a.dat again with the same bytes (a new time): fetched, but no version of the same
  // bytes; d.dat with other bytes of the same size: fetched and its old copy kept.
  Put(OnConsole(kGame + "a.dat"), "console a.dat", WithSeconds(0, 41) - 300);
  Put(OnConsole(kGame + "d.dat"), "CONSOLE d.dat", WithSeconds(0, 43) - 300);
  Show(kGame, 0);
  Select({"a.dat", "d.dat"});
  questions.Answer(Answer::Yes, true);
  Menu();
  EXPECT_EQ(Count("RETR "), fetched + 2);
  EXPECT_EQ(Slurp(InBackup(kGame + "d.dat")), "CONSOLE d.dat");
  std::vector<std::string> kept;
  if (sfs::exists(Backup() + "/.tessaly/versions"))
    for (const auto& e : sfs::recursive_directory_iterator(Backup() + "/.tessaly/versions"))
      if (e.is_regular_file()) kept.push_back(Slurp(e.path().string()));
  EXPECT_EQ(kept, std::vector<std::string>{"console d.dat"}) << "a version is kept of bytes that changed only";
  EXPECT_NE(Caption().find("Kept the replaced copy as a version: "), std::string::npos) << Caption();
}

}  // namespace
}  // namespace browsertest
