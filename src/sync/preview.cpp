/*
 * Turns a decided plan into what a preview shows, without changing the plan. PreviewRows maps each
 * entry's action and flags to one PreviewAction, PreviewTotalsOf adds those rows up by kind, and
 * the remaining functions word a row, one kind's total or the whole summary. The totals are arrays
 * indexed by the PreviewAction, so counting and wording meet through that enum's values.
 */
#include "sync/preview.h"

#include <algorithm>

#include "ftp/detail.h"
#include "sync/engine.h"
#include "util/messages.h"

namespace tsync {
namespace {

std::size_t Index(PreviewAction a) { return static_cast<std::size_t>(a); }

// What a conflict leads to, said after the planner's reason (%1).
const char* LeadsTo(const PlanEntry& e) {
  switch (e.action) {
    case Action::Download:
      return TS_NOOP("Messages", "%1; the console's copy is fetched, the PC's kept as a version");
    case Action::Upload:
      return TS_NOOP("Messages", "%1; the PC's copy is sent, the console's kept as a version");
    case Action::Keep:
      return e.consoleToVersions ? TS_NOOP("Messages", "%1; the console's copy is kept as a version, the PC's stays")
                                 : TS_NOOP("Messages", "%1; both copies are left as they are");
    // A conflict whose action is Compare lands here: the bytes have yet to decide, so its reason
    // stands alone and promises no outcome.
    default:
      return "%1";
  }
}

}  // namespace

const char* PreviewWord(PreviewAction action) {
  switch (action) {
    case PreviewAction::Fetch:
      return TS_NOOP("Messages", "fetch");
    case PreviewAction::Send:
      return TS_NOOP("Messages", "send");
    case PreviewAction::Conflict:
      return TS_NOOP("Messages", "conflict");
    case PreviewAction::UpToDate:
      return TS_NOOP("Messages", "up to date");
    case PreviewAction::Skipped:
      return TS_NOOP("Messages", "skipped");
  }
  return TS_NOOP("Messages", "skipped");
}

std::vector<PreviewRow> PreviewRows(const Plan& plan) {
  std::vector<PreviewRow> rows;
  rows.reserve(plan.entries.size());
  for (const PlanEntry& e : plan.entries) {
    // Gone on both sides, so there is no file to show; the rows can be fewer than the plan's
    // entries.
    if (e.action == Action::Forget) continue;
    PreviewRow row;
    row.path = e.path;
    row.reason = e.reason;
    // Tested before the actions, because a conflict also carries one: a conflict settled by the
    // newer console copy has Action::Download and would otherwise count as a plain fetch.
    if (e.conflict) {
      row.action = PreviewAction::Conflict;
      row.reason = util::Fill(LeadsTo(e), {row.reason});
    } else if (e.action == Action::Download || (e.action == Action::Compare && e.ifDifferent == Action::Download)) {
      row.action = PreviewAction::Fetch;  // a comparison that finds the bytes the same fetches nothing
    } else if (e.action == Action::Upload) {
      row.action = PreviewAction::Send;
    } else if (e.action == Action::UpToDate || e.countsUpToDate) {
      // The flag also brings in entries with another action, such as a Keep in a download-only
      // sync because the PC's copy is newer.
      row.action = PreviewAction::UpToDate;  // as the sync counts it
    } else {
      row.action = PreviewAction::Skipped;
    }
    const bool consoleListed = e.console == Presence::Present;
    // The size is that of the copy that would travel: with 100 bytes on the console and 250 on the
    // PC, a send shows 250 and a fetch 100. Without a listed console copy the PC's size stands in,
    // or 0 when neither side has one.
    if (e.action == Action::Upload || !consoleListed)
      row.size = e.local == Presence::Present ? e.localFile.size : 0;
    else
      row.size = e.consoleFile.size;
    rows.push_back(std::move(row));
  }
  return rows;
}

PreviewTotals PreviewTotalsOf(const Plan& plan, const std::vector<PreviewRow>& rows, std::int64_t failed) {
  PreviewTotals t;
  for (const PreviewRow& row : rows) {
    ++t.files[Index(row.action)];
    t.bytes[Index(row.action)] += row.size;
  }
  // Entries the plan itself marks as failures are taken out of the caller's count: 5 failed with 2
  // marked leaves 3. With 1 failed and 2 marked the result is held at 0, not -1.
  std::int64_t planned = 0;
  for (const PlanEntry& e : plan.entries)
    if (e.failure) ++planned;
  t.failed = std::max<std::int64_t>(0, failed - planned);
  return t;
}

std::string PreviewLine(const PreviewRow& row) {
  return std::string(PreviewWord(row.action)) + " " + ftp::detail::Printable(row.path) + ": " +
         ftp::detail::Printable(row.reason);
}

std::string PreviewPart(const PreviewTotals& totals, PreviewAction action) {
  const std::size_t i = Index(action);
  const std::int64_t n = totals.files[i];
  // %n the files, %1 their size.
  const char* words = "";
  switch (action) {
    case PreviewAction::Fetch:
      words = TS_N_NOOP("Messages", "%n to fetch (%1)");
      break;
    case PreviewAction::Send:
      words = TS_N_NOOP("Messages", "%n to send (%1)");
      break;
    case PreviewAction::Conflict:
      // Only this phrase has a noun that changes in English, so a count of 1 takes its own text.
      words = n == 1 ? TS_NOOP("Messages", "%n conflict (%1)") : TS_N_NOOP("Messages", "%n conflicts (%1)");
      break;
    case PreviewAction::UpToDate:
      words = TS_N_NOOP("Messages", "%n up to date (%1)");
      break;
    case PreviewAction::Skipped:
      words = TS_N_NOOP("Messages", "%n skipped (%1)");
      break;
  }
  return util::FillN(words, n, {SizeText(totals.bytes[i])});
}

std::string PreviewSummary(const PreviewTotals& totals) {
  //: The plan's counts and sizes: to fetch, to send, conflicts, up to date, skipped; then the failures while
  //: listing (%6).
  return util::Fill(TS_NOOP("Messages", "Preview: %1, %2, %3, %4, %5, %6 failed."),
                    {PreviewPart(totals, PreviewAction::Fetch), PreviewPart(totals, PreviewAction::Send),
                     PreviewPart(totals, PreviewAction::Conflict), PreviewPart(totals, PreviewAction::UpToDate),
                     PreviewPart(totals, PreviewAction::Skipped), std::to_string(totals.failed)});
}

}  // namespace tsync
