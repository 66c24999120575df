#pragma once
// The record a finished copy of one file leaves in the state of the last sync: one rule for the copies of a
// sync and for copies by hand, so that the next sync finds either as the pair it is.
#include <cstdint>
#include <optional>

#include "sync/model.h"

namespace tsync {

// What is known of the console's clock: the least it can show, as its civil seconds minus the PC's epoch
// seconds, from files written while it was measured (by their exact times, and by their listed dates).
struct ClockFloor {
  std::optional<std::int64_t> exact;
  std::optional<std::int64_t> listed;
};

// A finished copy: the console's copy as it was then, and the PC's copy as it is now.
struct CopiedFile {
  std::int64_t consoleSize = 0;
  const ConsoleFile* listed = nullptr;  // the console's copy as its folder's listing showed it; null: not listed
  std::optional<ConsoleTime> exact;     // what MDTM said of the console's copy
  std::int64_t localSize = 0;
  std::int64_t localMtimeNs = 0;
  std::int64_t at = 0;                 // the PC's time the console's copy was so (a fetch's start, an MDTM answer)
  const Record* previous = nullptr;    // the record there was, when it may show the same console copy (a fetch)
  std::string hash;                    // content hash of the bytes copied ("" not known)
};

// The record: the console's copy with its listed date and, when MDTM stated it to the second, its exact time;
// the PC's copy and the hash of the bytes copied; and pinned unless the console's clock may not yet have left the copy's minute at `at` (a
// rewrite later in that minute would list the same date).
Record RecordOfCopy(const CopiedFile& copy, const ClockFloor& floor = {});

// Whether the console's clock had surely left the minute of `civil` (a time to the second) at the PC's time
// `at`, the file having shown that same time at the PC's time `since` already (0: not known); listedOnly:
// `civil` is a listed minute, measured by the listed floor.
bool PastItsMinute(std::int64_t civil, std::int64_t at, std::int64_t since, const ClockFloor& floor,
                   bool listedOnly = false);

// Sets r.consoleUnsure for a record of the console's copy as it was at the PC's time `at`; `stated` is what
// MDTM said of it, perhaps only to the minute.
void Pin(Record& r, std::int64_t at, std::int64_t since, const ConsoleFile* listed,
         const std::optional<ConsoleTime>& stated, const ClockFloor& floor);

// When `previous` already showed the console's copy as `r` does (the same exact time, or without one the same
// listed date): the PC's time it was written, else 0.
std::int64_t SameSince(const Record* previous, const Record& r);

}  // namespace tsync
