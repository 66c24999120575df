// The sync's decisions as a table: with and without a record of the last sync, changes on one side or both,
// missing files, folders that were not listed completely, year-less dates, UTC and local listings, and a
// change of summer time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "sync/planner.h"
#include "sync/times.h"

namespace {

using namespace tsync;

constexpr std::int64_t kNs = 1000000000LL;

// A zone with summer time, so that local-basis conversions cross a change.
class BerlinTime : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};
[[maybe_unused]] auto* const kZone = ::testing::AddGlobalTestEnvironment(new BerlinTime);

std::int64_t Civil(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  return util::DateTime::FromCivil(y, mo, d, h, mi, s).seconds;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A console file listed the way the consoles list: "Mon DD HH:MM", no year; `guessYear` is what a parser
// would have made of it.
ConsoleFile YearLess(std::int64_t size, std::int64_t civil, int guessYear) {
  const util::DateTime::Fields f = util::DateTime{civil}.Civil();
  char text[32];
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d", kMonths[f.month - 1], f.day, f.hour, f.minute);
  ConsoleFile c;
  c.size = size;
  c.listedText = text;
  c.listed = util::DateTime::FromCivil(guessYear, f.month, f.day, f.hour, f.minute);
  return c;
}

// "Mon DD YYYY": the day only.
ConsoleFile WithYear(std::int64_t size, std::int64_t civil) {
  const util::DateTime::Fields f = util::DateTime{civil}.Civil();
  char text[32];
  std::snprintf(text, sizeof text, "%s %2d %d", kMonths[f.month - 1], f.day, f.year);
  ConsoleFile c;
  c.size = size;
  c.listedText = text;
  c.listed = util::DateTime::FromCivil(f.year, f.month, f.day);
  c.yearGiven = true;
  return c;
}

std::int64_t LocalNs(std::int64_t consoleCivil, TimeBasis basis) { return ConsoleToEpoch(consoleCivil, basis) * kNs; }

struct World {
  ConsoleSide console;
  LocalSide local;
  std::unordered_map<std::string, Record> records;
  std::unordered_map<std::string, std::optional<ConsoleTime>> exact;
  TimeBasis basis = TimeBasis::Local;
  bool basisKnown = true;
  bool clockUsable = true;
  std::optional<TimeBasis> recordedBasis;
  std::optional<std::int64_t> clockNow;
  std::function<bool(const std::string&)> uploadAllowed;
  std::vector<std::string> roots;

  World() {
    console.folders["/r/"] = Listed::Complete;
    local.folders["/r/"] = Listed::Complete;
  }

  // Plans the way the sync does: a first pass, the exact times it asks for, a second pass.
  Plan Decide(Mode mode, std::vector<std::string>* asked = nullptr) {
    PlanInput in;
    in.mode = mode;
    in.basis = basis;
    in.basisKnown = basisKnown;
    in.clockUsable = clockUsable;
    in.console = &console;
    in.local = &local;
    in.records = &records;
    in.exact = &exact;
    in.uploadAllowed = uploadAllowed;
    in.recordedBasis = recordedBasis;
    in.clockNow = clockNow;
    in.roots = roots;
    Plan first = MakePlan(in);
    if (asked) *asked = first.needExact;
    for (const std::string& p : first.needExact)
      if (!exact.count(p)) exact[p] = std::nullopt;  // the server gave no answer
    return first.needExact.empty() ? first : MakePlan(in);
  }
};

const PlanEntry& Find(const Plan& plan, const std::string& path) {
  for (const PlanEntry& e : plan.entries)
    if (e.path == path) return e;
  static PlanEntry none;
  ADD_FAILURE() << "no entry for " << path;
  return none;
}

// What a record of a synced file says when both sides were as given.
Record Synced(const ConsoleFile& c, std::int64_t exact, const LocalFile& p) {
  Record r;
  r.consoleSize = c.size;
  r.consoleText = c.listedText;
  r.consoleExact = exact;
  r.localSize = p.size;
  r.localMtimeNs = p.mtimeNs;
  return r;
}

struct Expect {
  Mode mode;
  Action action;
  bool conflict = false;
  bool consoleToVersions = false;
};

void Check(World w, const std::string& path, std::initializer_list<Expect> expects) {
  for (const Expect& x : expects) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(x.mode)));
    World copy = w;
    const Plan plan = copy.Decide(x.mode);
    const PlanEntry& e = Find(plan, path);
    EXPECT_EQ(e.action, x.action) << e.reason;
    EXPECT_EQ(e.conflict, x.conflict) << e.reason;
    EXPECT_EQ(e.consoleToVersions, x.consoleToVersions) << e.reason;
  }
}

const std::string kFile = "/r/SAVE/DATA.BIN";
const std::int64_t kT = Civil(2026, 3, 10, 18, 30, 15);

TEST(SyncPlanner, NoRecordCopiesWhatOneSideLacks) {
  World onlyConsole;
  onlyConsole.console.files[kFile] = YearLess(10, kT, 2026);
  Check(onlyConsole, kFile,
        {{Mode::DownThenUp, Action::Download}, {Mode::UpThenDown, Action::Download}, {Mode::DownOnly, Action::Download},
         {Mode::UpOnly, Action::Skip}});

  World onlyPc;
  onlyPc.local.files[kFile] = LocalFile{10, kT * kNs};
  Check(onlyPc, kFile,
        {{Mode::DownThenUp, Action::Upload}, {Mode::UpThenDown, Action::Upload}, {Mode::DownOnly, Action::Skip},
         {Mode::UpOnly, Action::Upload}});
}

TEST(SyncPlanner, NoRecordBothPresentDecidesByExactTime) {
  struct Row {
    const char* what;
    std::int64_t pcSize;
    std::int64_t pcCivil;  // in the console's basis
    Expect down_up, down_only, up_only;
  };
  const Row rows[] = {
      {"same file", 10, kT, {Mode::DownThenUp, Action::UpToDate}, {Mode::DownOnly, Action::UpToDate},
       {Mode::UpOnly, Action::UpToDate}},
      {"console newer", 10, kT - 3600, {Mode::DownThenUp, Action::Download}, {Mode::DownOnly, Action::Download},
       {Mode::UpOnly, Action::Keep}},
      {"PC newer", 10, kT + 3600, {Mode::DownThenUp, Action::Upload, false, true}, {Mode::DownOnly, Action::Keep},
       {Mode::UpOnly, Action::Upload, false, true}},
      {"PC newer, other size", 12, kT + 3600, {Mode::DownThenUp, Action::Upload, false, true},
       {Mode::DownOnly, Action::Download}, {Mode::UpOnly, Action::Upload, false, true}},
      {"same time, other size", 12, kT, {Mode::DownThenUp, Action::Keep, true}, {Mode::DownOnly, Action::Download},
       {Mode::UpOnly, Action::Keep}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    w.console.files[kFile] = YearLess(10, kT, 2026);
    w.local.files[kFile] = LocalFile{row.pcSize, LocalNs(row.pcCivil, w.basis)};
    w.exact[kFile] = kT;
    Check(w, kFile, {row.down_up, row.down_only, row.up_only});
  }
}

TEST(SyncPlanner, AYearLessDateIsSettledByMdtmNotByTheGuessedYear) {
  // Listed "Dec 31 23:30" and guessed to be this year's, which would make it newer than a PC copy of June;
  // MDTM says it is from the year before.
  const std::int64_t real = Civil(2025, 12, 31, 23, 30, 5);
  World w;
  w.console.files[kFile] = YearLess(10, real, 2026);
  w.local.files[kFile] = LocalFile{10, LocalNs(Civil(2026, 6, 1), w.basis)};
  std::vector<std::string> asked;
  World first = w;
  const Plan waiting = first.Decide(Mode::DownThenUp, &asked);
  EXPECT_EQ(asked, std::vector<std::string>{kFile}) << "a year-less date never decides by itself";

  w.exact[kFile] = real;
  Check(w, kFile, {{Mode::DownThenUp, Action::Upload, false, true}, {Mode::DownOnly, Action::Keep}});

  // No exact time to be had: nothing is replaced on a guess; the bytes tell whether the copies are one.
  World unanswered = w;
  unanswered.exact.clear();
  Check(unanswered, kFile, {{Mode::DownThenUp, Action::Compare, true}, {Mode::UpOnly, Action::Compare}});
}

TEST(SyncPlanner, ADateWithAYearDecidesWithoutAsking) {
  World w;
  w.console.files[kFile] = WithYear(10, Civil(2020, 6, 1));
  w.local.files[kFile] = LocalFile{10, LocalNs(Civil(2024, 1, 1), w.basis)};
  std::vector<std::string> asked;
  const Plan plan = w.Decide(Mode::DownThenUp, &asked);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(Find(plan, kFile).action, Action::Upload);
}

TEST(SyncPlanner, UtcAndLocalListingsAreReadInTheirBasis) {
  // The console says 12:00:00 in its basis; the PC copy was written at that instant.
  for (TimeBasis basis : {TimeBasis::Local, TimeBasis::Utc}) {
    SCOPED_TRACE(basis == TimeBasis::Utc ? "UTC" : "local");
    World w;
    w.basis = basis;
    w.console.files[kFile] = YearLess(10, kT, 2026);
    w.exact[kFile] = kT;
    w.local.files[kFile] = LocalFile{10, ConsoleToEpoch(kT, basis) * kNs};
    Check(w, kFile, {{Mode::DownThenUp, Action::UpToDate}});
    // Read in the other basis the same copy is an hour off (Berlin is UTC+1 in March).
    World wrong = w;
    wrong.basis = basis == TimeBasis::Utc ? TimeBasis::Local : TimeBasis::Utc;
    Check(wrong, kFile, {{Mode::DownThenUp, basis == TimeBasis::Utc ? Action::Upload : Action::Download, false,
                          basis == TimeBasis::Utc}});
  }
}

TEST(SyncPlanner, UntilTheBasisIsKnownAnOrderOnlyOneBasisGivesIsNoOrder) {
  // 40 minutes apart: newer read as local time, older read as UTC (Berlin is UTC+1 in March).
  World w;
  w.basisKnown = false;
  w.console.files[kFile] = YearLess(10, kT, 2026);
  w.exact[kFile] = kT;
  w.local.files[kFile] = LocalFile{10, LocalNs(kT + 2400, TimeBasis::Local)};
  Check(w, kFile, {{Mode::DownThenUp, Action::Compare, true}, {Mode::UpOnly, Action::Compare}});
  // Days apart, both bases agree.
  w.local.files[kFile] = LocalFile{10, LocalNs(kT + 3 * 86400, TimeBasis::Local)};
  Check(w, kFile, {{Mode::DownThenUp, Action::Upload, false, true}});
  w.basisKnown = true;
  w.local.files[kFile] = LocalFile{10, LocalNs(kT + 2400, TimeBasis::Local)};
  Check(w, kFile, {{Mode::DownThenUp, Action::Upload, false, true}});
}

TEST(SyncPlanner, WithARecordEachSideIsJudgedAgainstItsOwnHalf) {
  const ConsoleFile c = YearLess(10, kT, 2026);
  const LocalFile p{10, 1234567890123456789LL};  // the PC's clock never meets the console's
  struct Row {
    const char* what;
    std::optional<ConsoleFile> console;  // nullopt: gone
    std::optional<LocalFile> local;
    std::vector<Expect> expects;
  };
  ConsoleFile changed = YearLess(11, kT + 600, 2026);
  LocalFile edited{12, p.mtimeNs + 5 * kNs};
  const std::vector<Row> rows = {
      {"unchanged", c, p,
       {{Mode::DownThenUp, Action::UpToDate}, {Mode::DownOnly, Action::UpToDate}, {Mode::UpOnly, Action::UpToDate}}},
      {"changed on the console", changed, p,
       {{Mode::DownThenUp, Action::Download}, {Mode::UpThenDown, Action::Download}, {Mode::DownOnly, Action::Download},
        {Mode::UpOnly, Action::Skip}}},
      {"changed on the PC", c, edited,
       {{Mode::DownThenUp, Action::Upload}, {Mode::UpThenDown, Action::Upload}, {Mode::DownOnly, Action::Skip},
        {Mode::UpOnly, Action::Upload}}},
      {"deleted on the console", std::nullopt, p,
       {{Mode::DownThenUp, Action::Keep}, {Mode::DownOnly, Action::Keep}, {Mode::UpOnly, Action::Upload}}},
      {"deleted on the PC", c, std::nullopt,
       {{Mode::DownThenUp, Action::Download}, {Mode::UpThenDown, Action::Download}, {Mode::DownOnly, Action::Download},
        {Mode::UpOnly, Action::Skip}}},
      {"changed on the PC, gone on the console", std::nullopt, edited,
       {{Mode::DownThenUp, Action::Upload}, {Mode::DownOnly, Action::Skip}, {Mode::UpOnly, Action::Upload}}},
      {"changed on the console, gone on the PC", changed, std::nullopt,
       {{Mode::DownThenUp, Action::Download}, {Mode::DownOnly, Action::Download}, {Mode::UpOnly, Action::Skip}}},
      {"gone on both", std::nullopt, std::nullopt, {{Mode::DownThenUp, Action::Forget}, {Mode::UpOnly, Action::Forget}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    w.records[kFile] = Synced(c, kT, p);
    if (row.console) w.console.files[kFile] = *row.console;
    if (row.local) w.local.files[kFile] = *row.local;
    w.exact[kFile] = row.console ? (row.console->size == c.size ? kT : kT + 600) : kT;
    for (const Expect& x : row.expects) Check(w, kFile, {x});
  }
}

TEST(SyncPlanner, ChangedOnBothSidesIsAConflictTheNewerCopyWins) {
  const ConsoleFile was = YearLess(10, kT, 2026);
  const LocalFile pcWas{10, LocalNs(kT, TimeBasis::Local)};
  const std::int64_t consoleNow = kT + 7200;
  struct Row {
    const char* what;
    std::int64_t pcCivil;
    std::int64_t pcSize;
    std::vector<Expect> expects;
  };
  const std::vector<Row> rows = {
      {"console newer", kT + 3600, 14,
       {{Mode::DownThenUp, Action::Download, true}, {Mode::DownOnly, Action::Keep, true}, {Mode::UpOnly, Action::Keep, true}}},
      {"PC newer", kT + 9000, 14,
       {{Mode::DownThenUp, Action::Upload, true, true}, {Mode::UpThenDown, Action::Upload, true, true},
        {Mode::UpOnly, Action::Keep, true}}},
      {"the same change on both sides", consoleNow, 12, {{Mode::DownThenUp, Action::UpToDate}, {Mode::DownOnly, Action::UpToDate}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    w.records[kFile] = Synced(was, kT, pcWas);
    w.console.files[kFile] = YearLess(12, consoleNow, 2026);
    w.exact[kFile] = consoleNow;
    w.local.files[kFile] = LocalFile{row.pcSize, LocalNs(row.pcCivil, TimeBasis::Local)};
    for (const Expect& x : row.expects) Check(w, kFile, {x});
  }

  // Without an exact time neither copy can be shown newer: both are kept, the console's as a version.
  World undecided;
  undecided.records[kFile] = Synced(was, kT, pcWas);
  undecided.console.files[kFile] = YearLess(12, consoleNow, 2026);
  undecided.local.files[kFile] = LocalFile{14, pcWas.mtimeNs + kNs};
  const Plan plan = undecided.Decide(Mode::DownThenUp);
  const PlanEntry& e = Find(plan, kFile);
  EXPECT_EQ(e.action, Action::Keep);
  EXPECT_TRUE(e.conflict && e.failure && e.consoleToVersions) << e.reason;
}

TEST(SyncPlanner, AListedDateThatMovedIsCheckedWithMdtm) {
  const ConsoleFile c = YearLess(10, kT, 2026);
  const LocalFile p{10, 42 * kNs};
  struct Row {
    const char* what;
    std::int64_t listedCivil;
    std::optional<std::int64_t> mdtm;
    Action action;
  };
  const Row rows[] = {
      {"same exact time, another spelling", kT, kT, Action::UpToDate},
      // One file alone an hour or a day later may be a rewrite as well as a zone change: its bytes decide.
      {"an hour later, and nothing else to go by", kT + 3600, kT + 3600, Action::Compare},
      {"a day later, and nothing else to go by", kT + 86400, kT + 86400, Action::Compare},
      {"rewritten with the same size", kT + 125, kT + 125, Action::Download},
      {"no MDTM answer", kT + 125, std::nullopt, Action::Download},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    w.records[kFile] = Synced(c, kT, p);
    ConsoleFile now = YearLess(10, row.listedCivil, 2026);
    if (row.listedCivil == kT) now.listedText = "Mar 10  2026";  // the form some servers switch to
    w.console.files[kFile] = now;
    w.local.files[kFile] = p;
    w.exact[kFile] = row.mdtm;
    const Plan plan = w.Decide(Mode::DownOnly);
    const PlanEntry& e = Find(plan, kFile);
    EXPECT_EQ(e.action, row.action) << e.reason;
    if (row.action == Action::UpToDate) {
      EXPECT_TRUE(e.record) << "the record takes the new listed date";
    }
    if (row.action == Action::Compare) {
      EXPECT_EQ(e.ifDifferent, Action::Download) << e.reason;
    }
  }
  // An unchanged listed date needs no MDTM at all.
  World quiet;
  quiet.records[kFile] = Synced(c, kT, p);
  quiet.console.files[kFile] = c;
  quiet.local.files[kFile] = p;
  std::vector<std::string> asked;
  quiet.Decide(Mode::DownThenUp, &asked);
  EXPECT_TRUE(asked.empty());
}

// A console's times all move by whole hours when its zone or summer time changes; a file rewritten an hour
// or a day later moves the same way. Only the console as a whole tells the two apart: its clock, where this
// sync measured it, or else most of the files whose times say anything, in more than one folder.
TEST(SyncPlanner, AWholeHourMoveIsAZoneChangeOnlyWhereTheWholeConsoleShowsIt) {
  const std::vector<std::string> files = {"/r/A/DATA.BIN", "/r/A/PARAM.SFO", "/r/B/DATA.BIN", "/r/B/ICON0.PNG"};
  const std::int64_t recordedAt = Civil(2026, 3, 11) - 3600;  // the PC's epoch seconds
  struct Row {
    const char* what;
    std::vector<std::int64_t> moved;  // per file: how far its exact time moved since the record
    Action action;                    // for the files that moved by whole hours
    std::optional<std::int64_t> clockMoved = std::nullopt;  // how far the console's clock moved, where measured
    bool pcChanged = false;
  };
  const Row rows[] = {
      {"one file an hour later", {3600, 0, 0, 0}, Action::Compare},
      {"one file a day later", {86400, 0, 0, 0}, Action::Compare},
      {"one file an hour earlier", {-3600, 0, 0, 0}, Action::Compare},
      {"a save's files an hour later, in one folder", {3600, 3600, 0, 0}, Action::Compare},
      {"half of the files an hour later", {3600, 0, 3600, 0}, Action::Compare},
      {"every file an hour later", {3600, 3600, 3600, 3600}, Action::UpToDate},
      {"every file an hour earlier", {-3600, -3600, -3600, -3600}, Action::UpToDate},
      {"most files an hour later, one rewritten", {3600, 3600, 3600, 125}, Action::UpToDate},
      {"one file an hour later, the console's clock moved so", {3600, 0, 0, 0}, Action::UpToDate, 3600},
      {"every file an hour later, the console's clock did not move", {3600, 3600, 3600, 3600}, Action::Compare, 0},
      {"every file a day later, the console's clock an hour", {86400, 86400, 86400, 86400}, Action::Compare, 3600},
      {"one file an hour later and edited on the PC", {3600, 0, 0, 0}, Action::Upload, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    w.recordedBasis = TimeBasis::Fixed(3600);
    if (row.clockMoved) w.clockNow = 3600 + *row.clockMoved;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::int64_t was = kT + static_cast<std::int64_t>(i) * 60;
      const LocalFile p{10, (40 + static_cast<std::int64_t>(i)) * kNs};
      Record r = Synced(YearLess(10, was, 2026), was, p);
      r.recordedAt = recordedAt;
      w.records[files[i]] = r;
      w.console.files[files[i]] = YearLess(10, was + row.moved[i], 2026);
      if (row.moved[i] != 0) w.exact[files[i]] = ConsoleTime(was + row.moved[i]);
      w.local.files[files[i]] = row.pcChanged && i == 0 ? LocalFile{11, 99 * kNs} : p;
    }
    const Plan plan = w.Decide(Mode::DownThenUp);
    EXPECT_EQ(plan.shiftMatters, !row.clockMoved) << "measuring the console's clock would tell";
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      const PlanEntry& e = Find(plan, files[i]);
      if (row.moved[i] == 0) {
        EXPECT_EQ(e.action, Action::UpToDate) << e.reason;
        continue;
      }
      if (row.moved[i] % 3600 != 0) {
        EXPECT_EQ(e.action, Action::Download) << e.reason;
        continue;
      }
      EXPECT_EQ(e.action, row.action) << e.reason;
      if (row.action == Action::UpToDate) {
        EXPECT_TRUE(e.record) << "the record takes the console's times as they read now";
        EXPECT_EQ(e.shift, row.moved[i]);
      } else {
        EXPECT_EQ(e.shift, 0);
        EXPECT_FALSE(e.record && e.action == Action::UpToDate);
      }
      if (row.action == Action::Compare) {
        EXPECT_EQ(e.ifDifferent, Action::Download) << e.reason;
      }
      if (row.action == Action::Upload) {
        EXPECT_TRUE(e.consoleToVersions) << "the console's copy is kept first";
      }
    }
  }

  // A listing of days alone ("Mar 10  2026") may not show an hour's move: such files count neither way.
  World days;
  days.recordedBasis = TimeBasis::Fixed(3600);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::int64_t was = kT + static_cast<std::int64_t>(i) * 60;
    const LocalFile p{10, (40 + static_cast<std::int64_t>(i)) * kNs};
    Record r = Synced(WithYear(10, was), was, p);
    r.recordedAt = recordedAt;
    days.records[files[i]] = r;
    days.local.files[files[i]] = p;
    if (i == 1 || i == 2) {  // these were listed with their time of day and moved
      days.records[files[i]].consoleText = YearLess(10, was, 2026).listedText;
      days.console.files[files[i]] = YearLess(10, was + 3600, 2026);
      days.exact[files[i]] = ConsoleTime(was + 3600);
    } else {
      days.console.files[files[i]] = WithYear(10, was);
    }
  }
  const Plan plan = days.Decide(Mode::DownOnly);
  for (const std::string& f : files) EXPECT_EQ(Find(plan, f).action, Action::UpToDate) << f;

  // An MDTM without seconds that moved by an hour, where the clock shows the console moved so: the record was
  // pinned after its minute had passed, so it is the same file; an unsure record leaves it to the bytes.
  for (const bool unsure : {false, true}) {
    SCOPED_TRACE(unsure ? "unsure record" : "pinned record");
    World minute;
    minute.recordedBasis = TimeBasis::Fixed(3600);
    minute.clockNow = 7200;
    const LocalFile p{10, 42 * kNs};
    Record r = Synced(YearLess(10, kT, 2026), kT, p);
    r.recordedAt = recordedAt;
    r.consoleUnsure = unsure;
    minute.records[kFile] = r;
    minute.console.files[kFile] = YearLess(10, kT + 3600, 2026);
    minute.exact[kFile] = ConsoleTime(MinuteOf(kT) + 3600, false);
    minute.local.files[kFile] = p;
    const Plan planned = minute.Decide(Mode::DownThenUp);
    const PlanEntry& e = Find(planned, kFile);
    EXPECT_EQ(e.action, unsure ? Action::Compare : Action::UpToDate) << e.reason;
  }
}

TEST(SyncPlanner, WhatWasNotListedCompletelyIsNeverReplaced) {
  const ConsoleFile c = YearLess(10, kT, 2026);
  const LocalFile p{10, 42 * kNs};
  // The console's folder failed to list: the PC's files there are not sent, with or without a record, and
  // nothing below it either.
  World failed;
  failed.console.folders["/r/SAVE/"] = Listed::Failed;
  failed.local.files[kFile] = LocalFile{12, 99 * kNs};
  failed.local.files["/r/SAVE/SUB/X.DAT"] = p;
  failed.records[kFile] = Synced(c, kT, p);
  for (Mode m : {Mode::DownThenUp, Mode::UpThenDown, Mode::UpOnly}) {
    World w = failed;
    const Plan plan = w.Decide(m);
    EXPECT_EQ(Find(plan, kFile).action, Action::Skip);
    EXPECT_EQ(Find(plan, "/r/SAVE/SUB/X.DAT").action, Action::Skip);
  }
  // A partial listing: what it shows can be fetched, what it lacks is not taken for missing.
  World partial;
  partial.console.folders["/r/SAVE/"] = Listed::Partial;
  partial.console.files["/r/SAVE/SEEN.DAT"] = c;
  partial.local.files["/r/SAVE/ONLY_PC.DAT"] = p;
  const Plan plan = partial.Decide(Mode::DownThenUp);
  EXPECT_EQ(Find(plan, "/r/SAVE/SEEN.DAT").action, Action::Download);
  EXPECT_EQ(Find(plan, "/r/SAVE/ONLY_PC.DAT").action, Action::Skip);
  // A PC folder that could not be read: nothing is fetched over it.
  World unreadable;
  unreadable.local.folders["/r/SAVE/"] = Listed::Failed;
  unreadable.console.files[kFile] = c;
  EXPECT_EQ(Find(unreadable.Decide(Mode::DownOnly), kFile).action, Action::Skip);
}

TEST(SyncPlanner, NamesThatDifferInCaseAreTwoFilesAndUncheckedFoldersAreNotSent) {
  World w;
  w.console.files["/r/Case.txt"] = YearLess(1, kT, 2026);
  w.console.files["/r/case.txt"] = YearLess(2, kT, 2026);
  w.local.files["/r/CASE.TXT"] = LocalFile{3, 42 * kNs};
  w.local.files["/r/skip/x"] = LocalFile{3, 42 * kNs};
  w.uploadAllowed = [](const std::string& path) { return path.rfind("/r/skip/", 0) != 0; };
  const Plan plan = w.Decide(Mode::DownThenUp);
  EXPECT_EQ(plan.entries.size(), 4u);
  EXPECT_EQ(Find(plan, "/r/Case.txt").action, Action::Download);
  EXPECT_EQ(Find(plan, "/r/case.txt").action, Action::Download);
  EXPECT_EQ(Find(plan, "/r/CASE.TXT").action, Action::Upload);
  EXPECT_EQ(Find(plan, "/r/skip/x").action, Action::Skip);
}

TEST(SyncTimes, MdtmRepliesAndSpans) {
  EXPECT_EQ(ParseMdtm("213 20241224183005"), Civil(2024, 12, 24, 18, 30, 5));
  EXPECT_EQ(ParseMdtm("20241224183005.123"), Civil(2024, 12, 24, 18, 30, 5));
  EXPECT_EQ(ParseMdtm("550 not found"), std::nullopt);
  EXPECT_EQ(ParseMdtm("213 2024122418300"), std::nullopt);  // one digit short: cut, not a time
  // A server with no room for the seconds: that minute, and no more.
  EXPECT_EQ(ParseMdtm("213 202611230716"), ConsoleTime(Civil(2026, 11, 23, 7, 16), false));
  EXPECT_EQ(ParseMdtm("213 202611230716\r\n"), ConsoleTime(Civil(2026, 11, 23, 7, 16), false));
  EXPECT_EQ(ParseMdtm("213 2026112\x03\x9c?16"), std::nullopt);
  EXPECT_EQ(ParseMdtm("213 20241224183005x"), std::nullopt);
  EXPECT_TRUE(ParseMdtm("213 20241224183005")->toSecond);
  EXPECT_EQ(ParseMdtm("213 20241324183005"), std::nullopt);

  // Local basis across the autumn change: 02:30 happens twice in Berlin; both read back the same civil time.
  const std::int64_t civil = Civil(2026, 10, 25, 2, 30);
  EXPECT_EQ(EpochToConsole(ConsoleToEpoch(civil, TimeBasis::Local), TimeBasis::Local), civil);
  EXPECT_EQ(ConsoleToEpoch(civil, TimeBasis::Utc), civil);
  EXPECT_EQ(ConsoleToEpoch(Civil(2026, 7, 1, 14), TimeBasis::Local), Civil(2026, 7, 1, 12));
  // Compared as instants, that 02:30 stands for both of its readings; a time in the spring gap for the
  // instants on both sides of it; any other for one instant.
  const Span twice = CivilSpan(civil, civil, TimeBasis::Local);
  EXPECT_EQ(twice.last - twice.first, 3600);
  const Span gap = CivilSpan(Civil(2026, 3, 29, 2, 30), Civil(2026, 3, 29, 2, 30), TimeBasis::Local);
  EXPECT_EQ(gap.last - gap.first, 3600);
  const Span plain = CivilSpan(Civil(2026, 7, 1, 14), Civil(2026, 7, 1, 14), TimeBasis::Local);
  EXPECT_EQ(plain.first, plain.last);
  EXPECT_EQ(CompareExact(ConsoleTime(civil), TimeBasis::Local, (ConsoleToEpoch(civil, TimeBasis::Utc) - 5400) * kNs),
            Order::Unknown);

  ConsoleFile day = WithYear(1, Civil(2020, 6, 1));
  const auto span = ListedSpan(day, TimeBasis::Utc);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->last - span->first, 86399);
  EXPECT_FALSE(ListedSpan(YearLess(1, kT, 2026), TimeBasis::Utc));
}

// A record pinned before its listed minute had passed on the console's clock cannot say "unchanged" from
// the listed date alone: MDTM to the second settles it; without that, nothing is replaced unseen.
TEST(SyncPlanner, ARecordFromTheSameMinuteIsCheckedByItsExactTime) {
  const ConsoleFile c = YearLess(10, kT, 2026);
  const LocalFile p{10, 42 * kNs};
  const LocalFile edited{14, 43 * kNs};
  Record unsure = Synced(c, kT, p);
  unsure.consoleUnsure = true;
  struct Row {
    const char* what;
    std::optional<ConsoleTime> mdtm;
    LocalFile pc;
    std::vector<Expect> expects;
  };
  const std::vector<Row> rows = {
      {"the same second", ConsoleTime(kT), p,
       {{Mode::DownThenUp, Action::UpToDate}, {Mode::DownOnly, Action::UpToDate}, {Mode::UpOnly, Action::UpToDate}}},
      {"rewritten later in the minute", ConsoleTime(kT + 20), p,
       {{Mode::DownThenUp, Action::Download}, {Mode::DownOnly, Action::Download}, {Mode::UpOnly, Action::Skip}}},
      {"rewritten, and edited on the PC", ConsoleTime(kT + 20), edited,
       {{Mode::DownThenUp, Action::Download, true}, {Mode::UpThenDown, Action::Download, true},
        {Mode::DownOnly, Action::Keep, true}, {Mode::UpOnly, Action::Keep, true}}},
      {"MDTM to the minute only", ConsoleTime(kT - 15, false), p,
       {{Mode::DownThenUp, Action::Compare}, {Mode::DownOnly, Action::Compare}, {Mode::UpOnly, Action::UpToDate}}},
      {"MDTM to another minute", ConsoleTime(kT + 45, false), p,
       {{Mode::DownThenUp, Action::Download}, {Mode::UpOnly, Action::Skip}}},
      {"no usable MDTM", std::nullopt, p,
       {{Mode::DownThenUp, Action::Compare}, {Mode::UpThenDown, Action::Compare}, {Mode::DownOnly, Action::Compare},
        {Mode::UpOnly, Action::UpToDate}}},
      {"no usable MDTM, edited on the PC", std::nullopt, edited,
       {{Mode::DownThenUp, Action::Upload, false, true}, {Mode::UpOnly, Action::Upload, false, true},
        {Mode::DownOnly, Action::Skip}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    w.records[kFile] = unsure;
    w.console.files[kFile] = c;
    w.local.files[kFile] = row.pc;
    w.exact[kFile] = row.mdtm;
    for (const Expect& x : row.expects) Check(w, kFile, {x});
  }
  // Asked for, also with the listed date unchanged.
  World w;
  w.records[kFile] = unsure;
  w.console.files[kFile] = c;
  w.local.files[kFile] = p;
  std::vector<std::string> asked;
  w.Decide(Mode::DownThenUp, &asked);
  EXPECT_EQ(asked, std::vector<std::string>{kFile});
  // The same second pins it anew; what a byte comparison finds the same is fetched only if it differs.
  World same = w;
  same.exact[kFile] = ConsoleTime(kT);
  EXPECT_TRUE(Find(same.Decide(Mode::DownThenUp), kFile).record);
  World compare = w;
  compare.exact[kFile] = std::nullopt;
  EXPECT_EQ(Find(compare.Decide(Mode::DownThenUp), kFile).ifDifferent, Action::Download);
}

// Without a record, copies of the same size whose times cannot tell them apart are compared by their bytes:
// no exact time, a time to the minute that holds the PC's, the basis not known, a clock far off, or a
// local hour that occurred twice.
TEST(SyncPlanner, SameSizedCopiesWhoseTimesCannotTellAreComparedByTheirBytes) {
  World base;
  base.console.files[kFile] = YearLess(10, kT, 2026);
  base.local.files[kFile] = LocalFile{10, LocalNs(kT + 20, TimeBasis::Local)};
  struct Row {
    const char* what;
    std::function<void(World&)> set;
  };
  const Row rows[] = {
      {"no exact time", [](World& w) { w.exact[kFile] = std::nullopt; }},
      {"to the minute", [](World& w) { w.exact[kFile] = ConsoleTime(MinuteOf(kT), false); }},
      {"clock far off", [](World& w) {
         w.exact[kFile] = ConsoleTime(kT + 20);
         w.clockUsable = false;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w = base;
    row.set(w);
    const Plan plan = w.Decide(Mode::DownThenUp);
    const PlanEntry& e = Find(plan, kFile);
    EXPECT_EQ(e.action, Action::Compare) << e.reason;
    EXPECT_EQ(e.ifDifferent, Action::Keep);
    EXPECT_TRUE(e.conflict && e.failure) << "different bytes stay a conflict";
    Check(w, kFile, {{Mode::DownOnly, Action::Compare}, {Mode::UpOnly, Action::Compare}});
  }
  // To the minute, an hour apart: that is an order.
  World hour = base;
  hour.local.files[kFile] = LocalFile{10, LocalNs(kT - 3600, TimeBasis::Local)};
  hour.exact[kFile] = ConsoleTime(MinuteOf(kT), false);
  Check(hour, kFile, {{Mode::DownThenUp, Action::Download}, {Mode::DownOnly, Action::Download}});
  // A clock far off gives no order even years apart; other sizes are then a conflict left as it is.
  World far = hour;
  far.clockUsable = false;
  far.local.files[kFile] = LocalFile{12, LocalNs(kT - 300 * 86400, TimeBasis::Local)};
  far.exact[kFile] = ConsoleTime(kT);
  Check(far, kFile, {{Mode::DownThenUp, Action::Keep, true}, {Mode::UpOnly, Action::Keep}});
  EXPECT_TRUE(far.Decide(Mode::DownThenUp).clockMatters);
}

TEST(SyncPlanner, ALocalHourThatOccursTwiceGivesNoOrder) {
  // 02:30:10 on 25 October 2026 is 00:30:10 or 01:30:10 UTC in Berlin; a PC copy of 01:00 UTC lies between.
  const std::int64_t twice = Civil(2026, 10, 25, 2, 30, 10);
  const std::int64_t between = Civil(2026, 10, 25, 1, 0, 0);  // as UTC
  World w;
  w.console.files[kFile] = YearLess(10, twice, 2026);
  w.exact[kFile] = ConsoleTime(twice);
  w.local.files[kFile] = LocalFile{14, between * kNs};
  Check(w, kFile, {{Mode::DownThenUp, Action::Keep, true}, {Mode::UpThenDown, Action::Keep, true}});
  w.local.files[kFile] = LocalFile{10, between * kNs};
  Check(w, kFile, {{Mode::DownThenUp, Action::Compare, true}});
  // An hour later than both readings, the order is plain again.
  w.local.files[kFile] = LocalFile{14, (between + 2 * 3600) * kNs};
  Check(w, kFile, {{Mode::DownThenUp, Action::Upload, false, true}});
}

TEST(SyncPlanner, AFileAndAFolderOfTheSameNameWaitWithTheirReason) {
  World w;
  w.console.files["/r/THING"] = YearLess(1, kT, 2026);
  w.local.folders["/r/THING/"] = Listed::Complete;
  w.local.files["/r/THING/inner"] = LocalFile{2, 42 * kNs};
  w.local.files["/r/OTHER"] = LocalFile{3, 42 * kNs};
  w.console.folders["/r/OTHER/"] = Listed::Complete;
  w.console.files["/r/OTHER/inner"] = YearLess(4, kT, 2026);
  const Plan plan = w.Decide(Mode::DownThenUp);
  EXPECT_EQ(Find(plan, "/r/THING").action, Action::Skip);
  EXPECT_TRUE(Find(plan, "/r/THING").failure);
  EXPECT_EQ(Find(plan, "/r/THING").reason, "the backup has a folder of this name");
  EXPECT_EQ(Find(plan, "/r/OTHER").reason, "the console has a folder of this name");
  for (const char* below : {"/r/THING/inner", "/r/OTHER/inner"}) {
    EXPECT_EQ(Find(plan, below).action, Action::Skip) << below;
    EXPECT_TRUE(Find(plan, below).quiet && !Find(plan, below).failure) << below;
  }
}

TEST(SyncPlanner, WhatABrokenSendLeftIsSentAgain) {
  const LocalFile pc{40, 42 * kNs};
  Record broken;
  broken.incomplete = true;
  broken.consoleSize = 17;
  broken.consoleExact = kT;
  broken.localSize = -1;
  World w;
  w.records[kFile] = broken;
  w.console.files[kFile] = YearLess(17, kT, 2026);
  w.local.files[kFile] = pc;
  w.exact[kFile] = ConsoleTime(kT);
  Check(w, kFile, {{Mode::DownThenUp, Action::Upload}, {Mode::UpOnly, Action::Upload}, {Mode::DownOnly, Action::Skip}});
  EXPECT_TRUE(Find(w.Decide(Mode::DownThenUp), kFile).replacesIncomplete);
  EXPECT_TRUE(Find(w.Decide(Mode::DownOnly), kFile).failure) << "a broken copy is never fetched";
  // Its size not known: the same.
  World unknown = w;
  unknown.records[kFile].consoleSize = -1;
  unknown.console.files[kFile] = YearLess(9, kT, 2026);
  Check(unknown, kFile, {{Mode::DownThenUp, Action::Upload}});
  // Written by the console since (its exact time moved): a change of the console's like any other.
  World rewritten = w;
  rewritten.exact[kFile] = ConsoleTime(kT + 600);
  EXPECT_FALSE(Find(rewritten.Decide(Mode::DownThenUp), kFile).replacesIncomplete);
}

}  // namespace

namespace {

// The paths of a list of work, in its order.
template <typename Work>
std::vector<std::string> PathsOf(const Plan& plan, const std::vector<Work>& work) {
  std::vector<std::string> out;
  for (const Work& w : work) out.push_back(plan.entries[w.entry].path);
  return out;
}

// The plan hands the legs their work as lists: what to fetch (a copy, a comparison, a console copy kept),
// what to send and whether the console's copy is kept first, the records to write and to forget, the lines
// about what stays as it is, and what the sync counts.
TEST(SyncPlanner, ThePlanHandsOverTheWorkItsLegsCarryOut) {
  const ConsoleFile c = YearLess(10, kT, 2026);
  const LocalFile p{10, LocalNs(kT, TimeBasis::Local)};
  World w;
  w.roots = {"/r/"};
  w.console.files["/r/a/new"] = c;                          // fetched
  w.local.files["/r/b/pc"] = LocalFile{5, 42 * kNs};         // sent
  w.console.files["/r/c/same"] = c;                          // the same on both sides, adopted: recorded
  w.local.files["/r/c/same"] = p;
  w.exact["/r/c/same"] = kT;
  w.console.files["/r/d/undecided"] = c;                     // the same size, no exact time: compared
  w.local.files["/r/d/undecided"] = LocalFile{10, LocalNs(kT + 20, TimeBasis::Local)};
  w.exact["/r/d/undecided"] = std::nullopt;
  w.records["/r/e/gone"] = Synced(c, kT, p);                 // gone from both sides: forgotten
  w.records["/r/f/deleted"] = Synced(c, kT, p);              // deleted on the console: kept, and said
  w.local.files["/r/f/deleted"] = p;
  w.records["/r/g/both"] = Synced(c, kT, p);                 // changed on both, no time to tell: console copy kept
  w.console.files["/r/g/both"] = YearLess(12, kT + 600, 2026);
  w.local.files["/r/g/both"] = LocalFile{14, p.mtimeNs + kNs};
  w.exact["/r/g/both"] = std::nullopt;
  w.records["/r/h/newer"] = Synced(c, kT, p);                // changed on both, the PC's newer: sent over a kept copy
  w.console.files["/r/h/newer"] = YearLess(12, kT + 600, 2026);
  w.exact["/r/h/newer"] = kT + 600;
  w.local.files["/r/h/newer"] = LocalFile{14, LocalNs(kT + 7200, TimeBasis::Local)};
  w.console.files["/r/i/clash"] = c;                         // a folder of this name in the backup: skipped, said
  w.local.folders["/r/i/clash/"] = Listed::Complete;
  w.records["/r/j/left"] = Synced(c, kT, p);                 // changed on both, the console's newer: fetched; one
                                                             // way, other sizes: left as it is, and said
  w.console.files["/r/j/left"] = YearLess(12, kT + 600, 2026);
  w.local.files["/r/j/left"] = LocalFile{14, p.mtimeNs + kNs};
  w.exact["/r/j/left"] = kT + 600;

  const Plan plan = w.Decide(Mode::DownThenUp);
  ASSERT_EQ(plan.fetches.size(), 4u);
  EXPECT_EQ(PathsOf(plan, plan.fetches),
            (std::vector<std::string>{"/r/a/new", "/r/d/undecided", "/r/g/both", "/r/j/left"}));
  EXPECT_EQ(plan.fetches[0].kind, FetchWork::Kind::Copy);
  EXPECT_EQ(plan.fetches[1].kind, FetchWork::Kind::Compare);
  EXPECT_EQ(plan.fetches[1].ifDifferent, FetchWork::IfDifferent::LeaveConflict);
  EXPECT_EQ(plan.fetches[1].ifLeft.conflicts, 1);
  EXPECT_EQ(plan.fetches[1].ifLeft.failed, 1);
  EXPECT_EQ(plan.fetches[2].kind, FetchWork::Kind::KeepConsole);
  EXPECT_TRUE(plan.fetches[2].conflict);
  EXPECT_EQ(plan.fetches[3].kind, FetchWork::Kind::Copy);
  EXPECT_TRUE(plan.fetches[3].conflict) << "said as a conflict, the PC's copy kept as a version of one";
  EXPECT_EQ(PathsOf(plan, plan.sends), (std::vector<std::string>{"/r/b/pc", "/r/h/newer"}));
  EXPECT_FALSE(plan.sends[0].keepConsoleFirst);
  EXPECT_TRUE(plan.sends[1].keepConsoleFirst && plan.sends[1].conflict);
  ASSERT_EQ(plan.records.size(), 1u);
  EXPECT_EQ(plan.records[0].first, "/r/c/same");
  EXPECT_EQ(plan.records[0].second.consoleExact, kT);
  EXPECT_EQ(plan.forget, std::vector<std::string>{"/r/e/gone"});
  ASSERT_EQ(plan.notes.size(), 2u);
  EXPECT_EQ(plan.entries[plan.notes[0].entry].path, "/r/f/deleted");
  EXPECT_EQ(plan.notes[0].kind, PlanNote::Kind::KeptInBackup);
  EXPECT_EQ(plan.entries[plan.notes[1].entry].path, "/r/i/clash");
  EXPECT_EQ(plan.notes[1].kind, PlanNote::Kind::Skipped);
  // Counted now: the adopted pair, the kept one, three conflicts (one unsettled) and the clash; the comparison
  // once compared.
  EXPECT_EQ(plan.tally.upToDate, 1);
  EXPECT_EQ(plan.tally.keptInBackup, 1);
  EXPECT_EQ(plan.tally.conflicts, 3);
  EXPECT_EQ(plan.tally.failed, 2);
  EXPECT_EQ(plan.ifLeft.conflicts, 1);
  ASSERT_EQ(plan.roots.size(), 1u);
  EXPECT_EQ(plan.roots[0].queued.size(), 2u);
  EXPECT_EQ(plan.roots[0].upToDate, 1);

  // One-way: a conflict of other sizes is left as it is and said so; nothing is sent in a download-only sync.
  World down = w;
  const Plan one = down.Decide(Mode::DownOnly);
  EXPECT_TRUE(one.sends.empty());
  bool left = false;
  for (const PlanNote& n : one.notes)
    left = left || (n.kind == PlanNote::Kind::ConflictLeft && one.entries[n.entry].path == "/r/j/left");
  EXPECT_TRUE(left);
}

}  // namespace

namespace {

// ---- The decision table of docs/sync-decisions.md, row for row ----
//
// Each row of the table names a case -- the record of the last sync, what each side shows against it (or,
// without a record, against the other side) -- and what each mode does with it. The rows here make each
// case; the planner's decisions for it, written the way the table writes them, must be the table's row.

// "fetch", "send", ... with what goes with it, then the reason: one cell of the table.
std::string Cell(const PlanEntry& e) {
  std::string what;
  switch (e.action) {
    case Action::Download: what = "fetch"; break;
    case Action::Upload: what = "send"; break;
    case Action::UpToDate: what = "up to date"; break;
    case Action::Compare:
      what = e.ifDifferent == Action::Download ? "compare bytes, fetch if different" : "compare bytes";
      break;
    case Action::Keep: what = "keep both"; break;
    case Action::Skip: what = "skip"; break;
    case Action::Forget: what = "forget the record"; break;
  }
  std::string marks;
  auto mark = [&marks](bool on, const char* word) {
    if (on) marks += std::string(marks.empty() ? " (" : ", ") + word;
  };
  mark(e.consoleToVersions, "console's copy kept as a version");
  mark(e.conflict, "conflict");
  mark(e.failure, "failure");
  mark(e.keptInBackup, "kept in the backup");
  mark(e.record, "record written");
  if (!marks.empty()) marks += ")";
  return "**" + what + "**" + marks + ": " + e.reason;
}

struct Row {
  const char* record;
  const char* console;
  const char* pc;
  std::function<void(World&)> make;  // the case, for kFile
};

// kFile as synced at kT (the console's exact time): the console's copy and the PC's, and the record.
const ConsoleFile kC = YearLess(10, kT, 2026);
// (Made when asked: the zone is set once the tests begin.)
LocalFile Pc() { return LocalFile{10, LocalNs(kT, TimeBasis::Local)}; }
ConsoleFile ConsoleAt(std::int64_t size, std::int64_t civil) { return YearLess(size, civil, 2026); }
LocalFile PcAt(std::int64_t size, std::int64_t civil) { return LocalFile{size, LocalNs(civil, TimeBasis::Local)}; }
void Console(World& w, std::int64_t size, std::int64_t civil, std::optional<ConsoleTime> mdtm) {
  w.console.files[kFile] = ConsoleAt(size, civil);
  w.exact[kFile] = mdtm;
}
void Recorded(World& w) { w.records[kFile] = Synced(kC, kT, Pc()); }

std::vector<Row> DecisionRows() {
  const std::int64_t later = kT + 3 * 3600 + 125;  // a time not a whole number of hours from kT
  return {
      // Without a record: the sides against each other.
      {"none", "present", "missing", [](World& w) { Console(w, 10, kT, kT); }},
      {"none", "missing", "present", [](World& w) { w.local.files[kFile] = Pc(); }},
      {"none", "present", "present: the same size and time", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = Pc();
       }},
      {"none", "present, newer", "present: the same size", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = PcAt(10, kT - 3600);
       }},
      {"none", "present", "present, newer: the same size", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = PcAt(10, kT + 3600);
       }},
      {"none", "present, newer", "present: another size", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = PcAt(12, kT - 3600);
       }},
      {"none", "present", "present, newer: another size", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = PcAt(12, kT + 3600);
       }},
      {"none", "present", "present: another size, the same time", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = PcAt(12, kT);
       }},
      {"none", "present, no exact time", "present: the same size", [](World& w) {
         Console(w, 10, kT, std::nullopt);
         w.local.files[kFile] = PcAt(10, kT + 20);
       }},
      {"none", "present, no exact time", "present: another size", [](World& w) {
         Console(w, 10, kT, std::nullopt);
         w.local.files[kFile] = PcAt(12, kT + 20);
       }},
      {"none", "present", "present, in a folder not checked", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.files[kFile] = PcAt(10, kT + 3600);
         w.uploadAllowed = [](const std::string&) { return false; };
       }},
      {"any", "unknown (its folder not listed completely)", "present", [](World& w) {
         w.console.folders["/r/SAVE/"] = Listed::Failed;
         w.local.files[kFile] = Pc();
         Recorded(w);
       }},
      {"any", "present", "unknown (its folder could not be read)", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.folders["/r/SAVE/"] = Listed::Failed;
       }},
      {"any", "present", "a folder of that name", [](World& w) {
         Console(w, 10, kT, kT);
         w.local.folders[kFile + "/"] = Listed::Complete;
       }},
      {"any", "a folder of that name", "present", [](World& w) {
         w.console.folders[kFile + "/"] = Listed::Complete;
         w.local.files[kFile] = Pc();
       }},
      {"any", "present, below a folder that is a file on the PC", "missing", [](World& w) {
         w.console.files["/r/SAVE"] = ConsoleAt(1, kT);
         w.local.folders["/r/SAVE/"] = Listed::Complete;
         Console(w, 10, kT, kT);
       }},
      // With a record: each side against its own half of it.
      {"yes", "unchanged", "unchanged", [](World& w) {
         Recorded(w);
         w.console.files[kFile] = kC;
         w.local.files[kFile] = Pc();
       }},
      {"yes", "changed", "unchanged", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, later);
         w.local.files[kFile] = Pc();
       }},
      {"yes", "unchanged", "changed", [](World& w) {
         Recorded(w);
         w.console.files[kFile] = kC;
         w.local.files[kFile] = PcAt(12, kT + 600);
       }},
      {"yes", "the same size, listed at another time, the same exact time", "unchanged", [](World& w) {
         Recorded(w);
         Console(w, 10, kT + 60, kT);
         w.local.files[kFile] = Pc();
       }},
      {"yes", "the same size, rewritten (its exact time moved)", "unchanged", [later](World& w) {
         Recorded(w);
         Console(w, 10, later, later);
         w.local.files[kFile] = Pc();
       }},
      {"yes", "missing", "unchanged", [](World& w) {
         Recorded(w);
         w.local.files[kFile] = Pc();
       }},
      {"yes", "unchanged", "missing", [](World& w) {
         Recorded(w);
         w.console.files[kFile] = kC;
       }},
      {"yes", "missing", "changed", [](World& w) {
         Recorded(w);
         w.local.files[kFile] = PcAt(12, kT + 600);
       }},
      {"yes", "changed", "missing", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, later);
       }},
      {"yes", "missing", "missing", [](World& w) { Recorded(w); }},
      {"yes", "changed, newer", "changed: another size", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, later);
         w.local.files[kFile] = PcAt(12, later - 3600);
       }},
      {"yes", "changed", "changed, newer: another size", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, later);
         w.local.files[kFile] = PcAt(12, later + 3600);
       }},
      {"yes", "changed", "changed alike: the same size and time", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, later);
         w.local.files[kFile] = PcAt(11, later);
       }},
      {"yes", "changed, no exact time", "changed: the same size", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, std::nullopt);
         w.local.files[kFile] = PcAt(11, later + 20);
       }},
      {"yes", "changed, no exact time", "changed: another size", [later](World& w) {
         Recorded(w);
         Console(w, 11, later, std::nullopt);
         w.local.files[kFile] = PcAt(12, later + 20);
       }},
      {"yes, taken within its listed minute", "the same listed date, no exact time", "unchanged", [](World& w) {
         Recorded(w);
         w.records[kFile].consoleUnsure = true;
         Console(w, 10, kT, std::nullopt);
         w.local.files[kFile] = Pc();
       }},
      {"yes, taken within its listed minute", "the same listed date, no exact time", "changed", [](World& w) {
         Recorded(w);
         w.records[kFile].consoleUnsure = true;
         Console(w, 10, kT, std::nullopt);
         w.local.files[kFile] = PcAt(12, kT + 600);
       }},
      {"yes, taken within its listed minute", "the same listed date, no exact time", "missing", [](World& w) {
         Recorded(w);
         w.records[kFile].consoleUnsure = true;
         Console(w, 10, kT, std::nullopt);
       }},
      {"yes", "the same size, its exact time moved by whole hours, alone", "unchanged", [](World& w) {
         Recorded(w);
         Console(w, 10, kT + 3600, kT + 3600);
         w.local.files[kFile] = Pc();
       }},
      {"yes, of a send that broke off", "as the send left it", "present", [](World& w) {
         Record broken;
         broken.incomplete = true;
         broken.consoleSize = 7;
         broken.consoleExact = kT;
         broken.localSize = -1;
         w.records[kFile] = broken;
         Console(w, 7, kT, kT);
         w.local.files[kFile] = Pc();
       }},
      {"yes, of a send that broke off", "as the send left it", "missing", [](World& w) {
         Record broken;
         broken.incomplete = true;
         broken.consoleSize = 7;
         broken.consoleExact = kT;
         broken.localSize = -1;
         w.records[kFile] = broken;
         Console(w, 7, kT, kT);
       }},
  };
}

// The table's rows as the planner decides them: number, record, console, PC, two-way, PS3 -> PC, PC -> PS3.
std::vector<std::string> DecidedRows() {
  std::vector<std::string> out;
  const std::vector<Row> rows = DecisionRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    auto cell = [&row](Mode mode) {
      World w;
      row.make(w);
      return Cell(Find(w.Decide(mode), kFile));
    };
    const std::string twoWay = cell(Mode::DownThenUp);
    EXPECT_EQ(cell(Mode::UpThenDown), twoWay) << "row " << i + 1 << ": both two-way modes decide alike";
    out.push_back("| " + std::to_string(i + 1) + " | " + row.record + " | " + row.console + " | " + row.pc + " | " +
                  twoWay + " | " + cell(Mode::DownOnly) + " | " + cell(Mode::UpOnly) + " |");
  }
  return out;
}

TEST(SyncPlanner, TheDecisionTableInTheDocsIsWhatThePlannerDecides) {
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/docs/sync-decisions.md");
  ASSERT_TRUE(in) << "docs/sync-decisions.md";
  std::vector<std::string> documented;
  for (std::string line; std::getline(in, line);)
    if (line.size() > 2 && line[0] == '|' && line[2] >= '0' && line[2] <= '9') documented.push_back(line);
  const std::vector<std::string> decided = DecidedRows();
  EXPECT_EQ(documented.size(), decided.size());
  for (std::size_t i = 0; i < decided.size(); ++i)
    EXPECT_EQ(i < documented.size() ? documented[i] : std::string("<missing>"), decided[i]) << "row " << i + 1;
}

}  // namespace
