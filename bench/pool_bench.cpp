// The pool of FTP connections against the console simulator, over 1, 2 and 4 connections, next to the
// curl tool (its --parallel with as many connections) and lftp (mirror -P with as many): 4 files of
// 256 MiB, and 5,000 files of 4 KiB in 50 folders (the pool and lftp list the folders first; curl is given
// the names). Rounds are interleaved (every case once per round), each result is checked byte for byte,
// and the medians and ratios are printed. Between runs of the small files the loopback's ports in TIME_WAIT
// are left to drain (untimed): 5,000 data connections hold 5,000 ports for a minute.
//
// Usage: pool_bench [--rounds N] [--only big|small] [--clients tessaly,curl,lftp] [--connections 1,2,4]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console_sim_process.h"
#include "platform/filesystem.h"
#include "platform/ftp_pool.h"
#include "platform/listparse.h"
#include "util/datetime.h"

// Builds a console tree in a temporary folder, serves it through the simulator and times three
// clients downloading from it. Prepare writes the files and starts the server; main turns the
// options into a list of cases, then for every round and case empties the target folder, times
// RunCase and has Exact compare the result with the source files on disk. The global g carries the
// paths, port and child process these steps share, so Prepare must run before any case. Runs that
// fail or differ are reported but kept out of the medians.
extern char** environ;

namespace {

namespace sfs = std::filesystem;
namespace inet = platform::inet;
using Clock = std::chrono::steady_clock;

// Fill writes whole 8-byte words, so this size and kSmallSize must stay multiples of 8 for the
// contents to be filled to the end.
constexpr std::size_t kBigSize = 256u << 20;
constexpr int kBigFiles = 4;
constexpr int kFolders = 50;
constexpr int kPerFolder = 100;
constexpr std::size_t kSmallSize = 4096;
constexpr const char* kPython = "/usr/bin/python3";

struct Setup {
  std::string dir;
  std::string console;
  pid_t server = -1;
  int port = 0;
} g;

// Fills s with pseudo-random bytes that depend on the seed alone, by shifting and xoring a 64-bit
// state. Files made with different seeds differ, so content delivered under the wrong name shows
// up in Exact. A tail shorter than 8 bytes would keep its old content.
void Fill(std::string& s, unsigned seed) {
  std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ (seed * 0x2545F4914F6CDD1DULL);
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
}

void Write(const std::string& path, const std::string& data) {
  sfs::create_directories(sfs::path(path).parent_path());
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(path, std::ios::binary) << data;
}

// Compares in blocks of 1 MiB, so a 256 MiB file is never held whole. A file that can't be opened
// counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 20);
  std::vector<char> q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    // Unequal counts mean one file ended earlier; two counts of zero mean both ended together with
    // all earlier blocks equal.
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
  }
}

std::string BigName(int i) { return "/dev_hdd0/big/file" + std::to_string(i) + ".bin"; }
std::string SmallName(int folder, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "/dev_hdd0/small/dir%02d/f%03d.bin", folder, file);
  return name;
}

// Runs a program found through PATH and waits for it. Returns its exit code, or -1 if it could not
// be started or was ended by a signal, so callers need only test for 0.
int Spawn(const std::vector<std::string>& argv, bool quiet = true) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StartServer() {
  const benchsim::Simulator sim = benchsim::Start(g.console);
  g.server = sim.pid;
  g.port = sim.port;
}

void StopServer() {
  if (g.server > 0) {
    kill(g.server, SIGTERM);
    waitpid(g.server, nullptr, 0);
    // Clearing the pid makes a second call do nothing, and keeps a later kill from reaching an
    // unrelated process that got the same number.
    g.server = -1;
  }
}

// Counts the sockets in TIME_WAIT across the whole network namespace, other programs' included. A
// table that can't be opened is skipped.
std::size_t TimeWaits() {
  std::size_t n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::FILE* f = std::fopen(table, "r");
    if (!f) continue;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      char state[8] = {};
      // The fourth column is the socket state in hex, and 06 is TIME_WAIT. The heading line has
      // "st" there and so is not counted.
      if (std::sscanf(line, "%*s %*s %*s %7s", state) == 1 && std::string(state) == "06") ++n;
    }
    std::fclose(f);
  }
  return n;
}

// Waits (a minute at most) until the loopback has room for another run's 5,000 data connections.
void DrainPorts() {
  // At most 30 checks with 2 seconds between them, 60 seconds in all; after that the run starts
  // even if the ports are still held.
  for (int i = 0; i < 30 && TimeWaits() > 16000; ++i) std::this_thread::sleep_for(std::chrono::seconds(2));
}

// ---- the three clients ----

std::string Url(const std::string& path) { return "ftp://127.0.0.1:" + std::to_string(g.port) + path; }

// Runs the pool until every job came back; false when one failed.
bool RunPool(inet::FtpPool& pool, std::size_t expected, std::vector<inet::JobResult>* out = nullptr) {
  std::size_t got = 0;
  bool ok = true;
  while (got < expected) {
    for (auto& r : pool.Run(100)) {
      ++got;
      if (!r.ok) {
        std::fprintf(stderr, "pool_bench: job %llu failed: error %u %s\n", static_cast<unsigned long long>(r.tag),
                     r.error, r.reply.c_str());
        ok = false;
      }
      // Moved from last, because the message above still reads the result.
      if (out) out->push_back(std::move(r));
    }
  }
  return ok;
}

inet::PoolOptions Pool(int connections) {
  inet::PoolOptions o;
  o.host = "127.0.0.1";
  o.port = g.port;
  o.user = "root";
  o.password = "bench";
  o.connections = connections;
  return o;
}

bool TessalyBig(int connections, const std::string& into) {
  // The pool is created and destroyed inside the timed call, as starting and ending the process is
  // for curl and lftp.
  inet::FtpPool pool(Pool(connections));
  for (int i = 0; i < kBigFiles; ++i) {
    inet::Job job;
    job.kind = inet::JobKind::Get;
    job.tag = static_cast<std::uint64_t>(i);
    job.path = BigName(i);
    job.local = platform::fs::FromNative(into + "/file" + std::to_string(i) + ".bin");
    pool.Submit(std::move(job));
  }
  return RunPool(pool, kBigFiles);
}

// Lists the folders, then fetches every file the listings name.
bool TessalySmall(int connections, const std::string& into) {
  inet::FtpPool pool(Pool(connections));
  for (int d = 0; d < kFolders; ++d) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "/dev_hdd0/small/dir%02d/", d);
    inet::Job job;
    job.kind = inet::JobKind::List;
    // The tag is the folder's number. It ties a listing back to its folder whatever order the
    // results arrive in: tag 7 becomes "dir07" below.
    job.tag = static_cast<std::uint64_t>(d);
    job.path = folder;
    pool.Submit(std::move(job));
  }
  std::vector<inet::JobResult> listed;
  if (!RunPool(pool, kFolders, &listed)) return false;
  std::size_t files = 0;
  util::DateTime now = util::DateTime::Now();
  for (const auto& r : listed) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "dir%02d", static_cast<int>(r.tag));
    sfs::create_directories(into + "/" + folder);
    for (const auto& e : platform::listparse::ParseListing(r.listing, now).entries) {
      if (e.isFolder) continue;
      inet::Job job;
      job.kind = inet::JobKind::Get;
      // File tags start at 1000, clear of the folder tags 0 to 49.
      job.tag = 1000 + files++;
      job.path = std::string("/dev_hdd0/small/") + folder + "/" + e.name;
      job.local = platform::fs::FromNative(into + "/" + folder + "/" + e.name);
      pool.Submit(std::move(job));
    }
  }
  // RunPool only proves that the files named by the listings arrived. The count also fails the run
  // when a listing lost an entry: 4,999 files fetched without error is still a failure.
  return RunPool(pool, files) && files == static_cast<std::size_t>(kFolders * kPerFolder);
}

bool CurlFiles(int connections, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string config = g.dir + "/curl.config";
  {
    std::ofstream c(config);
    for (const auto& [remote, local] : files) c << "url = \"" << Url(remote) << "\"\noutput = \"" << local << "\"\n";
  }
  std::vector<std::string> argv = {"curl", "-sS", "--fail", "--create-dirs", "--user", "root:bench", "-K", config};
  if (connections > 1) {
    argv.insert(argv.end(), {"--parallel", "--parallel-max", std::to_string(connections)});
  }
  return Spawn(argv) == 0;
}

bool CurlBig(int connections, const std::string& into) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < kBigFiles; ++i) files.push_back({BigName(i), into + "/file" + std::to_string(i) + ".bin"});
  return CurlFiles(connections, files);
}

bool CurlSmall(int connections, const std::string& into) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kPerFolder; ++f) {
      std::string remote = SmallName(d, f);
      // Cuts the common prefix off, so "/dev_hdd0/small/dir07/f042.bin" lands in into +
      // "/dir07/f042.bin", the layout that Exact expects.
      files.push_back({remote, into + remote.substr(std::string("/dev_hdd0/small").size())});
    }
  }
  return CurlFiles(connections, files);
}

bool Lftp(int connections, const std::string& folder, const std::string& into) {
  // With cmd:fail-exit a failed open or mirror ends lftp with a non-zero code, which Spawn passes
  // on. `into` must not end in a slash, or mirror would add the source folder's own name below it.
  std::string script = "set cmd:fail-exit yes; set net:max-retries 1; set ftp:passive-mode on; open -u root,bench -p " +
                       std::to_string(g.port) + " 127.0.0.1; mirror -P " + std::to_string(connections) + " " + folder +
                       " " + into + "; quit";
  return Spawn({"lftp", "-c", script}) == 0;
}

// ---- the cases ----

struct Case {
  std::string set;     // "big" or "small"
  std::string client;  // "tessaly", "curl", "lftp"
  int connections;
};

bool RunCase(const Case& c, const std::string& into) {
  if (c.set == "big") {
    if (c.client == "tessaly") return TessalyBig(c.connections, into);
    if (c.client == "curl") return CurlBig(c.connections, into);
    // Any client name other than the two above runs lftp.
    return Lftp(c.connections, "/dev_hdd0/big", into);
  }
  if (c.client == "tessaly") return TessalySmall(c.connections, into);
  if (c.client == "curl") return CurlSmall(c.connections, into);
  return Lftp(c.connections, "/dev_hdd0/small", into);
}

// Reads the originals straight from the simulator's root folder, so the check does not depend on
// any FTP transfer.
bool Exact(const Case& c, const std::string& into) {
  if (c.set == "big") {
    for (int i = 0; i < kBigFiles; ++i) {
      if (!SameFile(g.console + BigName(i), into + "/file" + std::to_string(i) + ".bin")) return false;
    }
    return true;
  }
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kPerFolder; ++f) {
      std::string remote = SmallName(d, f);
      if (!SameFile(g.console + remote, into + remote.substr(std::string("/dev_hdd0/small").size()))) return false;
    }
  }
  return true;
}

void Prepare(const std::string& only) {
  char pattern[] = "/tmp/tessaly-pool-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  g.dir = pattern;
  // The served tree is a subfolder, which keeps curl's config and the downloads beside it out of
  // what the clients can list.
  g.console = g.dir + "/console";
  if (only != "small") {
    std::string big(kBigSize, '\0');
    for (int i = 0; i < kBigFiles; ++i) {
      Fill(big, static_cast<unsigned>(i + 1));
      Write(g.console + BigName(i), big);
    }
  }
  if (only != "big") {
    std::string small(kSmallSize, '\0');
    for (int d = 0; d < kFolders; ++d) {
      for (int f = 0; f < kPerFolder; ++f) {
        // Seeds run from 1000 to 5999, one for each small file, and do not meet the big files' 1
        // to 4.
        Fill(small, static_cast<unsigned>(1000 + d * kPerFolder + f));
        Write(g.console + SmallName(d, f), small);
      }
    }
  }
  StartServer();
}

// Takes a copy, so the caller's times keep their order. An even count averages the middle two: 1,
// 2, 4, 5 gives 3. No times gives 0, which the table prints for a case that was skipped or never
// exact.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string only;
  std::string clients = "tessaly,curl,lftp";
  std::string counts = "1,2,4";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--clients" && i + 1 < argc) {
      clients = argv[++i];
    } else if (a == "--connections" && i + 1 < argc) {
      counts = argv[++i];
    } else {
      std::fprintf(stderr, "usage: pool_bench [--rounds N] [--only big|small] [--clients tessaly,curl,lftp] "
                           "[--connections 1,2,4]\n");
      return 2;
    }
  }
  // The added commas make only whole items match: "2" is found in "1,2,4" but not in "12".
  auto listed = [](const std::string& list, const std::string& item) {
    return ("," + list + ",").find("," + item + ",") != std::string::npos;
  };
  try {
    Prepare(only);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pool_bench: %s\n", e.what());
    StopServer();
    return 1;
  }
  std::vector<Case> cases;
  for (const char* set : {"big", "small"}) {
    if (!only.empty() && only != set) continue;
    // --connections only picks from these three counts; the table at the end walks the same ones.
    for (int n : {1, 2, 4}) {
      if (!listed(counts, std::to_string(n))) continue;
      for (const char* client : {"tessaly", "curl", "lftp"}) {
        if (listed(clients, client)) cases.push_back({set, client, n});
      }
    }
  }
  std::map<std::string, std::vector<double>> times;
  bool allExact = true;
  auto key = [](const Case& c) { return c.set + "/" + c.client + "/" + std::to_string(c.connections); };
  for (int r = 1; r <= rounds; ++r) {
    for (const Case& c : cases) {
      std::string into = g.dir + "/got-" + c.client;
      // The folder is shared by all of a client's cases, so leftovers must go first: an earlier
      // round's files would otherwise pass the check for a run that fetched nothing. This and the
      // port wait come before the clock starts.
      sfs::remove_all(into);
      sfs::create_directories(into);
      if (c.set == "small") DrainPorts();
      auto start = Clock::now();
      bool ok = RunCase(c, into);
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // A failed run is not compared, and counts as not exact.
      bool exact = ok && Exact(c, into);
      allExact = allExact && exact;
      std::printf("round %d  %-5s %-7s x%d  %7.3f s%s\n", r, c.set.c_str(), c.client.c_str(), c.connections, seconds,
                  exact ? "" : "  NOT BYTE-EXACT");
      std::fflush(stdout);
      if (exact) times[key(c)].push_back(seconds);
    }
  }
  std::printf("\nmedians of %d rounds (seconds; ratio = Tessaly's time / the other's)\n", rounds);
  std::printf("%-6s %5s %10s %10s %10s %12s %12s\n", "set", "conns", "Tessaly", "curl", "lftp", "vs curl", "vs lftp");
  for (const char* set : {"big", "small"}) {
    if (!only.empty() && only != set) continue;
    for (int n : {1, 2, 4}) {
      // These strings must match what `key` builds, such as "small/curl/2". A missing key gives an
      // empty list, so its median is 0.
      double t = Median(times[std::string(set) + "/tessaly/" + std::to_string(n)]);
      double c = Median(times[std::string(set) + "/curl/" + std::to_string(n)]);
      double l = Median(times[std::string(set) + "/lftp/" + std::to_string(n)]);
      // Below 1 means Tessaly was faster: 2 s against 4 s prints 0.50x. A zero median for the
      // other client prints 0.00x instead of dividing by it.
      std::printf("%-6s %5d %10.3f %10.3f %10.3f %11.2fx %11.2fx\n", set, n, t, c, l, c > 0 ? t / c : 0.0,
                  l > 0 ? t / l : 0.0);
    }
  }
  StopServer();
  std::error_code ec;
  // The error code overload does not throw on a file system error, so a failed clean-up does not
  // change the benchmark's exit code.
  sfs::remove_all(g.dir, ec);
  if (!allExact) {
    std::printf("\nsome runs were not byte-exact\n");
    return 1;
  }
  return 0;
}
