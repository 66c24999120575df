#pragma once
// Throttled event pumping for long loops: pending window events run at most once per interval.

namespace util {

// Lets pending window events run when the interval has passed since the last time it did; the first call
// always does. Callers pass 400.
void PumpEvents(long long intervalMs = 400);

// Forgets the last pump time, so the next call pumps (for tests that drive a fake tick clock).
void ResetPumpEvents();

}  // namespace util
