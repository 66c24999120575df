// Times the console states and the decisions that rest on them, through "/start" runs of the real program
// against the simulator: a console clock a minute off or years off, MDTM answers without seconds or with
// nothing usable, a local time that occurs twice, and a mode that must write nothing on the console.
#include <ctime>
#include <functional>
#include <thread>

#include "platform/file_stat.h"
#include "sync/state_db.h"
#include "sync_run_fixture.h"

namespace apptest {
namespace {

class ClockTest : public StartRunTest {
 protected:
  void Console(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--preset", "local", "--tz", "Europe/Berlin"};
    args.insert(args.end(), extra.begin(), extra.end());
    StartConsole(args);
  }

  // Runs `first` (which sets up both sides and makes the first sync) so that it ends in the minute it began:
  // what it records was then pinned before that minute had passed. Tried again from a fresh minute when the
  // machine was too slow for that. Returns the minute's first second.
  std::time_t InOneMinute(const std::function<void(std::time_t)>& first) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::time_t now = std::time(nullptr);
      if (now % 60 > 30) std::this_thread::sleep_for(std::chrono::seconds(61 - now % 60));
      const std::time_t t0 = std::time(nullptr) / 60 * 60;
      sim_.reset();
      sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
      sfs::create_directories(ConsoleRoot() + "/dev_hdd0");
      sfs::remove_all(Backup());
      sfs::create_directories(Backup());
      first(t0);
      if (std::time(nullptr) < t0 + 57) return t0;
    }
    ADD_FAILURE() << "the machine never ran a sync within a minute";
    return 0;
  }

  // Empty console and backup folders, and no simulator running: a scene of its own.
  void FreshScene() {
    sim_.reset();
    sfs::remove_all(ConsoleRoot() + "/dev_hdd0");
    sfs::create_directories(ConsoleRoot() + "/dev_hdd0");
    sfs::remove_all(Backup());
    sfs::create_directories(Backup());
  }

  static std::string Meta(const std::string& backup, const std::string& key) {
    auto db = tsync::StateDb::Open(platform::fs::FromNative(backup), nullptr);
    return db ? db->Meta(key, "<none>") : "<no state>";
  }
};

// A console copy rewritten with the same size in the minute the last sync recorded it lists exactly as it
// did; only its exact time shows the change. Neither a console clock a minute off nor a record made by an
// up-to-date verdict (a pair adopted as the same) may take it as unchanged, or the PC's next edit goes over
// the console's newer copy and nothing keeps it.
TEST_F(ClockTest, ASameSizeRewriteInTheRecordsMinuteIsSeen) {
  for (const int offset : {-60, 60}) {
    SCOPED_TRACE("console clock " + std::to_string(offset) + " s");
    const std::string fetched = kRunSave + "S/FETCHED.BIN", adopted = kRunSave + "S/ADOPTED.BIN";
    const std::time_t t0 = InOneMinute([&](std::time_t minute) {
      Put(OnConsole(fetched), "console v1", minute);
      Put(OnConsole(adopted), "the same one", minute);
      // The PC's copy written at the instant the console's clock states.
      Put(InBackup(adopted), "the same one", minute + offset);
      Console({"--clock-offset", std::to_string(offset)});
      StoreProfile(SaveTree(), 0);
      const testsupport::ProcessResult r = Start();
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Slurp(InBackup(fetched)), "console v1");
    });
    if (t0 == 0) return;
    // Rewritten on the console in that minute, same size; then edited on the PC.
    const std::time_t stamp = std::min<std::time_t>(std::max<std::time_t>(std::time(nullptr), t0 + 1), t0 + 58);
    Put(OnConsole(fetched), "console v2", stamp);
    Put(OnConsole(adopted), "the SAME one", stamp);
    Put(InBackup(fetched), "the PC's edit of it", std::time(nullptr));
    Put(InBackup(adopted), "the PC's edit of the other", std::time(nullptr));
    const testsupport::ProcessResult r = Start();
    const std::vector<std::string> out = Lines(r.output);
    for (const auto& [path, consoleCopy] : {std::pair{fetched, "console v2"}, std::pair{adopted, "the SAME one"}}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(Count(out, "Conflict " + path), 1) << r.output;
      const std::vector<std::string> kept = KeptVersions(Backup(), path);
      EXPECT_TRUE(Slurp(OnConsole(path)) == consoleCopy ||
                  std::find(kept.begin(), kept.end(), consoleCopy) != kept.end())
          << "the console's rewrite is lost\n" << r.output;
    }
    sim_.reset();
  }
}

// A console save rewritten with the same size exactly an hour or a day after the time the last sync recorded
// moves as every time of a console moves when its zone changes; but the console's clock did not move, and
// neither did its other files: it is a new save. It is fetched; rewritten once more while the PC's copy was
// edited, both copies are kept.
TEST_F(ClockTest, ASameSizeRewriteWholeHoursLaterIsANewSave) {
  for (const std::time_t later : {std::time_t{3600}, std::time_t{86400}}) {
    SCOPED_TRACE("rewritten " + std::to_string(later) + " s later");
    FreshScene();
    const std::string save = kRunSave + "S/DATA.BIN", sfo = kRunSave + "S/PARAM.SFO", other = kRunSave + "T/DATA.BIN";
    const std::time_t t = MinuteDaysAgo(3) + 17;
    Put(OnConsole(save), "console v1", t);
    Put(OnConsole(sfo), "the save's sfo", t);
    Put(OnConsole(other), "another save", t - 86400);
    Console({});
    StoreProfile(SaveTree(), 0);
    testsupport::ProcessResult r = Start();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(Slurp(InBackup(save)), "console v1");

    Put(OnConsole(save), "console v2", t + later);
    std::size_t mark = sim_->commands().size();
    r = Start();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Slurp(InBackup(save)), "console v2") << "the console's new save is fetched\n" << r.output;
    EXPECT_EQ(Count(Lines(r.output), "2 files already updated"), 1) << r.output;
    EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;

    Put(OnConsole(save), "console v3", t + 2 * later);
    Put(InBackup(save), "the PC's edit of v2", std::time(nullptr));
    mark = sim_->commands().size();
    r = Start();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Kept copies of one run take a number when the run kept one of that name already ("DATA.BIN (2)").
    bool kept = false;
    for (const auto& f : sfs::recursive_directory_iterator(Backup() + "/.tessaly/versions"))
      kept = kept || (f.is_regular_file() && f.path().filename().string().rfind("DATA.BIN", 0) == 0 &&
                      f.path().parent_path().filename() == "S" && Slurp(f.path().string()) == "console v3");
    EXPECT_TRUE(Slurp(OnConsole(save)) == "console v3" || kept) << "the console's rewrite is lost\n" << r.output;
    EXPECT_TRUE(Slurp(OnConsole(save)) == "the PC's edit of v2" || Slurp(InBackup(save)) == "the PC's edit of v2")
        << r.output;
    EXPECT_EQ(Slurp(OnConsole(sfo)), "the save's sfo");
    EXPECT_EQ(Slurp(OnConsole(other)), "another save");
  }
}

// A change of the console's zone moves every time it states by the same whole hours, and its clock with them:
// the files are the ones recorded. Nothing is copied, and the records follow, so that the sync after asks
// nothing more. So where the console's zone changed and where its clock was put an hour on. A two-way sync
// measures the console's clock, which tells it even of one save's files alone; "Sync PS3 -> PC" writes
// nothing on the console, so there the files of more than one save must show it together.
TEST_F(ClockTest, AZoneChangeOfTheWholeConsoleCopiesNothing) {
  struct Way {
    const char* what;
    int mode;
    bool zone;  // the zone changed (else the clock was moved)
  };
  for (const Way& way : {Way{"another zone, two-way", 0, true}, Way{"clock an hour on, two-way", 0, false},
                         Way{"another zone, console to PC", 2, true}, Way{"clock an hour on, console to PC", 2, false}}) {
    SCOPED_TRACE(way.what);
    FreshScene();
    const std::string third = way.mode == 0 ? kRunSave + "S/ICON0.PNG" : kRunSave + "T/DATA.BIN";
    const std::vector<std::pair<std::string, std::string>> files = {
        {kRunSave + "S/DATA.BIN", "a save"}, {kRunSave + "S/PARAM.SFO", "its sfo"}, {third, "another"}};
    const std::time_t t = MinuteDaysAgo(3) + 17;
    for (std::size_t i = 0; i < files.size(); ++i)
      Put(OnConsole(files[i].first), files[i].second, t - static_cast<std::time_t>(i) * 86400);
    Console({});
    StoreProfile(SaveTree(), way.mode);
    testsupport::ProcessResult r = Start();
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // Berlin and Helsinki change summer time at the same instant: an hour apart all year.
    if (way.zone) {
      const int port = sim_->port();
      sim_.reset();
      StartConsole({"--preset", "local", "--tz", "Europe/Helsinki", "--port", std::to_string(port)});
    } else {
      sim_->setFaults(R"({"clock_offset": 3600})");
    }
    std::size_t mark = sim_->commands().size();
    r = Start();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(Lines(r.output), "3 files already updated"), 1) << r.output;
    EXPECT_EQ(CommandsSince(*sim_, mark, "RETR"), std::vector<std::string>{}) << r.output;
    EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
    if (way.mode == 2) {
      EXPECT_EQ(Writes(mark), std::vector<std::string>{}) << r.output;
    }
    for (const auto& [path, data] : files) {
      EXPECT_EQ(Slurp(InBackup(path)), data);
      EXPECT_EQ(Slurp(OnConsole(path)), data);
    }

    mark = sim_->commands().size();
    r = Start();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CommandsSince(*sim_, mark, "RETR"), std::vector<std::string>{}) << r.output;
    EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
    if (way.mode == 0) {
      // (At most the one MDTM of a listed file that confirms the listings' times as MDTM's.)
      EXPECT_LE(CommandsSince(*sim_, mark, "MDTM").size(), 1u) << "the records follow the zone";
    }
  }
}

// A console whose clock is years off: every console copy would look older than the PC's. The probe finds it
// out, the log says so, and no decision rests on which copy looks newer until the clock is right.
TEST_F(ClockTest, AConsoleClockYearsOffDecidesByRecordAndSizeOnly) {
  const std::string file = kRunSave + "S/DATA.BIN", same = kRunSave + "S/SAME.BIN";
  const std::time_t now = std::time(nullptr);
  Put(OnConsole(file), "the console's new save", now - 120);  // written just now, on its clock of 2001
  Put(InBackup(file), "the PC's copy of last week", now - 7 * 86400);
  Put(OnConsole(same), "alike", now - 300);
  Put(InBackup(same), "alike", now - 8 * 86400);
  Console({"--clock-offset", std::to_string(-9497LL * 86400)});
  StoreProfile(SaveTree(), 0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const testsupport::ProcessResult r = Start();
    const std::vector<std::string> out = Lines(r.output);
    EXPECT_EQ(Count(out, "The console's clock is 26 years behind this PC's; "), 1) << r.output;
    EXPECT_EQ(Slurp(OnConsole(file)), "the console's new save");
    EXPECT_EQ(Slurp(InBackup(file)), "the PC's copy of last week");
    EXPECT_EQ(CommandsSince(*sim_, 0, "STOR"), std::vector<std::string>{}) << r.output;
    EXPECT_EQ(Count(out, "Conflict " + file), 1) << r.output;
    EXPECT_EQ(Count(out, "Conflict " + same), 0) << "the same bytes are no conflict\n" << r.output;
    EXPECT_EQ(r.exitCode, 2) << "a conflict left as it is counts";
  }
}

// "Sync PS3 -> PC" writes nothing on the console: no probe file, no removal of an earlier run's leftover;
// copies only the console's basis would tell apart are settled by their bytes, as a preview would see them.
TEST_F(ClockTest, ADownloadOnlySyncWritesNothingOnTheConsole) {
  const std::string file = kRunSave + "S/DATA.BIN";
  const std::time_t t = MinuteDaysAgo(2);
  Put(OnConsole(file), "console's", t);
  Put(OnConsole(kRunSave + "S/.SENT.BIN.tessaly-part"), "an earlier run's leftover", t);
  Put(OnConsole(kRunSave + "S/NEW.BIN"), "new", t);
  // Between the console's time read as UTC and read as this PC's local time (5:45 apart): newer by the one,
  // older by the other.
  const std::time_t berlin = t + 3600;  // the console's civil time, read as UTC
  Put(InBackup(file), "the PC's!", berlin - 2 * 3600);
  Console({});
  StoreProfile(SaveTree(), 2);
  const testsupport::ProcessResult r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Writes(), std::vector<std::string>{}) << r.output;
  EXPECT_TRUE(sfs::exists(OnConsole(kRunSave + "S/.SENT.BIN.tessaly-part")));
  EXPECT_EQ(Slurp(InBackup(kRunSave + "S/NEW.BIN")), "new");
  EXPECT_EQ(Slurp(InBackup(file)), "the PC's!") << "a copy is replaced only when it is shown to be older";
}

// MDTM that gives nothing usable (cut, garbled, absent) is no failure of the file and decides nothing: the
// record and the listed minute do, and a copy rewritten in its record's minute is still fetched.
TEST_F(ClockTest, AnMdtmWithoutAUsableTimeNeverDecides) {
  for (const char* form : {"13", "garbled", "502"}) {
    SCOPED_TRACE(form);
    const std::string file = kRunSave + "S/DATA.BIN";
    const std::time_t t0 = InOneMinute([&](std::time_t minute) {
      Put(OnConsole(file), "console v1", minute);
      Put(OnConsole(kRunSave + "S/OLD.BIN"), "old", minute - 3 * 86400);
      Console({"--mdtm", form});
      StoreProfile(SaveTree(), 0);
      const testsupport::ProcessResult r = Start();
      const std::vector<std::string> out = Lines(r.output);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Count(out, "Failed "), 0) << r.output;
      EXPECT_EQ(Count(out, "The console's MDTM answers give no usable time"), 1) << r.output;
      EXPECT_EQ(Slurp(InBackup(file)), "console v1");
    });
    if (t0 == 0) return;
    Put(OnConsole(file), "console v2", std::min<std::time_t>(std::max<std::time_t>(std::time(nullptr), t0 + 1), t0 + 58));
    const testsupport::ProcessResult r = Start();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(Lines(r.output), "Failed "), 0) << r.output;
    EXPECT_EQ(Slurp(InBackup(file)), "console v2") << r.output;
    EXPECT_EQ(Slurp(InBackup(kRunSave + "S/OLD.BIN")), "old");
    sim_.reset();
  }
}

// 02:30 on the night summer time ends happens twice in Berlin: a console copy stamped then is neither older
// nor newer than a PC copy from between the two; the order is unknown and nothing is replaced on either side
// (reading the first of the two would send the PC's older copy over the console's newer one).
TEST_F(ClockTest, ALocalTimeThatOccursTwiceGivesNoOrder) {
  const std::string file = kRunSave + "S/DATA.BIN";
  // 2026-10-25 01:30:10 UTC is 02:30:10 CET, the second 02:30:10 of that night; 01:00:00 UTC lies between.
  const std::time_t second = 1792891810;
  Put(OnConsole(file), "the console's copy, the newer one", second);
  Put(InBackup(file), "the PC's copy", second - 1810);
  Console({});
  StoreProfile(SaveTree(), 0);
  const testsupport::ProcessResult r = Start("Europe/Berlin");
  EXPECT_EQ(Slurp(OnConsole(file)), "the console's copy, the newer one") << r.output;
  EXPECT_EQ(Slurp(InBackup(file)), "the PC's copy") << r.output;
  EXPECT_EQ(CommandsSince(*sim_, 0, "STOR"), std::vector<std::string>{});
  EXPECT_EQ(Count(Lines(r.output), "Conflict " + file), 1) << r.output;
  EXPECT_EQ(r.exitCode, 2);
}

// A server whose MDTM has no seconds ("213 202611230716"): its answers count at the minute they give. The
// basis is learnt from them once, fetched files take the right time, copies an hour apart have an order, and
// copies within one minute whose bytes are the same are one copy, not a conflict.
TEST_F(ClockTest, MdtmWithoutSecondsCountsToTheMinute) {
  const std::time_t t = MinuteDaysAgo(3);
  const std::string only = kRunSave + "S/ONLY.BIN", hour = kRunSave + "S/HOUR.BIN", same = kRunSave + "S/SAME.BIN";
  Put(OnConsole(only), "only on the console", t + 20);
  Put(OnConsole(hour), "the console's newer", t);
  Put(InBackup(hour), "the PC's older one!", t - 3600);
  Put(OnConsole(same), "one and the same", t + 10);
  Put(InBackup(same), "one and the same", t + 40);
  StartConsole({"--preset", "utc", "--mdtm", "12"});
  StoreProfile(SaveTree(), 0);
  testsupport::ProcessResult r = Start();
  std::vector<std::string> out = Lines(r.output);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Meta(Backup(), "basis"), "utc");
  EXPECT_LE(std::llabs(static_cast<long long>(MTime(InBackup(only)) - (t + 20))), 60) << "the console's time, to the minute";
  EXPECT_EQ(Slurp(InBackup(hour)), "the console's newer") << r.output;
  EXPECT_EQ(KeptVersions(Backup(), hour), std::vector<std::string>{"the PC's older one!"});
  EXPECT_EQ(Count(out, "Conflict "), 0) << r.output;
  EXPECT_EQ(CommandsSince(*sim_, 0, "RETR").size(), 3u) << "the pair within the minute is compared by its bytes";

  const std::size_t mark = sim_->commands().size();
  r = Start();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(CommandsSince(*sim_, mark, "RETR"), std::vector<std::string>{}) << r.output;
  EXPECT_EQ(CommandsSince(*sim_, mark, "STOR"), std::vector<std::string>{}) << r.output;
  std::size_t probes = 0;
  for (const std::string& c : sim_->commands()) probes += c.rfind("STOR ", 0) == 0 && c.find("tessaly-clock") != std::string::npos;
  EXPECT_EQ(probes, 1u);
}

}  // namespace
}  // namespace apptest
