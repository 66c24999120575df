/*
 * Turns console times into instants and back, and orders them against PC file times. A listed date
 * is widened to the span it can mean, and CompareListed passes the ends to Compare, answering
 * Unknown where they do not settle the order. ParseMdtm gives civil seconds, which still need
 * ConsoleToEpoch.
 */
#include "sync/times.h"

#include <cctype>

#include "platform/file_stat.h"

namespace tsync {

std::optional<std::int64_t> ParseMdtm(std::string_view reply) {
  std::size_t i = 0;
  if (reply.size() >= 4 && reply.substr(0, 3) == "213") i = 4;
  while (i < reply.size() && reply[i] == ' ') ++i;
  // Whatever follows the 14 digits, such as a fraction, is ignored.
  if (reply.size() < i + 14) return std::nullopt;
  int v[6];
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  for (int k = 0; k < 6; ++k) {
    int n = 0;
    for (int d = 0; d < widths[k]; ++d) {
      const char c = reply[i++];
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    v[k] = n;
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return std::nullopt;
  return util::DateTime::FromCivil(v[0], v[1], v[2], v[3], v[4], v[5]).seconds;
}

// A fixed offset is console time minus UTC: with 7200, civil 10000 is instant 2800, and
// EpochToConsole adds it back.
std::int64_t ConsoleToEpoch(std::int64_t civilSeconds, TimeBasis basis) {
  if (basis.kind == TimeBasis::Kind::Utc) return civilSeconds;
  if (basis.kind == TimeBasis::Kind::Fixed) return civilSeconds - basis.offset;
  std::int64_t epoch = civilSeconds;
  util::DateTime civil;
  civil.seconds = civilSeconds;
  platform::fs::LocalCivilToEpoch(civil, epoch);
  return epoch;
}

std::int64_t EpochToConsole(std::int64_t epochSeconds, TimeBasis basis) {
  if (basis.kind == TimeBasis::Kind::Utc) return epochSeconds;
  if (basis.kind == TimeBasis::Kind::Fixed) return epochSeconds + basis.offset;
  return platform::fs::EpochToLocalCivil(epochSeconds).seconds;
}

std::optional<Span> ListedSpan(const ConsoleFile& file, TimeBasis basis) {
  if (!file.yearGiven || file.listed.IsZero()) return std::nullopt;
  std::int64_t civilFirst = file.listed.seconds;
  std::int64_t width = 59;  // to the minute
  if (file.secondsGiven) {
    width = 0;
  } else {
    // Midnight alone proves nothing: "00:00" in the text still means one minute, while no colon
    // means the whole day (86399 = 24 * 3600 - 1).
    const util::DateTime::Fields f = file.listed.Civil();
    // "Mon DD YYYY" says nothing of the time of day.
    if (f.hour == 0 && f.minute == 0 && file.listedText.find(':') == std::string::npos) width = 86399;
  }
  Span span;
  span.first = ConsoleToEpoch(civilFirst, basis);
  span.last = ConsoleToEpoch(civilFirst + width, basis);
  return span;
}

Order Compare(std::int64_t consoleEpoch, std::int64_t localMtimeNs) {
  // Rounds down for negative times too: -1 ns gives -1 s, where plain division would give 0.
  const std::int64_t local = localMtimeNs >= 0 ? localMtimeNs / 1000000000LL : -((-localMtimeNs + 999999999LL) / 1000000000LL);
  if (consoleEpoch < local - kTolerance) return Order::ConsoleOlder;
  if (consoleEpoch > local + kTolerance) return Order::ConsoleNewer;
  return Order::Same;
}

Order CompareListed(const ConsoleFile& file, TimeBasis basis, std::int64_t localMtimeNs) {
  const std::optional<Span> span = ListedSpan(file, basis);
  if (!span) return Order::Unknown;
  // Only an exact second can be Same. For a span of 1000 to 1059, a PC time of 1062 gives
  // ConsoleOlder (1059 < 1060) and 1030 stays Unknown.
  if (span->first == span->last) return Compare(span->first, localMtimeNs);
  // Within the span the order is open; outside it, it is plain.
  if (Compare(span->last, localMtimeNs) == Order::ConsoleOlder) return Order::ConsoleOlder;
  if (Compare(span->first, localMtimeNs) == Order::ConsoleNewer) return Order::ConsoleNewer;
  return Order::Unknown;
}

}  // namespace tsync
