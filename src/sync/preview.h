#pragma once
// A sync's plan as a person reads it before anything moves: one row per file with what the sync would do
// (fetch, send, conflict, up to date, skipped) and why, and the count and bytes of each. The window's table
// and the lines of "/start /preview" are made from these.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sync/model.h"

namespace tsync {

// In the order a person reads a plan: what moves first, then what does not.
enum class PreviewAction { Fetch = 0, Send, Conflict, UpToDate, Skipped };
inline constexpr std::size_t kPreviewActions = 5;

// "fetch", "send", "conflict", "up to date", "skipped"
const char* PreviewWord(PreviewAction action);

struct PreviewRow {
  PreviewAction action = PreviewAction::Skipped;
  std::string path;    // console path
  std::int64_t size = 0;  // the copy that would move; else the console's copy where it was listed, else the PC's
  std::string reason;
};

struct PreviewTotals {
  std::array<std::int64_t, kPreviewActions> files{};
  std::array<std::int64_t, kPreviewActions> bytes{};
  std::int64_t failed = 0;  // what could not be listed (either side), as the sync would count it
};

// Every file of the plan in its order; records of files gone from both sides are no files and are left out.
// A conflict is one row whatever it leads to; its reason says which copy goes where.
std::vector<PreviewRow> PreviewRows(const Plan& plan);
// failed: the run's failures (SyncCounts::failed); the plan's own (undecided conflicts) are taken out of it.
PreviewTotals PreviewTotalsOf(const Plan& plan, const std::vector<PreviewRow>& rows, std::int64_t failed);

// "fetch /dev_hdd0/game/X/PARAM.SFO: missing on the PC" (control characters escaped)
std::string PreviewLine(const PreviewRow& row);
// "Preview: 3 to fetch (1.2 MB), 1 to send (18 bytes), 0 conflicts (0 bytes), 69 up to date (3.0 MB),
// 2 skipped (40 bytes), 0 failed."
std::string PreviewSummary(const PreviewTotals& totals);
// "3 to fetch (1.2 MB)" and the like, one per action, for a line of the window.
std::string PreviewPart(const PreviewTotals& totals, PreviewAction action);

}  // namespace tsync
