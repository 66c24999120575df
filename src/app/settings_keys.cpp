#include "app/settings_keys.h"

#include <cstdio>

#include "platform/secrets.h"
#include "platform/settings.h"

namespace app {

std::string ReadSetting(const std::string& section, const std::string& key) {
  return platform::settings::Get(kApplication, section, key, platform::settings::Default(section, key));
}

void WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  platform::settings::Save(kApplication, section, key, value);
}

namespace {

// The last read could not open the stored value (the keyring did not answer, a token's key is gone): what
// the window holds then is no password of the user's, and writing it back would lose the stored one.
bool g_storedUnread = false;
// The stored value as the last read found it: the unload empties the section before it writes the login.
std::string g_storedAtRead;

std::string StoredPassword() { return platform::settings::Get(kApplication, kSectionLastFolders, "ServerPass", ""); }

}  // namespace

std::string ReadPassword(bool* ok) {
  bool opened = true;
  g_storedAtRead = StoredPassword();
  std::string plain = platform::secrets::OpenStored(
      g_storedAtRead.empty() ? ReadSetting(kSectionLastFolders, "ServerPass") : g_storedAtRead, &opened);
  g_storedUnread = !opened;
  if (ok != nullptr) *ok = opened;
  return opened ? plain : std::string();
}

bool WritePassword(const std::string& plain, bool typed) {
  std::string previous = StoredPassword();
  if (previous.empty()) previous = g_storedAtRead;
  if (g_storedUnread && !typed) {
    if (!previous.empty()) WriteSetting(kSectionLastFolders, "ServerPass", previous);  // kept as it was
    return false;
  }
  const std::string stored =
      platform::secrets::StoredForm(plain, previous, "Tessaly: the console's FTP password");
  if (stored.empty()) return false;
  WriteSetting(kSectionLastFolders, "ServerPass", stored);
  g_storedAtRead = stored;
  g_storedUnread = false;
  return true;
}

std::string NodeNumber(long long i) {
  char buf[32];
  // Pads with zeros but never cuts: 12 gives "0012", 12345 stays whole. The buffer holds the
  // longest 64-bit number.
  std::snprintf(buf, sizeof buf, "%04lld", i);
  return buf;
}

}  // namespace app
