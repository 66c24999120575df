// "/start" runs of the real program against the console simulator, as cron would start them: a new process
// each time, in a throw-away profile, with the window's settings stored beforehand.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"

namespace apptest {

inline const std::string kRunUser = "/dev_hdd0/home/00000001/";
inline const std::string kRunSave = kRunUser + "savedata/";

inline std::vector<std::pair<std::string, std::string>> SaveTree() {
  return {{"/dev_hdd0/", "10"}, {"/dev_hdd0/home/", "10"}, {kRunUser, "10"}, {kRunSave, "11"}};
}

// The commands the server received from position `from` on that start with a verb (the clock probe's left out).
inline std::vector<std::string> CommandsSince(const testsupport::ConsoleSim& sim, std::size_t from,
                                              const std::string& verb) {
  std::vector<std::string> out;
  const std::vector<std::string> all = sim.commands();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].rfind(verb + " ", 0) == 0 && all[i].find("tessaly-clock") == std::string::npos) out.push_back(all[i]);
  return out;
}

// Files kept as versions of a console path, oldest run first.
inline std::vector<std::string> KeptVersions(const std::string& backup, const std::string& consolePath) {
  std::vector<std::string> out;
  const std::string root = backup + "/.tessaly/versions";
  if (!sfs::exists(root)) return out;
  std::vector<sfs::path> runs;
  for (const auto& run : sfs::directory_iterator(root)) runs.push_back(run.path());
  std::sort(runs.begin(), runs.end());
  for (const sfs::path& run : runs)
    if (sfs::exists(run.string() + consolePath)) out.push_back(Slurp(run.string() + consolePath));
  return out;
}

class StartRunTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::ReleaseInstance();  // the program under test is the only instance of this profile
  }

  // One "/start" run without a display; `zone` is the TZ it runs in ("" for the tests' own).
  testsupport::ProcessResult Start(const std::string& zone = "") {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TZ"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      if (std::string(name) != "TZ") unsetenv(name);
    }
    if (!zone.empty()) setenv("TZ", zone.c_str(), 1);
    testsupport::ProcessResult r =
        testsupport::RunProcess({std::string(TESSALY_BINARY_DIR) + "/src/tessaly", "/start"}, 240);
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    tzset();
    return r;
  }

  // Every command line that changes something on the console, from position `from` on.
  std::vector<std::string> Writes(std::size_t from = 0) const {
    std::vector<std::string> out;
    const std::vector<std::string> all = sim_->commands();
    for (std::size_t i = from; i < all.size(); ++i)
      for (const char* verb : {"STOR ", "APPE ", "STOU", "DELE ", "MKD ", "XMKD ", "RMD ", "XRMD ", "RNFR ", "RNTO ",
                               "MFMT ", "SITE "})
        if (all[i].rfind(verb, 0) == 0) out.push_back(all[i]);
    return out;
  }
};

}  // namespace apptest
