#pragma once
// The per-user settings store: application, section, key, text values (QSettings INI per user:
// $XDG_CONFIG_HOME/<application>/<application>.ini).
#include <string>

namespace platform::settings {

std::string Get(const std::string& application, const std::string& section, const std::string& key,
                const std::string& defaultValue = "");
void Save(const std::string& application, const std::string& section, const std::string& key,
          const std::string& value);
void DeleteSection(const std::string& application, const std::string& section);
void Flush(const std::string& application);

// Built-in defaults, read like any other setting: Default("LastFolders", "ServerUser") and so on.
// Unknown keys give "". Paths come back native, as the store holds them.
std::string Default(const std::string& section, const std::string& key);

// The INI file that holds an application's settings.
std::string FilePath(const std::string& application);

}  // namespace platform::settings
