// What folder titles cost: the window's tree refresh and the pane's console side of a save-data folder on the
// console simulator's generated trees ("console": 10 games, 42 saves; "large": 43 games, 610 saves), each
//   /0 codes only (the setting FolderTitles=0, as before titles),
//   /1 first look (no title cached: every PARAM.SFO and ICON0.PNG fetched),
//   /2 later look (all cached: each title folder listed, nothing fetched),
//   /3 the backup holds the folders' copies (the console is asked nothing for them).
// Counters per look: commands the simulator received (all, LIST, RETR). The real window on Qt's offscreen
// platform in a throw-away profile; times are loopback times, a console adds a LAN round trip per command.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/backup_state.h"
#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/start_up.h"
#include "browser/browser.h"
#include "browser/form_host.h"
#include "platform/filesystem.h"
#include "platform/settings.h"
#include "sync/state_db.h"

extern char** environ;

namespace {

namespace sfs = std::filesystem;
constexpr const char* kPython = "/usr/bin/python3";
constexpr int kSeed = 7;

std::string Tool(const std::string& relative) { return std::string(TESSALY_SOURCE_DIR) + "/" + relative; }

std::string Temp(const char* name) {
  std::string pattern = std::string("/tmp/tessaly-titles-bench-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

pid_t Spawn(std::vector<std::string> argv, int* out) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  *out = fds[0];
  return pid;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// One generated console served by the simulator, and one window backing it up.
struct Console {
  std::string scale;
  std::string root, backup, log;
  pid_t server = -1;
  int port = 0;
  std::unique_ptr<app::formMain> form;

  explicit Console(std::string s) : scale(std::move(s)) {
    root = Temp("console");
    backup = Temp("backup");
    log = root + ".commands";
    int fd = -1;
    pid_t gen = Spawn({kPython, Tool("tools/console-sim/console_sim.py"), "--generate", root, "--seed",
                       std::to_string(kSeed), "--scale", scale},
                      &fd);
    std::fprintf(stderr, "%s: %s\n", scale.c_str(), ReadLine(fd).c_str());
    close(fd);
    waitpid(gen, nullptr, 0);
    server = Spawn({kPython, Tool("tools/console-sim/console_sim.py"), "--root", root, "--port", "0",
                    "--command-log", log},
                   &fd);
    const std::string line = ReadLine(fd);
    close(fd);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("console simulator did not start: " + line);
    port = std::stoi(line.substr(5));

    platform::settings::Save("Tessaly", "Settings", "LocalPath", backup);
    platform::settings::Save("Tessaly", "LastFolders", "ServerAddress", "127.0.0.1");
    platform::settings::Save("Tessaly", "LastFolders", "ServerPort", std::to_string(port));
    platform::settings::Save("Tessaly", "LastFolders", "Count", "0");
    form = std::make_unique<app::formMain>();
    form->SetFilePane(browser::MakeBrowser(*form));
    form->Form_Load("");
    form->Controls().cmbText[0]->setEditText(QStringLiteral("127.0.0.1"));
  }
  ~Console() {
    form.reset();
    app::ReleaseInstance();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    sfs::remove_all(root);
    sfs::remove_all(backup);
    sfs::remove(log);
  }

  std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // The state of a look: titles on or off, the cache emptied, the backup's copies there or not.
  void Prepare(int mode) {
    platform::settings::Save("Tessaly", "Settings", "FolderTitles", mode == 0 ? "0" : "1");
    if (mode == 1) {
      form->Backup().Close();
      for (const char* suffix : {"", "-wal", "-shm"}) sfs::remove(backup + "/.tessaly/state.sqlite" + suffix);
    }
    const bool copies = mode == 3;
    for (const auto& e : sfs::recursive_directory_iterator(root + "/dev_hdd0")) {
      const std::string name = e.path().filename().string();
      if (name != "PARAM.SFO" && name != "ICON0.PNG") continue;
      const std::string mirror = backup + e.path().string().substr(root.size());
      if (copies) {
        sfs::create_directories(sfs::path(mirror).parent_path());
        sfs::copy_file(e.path(), mirror, sfs::copy_options::overwrite_existing);
      } else {
        sfs::remove(mirror);
      }
    }
  }
};

std::map<std::string, std::unique_ptr<Console>> g_consoles;

Console& ConsoleOf(const std::string& scale) {
  auto& c = g_consoles[scale];
  if (!c) c = std::make_unique<Console>(scale);
  return *c;
}

void Count(benchmark::State& state, const Console& c, std::size_t from, std::size_t looks) {
  const std::vector<std::string> all = c.Commands();
  double total = 0, list = 0, retr = 0;
  for (std::size_t i = from; i < all.size(); ++i) {
    ++total;
    if (all[i].rfind("LIST", 0) == 0) ++list;
    if (all[i].rfind("RETR", 0) == 0) ++retr;
  }
  const double n = static_cast<double>(looks);
  state.counters["commands"] = total / n;
  state.counters["LIST"] = list / n;
  state.counters["RETR"] = retr / n;
}

template <typename Look>
void Measure(benchmark::State& state, const std::string& scale, Look look) {
  Console& c = ConsoleOf(scale);
  const int mode = static_cast<int>(state.range(0));
  c.Prepare(mode == 1 ? 1 : mode);
  if (mode == 2 || mode == 3) look(c);  // warm the cache first (the first look fills it)
  std::size_t looks = 0;
  std::size_t from = c.Commands().size();
  for (auto _ : state) {
    if (mode == 1) {
      state.PauseTiming();
      c.Prepare(1);
      state.ResumeTiming();
    }
    look(c);
    ++looks;
  }
  Count(state, c, from, looks);
}

void Refresh(Console& c) { c.form->btnRefresh_Click(); }

void SavesPane(Console& c) {
  app::FolderTree::Node* node = c.form->Tree().Find("/dev_hdd0/home/00000001/savedata/");
  if (node == nullptr) {
    c.form->btnRefresh_Click();
    node = c.form->Tree().Find("/dev_hdd0/home/00000001/savedata/");
  }
  c.form->Tree().Select(node);
  c.form->SetFileOption(0);
  c.form->RefreshFiles();
}

void BM_TreeRefreshConsole(benchmark::State& state) { Measure(state, "console", Refresh); }
void BM_TreeRefreshLarge(benchmark::State& state) { Measure(state, "large", Refresh); }
void BM_SavesPaneConsole(benchmark::State& state) { Measure(state, "console", SavesPane); }
void BM_SavesPaneLarge(benchmark::State& state) { Measure(state, "large", SavesPane); }

BENCHMARK(BM_TreeRefreshConsole)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeRefreshLarge)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavesPaneConsole)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavesPaneLarge)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A profile of its own, the offscreen platform: nothing of the user's is touched.
  const std::string profile = Temp("profile");
  for (const char* sub : {"/home", "/config", "/data", "/cache", "/app"}) sfs::create_directories(profile + sub);
  setenv("HOME", (profile + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (profile + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (profile + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (profile + "/cache").c_str(), 1);
  setenv("TESSALY_APP_PATH", (profile + "/app").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char name[] = "titles_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_consoles.clear();
  benchmark::Shutdown();
  sfs::remove_all(profile);
  return 0;
}
