#pragma once
// Console times and PC times side by side. A console states civil times in its basis (its local time or
// UTC) and can set none; the PC's times are instants. The sync compares the two only where no record of
// the last sync exists, or to pick the newer copy of a conflict.
#include <cstdint>
#include <optional>
#include <string_view>

#include "sync/model.h"
#include "util/datetime.h"

namespace tsync {

// "213 20241224183005" (or just the digits, with optional fractional seconds) -> civil seconds.
std::optional<std::int64_t> ParseMdtm(std::string_view reply);

// A console civil time as an instant (local basis: read in this machine's zone).
std::int64_t ConsoleToEpoch(std::int64_t civilSeconds, TimeBasis basis);
// An instant as the console would state it.
std::int64_t EpochToConsole(std::int64_t epochSeconds, TimeBasis basis);

// The span of instants a listed date allows: [first, last] in seconds since the epoch. A year-less date
// allows any year, so it gives nothing (nullopt).
struct Span {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
std::optional<Span> ListedSpan(const ConsoleFile& file, TimeBasis basis);

// How a console time and a PC time relate, within the two seconds a copy may lose.
enum class Order { Unknown, ConsoleOlder, Same, ConsoleNewer };
Order Compare(std::int64_t consoleEpoch, std::int64_t localMtimeNs);
// From the listing alone, where its date is precise enough; Unknown otherwise.
Order CompareListed(const ConsoleFile& file, TimeBasis basis, std::int64_t localMtimeNs);

inline constexpr std::int64_t kTolerance = 2;

}  // namespace tsync
