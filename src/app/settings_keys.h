#pragma once
// The window's settings: application "Tessaly", sections "Settings" and "LastFolders", each value read with
// the one defaults table of the settings store; the password stored protected.
#include <string>

namespace app {

inline constexpr const char* kApplication = "Tessaly";
inline constexpr const char* kSectionSettings = "Settings";
inline constexpr const char* kSectionLastFolders = "LastFolders";

// A value of the program's own settings, or its built-in default when absent.
std::string ReadSetting(const std::string& section, const std::string& key);
void WriteSetting(const std::string& section, const std::string& key, const std::string& value);

// "LastFolders"/"ServerPass" in plain text: a keyring marker is looked up in the desktop's keyring, a
// protected value opened, a plain one taken as it stands. ok is false when the stored value cannot be
// opened (the result is then "").
std::string ReadPassword(bool* ok = nullptr);
// Stores the password: in the desktop's keyring when one answers (the settings keep a marker), else
// protected; false (nothing written) when it cannot be kept. After a read that could not open the stored
// value, only a password the user typed (typed) replaces it.
bool WritePassword(const std::string& plain, bool typed = false);

// The node-number part of a tree entry's keys: at least four digits ("0001", "0012", "12345").
std::string NodeNumber(long long i);

}  // namespace app
