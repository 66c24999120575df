#include "app/due_rule.h"

#include <algorithm>

#include "util/messages.h"

namespace app {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kYear = 366 * kDay;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The word after `name` (any letter case) among the blank-separated words; "" when it is not there.
std::optional<std::string> ValueAfter(const std::string& commandLine, std::string_view name) {
  std::size_t start = 0;
  bool next = false;
  while (start <= commandLine.size()) {
    const std::size_t end = commandLine.find(' ', start);
    const std::string word = commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (next) return word;
    if (word.size() == name.size() &&
        std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) { return Lower(a) == b; }))
      next = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (next) return std::string();
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> DurationOf(std::string_view text) {
  if (text.size() < 2 || text.size() > 8) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  std::int64_t unit = 0;
  switch (Lower(text.back())) {
    case 'm': unit = kMinute; break;
    case 'h': unit = kHour; break;
    case 'd': unit = kDay; break;
    case 'w': unit = kWeek; break;
    default: return std::nullopt;
  }
  const std::int64_t seconds = n * unit;
  if (seconds <= 0 || seconds > kYear) return std::nullopt;
  return seconds;
}

std::int64_t DefaultOverdue(std::int64_t due) { return std::max(3 * due, kDay); }

std::optional<DueRule> DueRuleOf(const std::string& commandLine) {
  const std::optional<std::string> due = ValueAfter(commandLine, "/due");
  if (!due) return std::nullopt;
  const std::optional<std::int64_t> seconds = DurationOf(*due);
  if (!seconds) return std::nullopt;
  DueRule rule;
  rule.due = *seconds;
  rule.overdue = DefaultOverdue(rule.due);
  if (const std::optional<std::string> overdue = ValueAfter(commandLine, "/overdue"))
    if (const std::optional<std::int64_t> limit = DurationOf(*overdue)) rule.overdue = std::max(*limit, rule.due);
  return rule;
}

std::string DurationText(std::int64_t seconds) {
  auto say = [](std::int64_t n, const char* one, const char* many) { return util::FillN(n == 1 ? one : many, n); };
  if (seconds < kMinute) return TS_NOOP("Messages", "less than a minute");
  if (seconds % kWeek == 0) return say(seconds / kWeek, TS_NOOP("Messages", "%n week"), TS_N_NOOP("Messages", "%n weeks"));
  if (seconds % kDay == 0 && seconds >= 2 * kDay)
    return say(seconds / kDay, TS_NOOP("Messages", "%n day"), TS_N_NOOP("Messages", "%n days"));
  if (seconds % kHour == 0)
    return say(seconds / kHour, TS_NOOP("Messages", "%n hour"), TS_N_NOOP("Messages", "%n hours"));
  if (seconds >= 2 * kDay) return say(seconds / kDay, TS_NOOP("Messages", "%n day"), TS_N_NOOP("Messages", "%n days"));
  if (seconds >= 2 * kHour)
    return say(seconds / kHour, TS_NOOP("Messages", "%n hour"), TS_N_NOOP("Messages", "%n hours"));
  return say(seconds / kMinute, TS_NOOP("Messages", "%n minute"), TS_N_NOOP("Messages", "%n minutes"));
}

}  // namespace app
