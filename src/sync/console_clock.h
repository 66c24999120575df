#pragma once
// What the sync knows of the console's clock: the basis its times are stated in (this machine's zone, UTC or
// a fixed offset), whether that is known yet, whether the clock itself is far off, the clock against UTC as
// this sync measured it, and the least it can show now. Pure: no I/O; the engine stores what it learns.
#include <cstdint>
#include <optional>

#include "sync/copy_record.h"
#include "sync/model.h"
#include "util/datetime.h"
#include "util/messages.h"

namespace tsync {

class ConsoleClock {
 public:
  TimeBasis basis = TimeBasis::Local;
  bool basisKnown = false;
  // The console's clock is this far off (seconds, + ahead) by more than a day, as last measured; 0: it is not.
  std::int64_t off = 0;
  // The console's clock against UTC (its civil seconds minus the PC's epoch seconds), when this sync measured it.
  std::optional<std::int64_t> now;
  // The least the console's clock can show now, from files this sync wrote (a clock set back since it stamped
  // older files makes those say nothing).
  ClockFloor floor;

  bool Usable() const { return off == 0; }

  // A file this sync wrote: the exact time MDTM gave it at the PC's time `at`, or the date its listing gave
  // (whose year is a guess, like every listed date's).
  void Wrote(const std::optional<ConsoleTime>& exact, std::int64_t at);
  void WroteListed(const util::DateTime& listed, std::int64_t at);

  // What a measure taught, for the state and the log.
  struct Measured {
    bool sayOff = false;       // found far off (newly, or by another day or more): to be said (OffLine)
    bool storeOff = false;     // the offset is to be stored
    bool rightAgain = false;   // it was far off and is not any more: to be said, the stored offset cleared
    bool learntBasis = false;  // the basis is known now: to be stored
  };
  // The console's time of a file it wrote between the PC's times `from` and `to` says which basis it states
  // times in: UTC, this machine's zone, or a fixed offset (another zone, a clock set wrong) in whole quarter
  // hours; or that its clock is far off.
  Measured Measure(const ConsoleTime& written, std::int64_t from, std::int64_t to);

  // "The console's clock is 26 years behind this PC's; until it is set right, ..."
  util::Message OffLine() const;
};

}  // namespace tsync
