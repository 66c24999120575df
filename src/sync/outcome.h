#pragma once

namespace tsync {

// How a sync or its preview ended, as the History keeps it; the number is the exit status of an unattended run.
enum class Outcome {
  Completed = 0,   // a sync did every transfer; a preview made its plan
  Cancelled = 1,   // Cancel, Escape or a signal stopped it
  Failed = 2,      // something failed: a transfer, a listing, a conflict left unsettled, nothing checked
  OtherSync = 3,   // another Tessaly syncs the same backup folder: nothing was done
  NotNow = 4,      // a scheduled backup found the console off while it was not overdue yet (History only)
};
inline int ExitStatus(Outcome outcome) { return static_cast<int>(outcome); }

}  // namespace tsync
