/*
 * Passes settings to and from the platform store under one application name, with the password
 * going through the secrets module on both ways.
 */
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

std::string ReadPassword(bool* ok) {
  bool opened = true;
  std::string plain = platform::secrets::Unprotect(ReadSetting(kSectionLastFolders, "ServerPass"), &opened);
  if (ok != nullptr) *ok = opened;
  return opened ? plain : std::string();
}

bool WritePassword(const std::string& plain) {
  const std::string token = platform::secrets::Protect(plain);
  // An empty token means protection failed; returning here keeps the password stored before.
  if (token.empty()) return false;
  WriteSetting(kSectionLastFolders, "ServerPass", token);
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
