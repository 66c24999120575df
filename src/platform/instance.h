#pragma once
// One running instance per user profile (a lock file in the per-user data folder). The instance that holds
// the lock listens on a local socket beside it, so a second start can ask it to bring its window forward.
#include <functional>
#include <memory>
#include <string>

namespace platform::instance {

class Guard {
 public:
  virtual ~Guard() = default;
  // Runs the handler (on the event loop's thread) each time another start of the program calls
  // NotifyRunning; the application object must exist for the guard to listen.
  virtual void SetOnAnotherStart(std::function<void()> handler) = 0;
};

// The guard while this process is the only instance; nullptr when another instance holds it.
std::unique_ptr<Guard> Acquire(const std::string& name);

// Tells the running instance that another start happened; false when nobody answered within the time-out.
bool NotifyRunning(const std::string& name, int timeoutMs = 1000);

// The per-user data folder ($XDG_DATA_HOME/Tessaly, default ~/.local/share/Tessaly), created on demand;
// a native path without a trailing slash.
std::string DataFolder();
// The same folder's path, nothing created.
std::string DataFolderPath();

}  // namespace platform::instance
