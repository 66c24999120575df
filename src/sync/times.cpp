/*
 * Reads console dates, places them on the UTC time line and tells whether a console copy is older
 * or newer than a PC file. An MDTM reply or a listed date becomes civil seconds, the time basis
 * turns those into the span of instants they may mean, and the ends of that span are held against
 * the PC time. Any answer but Unknown therefore holds for the whole span. Nothing is kept between
 * calls, but the local basis depends on this machine's zone.
 */
#include "sync/times.h"

#include <algorithm>
#include <cctype>

#include "platform/file_stat.h"

namespace tsync {

std::optional<ConsoleTime> ParseMdtm(std::string_view reply) {
  std::size_t i = 0;
  if (reply.size() >= 4 && reply.substr(0, 3) == "213") i = 4;
  while (i < reply.size() && reply[i] == ' ') ++i;
  std::size_t digits = 0;
  while (i + digits < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i + digits]))) ++digits;
  const std::size_t end = i + digits;
  // 14 digits, perhaps with a fraction; or 12 digits and nothing after them. A cut or garbled answer is no time.
  bool toSecond = false;
  if (digits == 14) {
    toSecond = true;
    if (end < reply.size() && reply[end] != '.' && reply[end] != ' ' && reply[end] != '\r' && reply[end] != '\n')
      return std::nullopt;
    // A point needs at least one digit after it: "20241224183005.12" is taken, "20241224183005."
    // is not. The fraction itself is dropped.
    if (end < reply.size() && reply[end] == '.') {
      std::size_t k = end + 1;
      while (k < reply.size() && std::isdigit(static_cast<unsigned char>(reply[k]))) ++k;
      if (k == end + 1 || (k < reply.size() && reply[k] != ' ' && reply[k] != '\r' && reply[k] != '\n'))
        return std::nullopt;
    }
  } else if (digits == 12) {
    if (end < reply.size() && reply[end] != ' ' && reply[end] != '\r' && reply[end] != '\n') return std::nullopt;
  } else {
    return std::nullopt;
  }
  int v[6] = {0, 0, 0, 0, 0, 0};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = i;
  // "213 202412241830" takes five rounds (2024, 12, 24, 18, 30) and leaves the seconds at 0. The
  // digit count checked above keeps `at` inside the reply.
  for (int k = 0; k < (toSecond ? 6 : 5); ++k) {
    int n = 0;
    for (int d = 0; d < widths[k]; ++d) n = n * 10 + (reply[at++] - '0');
    v[k] = n;
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return std::nullopt;
  return ConsoleTime(util::DateTime::FromCivil(v[0], v[1], v[2], v[3], v[4], v[5]).seconds, toSecond);
}

std::int64_t ConsoleToEpoch(std::int64_t civilSeconds, TimeBasis basis) {
  if (basis.kind == TimeBasis::Kind::Utc) return civilSeconds;
  if (basis.kind == TimeBasis::Kind::Fixed) return civilSeconds - basis.offset;
  // Preset so that the result is defined, as the civil seconds unchanged, should the zone
  // conversion write nothing.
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

namespace {

// Every instant one local civil second may be: two where an hour is repeated, the instants on both sides
// of a gap where it never happened.
Span LocalReadings(std::int64_t civil) {
  const std::int64_t first = ConsoleToEpoch(civil, TimeBasis::Local);
  auto offsetAt = [](std::int64_t epoch) { return EpochToConsole(epoch, TimeBasis::Local) - epoch; };
  // Summer time changes lie months apart: the offsets a day before and after are the two there can be.
  const std::int64_t candidates[2] = {civil - offsetAt(first - 86400), civil - offsetAt(first + 86400)};
  Span s{first, first};
  bool any = EpochToConsole(first, TimeBasis::Local) == civil;
  for (std::int64_t c : candidates) {
    // A candidate counts only if it converts back to the same civil second. Where clocks go back
    // from UTC+2 to UTC+1, a repeated 02:30 passes with both offsets and the span is 3600 seconds
    // wide.
    if (EpochToConsole(c, TimeBasis::Local) != civil) continue;
    s.first = any ? std::min(s.first, c) : c;
    s.last = any ? std::max(s.last, c) : c;
    any = true;
  }
  // In a skipped hour nothing converts back: going from UTC+1 to UTC+2, 02:30 gives 00:30 and
  // 01:30 UTC, one on each side of the change at 01:00 UTC.
  if (!any) {
    s.first = std::min(candidates[0], candidates[1]);
    s.last = std::max(candidates[0], candidates[1]);
  }
  return s;
}

}  // namespace

Span CivilSpan(std::int64_t civilFirst, std::int64_t civilLast, TimeBasis basis) {
  if (basis.kind != TimeBasis::Kind::Local) return Span{ConsoleToEpoch(civilFirst, basis), ConsoleToEpoch(civilLast, basis)};
  // Reading the two ends is enough, as an hour repeated between them only moves them apart: such a
  // whole day spans 89999 seconds instead of 86399.
  const Span a = LocalReadings(civilFirst);
  const Span b = civilLast == civilFirst ? a : LocalReadings(civilLast);
  return Span{std::min(a.first, b.first), std::max(a.last, b.last)};
}

std::optional<Span> ListedSpan(const ConsoleFile& file, TimeBasis basis) {
  if (!file.yearGiven || file.listed.IsZero()) return std::nullopt;
  std::int64_t civilFirst = file.listed.seconds;
  std::int64_t width = 59;  // to the minute
  if (file.secondsGiven) {
    width = 0;
  } else {
    // Midnight alone does not prove a date without a time: "00:00" in the text keeps the minute's
    // width, and only a text with no colon gets the whole day.
    const util::DateTime::Fields f = file.listed.Civil();
    // "Mon DD YYYY" says nothing of the time of day.
    if (f.hour == 0 && f.minute == 0 && file.listedText.find(':') == std::string::npos) width = 86399;
  }
  return CivilSpan(civilFirst, civilFirst + width, basis);
}

Order Compare(std::int64_t consoleEpoch, std::int64_t localMtimeNs) {
  // Rounds down on both sides of 1970, where plain division would round towards zero: -1 ns
  // becomes second -1, not 0.
  const std::int64_t local = localMtimeNs >= 0 ? localMtimeNs / 1000000000LL : -((-localMtimeNs + 999999999LL) / 1000000000LL);
  // The tolerance is inclusive: against a PC time of 100, 98 to 102 are Same, 97 is older and 103
  // newer.
  if (consoleEpoch < local - kTolerance) return Order::ConsoleOlder;
  if (consoleEpoch > local + kTolerance) return Order::ConsoleNewer;
  return Order::Same;
}

Order CompareSpan(const Span& span, std::int64_t localMtimeNs) {
  if (span.first == span.last) return Compare(span.first, localMtimeNs);
  // Within the span the order is open; outside it, it is plain.
  if (Compare(span.last, localMtimeNs) == Order::ConsoleOlder) return Order::ConsoleOlder;
  // For the span 1000 to 1059, a PC time of 1062 makes the console older and 997 makes it newer;
  // 998 to 1061 stay Unknown.
  if (Compare(span.first, localMtimeNs) == Order::ConsoleNewer) return Order::ConsoleNewer;
  return Order::Unknown;
}

Order CompareExact(const ConsoleTime& time, TimeBasis basis, std::int64_t localMtimeNs) {
  return CompareSpan(CivilSpan(time.civil, time.Last(), basis), localMtimeNs);
}

Order CompareListed(const ConsoleFile& file, TimeBasis basis, std::int64_t localMtimeNs) {
  const std::optional<Span> span = ListedSpan(file, basis);
  if (!span) return Order::Unknown;
  return CompareSpan(*span, localMtimeNs);
}

}  // namespace tsync
