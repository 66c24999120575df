#pragma once
// A throw-away user profile: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TESSALY_APP_PATH
// point into a fresh temporary folder and DBUS_SESSION_BUS_ADDRESS at no bus (so no desktop keyring) for
// the lifetime of the object; the old environment comes back and the folder is removed afterwards. Paths
// are native, without a trailing slash.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class IsolatedProfile {
 public:
  IsolatedProfile();
  ~IsolatedProfile();
  IsolatedProfile(const IsolatedProfile&) = delete;
  IsolatedProfile& operator=(const IsolatedProfile&) = delete;

  const std::string& Root() const { return root_; }
  std::string Home() const { return root_ + "/home"; }
  std::string ConfigHome() const { return root_ + "/config"; }  // not created: the store makes it
  std::string DataHome() const { return root_ + "/data"; }
  std::string CacheHome() const { return root_ + "/cache"; }  // not created
  std::string AppFolder() const { return root_ + "/app"; }
  // AppFolder in the program's notation, with its trailing backslash ("Z:\tmp\...\app\").
  std::string AppPath() const;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Removes a folder tree, making read-only folders writable first; quiet about failures.
void RemoveTree(const std::string& path);

}  // namespace testsupport
