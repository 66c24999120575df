#pragma once
// Console times and PC times side by side. A console states civil times in its basis (its local time or
// UTC) and can set none; the PC's times are instants. The sync compares the two only where no record of
// the last sync exists, or to pick the newer copy of a conflict. Every comparison is made between instants
// (UTC); a local civil time that names two instants (the hour repeated when summer time ends) stands for both.
#include <cstdint>
#include <optional>
#include <string_view>

#include "sync/model.h"
#include "util/datetime.h"

namespace tsync {

// "213 20241224183005" (or just the digits, with optional fractional seconds) -> that second;
// "213 202412241830" (a server with no room for the seconds) -> that minute; anything else -> nothing.
std::optional<ConsoleTime> ParseMdtm(std::string_view reply);

// A console civil time as an instant (local basis: read in this machine's zone; an hour that occurs twice
// reads as the first).
std::int64_t ConsoleToEpoch(std::int64_t civilSeconds, TimeBasis basis);
// An instant as the console would state it.
std::int64_t EpochToConsole(std::int64_t epochSeconds, TimeBasis basis);

// A span of instants, [first, last] in seconds since the epoch.
struct Span {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
// Every instant the civil seconds [civilFirst, civilLast] may stand for in the basis: a repeated local hour
// widens it by that hour.
Span CivilSpan(std::int64_t civilFirst, std::int64_t civilLast, TimeBasis basis);
// The span of instants a listed date allows. A year-less date allows any year, so it gives nothing (nullopt).
std::optional<Span> ListedSpan(const ConsoleFile& file, TimeBasis basis);

// How a console time and a PC time relate, within the two seconds a copy may lose.
enum class Order { Unknown, ConsoleOlder, Same, ConsoleNewer };
Order Compare(std::int64_t consoleEpoch, std::int64_t localMtimeNs);
// A span against a PC time: Same only for a single instant; inside a wider span the order is open.
Order CompareSpan(const Span& span, std::int64_t localMtimeNs);
// An exact console time (MDTM) against a PC time.
Order CompareExact(const ConsoleTime& time, TimeBasis basis, std::int64_t localMtimeNs);
// From the listing alone, where its date is precise enough; Unknown otherwise.
Order CompareListed(const ConsoleFile& file, TimeBasis basis, std::int64_t localMtimeNs);

inline constexpr std::int64_t kTolerance = 2;

// The first second of the minute a civil time lies in.
inline std::int64_t MinuteOf(std::int64_t civil) { return civil - ((civil % 60) + 60) % 60; }

}  // namespace tsync
