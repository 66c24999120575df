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
// Save and DeleteSection write the file at once. For many writes in a row (the saved folder tree), Hold keeps
// the application's writes in memory until Flush writes them together (or, failing that, the next pass of
// the event loop or the end of the application); Get sees held values. Flush writes every held value.
void Hold(const std::string& application);
void Flush(const std::string& application);

// Built-in defaults, read like any other setting: Default("LastFolders", "ServerUser") and so on.
// Unknown keys give "". Paths come back native, as the store holds them.
std::string Default(const std::string& section, const std::string& key);

// The INI file that holds an application's settings.
std::string FilePath(const std::string& application);

}  // namespace platform::settings
