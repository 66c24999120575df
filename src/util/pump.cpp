#include "util/pump.h"

#include <cstdint>

#include "platform/events.h"

namespace util {
namespace {

std::uint64_t g_nextPump = 0;
bool g_pumped = false;  // the first call pumps even when the tick clock reads 0

}  // namespace

void PumpEvents(long long intervalMs) {
  std::uint64_t now = platform::events::TickMs();
  if (g_pumped && !(g_nextPump < now)) return;
  g_pumped = true;
  g_nextPump = now + static_cast<std::uint64_t>(intervalMs < 0 ? 0 : intervalMs);
  platform::events::ProcessPending();
}

void ResetPumpEvents() {
  g_nextPump = 0;
  g_pumped = false;
}

}  // namespace util
