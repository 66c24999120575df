// Transfer speed of the FTP client against the console simulator, next to independent clients doing the same
// work on the same server: the curl command-line tool for one 256 MiB file (download and upload), and Python's
// ftplib for 2,000 files of 4 KiB in 20 folders (RETR or STOR one after another on one connection).
//
// Each benchmark reports wall time per run; bytes_per_second for the large file and per_file_ms for the many
// small ones. bench/transfers.sh runs them and prints the ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_sim_process.h"
#include "ftp/clsFTP.h"
#include "platform/filesystem.h"

// Builds matching test data on the simulated console's side and the local side, then times FTP
// transfers between them in both directions. Paths, port and server pid live in the shared g,
// which Prepare must fill before a benchmark body runs. Each body measures its own work, through
// Seconds or through the time the Python script prints, and passes it to SetIterationTime. main
// stops the simulator after the last benchmark and only then deletes the tree it served.
extern char** environ;

namespace {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargeSize = 256u << 20;
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kSmallSize = 4096;
constexpr const char* kPython = "/usr/bin/python3";

struct Setup {
  std::string dir;      // everything lives below it
  std::string console;  // served as the console's file system
  std::string local;
  pid_t server = -1;
  int port = 0;
};
Setup g;

// Repeatable filler from an xorshift generator: the same size and seed give the same bytes in
// every run.
std::string Bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  // A zero state would stay zero through all the shifts; the constant mixed with the seeds used
  // here, 1 and 2, never gives zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ seed;
  // Fills whole 8-byte words only. A size of 20 would get 16 generated bytes and keep 4 NULs at
  // the end; both sizes used here divide by 8.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
  return s;
}

// An ofstream does not create folders, so the parents come first. The unnamed stream is destroyed
// at the end of its statement, which closes the file before the caller goes on.
void Write(const std::string& path, const std::string& data) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Runs a program to its end and returns its exit code, or -1 if the pipe or the spawn fails or a
// signal ends the child. Only standard output is captured; error text still goes to this program's
// stderr.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  // The argument array only borrows the strings, so argv has to outlive the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Looks the program up in PATH, which lets callers pass a bare "curl".
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end before reading; otherwise the pipe never reports end of
  // file and the loop below waits for ever.
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  // Draining comes before waitpid because a child that fills the pipe would block on its write and
  // never exit. After a failed spawn no writer is left, so the loop ends at once.
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StartServer() {
  const benchsim::Simulator sim = benchsim::Start(g.console);
  g.server = sim.pid;
  g.port = sim.port;
}

// May be called at any time, even twice or before a start. The guard matters because kill with pid
// -1 would signal every process this user may signal; waitpid then collects the child so it does
// not stay a zombie.
void StopServer() {
  if (g.server > 0) {
    kill(g.server, SIGTERM);
    waitpid(g.server, nullptr, 0);
    g.server = -1;
  }
}

void Prepare() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/tessaly-transfer-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  g.dir = pattern;
  g.console = g.dir + "/console";
  g.local = g.dir + "/local";
  const std::string large = Bytes(kLargeSize, 1);
  Write(g.console + "/dev_hdd0/large/big.bin", large);
  Write(g.local + "/send/big.bin", large);
  // curl is run without its option to create folders, so the upload folder has to exist
  // beforehand.
  sfs::create_directories(g.console + "/dev_hdd0/upload");
  const std::string small = Bytes(kSmallSize, 2);
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFilesPerFolder; ++f) {
      char name[64];
      std::snprintf(name, sizeof name, "/folder%02d/file%03d.bin", d, f);
      Write(g.console + "/dev_hdd0/many" + name, small);
      Write(g.local + "/many" + name, small);
    }
  sfs::create_directories(g.console + "/dev_hdd0/upmany");
  // Started last, when the whole tree it serves is in place.
  StartServer();
}

// The benchmarks call this ahead of their timed sections, so its cost stays out of the reported
// figures.
void Connect(clsFTP& ftp) {
  ftp.SetServerAddress("127.0.0.1");
  ftp.SetServerPort(g.port);
  ftp.SetUser("root");
  ftp.SetPassword("bench");
  ftp.UseCallback = -1;  // progress reports on, as the window runs
  ftp.SetUseCachedDirectory(false);
  ftp.AutoConnectIfNecessary();
}

// Local paths for clsFTP go through this conversion; curl and the Python script get the native
// form.
std::string Local(const std::string& native) { return platform::fs::FromNative(native); }

std::string Url(const std::string& path) { return "ftp://127.0.0.1:" + std::to_string(g.port) + path; }

// ftplib on one connection; prints its own elapsed seconds. "retr" and "stor" send the plain transfer
// commands; "stor-safe" also sends what our upload adds (the folder check and the rename of the temporary).
const char* kFtplib = R"PY(
import ftplib, os, sys, time
mode, port, local = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port)
ftp.login("root", "bench")
folders = sorted(os.listdir(os.path.join(local, "many")))
start = time.monotonic()
for folder in folders:
    names = sorted(os.listdir(os.path.join(local, "many", folder)))
    remote = "/dev_hdd0/upmany/" + folder
    if mode != "retr":
        try:
            ftp.mkd(remote)
        except ftplib.error_perm:
            pass
    else:
        os.makedirs(os.path.join(local, "got_ftplib", folder), exist_ok=True)
    for name in names:
        path = os.path.join(local, "many", folder, name)
        if mode == "retr":
            with open(os.path.join(local, "got_ftplib", folder, name), "wb") as f:
                ftp.retrbinary("RETR /dev_hdd0/many/%s/%s" % (folder, name), f.write)
        elif mode == "stor":
            with open(path, "rb") as f:
                ftp.storbinary("STOR %s/%s" % (remote, name), f)
        else:  # what the safe upload sends: folder check, temporary name, rename over the target
            ftp.cwd(remote)
            with open(path, "rb") as f:
                ftp.storbinary("STOR %s/.%s.tessaly-part" % (remote, name), f)
            ftp.rename("%s/.%s.tessaly-part" % (remote, name), "%s/%s" % (remote, name))
print(time.monotonic() - start)
ftp.quit()
)PY";

// Returns the seconds the script prints, so interpreter start, connection, login and quit are not
// counted. With -c, Python puts "-c" in sys.argv[0], which makes mode, port and local folder
// arguments 1 to 3. stod stops at the newline that print adds.
double Ftplib(const std::string& mode) {
  std::string out;
  if (Run({kPython, "-c", kFtplib, mode, std::to_string(g.port), g.local}, &out) != 0)
    throw std::runtime_error("ftplib run failed");
  return std::stod(out);
}

// Wall time of one call in seconds, from the steady clock, which adjustments of the system time do
// not move.
template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void LargeDownload_Tessaly(benchmark::State& state) {
  clsFTP ftp;
  Connect(ftp);
  const std::string target = Local(g.local + "/big.bin");
  for (auto _ : state) {
    state.SetIterationTime(Seconds([&] { ftp.rget("/dev_hdd0/large/big.bin", target, 0); }));
    if (!ftp.LastErrorMessage().empty()) state.SkipWithError(ftp.LastErrorMessage().c_str());
  }
  // Turned into bytes_per_second using the manual times: 5 iterations count as 5 x 268,435,456 =
  // 1,342,177,280 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

// Every iteration is a new curl process, so its start, connection and login are inside the
// measured time, while LargeDownload_Tessaly keeps one client for all iterations.
void LargeDownload_CurlCli(benchmark::State& state) {
  const std::string target = g.local + "/big.curl";
  for (auto _ : state) {
    // Declared outside the lambda so that the exit code can be checked after the clock has
    // stopped.
    int rc = 0;
    state.SetIterationTime(Seconds([&] {
      rc = Run({"curl", "-sS", "--fail", "--user", "root:bench", "-o", target, Url("/dev_hdd0/large/big.bin")});
    }));
    if (rc != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void LargeUpload_Tessaly(benchmark::State& state) {
  clsFTP ftp;
  Connect(ftp);
  const std::string source = Local(g.local + "/send/big.bin");
  for (auto _ : state) {
    state.SetIterationTime(Seconds([&] { ftp.rput(source, "/dev_hdd0/upload/", 0); }));
    if (!ftp.LastErrorMessage().empty()) state.SkipWithError(ftp.LastErrorMessage().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

// Timed like LargeDownload_CurlCli, with process start and login included. The URL names the
// target curl.bin, so it does not take the source's name.
void LargeUpload_CurlCli(benchmark::State& state) {
  const std::string source = g.local + "/send/big.bin";
  for (auto _ : state) {
    int rc = 0;
    state.SetIterationTime(Seconds([&] {
      rc = Run({"curl", "-sS", "--fail", "--user", "root:bench", "-T", source, Url("/dev_hdd0/upload/curl.bin")});
    }));
    if (rc != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

// A double, 20 x 100 = 2000, so the per-file averages are not cut to whole numbers.
constexpr double kFiles = kFolders * kFilesPerFolder;

void ManyDownload_Tessaly(benchmark::State& state) {
  clsFTP ftp;
  Connect(ftp);
  const std::string target = Local(g.local + "/got") + "\\";
  double total = 0;
  for (auto _ : state) {
    const double s = Seconds([&] { ftp.mget("/dev_hdd0/many/", target, "*", true); });
    state.SetIterationTime(s);
    total += s;
    if (!ftp.LastErrorMessage().empty()) state.SkipWithError(ftp.LastErrorMessage().c_str());
  }
  // Average over all files and iterations: 4 s in total over 2 iterations gives 4 x 1000 / 2000 /
  // 2 = 1 ms per file.
  state.counters["per_file_ms"] = total * 1000 / kFiles / static_cast<double>(state.iterations());
}

// Takes the script's own time instead of wrapping the call in Seconds, which would add Python's
// start to every run.
void ManyDownload_Ftplib(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double s = Ftplib("retr");
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["per_file_ms"] = total * 1000 / kFiles / static_cast<double>(state.iterations());
}

// The target tree is not emptied between iterations or between the many-file upload benchmarks, so
// later runs can meet folders and files left by earlier ones. The script's mkd calls therefore
// have to tolerate a refusal.
void ManyUpload_Tessaly(benchmark::State& state) {
  clsFTP ftp;
  Connect(ftp);
  const std::string source = Local(g.local + "/many");
  double total = 0;
  for (auto _ : state) {
    const double s = Seconds([&] { ftp.mput(source, "/dev_hdd0/upmany/", "*", true); });
    state.SetIterationTime(s);
    total += s;
    if (!ftp.LastErrorMessage().empty()) state.SkipWithError(ftp.LastErrorMessage().c_str());
  }
  state.counters["per_file_ms"] = total * 1000 / kFiles / static_cast<double>(state.iterations());
}

void ManyUpload_Ftplib(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double s = Ftplib("stor");
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["per_file_ms"] = total * 1000 / kFiles / static_cast<double>(state.iterations());
}

// Against plain "stor", each file costs three more commands: CWD, RNFR and RNTO. Over 2,000 files
// that makes 6,000 extra round trips, which separates the price of the safer sequence from the
// speed of the client.
void ManyUpload_FtplibSameCommands(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double s = Ftplib("stor-safe");
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["per_file_ms"] = total * 1000 / kFiles / static_cast<double>(state.iterations());
}

// Interleaved, so a drift of the machine hits both sides alike.
BENCHMARK(LargeDownload_Tessaly)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// UseManualTime is what makes the library report the seconds given to SetIterationTime; without it
// the whole loop body would be timed, for the ftplib runs including the interpreter's start.
BENCHMARK(LargeDownload_CurlCli)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeUpload_Tessaly)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeUpload_CurlCli)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyDownload_Tessaly)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyDownload_Ftplib)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyUpload_Tessaly)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyUpload_Ftplib)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyUpload_FtplibSameCommands)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Removes the flags the library knows from argv, so whatever remains is a mistake and ends the
  // program before the large test data is written.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    Prepare();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transfer_bench: %s\n", e.what());
    // Prepare can fail before the server runs; StopServer then does nothing.
    StopServer();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopServer();
  // The error_code overload keeps a failed clean-up from throwing after the results are out.
  std::error_code ec;
  sfs::remove_all(g.dir, ec);
  return 0;
}
