// What the sync keeps and what it never brings back, through "/start" runs of the real program against the
// simulator: files and folders deleted on one side, renames the server refuses or does not have, a send
// that breaks off on a server that cannot rename, and a file on one side where the other has a folder.
#include "platform/file_stat.h"
#include "sync/state_db.h"
#include "sync_run_fixture.h"

namespace apptest {
namespace {

class KeepTest : public StartRunTest {
 protected:
  static std::string Meta(const std::string& backup, const std::string& key) {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(backup), nullptr);
    return db ? db->Meta(key, "") : "<no state>";
  }
  // The summary line's part after "up to date, " (", 1 kept in the backup, 0 conflicts, ...").
  static std::string Summary(const testsupport::ProcessResult& r) {
    const std::vector<std::string> out = Lines(r.output);
    for (auto it = out.rbegin(); it != out.rend(); ++it)
      if (it->rfind("Fetched ", 0) == 0) return *it;
    return "";
  }
};

// A backup holds what the console holds: a file deleted on the PC is fetched again in every mode with a
// download leg. A file deleted on the console is kept in the backup and not sent back by a two-way sync (the
// PC-to-console mode restores it); the log and the summary say both.
TEST_F(KeepTest, DeletedOnThePcIsFetchedAgainDeletedOnTheConsoleIsKept) {
  const std::string pcGone = kRunSave + "S/PC_GONE.BIN", consoleGone = kRunSave + "S/CONSOLE_GONE.BIN";
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
    sfs::remove_all(Backup());
    sfs::create_directories(Backup());
    const std::time_t t = MinuteDaysAgo(3);
    for (const std::string& path : {pcGone, consoleGone}) {
      Put(OnConsole(path), "was on both", t);
      Put(InBackup(path), "was on both", t);
    }
    Put(OnConsole(kRunSave + "S/STAYS.BIN"), "stays", t);
    Put(InBackup(kRunSave + "S/STAYS.BIN"), "stays", t);
    StartConsole({"--preset", "local"});
    StoreProfile(SaveTree(), mode);
    ASSERT_EQ(Start().exitCode, 0);

    sfs::remove(InBackup(pcGone));
    sfs::remove(OnConsole(consoleGone));
    const std::size_t mark = sim_->commands().size();
    const testsupport::ProcessResult r = Start();
    const std::vector<std::string> out = Lines(r.output);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const bool down = mode != 3;
    EXPECT_EQ(Slurp(InBackup(pcGone)), down ? "was on both" : "") << r.output;
    EXPECT_EQ(Slurp(InBackup(consoleGone)), "was on both") << "never deleted";
    if (mode == 3) {
      EXPECT_EQ(Slurp(OnConsole(consoleGone)), "was on both") << "restored";
      EXPECT_EQ(Count(out, "Kept "), 0);
    } else {
      EXPECT_FALSE(sfs::exists(OnConsole(consoleGone))) << "not sent back";
      EXPECT_TRUE(Has(out, "Kept " + consoleGone + " in the backup: deleted on the console since the last sync"))
          << r.output;
      EXPECT_NE(Summary(r).find("Fetched 1 file (11 bytes), sent 0 files (0 bytes), 1 up to date, 1 kept in the backup, "),
                std::string::npos)
          << Summary(r);
      EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{});
    }
    sim_.reset();
  }
}

// A save deleted on the console does not come back as empty folders (after which every sync would fail on a
// folder listed empty that held files): only folders empty in the backup and new since the last sync are made.
TEST_F(KeepTest, FoldersTheConsoleDeletedAreNotMadeAgain) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kRunSave + "GONE/DATA.BIN"), "data", t);
  Put(OnConsole(kRunSave + "GONE/SUB/ICON0.PNG"), "icon", t);
  sfs::create_directories(OnConsole(kRunSave + "WAS_EMPTY"));
  Put(OnConsole(kRunSave + "KEPT/X.BIN"), "x", t);
  StartConsole({"--preset", "local"});
  StoreProfile(SaveTree(), 0);
  ASSERT_EQ(Start().exitCode, 0);
  ASSERT_TRUE(sfs::is_directory(InBackup(kRunSave + "WAS_EMPTY")));

  sfs::remove_all(OnConsole(kRunSave + "GONE"));
  sfs::remove_all(OnConsole(kRunSave + "WAS_EMPTY"));
  sfs::create_directories(InBackup(kRunSave + "NEW/EMPTY"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const testsupport::ProcessResult r = Start();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(sfs::exists(OnConsole(kRunSave + "GONE"))) << r.output;
    EXPECT_FALSE(sfs::exists(OnConsole(kRunSave + "WAS_EMPTY"))) << r.output;
    EXPECT_TRUE(sfs::is_directory(OnConsole(kRunSave + "NEW/EMPTY")));
    EXPECT_EQ(Slurp(InBackup(kRunSave + "GONE/SUB/ICON0.PNG")), "icon");
    EXPECT_EQ(Count(Lines(r.output), "Skipping "), 0) << r.output;
  }
}

// "Cannot rename" is learnt only from a server that does not have RNFR/RNTO (500, 502). A rename refused for
// this one file stores nothing: the file fails with the server's words, the next sends still go under a
// temporary name, and a send that breaks off leaves the console's copy as it was.
TEST_F(KeepTest, ARefusedRenameIsNoServerThatCannotRename) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(InBackup(kRunSave + "S/REFUSED.BIN"), "refused", t);
  Put(OnConsole(kRunSave + "S/BIG.BIN"), std::string(300000, 'c'), t);
  Put(InBackup(kRunSave + "S/BIG.BIN"), std::string(300000, 'c'), t);
  StartConsole({"--preset", "local"});
  sim_->setFaults(R"({"refuse": ["RNTO )" + kRunSave + R"(S/REFUSED.BIN"]})");
  StoreProfile(SaveTree(), 0);
  testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_EQ(Count(Lines(r.output), "Failed " + kRunSave + "S/REFUSED.BIN: FtpRenameFile: 550 Refused by test."), 1)
      << r.output;
  EXPECT_EQ(Count(Lines(r.output), "The console cannot rename"), 0) << r.output;
  EXPECT_NE(Meta(Backup(), "rename"), "no");
  for (const auto& e : sfs::directory_iterator(OnConsole(kRunSave + "S")))
    EXPECT_EQ(e.path().filename().string().find("tessaly-part"), std::string::npos) << e.path();

  // The PC's edit of a big file, and the send breaks off half way.
  Put(InBackup(kRunSave + "S/BIG.BIN"), std::string(300000, 'p'), t + 3600);
  sim_->setFaults(R"({"drop_after_bytes": 100000})");
  r = Start();
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Slurp(OnConsole(kRunSave + "S/BIG.BIN")) == std::string(300000, 'c')) << "the console's copy is whole";
  sim_->setFaults("");
  r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Slurp(OnConsole(kRunSave + "S/BIG.BIN")) == std::string(300000, 'p'));
  EXPECT_EQ(Slurp(OnConsole(kRunSave + "S/REFUSED.BIN")), "refused");
}

// A server without RNFR/RNTO: learnt from its 502 to the rename of a fresh temporary file, and asked again
// at the next sync. Meanwhile files go under their own names, the console's copy kept as a version first. A
// send that breaks off says what it left; the next sync sends the file again, with no conflict.
TEST_F(KeepTest, AServerWithoutRenameIsAskedAgainAndABrokenSendIsSentAgain) {
  const std::string file = kRunSave + "S/DATA.BIN";
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(file), "the console's first copy", t - 86400);
  Put(InBackup(file), "the console's first copy", t - 86400);
  Put(InBackup(kRunSave + "S/NEW.BIN"), "new", t);
  StartConsole({"--preset", "local", "--rename", "502"});
  StoreProfile(SaveTree(), 0);
  auto renames = [&](std::size_t from) {
    std::size_t n = 0;
    const std::vector<std::string> all = sim_->commands();
    for (std::size_t i = from; i < all.size(); ++i) n += all[i].rfind("RNFR ", 0) == 0;
    return n;
  };
  testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Slurp(OnConsole(kRunSave + "S/NEW.BIN")), "new");
  EXPECT_EQ(Count(Lines(r.output), "The console cannot rename files"), 1) << r.output;
  EXPECT_EQ(Meta(Backup(), "rename"), "no");

  // The PC's edit; the direct send breaks off.
  const std::string edit(200000, 'e');
  Put(InBackup(file), edit, t);
  sim_->setFaults(R"({"drop_after_bytes": 50000})");
  std::size_t mark = sim_->commands().size();
  r = Start();
  std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_GE(renames(mark), 1u) << "asked again";
  const std::vector<std::string> kept = KeptVersions(Backup(), file);
  ASSERT_EQ(kept, std::vector<std::string>{"the console's first copy"}) << r.output;
  bool said = false;
  for (const std::string& line : out)
    said = said || (line.rfind(file + " on the console is now incomplete (", 0) == 0 &&
                    line.find(" of 200000 bytes); the previous copy is kept in " + Backup() + "/.tessaly/versions/") !=
                        std::string::npos &&
                    line.find("; the next sync sends it again") != std::string::npos);
  EXPECT_TRUE(said) << r.output;

  sim_->setFaults("");
  mark = sim_->commands().size();
  r = Start();
  out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(out, "Conflict "), 0) << r.output;
  EXPECT_TRUE(Slurp(OnConsole(file)) == edit) << Slurp(OnConsole(file)).size() << " bytes on the console";
  EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{"STOR " + file}) << r.output;

  // The server has renames again: the next sync finds out and sends under a temporary name.
  Put(InBackup(file), std::string(1000, 'f'), t + 60);
  sim_->setFaults(R"({"rename": "ok"})");
  mark = sim_->commands().size();
  r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(Meta(Backup(), "rename"), "no");
  EXPECT_TRUE(Slurp(OnConsole(file)) == std::string(1000, 'f'));
  EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{"STOR " + kRunSave + "S/.DATA.BIN.tessaly-part"});
}

// A send that a kill interrupted after its copy was in place, on a console whose clock is a minute behind the
// PC's: the copy's time cannot show that the send wrote it, so its bytes do. The same bytes are the send,
// neither sent again nor taken for a change on both sides.
TEST_F(KeepTest, AnInterruptedSendIsKnownByItsBytesWhereTheClockCannotTell) {
  const std::string file = kRunSave + "S/DATA.BIN";
  Put(OnConsole(file), "version one", MinuteDaysAgo(3));
  Put(InBackup(file), "version one", MinuteDaysAgo(3));
  StartConsole({"--preset", "local", "--clock-offset", "-60"});
  StoreProfile(SaveTree(), 3);
  ASSERT_EQ(Start().exitCode, 0);

  Put(InBackup(file), "version TWO", std::time(nullptr) - 120);
  const platform::fs::ExactInfo pc = platform::fs::StatExact(InBackup(file));
  {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(Backup()), nullptr);
    ASSERT_TRUE(db);
    db->BeginPending(file, "upload", pc.size, pc.mtimeNs);
  }
  Put(OnConsole(file), "version TWO", std::time(nullptr));  // the console stamps it a minute early
  const std::size_t mark = sim_->commands().size();
  const testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(Lines(r.output), "Conflict "), 0) << r.output;
  EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
  EXPECT_EQ(Slurp(OnConsole(file)), "version TWO");
  EXPECT_EQ(Slurp(InBackup(file)), "version TWO");
}

// A file on one side where the other side has a folder of the same name is said as what it is, not as a
// change since the listing; what lies below the folder waits, and the server's renames stay trusted.
TEST_F(KeepTest, AFileAndAFolderOfTheSameNameAreSaidAsSuch) {
  const std::time_t t = MinuteDaysAgo(3);
  Put(OnConsole(kRunSave + "S/THING"), "a file on the console", t);
  Put(InBackup(kRunSave + "S/THING/inner.dat"), "a folder in the backup", t);
  Put(OnConsole(kRunSave + "S/OTHER/inner.dat"), "a folder on the console", t);
  Put(InBackup(kRunSave + "S/OTHER"), "a file in the backup", t);
  StartConsole({"--preset", "local"});
  StoreProfile(SaveTree(), 0);
  const testsupport::ProcessResult r = Start();
  const std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(out, "Skipping " + kRunSave + "S/THING: the backup has a folder of this name")) << r.output;
  EXPECT_TRUE(Has(out, "Skipping " + kRunSave + "S/OTHER: the console has a folder of this name")) << r.output;
  for (const std::string& line : out) EXPECT_EQ(line.find("since it was listed"), std::string::npos) << line;
  EXPECT_EQ(Count(out, "Failed "), 0) << r.output;
  EXPECT_NE(Meta(Backup(), "rename"), "no");
  EXPECT_EQ(Slurp(OnConsole(kRunSave + "S/THING")), "a file on the console");
  EXPECT_EQ(Slurp(InBackup(kRunSave + "S/OTHER")), "a file in the backup");
}

}  // namespace
}  // namespace apptest
