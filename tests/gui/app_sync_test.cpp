// The sync engine against the console simulator, each case in its own temporary console tree and backup
// folder: the decisions of both directions, the four modes, failing folders, cancelling, and the log.
#include <QComboBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QPushButton>
#include <QToolButton>

#include <thread>

#include "app_fixture.h"

namespace apptest {
namespace {

// Each of these paths ends in a slash, so tests append a relative name directly. kSave and kTrophy
// are built from kUser, which therefore has to stay defined before them: objects of one source
// file are initialized in order of definition.
const std::string kUser = "/dev_hdd0/home/00000001/";
const std::string kSave = kUser + "savedata/";
const std::string kTrophy = kUser + "trophy/";

// The nodes of a tree down to the first user's folders, with savedata and trophy given their marks.
std::vector<std::pair<std::string, std::string>> UserTree(const std::string& savedata, const std::string& trophy) {
  // The second character of a mark is what the cases below rely on: "11" and "01" make a folder
  // checked, "10" and "00" leave it unchecked. The ancestors carry "10", so checking savedata does
  // not check the whole disk. The list has seven nodes, the count that the last test expects to
  // find stored.
  return {{"/dev_hdd0/", "10"},   {"/dev_hdd0/home/", "10"}, {kUser, "10"},
          {kSave, savedata},      {kTrophy, trophy},         {kUser + "exdata/", "00"},
          {"/dev_hdd0/game/", "00"}};
}

// Keeps the lines in log order, so comparing the result with a vector checks the number and the
// order of the matching lines together. An empty result means that no line starts with the prefix.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Counts over the whole life of the simulator, not per sync. A test that syncs twice either
// expects the running total or takes a baseline first. The space added to the verb means a command
// is counted only when an argument follows the verb.
std::size_t Commands(const testsupport::ConsoleSim& sim, const std::string& verb) {
  std::size_t n = 0;
  for (const std::string& c : sim.commands())
    if (c.rfind(verb + " ", 0) == 0) ++n;
  return n;
}

// Files sent, leaving out the tiny file that asks the console once how it states times.
std::size_t Sent(const testsupport::ConsoleSim& sim) {
  std::size_t n = 0;
  for (const std::string& c : sim.commands())
    if (c.rfind("STOR ", 0) == 0 && c.find("tessaly-clock") == std::string::npos) ++n;
  return n;
}

// Base of the sync cases. A typical case puts files on both sides, opens the window on a stored
// profile, runs a sync and then checks the log, the files and the commands the simulator received.
class SyncTest : public WindowTest {
 protected:
  app::formMain& OpenOn(const std::vector<std::pair<std::string, std::string>>& nodes, int mode = 2,
                        const std::string& commandLine = "") {
    // Starts a console only if the test has not done so. A test that needs faults calls
    // StartConsole itself, sets them on sim_, and then comes here without losing that simulator.
    if (!sim_) StartConsole();
    StoreProfile(nodes, mode);
    return Open(commandLine);
  }
};

TEST_F(SyncTest, AnIdenticalFileIsAlreadyUpdated) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "GAME1/PARAM.SFO"), "sfo bytes", t);
  Put(InBackup(kSave + "GAME1/PARAM.SFO"), "sfo bytes", t);
  OpenOn(UserTree("11", "00"));
  std::vector<std::string> log = Sync(2);
  ASSERT_FALSE(log.empty());
  const std::string summary = log.back();
  // The summary is taken off because it is compared by its beginning only: what follows "0 failed,
  // " is left open. The remaining lines are compared exactly, including the empty ones.
  log.pop_back();
  // "Sync PS3 -> PC" writes nothing on the console, so it never learns how the console states times: the two
  // copies are told the same by their bytes, once.
  EXPECT_EQ(log, (std::vector<std::string>{"Connecting to 127.0.0.1", "", "Retrieving " + kSave,
                                           "1 file already updated", "Syncing....",
                                           "Comparing " + kSave + "GAME1/PARAM.SFO with the PC's copy", "",
                                           "Completed."}));
  EXPECT_EQ(summary.rfind("Fetched 0 files (0 bytes), sent 0 files (0 bytes), 1 up to date, 0 conflicts, 0 failed, ", 0),
            0u)
      << summary;
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
  // The one RETR is the comparison of the bytes. It does not count as a fetched file, which is why
  // the summary above still says 0 files and 0 bytes.
  EXPECT_EQ(Commands(*sim_, "RETR"), 1u);
  EXPECT_EQ(Slurp(InBackup(kSave + "GAME1/PARAM.SFO")), "sfo bytes");
  EXPECT_EQ(MTime(InBackup(kSave + "GAME1/PARAM.SFO")), t) << "a copy found the same is left as it is";
  log = Sync(2);
  EXPECT_EQ(Commands(*sim_, "RETR"), 1u) << "and remembered";
}

// Runs one sync over six pairs of copies. A missing local copy or a different size leads to a
// fetch whatever the times say; with equal sizes only an older local copy does. So bigger.bin, 3
// bytes against 6, is fetched although the PC's copy is an hour newer, while newer.bin, 5 bytes on
// both sides, stays.
TEST_F(SyncTest, DownloadDecisionsFollowPresenceSizeAndTime) {
  const std::time_t t = MinuteDaysAgo(2);
  struct Case {
    const char* name;
    std::string console;
    // A marker is used instead of an empty string because empty is a valid content: empty.bin has
    // an empty console file and no local copy, and must still be fetched.
    std::string local;  // "<none>": no local copy
    std::time_t localTime;
    const char* word;   // "" when up to date
  };
  const Case cases[] = {
      {"same.bin", "12345", "12345", t, ""},
      {"older.bin", "NEWER", "older", t - 86400, "Updating "},
      {"newer.bin", "conso", "local", t + 3600, ""},  // same size, local newer: left alone
      {"bigger.bin", "abc", "abcdef", t + 3600, "Updating "},
      {"missing.bin", "fresh", "<none>", 0, "Downloading "},
      {"empty.bin", "", "<none>", 0, "Downloading "},
  };
  for (const Case& c : cases) {
    Put(OnConsole(kSave + "S/" + c.name), c.console, t);
    if (c.local != "<none>") Put(InBackup(kSave + "S/" + c.name), c.local, c.localTime);
  }
  OpenOn(UserTree("11", "00"));
  std::vector<std::string> log = Sync(2);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string remote = kSave + "S/" + c.name;
    const std::string local = InBackup(remote);
    // The word is turned into a std::string before the comparison, since comparing a const char*
    // with a literal would compare addresses and not text.
    const bool fetched = std::string(c.word) != "";
    EXPECT_EQ(Has(log, "Queuing " + remote), fetched);
    if (std::string(c.word) == "Updating ") {
      EXPECT_TRUE(Has(log, "Updating " + local + " from the PS3"));
      // The copy it replaced is kept as a version.
      bool kept = false;
      // Each entry under versions is a folder that repeats the console path below itself. The
      // remote path starts with a slash, so it can be appended to the entry's path as it is. The
      // name of the entry is not known here, so each one is tried.
      for (const auto& run : sfs::directory_iterator(Backup() + "/.tessaly/versions"))
        if (Slurp(run.path().string() + remote) == c.local) kept = true;
      EXPECT_TRUE(kept);
    }
    if (std::string(c.word) == "Downloading ") {
      EXPECT_TRUE(Has(log, "Downloading " + remote));
    }
    if (fetched) {
      EXPECT_EQ(Slurp(local), c.console);
      EXPECT_EQ(MTime(local), t) << "a fetched file takes the console's time";
    } else {
      EXPECT_EQ(Slurp(local), c.local);
      EXPECT_EQ(MTime(local), c.localTime);
    }
  }
  EXPECT_TRUE(Has(log, "2 files already updated"));
  // Four fetched, and the two of the same size whose order only the console's basis would tell compared by
  // their bytes (this mode never writes on the console to learn the basis).
  EXPECT_EQ(Commands(*sim_, "RETR"), 6u);

  // The next sync leaves everything alone; the pair whose bytes differ is compared again (nothing records two
  // copies that differ).
  log = Sync(2);
  EXPECT_EQ(Count(log, "Queuing "), 0);
  EXPECT_TRUE(Has(log, "6 files already updated"));
  EXPECT_EQ(Commands(*sim_, "RETR"), 7u);
}

// Mode 0 downloads first and then uploads. The three files just fetched must look unchanged to the
// upload leg, or each round trip would send them back. The second sync shows that the leg does
// work, with a file that only the PC has.
TEST_F(SyncTest, RoundTripSendsNothingBackButALocalOnlyFile) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kSave + "A/one.dat"), "one", t);
  Put(OnConsole(kSave + "A/two.dat"), "two!", t);
  Put(OnConsole(kTrophy + "T/TROPUSR.DAT"), "trophy", t);
  OpenOn(UserTree("11", "01"), 0);
  std::vector<std::string> log = Sync(0);
  EXPECT_EQ(Count(log, "Downloading "), 3);
  EXPECT_TRUE(Has(log, "Retrieving " + Backup())) << "the upload leg follows";
  EXPECT_EQ(Count(log, "Uploading "), 0);
  EXPECT_EQ(Count(log, "Updating /"), 0);
  EXPECT_EQ(Sent(*sim_), 0u);
  EXPECT_EQ(EndLine(log), "Completed.");

  Put(InBackup(kSave + "NEW/new.dat"), "made on the PC", MinuteDaysAgo(1));
  log = Sync(0);
  EXPECT_EQ(Starting(log, "Uploading "), (std::vector<std::string>{"Uploading " + kSave + "NEW/new.dat"}));
  EXPECT_EQ(Slurp(OnConsole(kSave + "NEW/new.dat")), "made on the PC") << "the missing console folder is made";
  EXPECT_EQ(Sent(*sim_), 1u);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// In mode 1 the files sent get a new time on the console, days later than the PC's copies of the
// same size. By the time rule of the download test they would count as newer on the console and be
// fetched, so the sync has to recognize them as its own uploads.
TEST_F(SyncTest, PcFirstOnAFirstStartSendsEveryCheckedFileAndNeverFetchesItBack) {
  const std::time_t old = MinuteDaysAgo(5, 7) + 13;
  Put(InBackup(kSave + "MINE/DATA.BIN"), "local save", old);
  Put(InBackup(kSave + "MINE/ICON0.PNG"), "icon", old);
  Put(InBackup("/dev_hdd0/game/X/EBOOT.BIN"), "not checked", old);
  // Only the user's folder is made, so savedata itself is missing on the console. The sync has to
  // report that and still create the folder for the uploads.
  sfs::create_directories(OnConsole(kUser));
  OpenOn(UserTree("11", "00"), 1);
  std::vector<std::string> log = Sync(1);

  EXPECT_TRUE(Has(log, kSave + " is not on the console")) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Uploading " + kSave + "MINE/"), 2);
  EXPECT_EQ(Count(log, "Uploading "), 2);
  for (const char* name : {"DATA.BIN", "ICON0.PNG"}) {
    SCOPED_TRACE(name);
    const std::string remote = kSave + "MINE/" + name;
    EXPECT_EQ(Slurp(OnConsole(remote)), Slurp(InBackup(remote)));
    // The console stamps what it receives with the time it came; that is no reason to fetch it back.
    EXPECT_EQ(Count(log, "Updating "), 0);
    EXPECT_EQ(MTime(InBackup(remote)), old) << "the PC's copy is left as it was";
  }
  EXPECT_FALSE(sfs::exists(OnConsole("/dev_hdd0/game/X")));
  EXPECT_EQ(Commands(*sim_, "RETR"), 0u);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);

  // Another sync, in a new window as "/start" would open it: both sides are as the last sync left them. It
  // comes once the minute the files were sent in has passed on the console's clock (the simulator's is this
  // machine's): only a time asked after that can say that a later rewrite would list another date.
  form_.reset();
  app::ReleaseInstance();
  // The wait below ends 8 seconds into the minute after the upload: sent - sent % 60 is the start
  // of the minute, and 68 seconds are added. A file stamped 12:00:45 gives 12:01:08, a wait of 23
  // seconds; one stamped at the start of a minute makes it 68.
  const std::time_t sent = MTime(OnConsole(kSave + "MINE/DATA.BIN"));
  while (std::time(nullptr) < sent - sent % 60 + 68) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Open();
  // The simulator lives on while the window is replaced, so its counters still hold the first
  // sync's commands. These baselines let the checks below see only what the later syncs add.
  const std::size_t stores = Commands(*sim_, "STOR");
  const std::size_t mdtms = Commands(*sim_, "MDTM");
  log = Sync(1);
  EXPECT_EQ(Count(log, "Uploading "), 0);
  EXPECT_EQ(Count(log, "Updating "), 0);
  EXPECT_TRUE(Has(log, "2 files already updated"));
  EXPECT_EQ(Commands(*sim_, "STOR"), stores);
  EXPECT_EQ(Commands(*sim_, "RETR"), 0u);
  // The folders' machine listings state each file's time to the second (a rewrite later in the minute it
  // was written in would show): no file is asked its own; one MDTM, of a listed file, confirms per sync that
  // those listings state times as MDTM does.
  EXPECT_EQ(Commands(*sim_, "MDTM"), mdtms + 1);
  log = Sync(1);
  EXPECT_EQ(Commands(*sim_, "MDTM"), mdtms + 2) << "an unchanged console is asked one MDTM, of a listed file";
  EXPECT_EQ(Commands(*sim_, "STOR"), stores);
}

TEST_F(SyncTest, ACheckedFolderMissingOnTheConsoleIsSaidAndTheSyncGoesOn) {
  Put(OnConsole(kTrophy + "T/TROPUSR.DAT"), "trophy", MinuteDaysAgo(2));
  // The parent folder exists, so GONE/ alone is missing and the case does not turn into one of a
  // missing parent.
  sfs::create_directories(OnConsole("/dev_hdd0/game"));
  OpenOn({{"/dev_hdd0/", "10"},
          {"/dev_hdd0/game/", "10"},
          {"/dev_hdd0/game/GONE/", "01"},
          {"/dev_hdd0/home/", "10"},
          {kUser, "10"},
          {kTrophy, "01"}});
  const std::vector<std::string> log = Sync(2);
  // The missing folder comes first and still gets its own Retrieving line. The trophy line after
  // it shows that the sync did not stop there.
  EXPECT_EQ(Starting(log, "Retrieving "),
            (std::vector<std::string>{"Retrieving /dev_hdd0/game/GONE/", "Retrieving " + kTrophy}));
  EXPECT_TRUE(Has(log, "/dev_hdd0/game/GONE/ is not on the console")) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Queuing /dev_hdd0/game/GONE/"), 0);
  EXPECT_EQ(Slurp(InBackup(kTrophy + "T/TROPUSR.DAT")), "trophy");
  EXPECT_FALSE(sfs::exists(InBackup("/dev_hdd0/game/GONE")));
  EXPECT_EQ(EndLine(log), "Completed.");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed) << "a folder the console lacks is no failure";
}

TEST_F(SyncTest, ACheckedFolderThatCannotBeListedFailsAndNothingIsSentIntoIt) {
  // The console has the folder but will not list it: unknown is not missing, so the PC's copies there
  // are not sent over whatever the console holds.
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "LOCKED/DATA.BIN"), "console's newer save", t);
  // Each of the two local files would expose a wrong decision in its own way: DATA.BIN if the
  // console's newer save were overwritten, ONLY_PC.BIN if the folder were taken for a missing one
  // and filled again, as the restore of a lost save does.
  Put(InBackup(kSave + "LOCKED/DATA.BIN"), "older PC copy", t - 86400);
  Put(InBackup(kSave + "LOCKED/ONLY_PC.BIN"), "pc", t - 86400);
  Put(OnConsole(kTrophy + "T/TROPUSR.DAT"), "trophy", t);
  StartConsole();
  // The raw string is closed and reopened around kSave, which gives one JSON object whose
  // list_fails array holds the savedata path. It is set before the window opens, so the fault is
  // in force for the whole sync.
  sim_->setFaults(R"({"list_fails": [")" + kSave + R"("]})");
  OpenOn(UserTree("11", "01"), 0);
  const std::vector<std::string> log = Sync(0);
  EXPECT_EQ(Count(log, "Failed " + kSave), 1) << ::testing::PrintToString(log);
  EXPECT_EQ(Count(log, "Uploading "), 0);
  EXPECT_EQ(Count(log, "Updating "), 0);
  EXPECT_EQ(Slurp(OnConsole(kSave + "LOCKED/DATA.BIN")), "console's newer save");
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "LOCKED/ONLY_PC.BIN")));
  EXPECT_EQ(Slurp(InBackup(kTrophy + "T/TROPUSR.DAT")), "trophy") << "the other folder goes on";
  // The failure is counted once for the folder that could not be listed, not once per file in it.
  EXPECT_EQ(EndLine(log), "Completed with 1 failure.");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);
}

// The download side looks only at the topmost checked folder and takes everything below it. X/ is
// therefore not listed a second time, and Y/ is fetched despite its own unchecked node. Uploads
// treat the same marks differently, as the next test shows.
TEST_F(SyncTest, TopmostCheckedFoldersAreListedOnceEachWithAllTheirSubfolders) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "X/x.dat"), "x", t);
  Put(OnConsole(kSave + "Y/y.dat"), "y", t);
  Put(OnConsole(kTrophy + "T/t.dat"), "t", t);
  Put(OnConsole(kUser + "exdata/e.rap"), "e", t);
  auto nodes = UserTree("11", "01");
  nodes.emplace_back(kSave + "X/", "01");  // checked under a checked parent
  nodes.emplace_back(kSave + "Y/", "00");  // unchecked under a checked parent
  OpenOn(nodes);
  const std::vector<std::string> log = Sync(2);
  EXPECT_EQ(Starting(log, "Retrieving "), (std::vector<std::string>{"Retrieving " + kSave, "Retrieving " + kTrophy}));
  EXPECT_EQ(Slurp(InBackup(kSave + "X/x.dat")), "x");
  EXPECT_EQ(Slurp(InBackup(kSave + "Y/y.dat")), "y") << "listed and fetched with its topmost checked folder";
  EXPECT_EQ(Slurp(InBackup(kTrophy + "T/t.dat")), "t");
  EXPECT_FALSE(sfs::exists(InBackup(kUser + "exdata")));
}

// For an upload the deepest node on a file's path decides. X/x.dat has no node of its own, so the
// checked savedata lets it go; Y/y.dat meets the unchecked node Y/ first and stays, although
// savedata above it is checked.
TEST_F(SyncTest, UploadsFollowTheDeepestNodeAndRestoreASaveTheConsoleLost) {
  const std::time_t t = MinuteDaysAgo(4);
  Put(InBackup(kSave + "X/x.dat"), "x sent", t);         // no node: governed by savedata (checked)
  Put(InBackup(kSave + "Y/y.dat"), "y kept", t);         // node Y unchecked
  Put(InBackup(kTrophy + "T/t.dat"), "t kept", t);       // trophy unchecked
  Put(InBackup(kSave + "OLDSAVE/PARAM.SFO"), "param", t);  // a save the console no longer has
  Put(InBackup(kSave + "OLDSAVE/SAVEDATA.BIN"), std::string(70000, 's'), t);
  sfs::create_directories(OnConsole(kUser));
  auto nodes = UserTree("11", "00");
  nodes.emplace_back(kSave + "Y/", "00");
  // The steps of OpenOn are written out here because it opens the window right after storing the
  // profile, and LocalPath has to be stored between the two.
  StartConsole();
  StoreProfile(nodes, 3);
  Store("Settings", "LocalPath", Backup() + "/");  // the default form ends with a separator
  Open();
  const std::vector<std::string> log = Sync(3);

  std::vector<std::string> uploads = Starting(log, "Uploading ");
  // Sorted so that the check covers which files are sent and does not depend on the order of
  // sending.
  std::sort(uploads.begin(), uploads.end());
  EXPECT_EQ(uploads, (std::vector<std::string>{"Uploading " + kSave + "OLDSAVE/PARAM.SFO",
                                               "Uploading " + kSave + "OLDSAVE/SAVEDATA.BIN",
                                               "Uploading " + kSave + "X/x.dat"}));
  EXPECT_EQ(Slurp(OnConsole(kSave + "X/x.dat")), "x sent");
  EXPECT_EQ(Slurp(OnConsole(kSave + "OLDSAVE/PARAM.SFO")), "param");
  EXPECT_EQ(Slurp(OnConsole(kSave + "OLDSAVE/SAVEDATA.BIN")), std::string(70000, 's'));
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "Y")));
  EXPECT_FALSE(sfs::exists(OnConsole(kTrophy)));
  // An upload-only sync still lists the checked console folder before it reads the backup: what is
  // there decides between sending, updating and leaving alone.
  EXPECT_EQ(Starting(log, "Retrieving "), (std::vector<std::string>{"Retrieving " + kSave, "Retrieving " + Backup()}));
  EXPECT_EQ(form_->State().BackupFolder, Program(Backup())) << "the sync drops the trailing separator";
  EXPECT_EQ(Stored("Settings", "LocalPath"), Backup() + "/") << "the setting keeps its value";
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

TEST_F(SyncTest, AConsoleListingBeforeAnUploadOnlySyncKeepsUnchangedFilesAtHome) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/same.dat"), "same", t);
  Put(InBackup(kSave + "A/same.dat"), "same", t);
  // The PC's copy is two hours newer and 12 bytes against 3, so it must be sent. It stands beside
  // same.dat, which is equal in size and time and must not be.
  Put(InBackup(kSave + "A/changed.dat"), "changed here", t + 7200);
  Put(OnConsole(kSave + "A/changed.dat"), "old", t);
  StartConsole();
  StoreProfile(UserTree("11", "00"), 3);
  Store("Settings", "LocalPath", Backup() + "/");
  Open();
  // What the file pane's console side does: one listing that reports its entries to the window.
  form_->Ftp().rdir(kSave + "A/", "*", false, true, false, true);
  // Both files of the folder were reported to the window, so the sync below starts with results
  // already present. Those left-over entries must not make it send same.dat again.
  EXPECT_EQ(form_->State().ListingResults.Count(), 2u);
  ASSERT_NE(form_->State().ListingResults.Find(kSave + "A/same.dat"), nullptr);
  EXPECT_EQ(form_->State().ListingResults.Find(kSave + "A/same.dat")->size, "4");
  const std::vector<std::string> log = Sync(3);
  EXPECT_EQ(Starting(log, "Uploading "), std::vector<std::string>{});
  EXPECT_EQ(Starting(log, "Updating "), (std::vector<std::string>{"Updating " + kSave + "A/changed.dat from the PC"}));
  EXPECT_EQ(Slurp(OnConsole(kSave + "A/changed.dat")), "changed here");
  EXPECT_EQ(Sent(*sim_), 1u);
}

TEST_F(SyncTest, TheLogFileAndTheLogViewHoldTheSameLinesAndNeverThePassword) {
  const std::string secret = "Gl4ss-Otter-91";
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole("/dev_hdd0/music/Café del Mar – Ñandú.mp3"), std::string(300000, 'm'), t);
  Put(OnConsole("/dev_hdd0/music/Artist #1 - Song [Live].mp3"), "song", t);
  Put(InBackup("/dev_hdd0/music/local only.mp3"), "mine", t);
  StartConsole();
  StoreProfile({{"/dev_hdd0/", "10"}, {"/dev_hdd0/music/", "11"}}, 0);
  // Stored after the profile and before the window opens, so that the sync runs with a password
  // whose text can be searched for afterwards.
  Store("LastFolders", "ServerPass", secret);
  Open();
  std::vector<std::string> captions;
  QObject::connect(form_.get(), &QWidget::windowTitleChanged,
                   [&](const QString& title) { captions.push_back(title.toStdString()); });
  const std::vector<std::string> view = Sync(0);
  const std::string file = Slurp(FtpLog());

  EXPECT_EQ(Lines(file, "\r\n"), view);
  // The lines were split at CR LF. A bare LF would add to the count of '\n' without adding a line,
  // and a last line without its ending would add a line without a '\n', so equal numbers rule out
  // either one alone.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(Lines(file, "\r\n").size()))
      << "every line ends with CR LF";
  EXPECT_TRUE(Has(view, "Downloading /dev_hdd0/music/Café del Mar – Ñandú.mp3"));
  EXPECT_TRUE(Has(view, "Uploading /dev_hdd0/music/local only.mp3"));
  EXPECT_TRUE(std::any_of(captions.begin(), captions.end(),
                          [](const std::string& c) { return c.rfind("Downloading ", 0) == 0 && c.find("%") != std::string::npos; }))
      << "the caption showed the transfer's progress";
  EXPECT_EQ(captions.back(), "Tessaly") << "the status line is idle after a sync";
  // The view was found equal to the file above, so this one search covers both.
  EXPECT_EQ(file.find(secret), std::string::npos);
  for (const std::string& c : captions) EXPECT_EQ(c.find(secret), std::string::npos);
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

// The mode is switched from 0 to 2 while the download is running. The download goes on to its end,
// but the upload leg is decided when its turn comes and is then dropped, so local.dat stays on the
// PC.
TEST_F(SyncTest, TheModeMenuDuringASyncDecidesTheLegsNotYetBegun) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/a.dat"), std::string(2000000, 'a'), t);
  Put(InBackup(kSave + "B/local.dat"), "local", t);
  OpenOn(UserTree("11", "00"), 0);
  ScriptedEvents events;
  events.onPump = [&] {
    // Triggering mode 2 unchecks mode 0, so the condition turns false by itself and the menu is
    // used once, although the hook runs many times during a transfer.
    if (modFTP::TransferProgress.TransferKind == 3 && form_->Controls().mnuSyncMode[0]->isChecked())
      form_->Controls().mnuSyncMode[2]->trigger();
  };
  // The click returns when the sync has ended. The hook above therefore runs inside this call, and
  // the log read on the next line is complete.
  form_->btnSync_Click();
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Stored("Settings", "SyncMode"), "2");
  EXPECT_EQ(Count(log, "Downloading "), 1);
  EXPECT_FALSE(Has(log, "Retrieving " + Backup())) << "mode 2 has no upload leg";
  EXPECT_FALSE(sfs::exists(OnConsole(kSave + "B/local.dat")));
}

// In the raw JSON below a doubled backslash stands for one, so the names listed are
// ..\..\escape.txt, back\slash.txt and one with the control character 1. A backslash separates
// folders on Windows, so the first would climb out of the backup folder there.
TEST_F(SyncTest, ConsoleNamesThatCannotBeLocalNamesAreSkipped) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/good.dat"), "good", t);
  StartConsole();
  // Entries a hostile or broken server could list; none may become a local path.
  sim_->setFaults(R"({"extra_list_lines": {")" + kSave + R"(A/": [
      "-rw-r--r-- 1 root root 4 Jan 01 10:00 ..\\..\\escape.txt",
      "-rw-r--r-- 1 root root 4 Jan 01 10:00 line\u0001break.txt",
      "-rw-r--r-- 1 root root 4 Jan 01 10:00 back\\slash.txt"]}})");
  OpenOn(UserTree("11", "00"));
  const std::vector<std::string> log = Sync(2);
  EXPECT_EQ(Count(log, "Skipping "), 3) << ::testing::PrintToString(log);
  // The C++ literal holds a backslash followed by x01 as plain text: the log shows the control
  // character escaped and does not write it raw.
  EXPECT_TRUE(Has(log, "Skipping " + kSave + "A/line\\x01break.txt: the name cannot be a local file name"));
  EXPECT_EQ(Slurp(InBackup(kSave + "A/good.dat")), "good");
  std::vector<std::string> local;
  for (const auto& e : sfs::recursive_directory_iterator(Backup()))
    if (e.path().string().find("/.tessaly") == std::string::npos) local.push_back(e.path().string());
  std::sort(local.begin(), local.end());
  // The walk returns folders as well as files, so the list names the five folders leading to
  // good.dat and then the file. Sorting puts a folder before its contents. Anything made from a
  // skipped name would show up as an extra entry.
  EXPECT_EQ(local, (std::vector<std::string>{InBackup("/dev_hdd0"), InBackup("/dev_hdd0/home"),
                                             InBackup("/dev_hdd0/home/00000001"),
                                             InBackup(kUser + "savedata"), InBackup(kSave + "A"),
                                             InBackup(kSave + "A/good.dat")}));
  EXPECT_FALSE(sfs::exists(sfs::path(Backup()).parent_path() / "escape.txt"));
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed) << "the backup is not complete";
}

// Cancel presses during a long download, through the button or the Escape key, in a window started
// with "/start".
class CancelTest : public SyncTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CancelTest, CancelDuringALongDownloadStopsAndKeepsTheOldCopy) {
  const std::time_t t = MinuteDaysAgo(2);
  const std::string big = kSave + "BIG/a_big.bin";
  // The old copy has the same size as the console's file and is a day older, so the sync chooses
  // to update it. With another letter as its content, a partly overwritten copy could not pass for
  // the old one.
  const std::string oldCopy(6 * 1024 * 1024, 'o');
  Put(OnConsole(big), std::string(6 * 1024 * 1024, 'n'), t);
  Put(OnConsole(kSave + "BIG/b.bin"), "b", t);
  Put(OnConsole(kSave + "BIG/c.bin"), "c", t);
  Put(InBackup(big), oldCopy, t - 86400);
  StartConsole();
  // A slow transfer, so that the press lands in its middle.
  sim_->setFaults(R"({"stall_after_bytes": 1048576, "stall_seconds": 3})");
  StoreProfile(UserTree("11", "00"), 2);

  // Copied into a std::string so that the comparison with "button" in the hook compares text and
  // not pointers.
  const std::string how = GetParam();
  bool pressed = false;
  ScriptedEvents events;
  events.onPump = [&] {
    // The hook can run before form_ is assigned, as the window's constructor finishes first, so
    // form_ is tested before use. Waiting for received bytes places the press inside the transfer
    // and not before it.
    if (pressed || !form_ || modFTP::TransferProgress.TransferKind != 3 || modFTP::TransferProgress.BytesReceived <= 0)
      return;
    // Set before the press, so that a hook call made while the press is being handled does not
    // press again.
    pressed = true;
    if (how == "button") {
      form_->Controls().btnSync->click();
    } else {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(form_.get(), &escape);
    }
  };
  // The window is stored in form_ before Form_Load because "/start" runs the whole sync inside
  // that call, and the hook needs form_ to press the button or send the key.
  form_ = std::make_unique<app::formMain>();
  form_->Form_Load("-x /start");
  ASSERT_TRUE(pressed);

  const std::vector<std::string> log = Lines(form_->LogText());
  ASSERT_GE(log.size(), 3u);
  // A finished log ends with an empty line, the end line and the summary, so the third line from
  // the end is the empty one.
  EXPECT_EQ(log[log.size() - 3], "");
  EXPECT_EQ(EndLine(log), "Cancelled.");
  EXPECT_EQ(Count(log, "Failed "), 0) << "a cancel is not a failure";
  EXPECT_EQ(Commands(*sim_, "RETR"), 1u) << "nothing more is fetched";
  EXPECT_EQ(Slurp(InBackup(big)), oldCopy) << "the previous local copy is intact";
  EXPECT_EQ(MTime(InBackup(big)), t - 86400) << "and keeps its own time";
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "BIG/b.bin")));
  // The old copy is the only entry in the folder, so the interrupted transfer left no partial file
  // beside it.
  EXPECT_EQ(std::distance(sfs::directory_iterator(InBackup(kSave + "BIG")), sfs::directory_iterator()), 1);
  EXPECT_FALSE(form_->Unloaded()) << "a cancelled /start run stays open";
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(form_->State().CommandLine, "");
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), "Sync >");
  EXPECT_TRUE(form_->Controls().btnSync->isEnabled());
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Press, CancelTest, ::testing::Values("button", "escape"));

TEST_F(SyncTest, CancelDuringAnUploadSendsNoFurtherFile) {
  const std::time_t t = MinuteDaysAgo(2);
  for (const char* name : {"one.bin", "two.bin", "three.bin"})
    Put(InBackup(kSave + "UP/" + name), std::string(3 * 1024 * 1024, name[0]), t);
  sfs::create_directories(OnConsole(kSave + "UP"));
  StartConsole();
  sim_->setFaults(R"({"stall_after_bytes": 1048576, "stall_seconds": 3})");
  Store("Settings", "Connections", "1");  // one file after the other: the others have not begun
  OpenOn(UserTree("11", "00"), 3);
  bool pressed = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (!pressed && modFTP::TransferProgress.TransferKind == 5 && modFTP::TransferProgress.BytesSent > 0) {
      pressed = true;
      form_->Controls().btnSync->click();
    }
  };
  form_->btnSync_Click();
  ASSERT_TRUE(pressed);
  const std::vector<std::string> log = Lines(form_->LogText());
  EXPECT_EQ(Count(log, "Uploading "), 1);
  // Every STOR is counted here, not just those that Sent lets through, so the cancel is held to
  // the one command that was already under way.
  EXPECT_EQ(Commands(*sim_, "STOR"), 1u);
  EXPECT_EQ(EndLine(log), "Cancelled.");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Cancelled);
}

TEST_F(SyncTest, AFailedTransferIsLoggedCountedAndLeavesTheOldCopy) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/a.dat"), "new content", t);
  Put(OnConsole(kSave + "A/b.dat"), "bbb", t);
  Put(InBackup(kSave + "A/a.dat"), "old content", t - 86400);
  StartConsole();
  sim_->setFaults(R"({"refuse": ["RETR"]})");
  OpenOn(UserTree("11", "00"));
  const std::vector<std::string> log = Sync(2);
  EXPECT_EQ(Count(log, "Failed " + kSave + "A/"), 2) << ::testing::PrintToString(log);
  EXPECT_EQ(Slurp(InBackup(kSave + "A/a.dat")), "old content");
  // Both contents are 11 bytes long. If the failed fetch had given the old copy the console's
  // time, size and time would match and the next sync would leave the old content in place. With
  // its own older time it is fetched again below.
  EXPECT_EQ(MTime(InBackup(kSave + "A/a.dat")), t - 86400) << "no console time for a copy that was not fetched";
  EXPECT_FALSE(sfs::exists(InBackup(kSave + "A/b.dat")));
  EXPECT_EQ(EndLine(log), "Completed with 2 failures.") << "the end says how it went";
  EXPECT_NE(log.back().find(", 2 failed, "), std::string::npos) << log.back();
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Failed);

  // The next sync tries again and succeeds.
  sim_->setFaults("");
  const std::vector<std::string> again = Sync(2);
  EXPECT_EQ(Count(again, "Failed "), 0);
  EXPECT_EQ(Slurp(InBackup(kSave + "A/a.dat")), "new content");
  EXPECT_EQ(form_->LastSyncResult(), tsync::Outcome::Completed);
}

TEST_F(SyncTest, TheWindowDuringASyncAndAfterIt) {
  Put(OnConsole(kSave + "A/a.dat"), std::string(2000000, 'a'), MinuteDaysAgo(2));
  OpenOn(UserTree("11", "00"));
  bool seen = false;
  ScriptedEvents events;
  events.onPump = [&] {
    // The checks run once, at the first hook call that finds a download under way. The assertion
    // on seen after the sync makes sure that they ran at all.
    if (seen || modFTP::TransferProgress.TransferKind != 3) return;
    seen = true;
    EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), "Cancel");
    // While a sync runs, the same button starts nothing and cancels instead: it is the window's
    // cancel button and not its default one. Afterwards the roles are reversed.
    EXPECT_EQ(form_->CancelButton(), form_->Controls().btnSync);
    EXPECT_NE(form_->DefaultButton(), form_->Controls().btnSync);
    EXPECT_FALSE(form_->Controls().cmbText[0]->isEnabled());
    EXPECT_FALSE(form_->Controls().btnRefresh->isEnabled());
    EXPECT_FALSE(form_->Controls().optFiles[0]->isEnabled());
    EXPECT_FALSE(form_->Controls().optFiles[1]->isChecked());
    EXPECT_TRUE(form_->Controls().txtLog->isVisible());
    EXPECT_FALSE(form_->Controls().lstFiles->isVisible());
    EXPECT_TRUE(form_->SyncRunning());
  };
  form_->btnSync_Click();
  ASSERT_TRUE(seen);
  EXPECT_EQ(form_->Controls().btnSync->text().toStdString(), "Sync >");
  EXPECT_EQ(form_->DefaultButton(), form_->Controls().btnSync);
  EXPECT_EQ(form_->CancelButton(), nullptr);
  EXPECT_TRUE(form_->Controls().cmbText[0]->isEnabled());
  EXPECT_TRUE(form_->Controls().btnRefresh->isEnabled());
  EXPECT_TRUE(form_->Controls().optFiles[0]->isEnabled() && form_->Controls().optFiles[1]->isEnabled());
  // Neither side is chosen while the log is shown, so a click on either one is a real change and
  // can bring the list back.
  EXPECT_FALSE(form_->Controls().optFiles[0]->isChecked() || form_->Controls().optFiles[1]->isChecked());
  EXPECT_TRUE(form_->Controls().txtLog->isVisible()) << "the log stays in view";
  EXPECT_EQ(form_->windowTitle().toStdString(), "Tessaly");
  // Choosing a side brings the file list back.
  form_->Controls().optFiles[1]->click();
  EXPECT_TRUE(form_->Controls().lstFiles->isVisible());
  EXPECT_TRUE(form_->Controls().optFiles[1]->isChecked());
}

TEST_F(SyncTest, ClosingTheWindowDuringASyncStopsItAndClosesAfterwards) {
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(kSave + "A/a.dat"), std::string(3000000, 'a'), t);
  Put(OnConsole(kSave + "A/b.dat"), "b", t);
  StartConsole();
  sim_->setFaults(R"({"stall_after_bytes": 1048576, "stall_seconds": 3})");
  OpenOn(UserTree("11", "00"));
  bool closed = false;
  ScriptedEvents events;
  events.onPump = [&] {
    if (!closed && modFTP::TransferProgress.TransferKind == 3 && modFTP::TransferProgress.BytesReceived > 0) {
      closed = true;
      // The close arrives while btnSync_Click is still on the call stack. It can only ask the sync
      // to stop; unloading here would take the window away from code that is still running in it.
      form_->close();
      EXPECT_FALSE(form_->Unloaded()) << "the unload waits for the sync to unwind";
    }
  };
  form_->btnSync_Click();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(form_->Unloaded());
  EXPECT_FALSE(form_->isVisible());
  // The form object outlives its unloading, so its log can still be read.
  EXPECT_EQ(EndLine(Lines(form_->LogText())), "Cancelled.");
  EXPECT_EQ(Commands(*sim_, "RETR"), 1u);
  // Seven is the number of nodes in UserTree: closing in the middle of a sync must not shorten the
  // stored folder list.
  EXPECT_EQ(Stored("LastFolders", "Count"), "7");
}

}  // namespace
}  // namespace apptest
