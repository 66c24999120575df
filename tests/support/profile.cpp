/*
 * Redirects the process environment into a fresh temporary folder and undoes that on destruction.
 * The constructor notes each variable's old value, or its absence, before overwriting it; the
 * destructor flushes settings while the redirected paths still hold, restores the variables and
 * only then deletes the tree. The environment is shared by the whole process, so nested profiles
 * must end in reverse order of creation.
 */
#include "support/profile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/settings.h"

namespace testsupport {
namespace {

std::string MakeTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is unset, empty or relative falls back to /tmp, so the root is an absolute path.
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tessaly-profile-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary profile folder");
  return pattern;
}

}  // namespace

IsolatedProfile::IsolatedProfile() : root_(MakeTempFolder()) {
  for (const char* sub : {"/home", "/data", "/app"}) mkdir((root_ + sub).c_str(), 0700);
  const std::pair<const char*, std::string> vars[] = {
      {"HOME", Home()},
      {"XDG_CONFIG_HOME", ConfigHome()},
      {"XDG_DATA_HOME", DataHome()},
      {"XDG_CACHE_HOME", CacheHome()},
      {"TESSALY_APP_PATH", AppFolder()},
      // No desktop keyring of the person running the tests: a test that wants one starts its own.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-session-bus"},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // An unset variable is kept apart from an empty one, so that the destructor can unset it
    // again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
}

IsolatedProfile::~IsolatedProfile() {
  // Held settings belong in this profile, not in a folder recreated after it is gone.
  platform::settings::Flush("Tessaly");
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  RemoveTree(root_);
}

std::string IsolatedProfile::AppPath() const {
  std::string p = "Z:" + AppFolder() + "/";
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

void RemoveTree(const std::string& path) {
  namespace sfs = std::filesystem;
  std::error_code ec;
  for (auto it = sfs::recursive_directory_iterator(path, sfs::directory_options::skip_permission_denied, ec);
       !ec && it != sfs::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before the iterator steps into the folder. Links are passed over because
    // permissions() follows them and would change a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      sfs::permissions(it->path(), sfs::perms::owner_all, sfs::perm_options::add, ec);
  }
  sfs::permissions(path, sfs::perms::owner_all, sfs::perm_options::add, ec);
  sfs::remove_all(path, ec);
}

}  // namespace testsupport
