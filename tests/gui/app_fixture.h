// Shared pieces of the window tests: one QApplication on the offscreen platform, a throw-away profile per
// test, the real window, the console simulator serving a temporary console tree, and a scripted event source
// that acts from inside the window's pumped events (a Cancel click in the middle of a transfer).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/settings_keys.h"
#include "app/start_up.h"
#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/secrets.h"
#include "platform/settings.h"
#include "support/profile.h"
#include "support/servers.h"

namespace tsync {
// A failed expectation names the outcome.
inline void PrintTo(Outcome outcome, std::ostream* out) {
  static const char* const names[] = {"Completed", "Cancelled", "Failed", "OtherSync", "NotNow"};
  *out << names[static_cast<int>(outcome)];
}
}  // namespace tsync

namespace apptest {

namespace sfs = std::filesystem;

// The application object and a zone far from UTC with a quarter-hour offset, so that console times taken
// for UTC (or the other way round) show up as differences.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "TST-05:45", 1);
    tzset();
    // Offscreen, but for the screen pictures (scripts/screenshots), which want the display they are given;
    // a test program may have chosen offscreen screens of its own ("offscreen:configfile=...").
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool ownScreens = platform != nullptr && std::string(platform).rfind("offscreen:", 0) == 0;
    if (std::getenv("TESSALY_SCREENSHOTS") == nullptr && !ownScreens) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    app::ReleaseInstance();
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};
[[maybe_unused]] inline auto* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a file (creating its folders) and gives it the modification time t (seconds since the epoch).
inline void Put(const std::string& path, const std::string& data, std::time_t t) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  struct utimbuf times{t, t};
  utime(path.c_str(), &times);
}

inline std::time_t MTime(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A whole minute some days back: console listings show times to the minute.
inline std::time_t MinuteDaysAgo(int days, int extraMinutes = 0) {
  std::time_t now = std::time(nullptr);
  std::time_t t = now - days * 86400 - extraMinutes * 60;
  return t - t % 60;
}

inline std::vector<std::string> Lines(const std::string& text, const std::string& eol = "\n") {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(eol, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + eol.size();
  }
  return out;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline long Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The line that ends a sync ("Completed.", "Cancelled.", ...): the summary line follows it.
inline std::string EndLine(const std::vector<std::string>& log) {
  if (log.size() >= 2 && log.back().rfind("Fetched ", 0) == 0) return log[log.size() - 2];
  return log.empty() ? std::string() : log.back();
}

inline std::string Program(const std::string& native) { return platform::fs::FromNative(native); }

// Runs a callback from inside the window's pumped events.
class ScriptedEvents : public platform::events::Source {
 public:
  ScriptedEvents() { previous_ = platform::events::SetSource(this); }
  ~ScriptedEvents() override { platform::events::SetSource(previous_); }
  ScriptedEvents(const ScriptedEvents&) = delete;
  ScriptedEvents& operator=(const ScriptedEvents&) = delete;

  std::function<void()> onPump;

  void ProcessPending() override {
    if (onPump) onPump();
    platform::events::DefaultSource()->ProcessPending();
  }
  std::uint64_t TickMs() override { return platform::events::DefaultSource()->TickMs(); }
  bool KeyDown(platform::events::Key key) override { return platform::events::DefaultSource()->KeyDown(key); }

 private:
  platform::events::Source* previous_ = nullptr;
};

// A profile, a console tree and a backup folder in temporary folders; the simulator and the window on demand.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<testsupport::TempDir>();
    backup_ = std::make_unique<testsupport::TempDir>();
    sfs::create_directories(console_->path() + "/dev_hdd0");
  }
  void TearDown() override {
    if (form_) {
      form_->hide();
      form_.reset();
    }
    QCoreApplication::processEvents();
    sim_.reset();
    app::ReleaseInstance();  // the lock lives in this test's profile
  }

  std::string ConsoleRoot() const { return console_->path(); }
  std::string Backup() const { return backup_->path(); }
  // The console's own file of a console path ("/dev_hdd0/x" -> <root>/dev_hdd0/x).
  std::string OnConsole(const std::string& consolePath) const { return ConsoleRoot() + consolePath; }
  // The backup's copy of a console path.
  std::string InBackup(const std::string& consolePath) const { return Backup() + consolePath; }
  std::string FtpLog() const { return profile_.AppFolder() + "/ftp.log"; }

  void StartConsole(std::vector<std::string> extra = {}) {
    sim_ = std::make_unique<testsupport::ConsoleSim>(ConsoleRoot(), std::move(extra));
  }

  static void Store(const std::string& section, const std::string& key, const std::string& value) {
    platform::settings::Save("Tessaly", section, key, value);
  }
  static std::string Stored(const std::string& section, const std::string& key) {
    return platform::settings::Get("Tessaly", section, key, "<absent>");
  }

  // Settings of a window that talks to the simulator and backs up into Backup(); tree nodes are
  // (key, "s" value) pairs in order.
  void StoreProfile(const std::vector<std::pair<std::string, std::string>>& nodes, int mode = 2) {
    Store("Settings", "LocalPath", Backup());
    Store("Settings", "SyncMode", std::to_string(mode));
    Store("LastFolders", "ServerAddress", "127.0.0.1");
    if (sim_) Store("LastFolders", "ServerPort", std::to_string(sim_->port()));
    Store("LastFolders", "Count", std::to_string(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string n = app::NodeNumber(static_cast<long long>(i + 1));
      Store("LastFolders", n + "f", nodes[i].first);
      Store("LastFolders", n + "s", nodes[i].second);
    }
  }

  app::formMain& Open(const std::string& commandLine = "") {
    form_ = std::make_unique<app::formMain>();
    form_->Form_Load(commandLine);
    return *form_;
  }

  // Runs one sync in the given mode and returns the log view's lines.
  std::vector<std::string> Sync(int mode) {
    form_->mnuSyncMode_Click(mode);
    form_->btnSync_Click();
    return Lines(form_->LogText());
  }

  app::FolderTree::Node* Node(const std::string& key) { return form_->Tree().Find(key); }

  testsupport::IsolatedProfile profile_;
  std::unique_ptr<testsupport::TempDir> console_;
  std::unique_ptr<testsupport::TempDir> backup_;
  std::unique_ptr<testsupport::ConsoleSim> sim_;
  std::unique_ptr<app::formMain> form_;
};

}  // namespace apptest
