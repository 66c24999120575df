#pragma once
// One running instance per user profile (a lock file in the per-user data folder).
#include <memory>
#include <string>

namespace platform::instance {

class Guard {
 public:
  virtual ~Guard() = default;
};

// The guard while this process is the only instance; nullptr when another instance holds it.
std::unique_ptr<Guard> Acquire(const std::string& name);

// The per-user data folder ($XDG_DATA_HOME/Tessaly, default ~/.local/share/Tessaly), created on demand;
// a native path without a trailing slash.
std::string DataFolder();

}  // namespace platform::instance
