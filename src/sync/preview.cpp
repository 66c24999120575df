#include "sync/preview.h"

#include <algorithm>

#include "ftp/detail.h"
#include "sync/engine.h"

namespace tsync {
namespace {

std::size_t Index(PreviewAction a) { return static_cast<std::size_t>(a); }

// What a conflict leads to, said after the planner's reason.
std::string Outcome(const PlanEntry& e) {
  switch (e.action) {
    case Action::Download:
      return "; the console's copy is fetched, the PC's kept as a version";
    case Action::Upload:
      return "; the PC's copy is sent, the console's kept as a version";
    case Action::Keep:
      return e.consoleToVersions ? "; the console's copy is kept as a version, the PC's stays"
                                 : "; both copies are left as they are";
    default:
      return "";
  }
}

}  // namespace

const char* PreviewWord(PreviewAction action) {
  switch (action) {
    case PreviewAction::Fetch: return "fetch";
    case PreviewAction::Send: return "send";
    case PreviewAction::Conflict: return "conflict";
    case PreviewAction::UpToDate: return "up to date";
    case PreviewAction::Skipped: return "skipped";
  }
  return "skipped";
}

std::vector<PreviewRow> PreviewRows(const Plan& plan) {
  std::vector<PreviewRow> rows;
  rows.reserve(plan.entries.size());
  for (const PlanEntry& e : plan.entries) {
    if (e.action == Action::Forget) continue;
    PreviewRow row;
    row.path = e.path;
    row.reason = e.reason;
    if (e.conflict) {
      row.action = PreviewAction::Conflict;
      row.reason += Outcome(e);
    } else if (e.action == Action::Download) {
      row.action = PreviewAction::Fetch;
    } else if (e.action == Action::Upload) {
      row.action = PreviewAction::Send;
    } else if (e.action == Action::UpToDate || e.countsUpToDate) {
      row.action = PreviewAction::UpToDate;  // as the sync counts it
    } else {
      row.action = PreviewAction::Skipped;
    }
    const bool consoleListed = e.console == Presence::Present;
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
  std::string words;
  switch (action) {
    case PreviewAction::Fetch: words = std::to_string(n) + " to fetch"; break;
    case PreviewAction::Send: words = std::to_string(n) + " to send"; break;
    case PreviewAction::Conflict: words = std::to_string(n) + (n == 1 ? " conflict" : " conflicts"); break;
    case PreviewAction::UpToDate: words = std::to_string(n) + " up to date"; break;
    case PreviewAction::Skipped: words = std::to_string(n) + " skipped"; break;
  }
  return words + " (" + SizeText(totals.bytes[i]) + ")";
}

std::string PreviewSummary(const PreviewTotals& totals) {
  std::string line = "Preview: ";
  for (std::size_t i = 0; i < kPreviewActions; ++i) line += PreviewPart(totals, static_cast<PreviewAction>(i)) + ", ";
  return line + std::to_string(totals.failed) + " failed.";
}

}  // namespace tsync
