/*
 * Works out how the console's clock relates to the PC's from files the console has just written.
 * Measure compares the middles of two time spans, then either records the clock as far off or
 * settles on UTC, the local zone or a fixed offset. Wrote and WroteListed raise the floor
 * separately from that. The flags Measure returns tell the caller what to store or say.
 */
#include "sync/console_clock.h"

#include <algorithm>
#include <cstdlib>

#include "sync/times.h"

namespace tsync {

void ConsoleClock::Wrote(const std::optional<ConsoleTime>& exact, std::int64_t at) {
  // The floor is console time minus PC time, so samples taken at different moments can be
  // compared. value_or seeds the first sample with itself, and max keeps a smaller one from
  // lowering it.
  if (exact) floor.exact = std::max(floor.exact.value_or(exact->civil - at), exact->civil - at);
}

void ConsoleClock::WroteListed(const util::DateTime& listed, std::int64_t at) {
  if (listed.IsZero()) return;
  const std::int64_t f = MinuteOf(listed.seconds) - at;
  floor.listed = std::max(floor.listed.value_or(f), f);
}

ConsoleClock::Measured ConsoleClock::Measure(const ConsoleTime& written, std::int64_t from, std::int64_t to) {
  Measured m;
  // The middle of what the console's clock showed while it wrote, against the middle of the PC's.
  const std::int64_t consoleMid = written.civil + (written.Last() - written.civil) / 2;
  const std::int64_t mid = from + (to - from) / 2;
  const std::int64_t fromUtc = consoleMid - mid;
  const std::int64_t fromLocal = consoleMid - EpochToConsole(mid, TimeBasis::Local);
  const std::int64_t slack = (written.Last() - written.civil) / 2 + (to - from) / 2 + 5;
  constexpr std::int64_t kClose = 15 * 60;
  constexpr std::int64_t kDay = 86400;
  const std::int64_t nearest = std::llabs(fromLocal) <= std::llabs(fromUtc) ? fromLocal : fromUtc;
  if (std::llabs(nearest) > kDay) {
    // Not a zone: the clock itself. Times on it say nothing of which copy is newer until it is right.
    m.sayOff = off == 0 || std::llabs(off - nearest) > kDay;
    // sayOff compares the previous offset with the new one, so it has to be set before this
    // overwrite.
    off = nearest;
    now.reset();
    m.storeOff = true;
    return m;
  }
  if (off != 0) {
    off = 0;
    m.rightAgain = true;
  }
  if (std::llabs(fromUtc) <= kClose && std::llabs(fromUtc) <= std::llabs(fromLocal)) {
    basis = TimeBasis::Utc;
  } else if (std::llabs(fromLocal) <= kClose) {
    basis = TimeBasis::Local;
  } else {
    // Rounds to the nearest quarter hour on both sides of zero: 19790 s gives (19790 + 450) / 900
    // = 22 quarters, or 19800 s, which is 10 s away and accepted below.
    const std::int64_t quarters = (fromUtc + (fromUtc >= 0 ? 450 : -450)) / 900;
    if (std::llabs(fromUtc - quarters * 900) > 120 + slack || std::llabs(quarters) > 14 * 4) return m;  // no telling
    basis = TimeBasis::Fixed(quarters * 900);
  }
  basisKnown = true;
  // Taken from the chosen basis, not the raw difference, so a small drift of the clock does not
  // enter it.
  now = EpochToConsole(mid, basis) - mid;
  m.learntBasis = true;
  return m;
}

util::Message ConsoleClock::OffLine() const {
  using util::Message;
  const std::int64_t by = std::llabs(off);
  const std::int64_t days = by / 86400;
  // Truncated to whole years: 400 days is said as 1 year, 300 days as days.
  const std::int64_t years = static_cast<std::int64_t>(static_cast<double>(by) / (365.2425 * 86400));
  const Message span = years >= 1 ? Message::OfN(years == 1 ? TS_NOOP("Messages", "%n year")
                                                            : TS_N_NOOP("Messages", "%n years"),
                                                 years)
                                  : Message::OfN(days == 1 ? TS_NOOP("Messages", "%n day") : TS_N_NOOP("Messages", "%n days"),
                                                 days);
  return Message::Of(off < 0 ? TS_NOOP("Messages",
                                       "The console's clock is %1 behind this PC's; until it is set right, copies are "
                                       "judged by the last sync's record and their sizes, never by which one looks "
                                       "newer.")
                             : TS_NOOP("Messages",
                                       "The console's clock is %1 ahead of this PC's; until it is set right, copies are "
                                       "judged by the last sync's record and their sizes, never by which one looks "
                                       "newer."),
                     {span});
}

}  // namespace tsync
