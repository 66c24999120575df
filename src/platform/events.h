#pragma once
// Pending window events, the monotonic tick clock and the key state. The program runs them through Qt; tests
// install a scripted source to run handlers at chosen moments (a cancel click at the third progress report).
#include <cstdint>
#include <functional>

namespace platform::events {

enum class Key { Shift, Control, Escape };

class Source {
 public:
  virtual ~Source() = default;
  virtual void ProcessPending() = 0;
  virtual std::uint64_t TickMs() = 0;
  virtual bool KeyDown(Key key) = 0;
};

// Runs pending window events (QCoreApplication::processEvents by default).
void ProcessPending();
std::uint64_t TickMs();
bool KeyDown(Key key);

// Throttled pumping for long loops: runs pending events when the interval has passed since the last time it
// did; the first call always does. Callers pass 400.
void PumpEvents(long long intervalMs = 400);
// Forgets the last pump time, so the next call pumps (for tests that drive a scripted tick clock).
void ResetPumpEvents();

// Installs a source (nullptr restores the default); returns the previous one.
Source* SetSource(Source* source);
Source* DefaultSource();

// Starts watching the Escape key at once (it is otherwise watched from the first poll or pump on), so that a
// press before the first poll counts. Needs a QGuiApplication; does nothing without one.
void WatchKeys();

}  // namespace platform::events
