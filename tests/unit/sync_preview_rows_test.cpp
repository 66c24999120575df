// A plan as the preview shows it: the action word, the size and the reason of each entry, what a conflict
// leads to, the counts and bytes per action, and the line and summary formats that scripts read.
#include <gtest/gtest.h>

#include "sync/preview.h"

namespace {

using namespace tsync;

// Builds plan entries by hand and checks the text and numbers a preview makes of them, without
// running the planner. Entry fills in the action, the reason, and the presence and size on each
// side; the flags for conflicts, failures and versions are set by the tests afterwards. A plan
// goes through PreviewRows, whose rows feed PreviewLine for the text of one entry, or
// PreviewTotalsOf and PreviewSummary for the closing line. The expected strings are compared
// whole, so a change of wording or punctuation fails here.
PlanEntry Entry(const std::string& path, Action action, const std::string& reason, Presence console,
                std::int64_t consoleSize, Presence local, std::int64_t localSize) {
  PlanEntry e;
  e.path = path;
  e.action = action;
  e.reason = reason;
  e.console = console;
  e.local = local;
  e.consoleFile.size = consoleSize;
  e.localFile.size = localSize;
  return e;
}

constexpr Presence kHas = Presence::Present;
constexpr Presence kNo = Presence::Absent;
constexpr Presence kUnknown = Presence::Unknown;

TEST(SyncPreviewRows, EachEntryGetsItsWordSizeAndReason) {
  struct Case {
    PlanEntry entry;
    const char* line;
    // Apart from /r/d, an entry present on both sides has 70 bytes on the console and 7 on the PC,
    // so this number shows which side the row took its size from: 70 for a fetch, 7 for a send,
    // also when either is a conflict.
    std::int64_t size;
  };
  PlanEntry conflictDown = Entry("/r/c1", Action::Download, "changed on both sides; the console's copy is newer", kHas, 70, kHas, 7);
  conflictDown.conflict = true;
  PlanEntry conflictUp = Entry("/r/c2", Action::Upload, "changed on both sides; the PC's copy is newer", kHas, 70, kHas, 7);
  conflictUp.conflict = true;
  PlanEntry conflictKeepBoth = Entry("/r/c3", Action::Keep, "changed on both sides", kHas, 70, kHas, 7);
  // With consoleToVersions left false the line says that both copies are left; the next entry sets
  // it and its line has the console's copy kept as a version.
  conflictKeepBoth.conflict = conflictKeepBoth.failure = true;
  PlanEntry conflictKeepConsole = Entry("/r/c4", Action::Keep, "changed on both sides; neither copy can be shown to be newer", kHas, 70, kHas, 7);
  conflictKeepConsole.conflict = conflictKeepConsole.failure = conflictKeepConsole.consoleToVersions = true;
  PlanEntry newerOnPc = Entry("/r/k", Action::Keep, "newer on the PC", kHas, 70, kHas, 7);
  // Of the flags only this one separates /r/k from /r/p below: both are Keep without a conflict,
  // yet one reads "up to date" and the other "skipped".
  newerOnPc.countsUpToDate = true;  // a download-only sync counts it up to date
  const std::vector<Case> cases = {
      {Entry("/r/f", Action::Download, "missing on the PC", kHas, 70, kNo, 0), "fetch /r/f: missing on the PC", 70},
      {Entry("/r/u", Action::Download, "changed on the console", kHas, 70, kHas, 7), "fetch /r/u: changed on the console", 70},
      {Entry("/r/s", Action::Upload, "changed on the PC", kHas, 70, kHas, 7), "send /r/s: changed on the PC", 7},
      {Entry("/r/n", Action::Upload, "missing on the console", kNo, 0, kHas, 7), "send /r/n: missing on the console", 7},
      {Entry("/r/d", Action::UpToDate, "unchanged since the last sync", kHas, 70, kHas, 70), "up to date /r/d: unchanged since the last sync", 70},
      {newerOnPc, "up to date /r/k: newer on the PC", 70},
      {Entry("/r/x/a", Action::Skip, "the console's folder was not listed completely", kUnknown, 0, kHas, 7),
       "skipped /r/x/a: the console's folder was not listed completely", 7},
      {Entry("/r/o", Action::Skip, "only on the console", kHas, 70, kNo, 0), "skipped /r/o: only on the console", 70},
      {Entry("/r/p", Action::Keep, "not sent from here", kHas, 70, kHas, 7), "skipped /r/p: not sent from here", 70},
      {conflictDown, "conflict /r/c1: changed on both sides; the console's copy is newer; the console's copy is fetched, the PC's kept as a version", 70},
      {conflictUp, "conflict /r/c2: changed on both sides; the PC's copy is newer; the PC's copy is sent, the console's kept as a version", 7},
      {conflictKeepBoth, "conflict /r/c3: changed on both sides; both copies are left as they are", 70},
      {conflictKeepConsole, "conflict /r/c4: changed on both sides; neither copy can be shown to be newer; the console's copy is kept as a version, the PC's stays", 70},
  };
  for (const Case& c : cases) {
    Plan plan;
    // One entry per plan, so that row 0 belongs to this case; the size assertion then stops the
    // test before an empty list is indexed.
    plan.entries = {c.entry};
    const std::vector<PreviewRow> rows = PreviewRows(plan);
    ASSERT_EQ(rows.size(), 1u) << c.line;
    EXPECT_EQ(PreviewLine(rows[0]), c.line);
    EXPECT_EQ(rows[0].size, c.size) << c.line;
  }
}

TEST(SyncPreviewRows, CountsAndBytesPerActionAndTheSummaryLine) {
  Plan plan;
  plan.entries = {
      Entry("/r/a", Action::Download, "missing on the PC", kHas, 1000, kNo, 0),
      Entry("/r/b", Action::Download, "missing on the PC", kHas, 2 * 1024 * 1024, kNo, 0),
      Entry("/r/c", Action::Upload, "missing on the console", kNo, 0, kHas, 18),
      Entry("/r/d", Action::UpToDate, "unchanged since the last sync", kHas, 1, kHas, 1),
      Entry("/r/gone", Action::Forget, "gone on both sides", kNo, 0, kNo, 0),
      Entry("/r/e", Action::Keep, "changed on both sides", kHas, 5, kHas, 6),
  };
  // This must stay the entry for /r/e, the last in the list. It is counted as a conflict with the
  // console's 5 bytes.
  plan.entries.back().conflict = plan.entries.back().failure = true;
  const std::vector<PreviewRow> rows = PreviewRows(plan);
  ASSERT_EQ(rows.size(), 5u) << "a record of a file gone from both sides is no file";
  // Three failures in the run: the undecided conflict and two of the listing.
  const PreviewTotals totals = PreviewTotalsOf(plan, rows, 3);
  // The undecided conflict has its own count, so it is taken off the failures passed in: 3 - 1 =
  // 2.
  EXPECT_EQ(totals.failed, 2);
  // The two downloads add up to 2098152 bytes, which is shown as 2.0 MB in units of 1024 * 1024. A
  // count of one takes the singular, as in "1 conflict" and "1 byte".
  EXPECT_EQ(PreviewSummary(totals),
            "Preview: 2 to fetch (2.0 MB), 1 to send (18 bytes), 1 conflict (5 bytes), 1 up to date (1 byte), "
            "0 skipped (0 bytes), 2 failed.");
  // The total keeps the exact sum that the rounded text hides.
  EXPECT_EQ(totals.bytes[static_cast<std::size_t>(PreviewAction::Fetch)], 2 * 1024 * 1024 + 1000);

  // An empty plan still names every group, and zero takes the plural.
  const PreviewTotals none = PreviewTotalsOf(Plan{}, {}, 0);
  EXPECT_EQ(PreviewSummary(none),
            "Preview: 0 to fetch (0 bytes), 0 to send (0 bytes), 0 conflicts (0 bytes), 0 up to date (0 bytes), "
            "0 skipped (0 bytes), 0 failed.");
}

// A console name is outside input: it never splits a line of the output.
TEST(SyncPreviewRows, ControlCharactersInNamesAreEscaped) {
  Plan plan;
  // Each control character becomes a backslash, an x and two lower-case hex digits, so the line
  // feed reads \x0a and the name stays on one line.
  plan.entries = {Entry("/r/two\nlines\r.dat", Action::Download, "missing on the PC", kHas, 1, kNo, 0)};
  EXPECT_EQ(PreviewLine(PreviewRows(plan)[0]), "fetch /r/two\\x0alines\\x0d.dat: missing on the PC");
}

}  // namespace
