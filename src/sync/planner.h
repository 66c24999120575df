#pragma once
// The sync's decisions: from what both sides' listings showed, the record of the last sync and the mode, one
// entry per file -- fetch, send, up to date, conflict or skip -- each with its reason. Pure: no I/O.
//
// Each side is judged against its own record (a console cannot set a file's time, so once a record exists
// the console's clock and the PC's are never compared, except to pick the newer copy of a conflict). What a
// side did not show completely is unknown, never absent; nothing the planner has not seen is replaced.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/copy_record.h"
#include "sync/model.h"

namespace tsync {

struct PlanInput {
  Mode mode = Mode::DownThenUp;
  TimeBasis basis = TimeBasis::Local;
  // Unknown until the console's time of a file just sent showed it: then an order that depends on the basis
  // is no order at all.
  bool basisKnown = true;
  // False while the console's clock is known to be far off: no decision rests on which copy looks newer.
  bool clockUsable = true;
  const ConsoleSide* console = nullptr;
  const LocalSide* local = nullptr;
  const std::unordered_map<std::string, Record>* records = nullptr;  // may be null (no state)
  // Whether the upload leg may send this console path (its governing tree node is checked).
  std::function<bool(const std::string&)> uploadAllowed;
  // MDTM answers asked so far: a value, or nullopt when the server gave none.
  const std::unordered_map<std::string, std::optional<ConsoleTime>>* exact = nullptr;
  // How the console stated times when the records were made, as far as known; and its clock against UTC
  // (its civil seconds minus the PC's epoch seconds) as this sync measured it. Together they tell whether
  // the console's times moved as a whole (a zone or summer time change).
  std::optional<TimeBasis> recordedBasis;
  std::optional<std::int64_t> clockNow;

  // For the work: the checked folders in the tree's order; when each MDTM answer came and when the
  // listings were all in (the PC's clock), and what is known of the console's clock, to pin the records.
  std::vector<std::string> roots;
  std::vector<std::string> only;  // files, and folders with a trailing "/": the plan keeps just these (empty: all)
  std::vector<std::string> putBack;  // as `only`: the backup's copies are sent, the console's kept first
  const std::unordered_map<std::string, std::int64_t>* exactAt = nullptr;
  std::int64_t listedAt = 0;
  ClockFloor floor;
};

// Whether a console path is one of the paths (a file named, or below a folder named); every path is, for none.
bool InPaths(const std::vector<std::string>& paths, const std::string& path);

// The decisions and the work that carries them out.
Plan MakePlan(const PlanInput& input);

// The work of a plan whose entries are decided: the lists the legs carry out, the records, the lines and
// the counts (MakePlan's last step).
void HandOverWork(Plan& plan, const PlanInput& input);

}  // namespace tsync
