/*
 * Works out whether a copied file's console date can still be relied on to reveal a later rewrite.
 * RecordOfCopy fills the record, SameSince dates the earliest sighting it can prove, and Pin
 * passes both to PastItsMinute. None of it keeps state.
 */
#include "sync/copy_record.h"

#include <algorithm>

#include "sync/times.h"

namespace tsync {

bool PastItsMinute(std::int64_t civil, std::int64_t at, std::int64_t since, const ClockFloor& floor, bool listedOnly) {
  std::int64_t least = civil;  // it stamped the file no later than it answered
  // With civil at 12:00:50, a sighting 15 seconds before `at` gives 12:01:05, past the minute; one
  // 5 seconds before gives 12:00:55, not past.
  if (since > 0 && at >= since) least = civil + (at - since);
  const std::optional<std::int64_t>& known = listedOnly ? floor.listed : floor.exact;
  // Both values are lower bounds, so the larger still is one.
  if (known) least = std::max(least, at + *known);
  return least >= MinuteOf(civil) + 60;
}

void Pin(Record& r, std::int64_t at, std::int64_t since, const ConsoleFile* listed,
         const std::optional<ConsoleTime>& stated, const ClockFloor& floor) {
  if (r.consoleExact) {
    r.consoleUnsure = !PastItsMinute(*r.consoleExact, at, since, floor);
  } else if (stated) {
    r.consoleUnsure = !PastItsMinute(stated->civil, at, since, floor);
  } else if (listed && !listed->listed.IsZero()) {
    // No time to the second: the listed minute, on the same guessed year as the other listed dates.
    r.consoleUnsure = !PastItsMinute(MinuteOf(listed->listed.seconds), at, since, floor, true);
  } else {
    r.consoleUnsure = true;
  }
}

std::int64_t SameSince(const Record* previous, const Record& r) {
  if (previous == nullptr || previous->incomplete || previous->consoleSize != r.consoleSize) return 0;
  if (r.consoleExact) return previous->consoleExact == r.consoleExact ? previous->recordedAt : 0;
  // An exact time on one side only is no match, nor are two empty listed dates.
  return !previous->consoleExact && !r.consoleText.empty() && previous->consoleText == r.consoleText
             ? previous->recordedAt
             : 0;
}

Record RecordOfCopy(const CopiedFile& copy, const ClockFloor& floor) {
  Record r;
  r.consoleSize = copy.consoleSize;
  if (copy.listed != nullptr) r.consoleText = copy.listed->listedText;
  if (copy.exact && copy.exact->toSecond) r.consoleExact = copy.exact->civil;
  r.localSize = copy.localSize;
  r.localMtimeNs = copy.localMtimeNs;
  r.hash = copy.hash;
  // Comes last: SameSince and Pin read the size, date and exact time set above.
  Pin(r, copy.at, SameSince(copy.previous, r), copy.listed, copy.exact, floor);
  return r;
}

}  // namespace tsync
