#pragma once
// A local (civil) date and time without a zone, to the second. Console listings and local file times are
// both compared in this form.
#include <cstdint>
#include <string>

namespace util {

struct DateTime {
  // Seconds since 1970-01-01 00:00:00 of the civil calendar (no zone).
  std::int64_t seconds = ZeroSeconds();

  static constexpr std::int64_t ZeroSeconds() { return -2209161600LL; }  // 1899-12-30 00:00:00
  static DateTime Zero() { return DateTime{}; }
  static DateTime FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
  // The current local time.
  static DateTime Now();

  struct Fields { int year, month, day, hour, minute, second, dayOfWeek; };
  Fields Civil() const;
  bool IsZero() const { return seconds == ZeroSeconds(); }
  // "yyyy-mm-dd hh:mm:ss"
  std::string ToIso() const;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Days from 1970-01-01 for a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

}  // namespace util
