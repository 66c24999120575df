#include "sync/partial.h"

#include <cstdlib>
#include <cstring>

namespace tsync {

std::int64_t ResumeFrom() {
  const char* set = std::getenv("TESSALY_RESUME_FROM");
  if (set && *set) {
    char* end = nullptr;
    const long long value = std::strtoll(set, &end, 10);
    if (end && *end == '\0' && value > 0) return value;
  }
  return kResumeFrom;
}

std::int64_t FetchResumeAt(const std::optional<PartialRow>& row, const std::string& part, std::int64_t partSize,
                           std::int64_t consoleSize, std::optional<std::int64_t> consoleExact, bool exactToSecond) {
  if (!row || row->way != PartialRow::Way::Fetch || row->part != part || !consoleExact) return 0;
  if (row->consoleSize != consoleSize || row->consoleExact != *consoleExact || row->exactToSecond != exactToSecond)
    return 0;
  if (partSize <= 0 || partSize >= consoleSize) return 0;
  return partSize;
}

bool SendMayResume(const std::optional<PartialRow>& row, const std::string& part, std::int64_t localSize,
                   std::int64_t localMtimeNs) {
  return row && row->way == PartialRow::Way::Send && row->part == part && row->localSize == localSize &&
         row->localMtimeNs == localMtimeNs && localSize > 0;
}

}  // namespace tsync
