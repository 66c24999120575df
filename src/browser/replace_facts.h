#pragma once
// The facts of a replace question: both copies' size and date, and which one is newer.
#include <cstdint>
#include <optional>
#include <string>

#include "util/datetime.h"

namespace browser {

struct CopyFacts {
  std::int64_t size = 0;
  std::optional<util::DateTime> when;  // none when not known (a console copy that was not listed)
};

// "On the PS3: 400,012 bytes, 2026-12-22 09:30 (newer)" and "On the PC: ..." on two lines; dates compare
// to the minute, as listings give them; "Both have the same date." when they agree.
std::string ReplaceFacts(const CopyFacts& console, const CopyFacts& local);

// The caption of the box that gives the same answer for the remaining files.
std::string ForAllCaption();

}  // namespace browser
