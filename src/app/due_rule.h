#pragma once
// The due rule of a scheduled backup: "tessaly /start /due 24h" syncs only when the last completed sync is
// older than 24 hours; a console that cannot be reached then is "not now" until the last completed sync is
// older than the second limit ("/overdue 3d"; by default three times the first, at least a day), which makes
// it a failure. Plain text work, read before any window exists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// "90m", "24h", "3d", "1w" (a whole number and its unit, in any letter case) in seconds; nullopt for anything
// else, for 0 and for more than a year.
std::optional<std::int64_t> DurationOf(std::string_view text);

struct DueRule {
  std::int64_t due = 0;      // seconds
  std::int64_t overdue = 0;  // seconds, never below due
};
// The rule of a command line (its arguments joined by blanks); nullopt without "/due". A value that does not
// read (which the command line's check refuses before) counts as no rule.
std::optional<DueRule> DueRuleOf(const std::string& commandLine);
// The second limit when "/overdue" does not give one.
std::int64_t DefaultOverdue(std::int64_t due);

// "24 hours", "3 days", "90 minutes", "1 week": a duration as the lines of a scheduled run say it.
std::string DurationText(std::int64_t seconds);

}  // namespace app
