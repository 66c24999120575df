// What a big file's transfer cut off at 90 % costs to finish at the next sync, beside the whole transfer:
// one file (TESSALY_BENCH_BIG_MIB, default 1024 MiB) fetched (mode "Sync PS3 -> PC") and sent (mode
// "Sync PC -> PS3") through the sync library against the console simulator, over plain loopback and with
// the "console" preset (about 30 MB/s, a round trip per command). A cut is the simulator dropping the data
// connection at 90 % of the bytes (not timed); the timed run is the next sync, which goes on from the part.
// Each run reports its time; the counters say the bytes the timed run moved over the wire.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_sim_process.h"
#include "platform/filesystem.h"
#include "sync/engine.h"

namespace {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFolder = "/dev_hdd0/GAMES/BENCH/";
const std::string kFile = kFolder + "disc.iso";

struct Setup {
  std::string dir;
  std::string console;
  std::string backup;
  std::string faults;
  std::int64_t size = 0;
  benchsim::Simulator loopback;
  benchsim::Simulator lan;
};
Setup g;

std::int64_t BigSize() {
  const char* mib = std::getenv("TESSALY_BENCH_BIG_MIB");
  return static_cast<std::int64_t>(mib != nullptr ? std::atoll(mib) : 1024) << 20;
}

void WriteBig(const std::string& path, std::int64_t size) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (std::int64_t done = 0; done < size;) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - done);
    out.write(block.data(), n);
    done += n;
  }
}

// The simulator's faults, replaced by a rename as it wants them.
void Faults(const std::string& json) {
  const std::string next = g.faults + ".new";
  std::ofstream(next, std::ios::trunc) << (json.empty() ? "{}" : json);
  sfs::rename(next, g.faults);
}

class QuietHost : public tsync::SyncHost {
 public:
  void Log(const util::Message& line) override {
    const std::string english = line.English();
    if (english.rfind("Failed ", 0) == 0) failure = english;
    if (english.rfind("Resum", 0) == 0) resumed = true;
  }
  void Progress(const Moving&) override {}
  void Pump() override {}
  bool StopRequested() override { return false; }
  std::string failure;
  bool resumed = false;
};

tsync::SyncRequest Request(tsync::Mode mode, int port) {
  tsync::SyncRequest r;
  r.mode = mode;
  r.backupFolder = platform::fs::FromNative(g.backup);
  r.roots = {kFolder};
  r.uploadAllowed = [](const std::string&) { return true; };
  r.pool.host = "127.0.0.1";
  r.pool.port = port;
  r.pool.user = "root";
  r.pool.password = "bench";
  return r;
}

void Prepare() {
  if (!g.dir.empty()) return;
  char pattern[] = "/tmp/tessaly-resume-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  g.dir = pattern;
  g.console = g.dir + "/console";
  g.backup = g.dir + "/backup";
  g.faults = g.dir + "/faults.json";
  g.size = BigSize();
  WriteBig(g.console + kFile, g.size);
  sfs::create_directories(g.backup);
  Faults("");
  g.loopback = benchsim::Start(g.console, {"--faults", g.faults});
  g.lan = benchsim::Start(g.console, {"--faults", g.faults, "--preset", "console"});
}

void Clean() {
  benchsim::Stop(g.loopback);
  benchsim::Stop(g.lan);
  if (!g.dir.empty()) sfs::remove_all(g.dir);
  g.dir.clear();
}

int PortOf(const benchmark::State& state) { return state.range(0) == 0 ? g.loopback.port : g.lan.port; }
bool Cut(const benchmark::State& state) { return state.range(1) != 0; }

tsync::SyncCounts RunSync(tsync::Mode mode, int port, QuietHost& host) {
  tsync::SyncRun run(host, Request(mode, port));
  return run.Run();
}

std::string CutAt90() { return R"({"drop_after_bytes": )" + std::to_string(g.size / 10 * 9) + "}"; }

// Console -> PC: the backup starts empty each time; with a cut, a first sync is broken off at 90 % (not timed).
void Fetch(benchmark::State& state) {
  Prepare();
  bool resumed = true;
  for (auto _ : state) {
    state.PauseTiming();
    sfs::remove_all(g.backup);
    sfs::create_directories(g.backup);
    if (Cut(state)) {
      QuietHost cutHost;
      Faults(CutAt90());
      RunSync(tsync::Mode::DownOnly, PortOf(state), cutHost);
      Faults("");
    }
    state.ResumeTiming();
    QuietHost host;
    const auto start = Clock::now();
    const tsync::SyncCounts counts = RunSync(tsync::Mode::DownOnly, PortOf(state), host);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    resumed = resumed && host.resumed;
    if (counts.fetched != 1 || counts.failed != 0) state.SkipWithError(("the fetch failed: " + host.failure).c_str());
  }
  if (Cut(state) && !resumed) state.SkipWithError("the fetch did not go on from its part");
  state.counters["file_MiB"] = static_cast<double>(g.size >> 20);
}
// Arguments: 0 loopback / 1 the console preset; 0 the whole file / 1 the rest after a cut at 90 %.
BENCHMARK(Fetch)->Name("Resume_Fetch")->Args({0, 0})->Args({0, 1})->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Fetch)->Name("Resume_Fetch")->Args({1, 0})->Args({1, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// PC -> console: the console's copy (and its part) and the state go each time.
void Send(benchmark::State& state) {
  Prepare();
  if (!sfs::exists(g.backup + kFile)) {
    sfs::create_directories(sfs::path(g.backup + kFile).parent_path());
    sfs::copy_file(g.console + kFile, g.backup + kFile, sfs::copy_options::overwrite_existing);
  }
  const std::string part = g.console + kFolder + ".disc.iso.tessaly-part";
  bool resumed = true;
  for (auto _ : state) {
    state.PauseTiming();
    sfs::remove(g.console + kFile);
    sfs::remove(part);
    sfs::remove_all(g.backup + "/.tessaly");
    if (Cut(state)) {
      QuietHost cutHost;
      Faults(CutAt90());
      RunSync(tsync::Mode::UpOnly, PortOf(state), cutHost);
      Faults("");
    }
    state.ResumeTiming();
    QuietHost host;
    const auto start = Clock::now();
    const tsync::SyncCounts counts = RunSync(tsync::Mode::UpOnly, PortOf(state), host);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    resumed = resumed && host.resumed;
    if (counts.sent != 1 || counts.failed != 0) state.SkipWithError(("the send failed: " + host.failure).c_str());
  }
  if (Cut(state) && !resumed) state.SkipWithError("the send did not go on from its part");
  state.counters["file_MiB"] = static_cast<double>(g.size >> 20);
  if (!sfs::exists(g.console + kFile)) sfs::copy_file(g.backup + kFile, g.console + kFile);
}
BENCHMARK(Send)->Name("Resume_Send")->Args({0, 0})->Args({0, 1})->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Send)->Name("Resume_Send")->Args({1, 0})->Args({1, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rc = 0;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resume_bench: %s\n", e.what());
    rc = 1;
  }
  Clean();
  benchmark::Shutdown();
  return rc;
}
