// Listing speed and memory of the FTP client on the console simulator's large sample tree, next to Python's
// ftplib walking the same tree over one connection (CWD + LIST per folder) as the floor:
//   Uncached   recursive rdir of /dev_hdd0 with empty caches (every folder listed by the server);
//   Replay     the same rdir again, served from allfiles;
//   Ftplib     bench/listing_floor.py, timed by itself around its walk.
// Counters: entries and entries per second; for the uncached listing the peak of live heap bytes during the
// call (a counting operator new) per entry, the same beyond one copy of each entry's path text, and the growth
// of the process's peak resident size. bench/listing.sh runs it and prints the ratios.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_sim_process.h"
#include "ftp/clsFTP.h"
#include "platform/events.h"

extern char** environ;

// ---- counting allocator: live and peak bytes of the C++ heap ----
namespace {
// Counting runs only while a memory figure is taken (it slows every allocation); blocks are weighed by the
// size malloc gives them. Live bytes may dip below the start when older blocks go; only the peak is used.
std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* Counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    const auto size = static_cast<long long>(malloc_usable_size(p));
    const long long live = g_live.fetch_add(size) + size;
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}
void Uncounted(void* p) noexcept {
  if (p == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

void StartCounting() {
  g_live.store(0);
  g_peak.store(0);
  g_counting.store(true);
}
}  // namespace

void* operator new(std::size_t n) { return Counted(n); }
void* operator new[](std::size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace {

namespace sfs = std::filesystem;
constexpr const char* kPython = "/usr/bin/python3";
constexpr int kSeed = 7;

struct Setup {
  std::string dir;
  pid_t server = -1;
  int port = 0;
};
Setup g;

std::string Tool(const std::string& relative) { return std::string(TESSALY_SOURCE_DIR) + "/" + relative; }

// Runs a program; its standard output comes back.
std::string Run(std::vector<std::string> argv) {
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
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[1] + " failed: " + out);
  return out;
}

void StartServer() {
  char pattern[] = "/tmp/tessaly-listing-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  g.dir = pattern;
  std::fprintf(stderr, "%s", Run({kPython, Tool("tools/console-sim/console_sim.py"), "--generate", g.dir, "--seed",
                                  std::to_string(kSeed), "--scale", "large"})
                                 .c_str());
  const benchsim::Simulator sim = benchsim::Start(g.dir);
  g.server = sim.pid;
  g.port = sim.port;
}

void StopServer() {
  if (g.server > 0) {
    kill(g.server, SIGTERM);
    waitpid(g.server, nullptr, 0);
  }
  if (!g.dir.empty()) sfs::remove_all(g.dir);
}

// Counts what the listing hands out; keeps nothing.
class CountingWindow : public WindowCallbacks {
 public:
  std::size_t entries = 0;
  std::size_t pathBytes = 0;
  void UpdateStatus(const std::string&) override {}
  void ShowProgress(float) override {}
  void EnableProgressBar(bool) override {}
  void AnimateGUI() override {}
  void AddTreeNode(const std::string&) override {}
  std::string SvrPath() override { return {}; }
  void DirEntryAdded(std::string& filename, std::int64_t&, util::DateTime&, bool&, bool&) override {
    ++entries;
    pathBytes += filename.size();
  }
  std::string GetItemDescription(const std::string&) override { return {}; }
};

// Pending events cost nothing here: no window runs.
class QuietEvents : public platform::events::Source {
 public:
  void ProcessPending() override {}
  std::uint64_t TickMs() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  bool KeyDown(platform::events::Key) override { return false; }
};

void Connect(clsFTP& ftp) {
  ftp.SetServerAddress("127.0.0.1");
  ftp.SetServerPort(g.port);
  ftp.SetUser("root");
  ftp.SetPassword("bench");
  ftp.AutoConnectIfNecessary();
  if (ftp.hConnection == 0) throw std::runtime_error("connect: " + ftp.LastErrorMessage());
}

// Every folder listed leaves one passive-mode port in TIME_WAIT for a minute; back-to-back walks of 5,000
// folders would run the loopback out of ephemeral ports. Wait (untimed) until most have drained.
void WaitForPorts() {
  for (int second = 0; second < 120; ++second) {
    std::size_t waiting = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::FILE* f = std::fopen(table, "r");
      if (f == nullptr) continue;
      char line[512];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        char state[8] = {};
        if (std::sscanf(line, "%*s %*s %*s %7s", state) == 1 && std::string(state) == "06") ++waiting;
      }
      std::fclose(f);
    }
    if (waiting < 6000) return;
    sleep(1);
  }
}

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Uncached(benchmark::State& state) {
  QuietEvents events;
  platform::events::SetSource(&events);
  CountingWindow window;
  std::size_t entries = 0, pathBytes = 0, peakDelta = 0;
  std::size_t retained = 0;
  long long held[4] = {0, 0, 0, 0};
  static long rssGrowthKb = 0;  // over all repetitions: the process's first listing is the one that grows
  for (auto _ : state) {
    state.PauseTiming();
    WaitForPorts();
    auto ftp = std::make_unique<clsFTP>();
    ftp->SetWindow(&window);
    Connect(*ftp);
    window = CountingWindow{};
    const long rssBefore = MaxRssKb();
    StartCounting();
    state.ResumeTiming();
    if (!ftp->rdir("/dev_hdd0", "*", true)) state.SkipWithError(ftp->LastErrorMessage().c_str());
    state.PauseTiming();
    peakDelta = static_cast<std::size_t>(g_peak.load());
    retained = static_cast<std::size_t>(g_live.load());
    rssGrowthKb = std::max(rssGrowthKb, MaxRssKb() - rssBefore);
    entries = window.entries;
    pathBytes = window.pathBytes;
    // What each cache holds at the end, by the heap it gives back.
    long long live = g_live.load();
    ftp->ftpfiles = util::KeyedList<std::string>{};
    held[0] = live - g_live.load();
    live = g_live.load();
    ftp->ftpsizes = decltype(ftp->ftpsizes){};
    held[1] = live - g_live.load();
    live = g_live.load();
    ftp->allfiles = FilesCache{};
    held[2] = live - g_live.load();
    live = g_live.load();
    ftp->allpaths = decltype(ftp->allpaths){};
    held[3] = live - g_live.load();
    g_counting.store(false);
    ftp.reset();
    state.ResumeTiming();
  }
  platform::events::SetSource(nullptr);
  const double n = static_cast<double>(entries);
  state.counters["entries"] = n;
  state.counters["entries_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["heap_B_per_entry"] = static_cast<double>(peakDelta) / n;
  state.counters["heap_B_per_entry_beyond_names"] = (static_cast<double>(peakDelta) - static_cast<double>(pathBytes)) / n;
  state.counters["heap_retained_B_per_entry"] = static_cast<double>(retained) / n;
  state.counters["name_B_per_entry"] = static_cast<double>(pathBytes) / n;
  state.counters["maxrss_growth_B_per_entry"] = static_cast<double>(rssGrowthKb) * 1024.0 / n;
  state.counters["ftpfiles_B_per_entry"] = static_cast<double>(held[0]) / n;
  state.counters["ftpsizes_B_per_entry"] = static_cast<double>(held[1]) / n;
  state.counters["allfiles_B_per_entry"] = static_cast<double>(held[2]) / n;
  state.counters["allpaths_B_per_entry"] = static_cast<double>(held[3]) / n;
}

void BM_Replay(benchmark::State& state) {
  QuietEvents events;
  platform::events::SetSource(&events);
  CountingWindow window;
  clsFTP ftp;
  ftp.SetWindow(&window);
  WaitForPorts();
  Connect(ftp);
  if (!ftp.rdir("/dev_hdd0", "*", true)) state.SkipWithError(ftp.LastErrorMessage().c_str());
  std::size_t entries = 0;
  for (auto _ : state) {
    window = CountingWindow{};
    if (!ftp.rdir("/dev_hdd0", "*", true)) state.SkipWithError(ftp.LastErrorMessage().c_str());
    entries = window.entries;
  }
  platform::events::SetSource(nullptr);
  const double n = static_cast<double>(entries);
  state.counters["entries"] = n;
  state.counters["entries_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ftplib(benchmark::State& state) {
  double entries = 0;
  for (auto _ : state) {
    WaitForPorts();  // outside the walk's own timing
    const std::string out =
        Run({kPython, Tool("bench/listing_floor.py"), "127.0.0.1", std::to_string(g.port), "/dev_hdd0/"});
    double seconds = 0;
    if (std::sscanf(out.c_str(), "%lf %lf", &entries, &seconds) != 2) state.SkipWithError(out.c_str());
    state.SetIterationTime(seconds);
  }
  state.counters["entries"] = entries;
  state.counters["entries_per_s"] = benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate);
}

// One walk per repetition; bench/listing.sh interleaves the repetitions, so a busy machine weighs on the
// floor and on the client alike.
BENCHMARK(BM_Ftplib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Uncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rc = 0;
  try {
    StartServer();
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listing_bench: %s\n", e.what());
    rc = 1;
  }
  StopServer();
  benchmark::Shutdown();
  return rc;
}
