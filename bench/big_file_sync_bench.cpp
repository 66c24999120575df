// A sync of one big file against the console simulator, as a game's data file goes: fetched into an empty
// backup (mode "Sync PS3 -> PC"), and sent into an empty console folder (mode "Sync PC -> PS3"), through the
// sync library with its state, its temporary names and its records; once over plain loopback (as fast as the
// simulator goes), once with the simulator's "console" preset (about 30 MB/s, a round trip per command, as a
// console on the LAN). Beside them the content hash alone on bytes in memory, to tell what the sync's
// transfers could lose to hashing at most.
//
// The file's size is TESSALY_BENCH_BIG_MIB (default 1024). Each benchmark reports bytes_per_second.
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
#include "platform/content_hash.h"
#include "platform/filesystem.h"
#include "sync/engine.h"

namespace {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFolder = "/dev_hdd0/game/BENCH00001/USRDIR/";
const std::string kFile = kFolder + "DATA.BIN";

struct Setup {
  std::string dir;
  std::string console;  // served as the console's file system
  std::string backup;
  std::int64_t size = 0;
  benchsim::Simulator loopback;
  benchsim::Simulator lan;  // the "console" preset
};
Setup g;

std::int64_t BigSize() {
  const char* mib = std::getenv("TESSALY_BENCH_BIG_MIB");
  return static_cast<std::int64_t>(mib != nullptr ? std::atoll(mib) : 1024) << 20;
}

// Bytes that do not compress: a fast xorshift stream.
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

class QuietHost : public tsync::SyncHost {
 public:
  void Log(const util::Message& line) override {
    const std::string english = line.English();
    if (english.rfind("Failed ", 0) == 0) failure = english;
  }
  void Progress(const Moving&) override {}
  void Pump() override {}
  bool StopRequested() override { return false; }
  std::string failure;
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
  char pattern[] = "/tmp/tessaly-big-sync-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  g.dir = pattern;
  g.console = g.dir + "/console";
  g.backup = g.dir + "/backup";
  g.size = BigSize();
  WriteBig(g.console + kFile, g.size);
  sfs::create_directories(g.backup);
  g.loopback = benchsim::Start(g.console);
  g.lan = benchsim::Start(g.console, {"--preset", "console"});
}

void Clean() {
  benchsim::Stop(g.loopback);
  benchsim::Stop(g.lan);
  if (!g.dir.empty()) sfs::remove_all(g.dir);
  g.dir.clear();
}

int PortOf(const benchmark::State& state) { return state.range(0) == 0 ? g.loopback.port : g.lan.port; }

// Console -> PC: the backup's copy and its record go before each run, so each run fetches the whole file.
void Fetch(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    sfs::remove_all(g.backup);
    sfs::create_directories(g.backup);
    QuietHost host;
    tsync::SyncRun run(host, Request(tsync::Mode::DownOnly, PortOf(state)));
    const auto start = Clock::now();
    const tsync::SyncCounts counts = run.Run();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (counts.fetched != 1 || counts.failed != 0) state.SkipWithError(("the fetch failed: " + host.failure).c_str());
  }
  state.SetBytesProcessed(state.iterations() * g.size);
}
// Argument 0: loopback; 1: the console preset.
BENCHMARK(Fetch)->Name("BigFileSync_Fetch")->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Fetch)->Name("BigFileSync_Fetch")->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// PC -> console: the console's copy goes before each run (and the record with the state), so each run sends
// the whole file from the backup.
void Send(benchmark::State& state) {
  Prepare();
  if (!sfs::exists(g.backup + kFile)) {
    sfs::create_directories(sfs::path(g.backup + kFile).parent_path());
    sfs::copy_file(g.console + kFile, g.backup + kFile, sfs::copy_options::overwrite_existing);
  }
  for (auto _ : state) {
    sfs::remove(g.console + kFile);
    sfs::remove_all(g.backup + "/.tessaly");
    QuietHost host;
    tsync::SyncRun run(host, Request(tsync::Mode::UpOnly, PortOf(state)));
    const auto start = Clock::now();
    const tsync::SyncCounts counts = run.Run();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (counts.sent != 1 || counts.failed != 0) state.SkipWithError(("the send failed: " + host.failure).c_str());
  }
  state.SetBytesProcessed(state.iterations() * g.size);
  // The console's copy back for a later run of the fetch.
  if (!sfs::exists(g.console + kFile)) sfs::copy_file(g.backup + kFile, g.console + kFile);
}
BENCHMARK(Send)->Name("BigFileSync_Send")->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Send)->Name("BigFileSync_Send")->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The hash alone, on one core, on 64 MiB in memory.
void HashOnly(benchmark::State& state) {
  std::string bytes(64u << 20, '\0');
  std::uint64_t x = 1;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(&bytes[i], &x, 8);
  }
  for (auto _ : state) {
    platform::hash::Blake2b h;
    h.Update(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(h.Final());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(HashOnly)->Name("Blake2b_InMemory")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rc = 0;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "big_file_sync_bench: %s\n", e.what());
    rc = 1;
  }
  Clean();
  benchmark::Shutdown();
  return rc;
}
