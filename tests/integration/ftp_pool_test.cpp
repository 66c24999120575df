// The pool of FTP connections against real servers: the console simulator (with the consoles' habits
// switched on where a test needs them) and vsftpd. Only loopback addresses are used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/content_hash.h"
#include "platform/filesystem.h"
#include "platform/ftp_pool.h"
#include "platform/internet.h"
#include "integration/ftp_test_servers.h"
#include "support/servers.h"

namespace inet = platform::inet;
namespace stdfs = std::filesystem;
using testsupport::ConsoleSim;
using testsupport::TempDir;
using testsupport::Vsftpd;
using Clock = std::chrono::steady_clock;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders first, as an ofstream will not. Truncation lets a test replace or
// empty a file that already exists.
void Spit(const std::string& path, const std::string& data) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The same seed gives the same bytes on every run, so a failed comparison can be reproduced.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::size_t CountPrefix(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The remote path comes before the local one here and after it in Put. Both are strings, so
// swapped arguments still compile.
inet::Job Get(std::uint64_t tag, const std::string& remote, const std::string& local) {
  inet::Job job;
  job.kind = inet::JobKind::Get;
  job.tag = tag;
  job.path = remote;
  job.local = platform::fs::FromNative(local);
  return job;
}

inet::Job Put(std::uint64_t tag, const std::string& local, const std::string& remote) {
  inet::Job job;
  job.kind = inet::JobKind::Put;
  job.tag = tag;
  job.path = remote;
  job.local = platform::fs::FromNative(local);
  return job;
}

inet::Job Job(inet::JobKind kind, std::uint64_t tag, const std::string& path) {
  inet::Job job;
  job.kind = kind;
  job.tag = tag;
  job.path = path;
  return job;
}

inet::Job List(std::uint64_t tag, const std::string& folder) {
  inet::Job job;
  job.kind = inet::JobKind::List;
  job.tag = tag;
  job.path = folder;
  return job;
}

// The two lists pair up by position. An entry is the start of an acceptable reply code: "2" takes
// 213, "3" takes the go-ahead for a rename, and an empty entry takes any code.
inet::Job Commands(std::uint64_t tag, std::vector<std::string> commands, std::vector<std::string> accept) {
  inet::Job job;
  job.kind = inet::JobKind::Commands;
  job.tag = tag;
  job.commands = std::move(commands);
  job.accept = std::move(accept);
  return job;
}

// Runs the pool until every job came back (or the time is up), results by tag.
std::map<std::uint64_t, inet::JobResult> RunAll(inet::FtpPool& pool, double limitMs = 60000) {
  // Keyed by tag, so two jobs sharing a tag within one call would leave a single result.
  std::map<std::uint64_t, inet::JobResult> results;
  auto start = Clock::now();
  // When the time runs out, the results so far are returned without an error. Callers therefore
  // check the number of results, or the ok flag of the tag they need, before relying on more.
  while (!pool.Idle() && MsSince(start) < limitMs) {
    for (auto& r : pool.Run(100)) results[r.tag] = std::move(r);
  }
  return results;
}

inet::PoolOptions Options(int port, int connections, const std::string& user = "root", const std::string& password = "pw") {
  inet::PoolOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.user = user;
  o.password = password;
  o.connections = connections;
  return o;
}

// The inet options are shared by the whole process. They are reset before and after each test, so
// shortened timeouts cannot leak into the next one.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inet::SetOptions(inet::Options{});
    stdfs::create_directories(root_.path() + "/dev_hdd0");
  }
  void TearDown() override { inet::SetOptions(inet::Options{}); }
  // Turns a path as the server sees it into the file behind it on the local disk.
  std::string Console(const std::string& path) const { return root_.path() + path; }
  TempDir root_;
  TempDir local_;
};

// ---- transfers and listings on both servers ----

enum class PeerKind { Sim, Vsftpd };

// Runs each test against both servers. After SetUp one of sim_ and vsftpd_ is set and the other
// stays null, and that is how the helpers and tests tell which peer they have.
class PoolPeerTest : public ::testing::TestWithParam<PeerKind> {
 protected:
  void SetUp() override {
    inet::SetOptions(inet::Options{});
    stdfs::create_directories(root_.path() + "/dev_hdd0");
    if (GetParam() == PeerKind::Sim) {
      sim_ = std::make_unique<ConsoleSim>(root_.path());
    } else {
      vsftpd_ = std::make_unique<Vsftpd>(root_.path());
      // A skip raised in SetUp also keeps the test body from running, so the tests need no check
      // of their own.
      if (!vsftpd_->available()) GTEST_SKIP() << vsftpd_->unavailableReason();
    }
  }
  inet::PoolOptions PeerOptions(int connections) const {
    return sim_ ? Options(sim_->port(), connections) : Options(vsftpd_->port(), connections, vsftpd_->user(), vsftpd_->password());
  }
  // Does nothing for the simulator. Tests call it once their server files are in place and before
  // they create the pool.
  void HandOver() const {
    if (vsftpd_) vsftpd_->handOver();
  }
  std::string Console(const std::string& path) const { return root_.path() + path; }

  TempDir root_;
  TempDir local_;
  std::unique_ptr<ConsoleSim> sim_;
  std::unique_ptr<Vsftpd> vsftpd_;
};

TEST_P(PoolPeerTest, ParallelDownloadsAndUploadsAreByteExact) {
  constexpr int kFiles = 8;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // Every file has its own size and seed, from 1,000,000 bytes for file 0 to 1,544,439 for file
    // 7, so data that lands in the wrong file shows up.
    contents.push_back(RandomBytes(1'000'000 + static_cast<std::size_t>(i) * 77'777, static_cast<unsigned>(i)));
    Spit(Console("/dev_hdd0/game/f" + std::to_string(i) + " #.bin"), contents.back());
  }
  Spit(Console("/dev_hdd0/game/empty.bin"), "");
  stdfs::create_directories(Console("/dev_hdd0/up"));
  HandOver();

  inet::FtpPool pool(PeerOptions(4));
  std::map<std::uint64_t, std::int64_t> progress;
  int most = 0;
  // The hook receives the total per tag so far, not the increase. A new tag starts at 0 in the
  // map, and a total that shrinks fails the test. It also notes the highest number of jobs running
  // at once.
  pool.SetProgressHook([&](std::uint64_t tag, std::int64_t bytes) {
    EXPECT_GE(bytes, progress[tag]) << "running totals";
    progress[tag] = bytes;
    most = std::max(most, static_cast<int>(pool.Running()));
  });
  for (int i = 0; i < kFiles; ++i) {
    pool.Submit(Get(static_cast<std::uint64_t>(i), "/dev_hdd0/game/f" + std::to_string(i) + " #.bin",
                    local_.path() + "/f" + std::to_string(i)));
  }
  // No data arrives for this one, yet the local file must still be created. Tag 100 stays clear of
  // the tags 0 to 7 above.
  pool.Submit(Get(100, "/dev_hdd0/game/empty.bin", local_.path() + "/empty"));
  auto results = RunAll(pool);
  // Fatal on purpose: operator[] below would quietly create a default result for any tag that is
  // missing.
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles + 1));
  for (int i = 0; i < kFiles; ++i) {
    const auto& r = results[static_cast<std::uint64_t>(i)];
    EXPECT_TRUE(r.ok) << i << ": " << r.error << " " << r.reply;
    EXPECT_EQ(r.kind, inet::JobKind::Get);
    EXPECT_EQ(r.bytes, static_cast<std::int64_t>(contents[static_cast<std::size_t>(i)].size()));
    // Comparing inside EXPECT_TRUE keeps a megabyte of binary data out of the failure message.
    EXPECT_TRUE(Slurp(local_.path() + "/f" + std::to_string(i)) == contents[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(progress[static_cast<std::uint64_t>(i)], r.bytes);
  }
  EXPECT_TRUE(results[100].ok);
  EXPECT_TRUE(stdfs::exists(local_.path() + "/empty"));
  EXPECT_EQ(stdfs::file_size(local_.path() + "/empty"), 0u);
  EXPECT_EQ(pool.Connections(), 4);
  EXPECT_GT(most, 1) << "the downloads overlapped";
  EXPECT_NE(pool.Welcome().find("230"), std::string::npos) << pool.Welcome();

  for (int i = 0; i < kFiles; ++i) {
    // Uploads the copies just downloaded, so comparing with the original contents covers both
    // directions. The tags start at 10 because the progress hook is still set: reusing 0 to 7
    // would compare new totals with the finished ones.
    pool.Submit(Put(static_cast<std::uint64_t>(10 + i), local_.path() + "/f" + std::to_string(i),
                    "/dev_hdd0/up/u" + std::to_string(i) + ".bin"));
  }
  results = RunAll(pool);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const auto& r = results[static_cast<std::uint64_t>(10 + i)];
    EXPECT_TRUE(r.ok) << i << ": " << r.error << " " << r.reply;
    EXPECT_EQ(r.bytes, static_cast<std::int64_t>(contents[static_cast<std::size_t>(i)].size()));
    EXPECT_TRUE(Slurp(Console("/dev_hdd0/up/u" + std::to_string(i) + ".bin")) == contents[static_cast<std::size_t>(i)]);
  }
  if (sim_) {
    // Seventeen jobs in two rounds, but four logins: connections are kept from job to job and from
    // one RunAll to the next.
    EXPECT_EQ(CountPrefix(sim_->commands(), "USER"), 4u) << "four connections, each kept";
  }
}

// A transfer asked for its hash hashes the bytes as they pass: what was written, what was sent, or for a
// download into nowhere what arrived (no file is made). A broken transfer gives none.
TEST_P(PoolPeerTest, HashedTransfersCarryTheHashOfTheBytesThatPassed) {
  const std::string big = RandomBytes(3'000'000, 11);
  Spit(Console("/dev_hdd0/h/big.bin"), big);
  Spit(Console("/dev_hdd0/h/empty.bin"), "");
  stdfs::create_directories(Console("/dev_hdd0/up"));
  HandOver();
  inet::FtpPool pool(PeerOptions(2));
  inet::Job toFile = Get(1, "/dev_hdd0/h/big.bin", local_.path() + "/big");
  toFile.hash = true;
  inet::Job nowhere = Get(2, "/dev_hdd0/h/big.bin", "");
  nowhere.local.clear();
  nowhere.hash = true;
  inet::Job empty = Get(3, "/dev_hdd0/h/empty.bin", "");
  empty.local.clear();
  empty.hash = true;
  inet::Job unhashed = Get(4, "/dev_hdd0/h/big.bin", local_.path() + "/plain");
  for (inet::Job* job : {&toFile, &nowhere, &empty, &unhashed}) pool.Submit(*job);
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 4u);
  for (std::uint64_t tag : {1, 2, 3, 4}) EXPECT_TRUE(results[tag].ok) << tag << ": " << results[tag].error;
  EXPECT_EQ(results[1].hash, platform::hash::Of(big));
  EXPECT_EQ(results[2].hash, platform::hash::Of(big));
  EXPECT_EQ(results[2].bytes, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(results[3].hash, platform::hash::Of(""));
  EXPECT_TRUE(results[4].hash.empty()) << "asked for none";
  EXPECT_EQ(Slurp(local_.path() + "/big"), big);
  std::size_t made = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(local_.path())) ++made;
  EXPECT_EQ(made, 2u) << "the downloads into nowhere made no file";

  inet::Job send = Put(5, local_.path() + "/big", "/dev_hdd0/up/big.bin");
  send.hash = true;
  pool.Submit(send);
  results = RunAll(pool);
  ASSERT_TRUE(results[5].ok) << results[5].error;
  EXPECT_EQ(results[5].hash, platform::hash::Of(big));
  EXPECT_EQ(Slurp(Console("/dev_hdd0/up/big.bin")), big);

  inet::Job noLocal = Put(6, "", "/dev_hdd0/up/x.bin");
  noLocal.local.clear();
  noLocal.hash = true;
  pool.Submit(noLocal);
  results = RunAll(pool);
  EXPECT_FALSE(results[6].ok) << "a send needs a file";
  EXPECT_EQ(results[6].error, inet::kErrInvalidArgument);

  if (sim_) {
    sim_->setFaults(R"({"drop_after_bytes": 1000000})");
    inet::Job broken = Get(7, "/dev_hdd0/h/big.bin", "");
    broken.local.clear();
    broken.hash = true;
    pool.Submit(broken);
    results = RunAll(pool);
    EXPECT_FALSE(results[7].ok);
    EXPECT_TRUE(results[7].hash.empty());
  }
}

// Where FEAT offers MLSD (the simulator, as pyftpdlib does), a listing with facts gives each entry's exact size
// and time from one MLSD; where it does not (vsftpd), the same job lists with LIST.
TEST_P(PoolPeerTest, AListingWithFactsTakesMlsdWhereTheServerOffersItAndListOtherwise) {
  Spit(Console("/dev_hdd0/f/one.bin"), "1");
  Spit(Console("/dev_hdd0/f/two words; and more.bin"), std::string(70000, 't'));
  stdfs::create_directories(Console("/dev_hdd0/f/sub"));
  const std::time_t when = std::time(nullptr) - 40 * 86400 - 37;  // seconds that a minute cannot show
  struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, Console("/dev_hdd0/f/one.bin").c_str(), times, 0);
  HandOver();
  inet::FtpPool pool(PeerOptions(2));
  pool.Submit(Job(inet::JobKind::ListFacts, 1, "/dev_hdd0/f/"));
  pool.Submit(Job(inet::JobKind::ListFacts, 2, "/dev_hdd0/f"));
  pool.Submit(Job(inet::JobKind::ListFacts, 3, "/dev_hdd0/none/"));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 3u);
  for (std::uint64_t tag : {1u, 2u}) {
    const inet::JobResult& r = results[tag];
    ASSERT_TRUE(r.ok) << tag << ": " << r.error << " " << r.reply;
    EXPECT_EQ(r.finalReply.rfind("226", 0), 0u) << r.finalReply;
    if (!sim_) {
      EXPECT_EQ(r.listedBy, "LIST");
      EXPECT_TRUE(r.facts.empty());
      EXPECT_NE(r.listing.find(" two words; and more.bin\r\n"), std::string::npos) << r.listing;
      continue;
    }
    EXPECT_EQ(r.listedBy, "MLSD");
    ASSERT_EQ(r.facts.size(), 3u) << r.listing;
    std::map<std::string, inet::FactEntry> byName;
    for (const auto& e : r.facts) byName[e.name] = e;
    ASSERT_EQ(byName.count("one.bin"), 1u) << r.listing;
    ASSERT_EQ(byName.count("two words; and more.bin"), 1u) << r.listing;
    ASSERT_EQ(byName.count("sub"), 1u) << r.listing;
    const inet::FactEntry& one = byName["one.bin"];
    EXPECT_EQ(one.size, 1);
    EXPECT_FALSE(one.isFolder);
    EXPECT_EQ(one.precision, 14);
    // The simulator states times in the console's local time, as most console servers do.
    std::tm tm{};
    localtime_r(&when, &tm);
    char digits[16];
    std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &tm);
    EXPECT_EQ(one.modify, digits);
    EXPECT_EQ(one.second, tm.tm_sec);
    EXPECT_EQ(one.minute, tm.tm_min);
    EXPECT_EQ(one.day, tm.tm_mday);
    EXPECT_EQ(byName["two words; and more.bin"].size, 70000);
    EXPECT_TRUE(byName["sub"].isFolder);
  }
  EXPECT_FALSE(results[3].ok);
  EXPECT_FALSE(results[3].connectionLost);
  if (sim_) {
    const auto log = sim_->commands();
    EXPECT_EQ(CountPrefix(log, "FEAT"), 1u) << "asked once for the pool";
    EXPECT_EQ(CountPrefix(log, "MLSD"), 2u);
    EXPECT_EQ(CountPrefix(log, "LIST"), 0u);
  }
}

TEST_P(PoolPeerTest, ListingsComeBackAsSentWithTheirFinalReply) {
  Spit(Console("/dev_hdd0/a/one.bin"), "1");
  Spit(Console("/dev_hdd0/a/two words.bin"), "22");
  Spit(Console("/dev_hdd0/b/three.bin"), "333");
  stdfs::create_directories(Console("/dev_hdd0/c"));
  HandOver();
  inet::FtpPool pool(PeerOptions(2));
  // Folders are named both with and without a closing slash, and both forms must work.
  pool.Submit(List(1, "/dev_hdd0/a/"));
  pool.Submit(List(2, "/dev_hdd0/b"));
  pool.Submit(List(3, "/dev_hdd0/c/"));
  pool.Submit(List(4, "/dev_hdd0/none/"));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[1].ok);
  // The space before the name and the CR LF after it pin down the complete name, and show that the
  // server's line ends are passed on unchanged.
  EXPECT_NE(results[1].listing.find(" one.bin\r\n"), std::string::npos) << results[1].listing;
  EXPECT_NE(results[1].listing.find(" two words.bin\r\n"), std::string::npos);
  EXPECT_EQ(results[1].finalReply.rfind("226", 0), 0u) << results[1].finalReply;
  EXPECT_TRUE(results[2].ok);
  EXPECT_NE(results[2].listing.find(" three.bin"), std::string::npos);
  // An empty folder is a success; it is the missing folder that fails.
  EXPECT_TRUE(results[3].ok);
  EXPECT_FALSE(results[4].ok);
  EXPECT_EQ(results[4].error, inet::kErrExtendedError);
  EXPECT_EQ(results[4].reply.rfind("550", 0), 0u) << results[4].reply;
  // A refusal is an answer, so the job fails but its connection does not count as lost.
  EXPECT_FALSE(results[4].connectionLost);
}

TEST_P(PoolPeerTest, CommandsAreJudgedByTheirAcceptedReplies) {
  Spit(Console("/dev_hdd0/c/file.bin"), "12345");
  HandOver();
  inet::FtpPool pool(PeerOptions(2));
  pool.Submit(Commands(1, {"SIZE /dev_hdd0/c/file.bin", "MDTM /dev_hdd0/c/file.bin"}, {"2", "2"}));
  // The first job must finish before the rename is submitted. With two connections both could run
  // at once, and the file might be moved before SIZE and MDTM have asked about it.
  auto results = RunAll(pool);
  pool.Submit(Commands(2, {"RNFR /dev_hdd0/c/file.bin", "RNTO /dev_hdd0/c/moved.bin"}, {"3", "2"}));
  // merge adds tag 2 and leaves the result already stored under tag 1 alone.
  results.merge(RunAll(pool));
  ASSERT_TRUE(results[1].ok) << results[1].reply;
  ASSERT_EQ(results[1].replies.size(), 2u);
  EXPECT_EQ(results[1].replies[0].code, 213);
  // The reply text keeps its code and line end; 5 is the length of "12345".
  EXPECT_EQ(results[1].replies[0].text, "213 5\r\n");
  EXPECT_EQ(results[1].replies[1].code, 213);
  // The time of the file differs from run to run, so just the length of the reply is compared.
  EXPECT_EQ(results[1].replies[1].text.size(), std::string("213 YYYYMMDDHHMMSS\r\n").size()) << results[1].replies[1].text;
  ASSERT_TRUE(results[2].ok) << results[2].reply;
  EXPECT_EQ(results[2].replies[0].code / 100, 3);
  EXPECT_TRUE(stdfs::exists(Console("/dev_hdd0/c/moved.bin")));

  // A refused RNFR stops the job before RNTO; a reply that any code may have ends nothing.
  pool.Submit(Commands(3, {"RNFR /dev_hdd0/c/missing.bin", "RNTO /dev_hdd0/c/other.bin"}, {"3", "2"}));
  // The empty entry lets the refused DELE pass, so SIZE still runs and the job as a whole
  // succeeds.
  pool.Submit(Commands(4, {"DELE /dev_hdd0/c/missing.bin", "SIZE /dev_hdd0/c/moved.bin"}, {"", "2"}));
  results = RunAll(pool);
  EXPECT_FALSE(results[3].ok);
  EXPECT_EQ(results[3].error, inet::kErrExtendedError);
  // One reply for two commands: the job ended at the refused RNFR. Its text is also handed out as
  // the job's reply.
  ASSERT_EQ(results[3].replies.size(), 1u);
  EXPECT_EQ(results[3].replies[0].code / 100, 5);
  EXPECT_EQ(results[3].reply, results[3].replies[0].text);
  EXPECT_TRUE(results[4].ok);
  ASSERT_EQ(results[4].replies.size(), 2u);
  EXPECT_EQ(results[4].replies[0].code / 100, 5);
  if (sim_) {
    // The log covers the whole test, so the single RNTO is the one from the successful rename in
    // job 2.
    EXPECT_EQ(CountPrefix(sim_->commands(), "RNTO"), 1u);
  }
}

// ---- transfers that start where an earlier one was cut off ----

// A seed of its own each run (shown on failure), so cuts land at ever other offsets.
unsigned CutSeed() {
  static const unsigned seed = std::random_device{}();
  return seed;
}

std::int64_t FileSize(const std::string& path) {
  std::error_code error;
  auto size = stdfs::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

// Whether some process still has the file open (a server that has not yet closed a send cut off; its last
// bytes may still be on their way to the disk).
bool HeldOpen(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  std::error_code error;
  for (stdfs::directory_iterator proc("/proc", error), end; !error && proc != end; proc.increment(error)) {
    const std::string name = proc->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code inner;
    for (stdfs::directory_iterator fd(proc->path() / "fd", inner); !inner && fd != end; fd.increment(inner)) {
      struct stat open {};
      if (::stat(fd->path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
        return true;
    }
  }
  return false;
}

// The size of a file the server was writing, once it closed it (whatever the load on the machine).
std::int64_t SettledSize(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (HeldOpen(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(HeldOpen(path)) << path << " still open on the server";
  return FileSize(path);
}

// Runs one job in a pool of its own, cancelled at the first progress report of at least `cutAt` bytes
// (never, with -1); with `heldAt`, once that file (the server's copy of a send) holds `cutAt` bytes: what the
// pool sent may still wait in the buffers of a busy server, which drops it when the connections close.
inet::JobResult RunCut(const inet::PoolOptions& options, const inet::Job& job, std::int64_t cutAt,
                       const std::string& heldAt = {}) {
  inet::FtpPool pool(options);
  pool.SetProgressHook([&](std::uint64_t, std::int64_t bytes) {
    if (cutAt >= 0 && (heldAt.empty() ? bytes : FileSize(heldAt)) >= cutAt) pool.Cancel();
  });
  pool.Submit(job);
  auto results = RunAll(pool);
  return results.count(job.tag) ? results[job.tag] : inet::JobResult{};
}

// A download cut off at a random offset keeps what arrived and says how much that is; the next one starts
// there (REST, the last command before RETR) and ends with the whole file, its hash that of the whole.
TEST_P(PoolPeerTest, ACutDownloadKeepsItsBytesAndTheNextStartsWhereItStopped) {
  const unsigned seed = CutSeed();
  SCOPED_TRACE("cut seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string whole = RandomBytes(24'000'000, seed);
  Spit(Console("/dev_hdd0/r/big.bin"), whole);
  HandOver();
  const std::string part = local_.path() + "/.big.bin.tessaly-part";
  for (int round = 0; round < 3; ++round) {
    stdfs::remove(part);
    std::int64_t cut = std::uniform_int_distribution<std::int64_t>(1, 12'000'000)(random);
    SCOPED_TRACE("cut at " + std::to_string(cut));
    inet::Job first = Get(1, "/dev_hdd0/r/big.bin", part);
    first.keepPartial = true;
    inet::JobResult r = RunCut(PeerOptions(1), first, cut);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, inet::kErrCancelled);
    ASSERT_GE(r.bytes, cut);
    ASSERT_LT(r.bytes, static_cast<std::int64_t>(whole.size())) << "cut before the end";
    ASSERT_EQ(FileSize(part), r.bytes) << "the bytes said to have arrived are in the file";
    EXPECT_TRUE(Slurp(part) == whole.substr(0, static_cast<std::size_t>(r.bytes)));

    std::size_t before = sim_ ? sim_->commands().size() : 0;
    inet::Job next = Get(2, "/dev_hdd0/r/big.bin", part);
    next.offset = r.bytes;
    next.hash = true;
    std::int64_t progressAtFirst = -1;
    inet::FtpPool pool(PeerOptions(1));
    pool.SetProgressHook([&](std::uint64_t, std::int64_t bytes) {
      if (progressAtFirst < 0) progressAtFirst = bytes;
    });
    pool.Submit(next);
    auto results = RunAll(pool);
    ASSERT_TRUE(results[2].ok) << results[2].error << " " << results[2].reply;
    EXPECT_EQ(results[2].bytes, static_cast<std::int64_t>(whole.size()));
    EXPECT_GT(progressAtFirst, r.bytes) << "progress counts from the file's start";
    EXPECT_EQ(results[2].hash, platform::hash::Of(whole)) << "the hash of the whole file";
    EXPECT_TRUE(Slurp(part) == whole);
    if (sim_) {
      auto log = sim_->commands();
      std::vector<std::string> sent(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
      auto retr = std::find_if(sent.begin(), sent.end(), [](const std::string& l) { return l.rfind("RETR", 0) == 0; });
      ASSERT_NE(retr, sent.end());
      ASSERT_NE(retr, sent.begin());
      EXPECT_EQ(*(retr - 1), "REST " + std::to_string(r.bytes)) << "REST right before RETR";
    }
  }
}

// A console that drops the data connection leaves the same: the bytes that came, counted.
TEST_F(PoolTest, ADownloadTheServerBreaksOffKeepsWhatCameOnlyWhenAsked) {
  auto sim_ = std::make_unique<ConsoleSim>(root_.path());
  const unsigned seed = CutSeed();
  SCOPED_TRACE("cut seed " + std::to_string(seed));
  const std::string whole = RandomBytes(5'000'000, seed);
  Spit(Console("/dev_hdd0/r/big.bin"), whole);
  std::int64_t cut = std::uniform_int_distribution<std::int64_t>(1, 4'999'999)(*std::make_unique<std::mt19937>(seed));
  sim_->setFaults(R"({"drop_after_bytes": )" + std::to_string(cut) + "}");
  const std::string part = local_.path() + "/part";
  inet::Job keep = Get(1, "/dev_hdd0/r/big.bin", part);
  keep.keepPartial = true;
  inet::Job plain = Get(2, "/dev_hdd0/r/big.bin", local_.path() + "/plain");
  inet::FtpPool pool(Options(sim_->port(), 1));
  pool.Submit(keep);
  pool.Submit(plain);
  auto results = RunAll(pool);
  ASSERT_FALSE(results[1].ok);
  EXPECT_EQ(results[1].bytes, cut);
  EXPECT_TRUE(Slurp(part) == whole.substr(0, static_cast<std::size_t>(cut)));
  EXPECT_FALSE(results[2].ok);
  EXPECT_FALSE(stdfs::exists(local_.path() + "/plain")) << "not asked to keep it: removed, as always";

  sim_->setFaults("");
  inet::Job rest = Get(3, "/dev_hdd0/r/big.bin", part);
  rest.offset = cut;
  pool.Submit(rest);
  results = RunAll(pool);
  ASSERT_TRUE(results[3].ok) << results[3].error;
  EXPECT_TRUE(Slurp(part) == whole);
}

// A local file that does not hold exactly the bytes before the offset is not added to; nothing is sent.
// A server that refuses the REST fails the job with it, and no byte moves.
TEST_P(PoolPeerTest, ARestartGoesOnlyOntoTheBytesBeforeIt) {
  const std::string whole = RandomBytes(2'000'000, 5);
  Spit(Console("/dev_hdd0/r/f.bin"), whole);
  HandOver();
  const std::string part = local_.path() + "/part";
  Spit(part, whole.substr(0, 1000));
  inet::FtpPool pool(PeerOptions(1));
  for (std::int64_t offset : {999, 1001}) {
    inet::Job job = Get(static_cast<std::uint64_t>(offset), "/dev_hdd0/r/f.bin", part);
    job.offset = offset;
    pool.Submit(job);
  }
  inet::Job missing = Get(3, "/dev_hdd0/r/f.bin", local_.path() + "/none");
  missing.offset = 10;
  pool.Submit(missing);
  inet::Job negative = Get(4, "/dev_hdd0/r/f.bin", part);
  negative.offset = -1;
  pool.Submit(negative);
  auto results = RunAll(pool);
  for (std::uint64_t tag : {999, 1001}) {
    EXPECT_FALSE(results[tag].ok);
    EXPECT_EQ(results[tag].error, inet::kErrFileWrite);
    EXPECT_EQ(results[tag].systemError, EINVAL);
  }
  EXPECT_EQ(results[3].error, inet::kErrFileWrite);
  EXPECT_FALSE(stdfs::exists(local_.path() + "/none"));
  EXPECT_EQ(results[4].error, inet::kErrInvalidArgument);
  EXPECT_EQ(Slurp(part), whole.substr(0, 1000));
  if (sim_) {
    EXPECT_EQ(CountPrefix(sim_->commands(), "RETR"), 0u);
    sim_->setFaults(R"({"refuse": ["REST"]})");
    inet::Job refused = Get(5, "/dev_hdd0/r/f.bin", part);
    refused.offset = 1000;
    pool.Submit(refused);
    results = RunAll(pool);
    EXPECT_FALSE(results[5].ok);
    EXPECT_EQ(results[5].failedCommand, "REST");
    EXPECT_EQ(CountPrefix(sim_->commands(), "RETR"), 0u) << "no transfer from the start instead";
    EXPECT_EQ(Slurp(part), whole.substr(0, 1000));
  }
}

// A send cut off at a random offset leaves what arrived on the server; the next one goes on from there, by
// REST and STOR or by APPE, and the server then holds the whole file (both servers here write at the offset).
TEST_P(PoolPeerTest, ACutSendGoesOnFromWhatTheServerHolds) {
  const unsigned seed = CutSeed();
  SCOPED_TRACE("cut seed " + std::to_string(seed));
  std::mt19937 random(seed + 1);
  const std::string whole = RandomBytes(24'000'000, seed + 1);
  const std::string local = local_.path() + "/big.bin";
  Spit(local, whole);
  stdfs::create_directories(Console("/dev_hdd0/up"));
  HandOver();
  for (bool appe : {false, true}) {
    SCOPED_TRACE(appe ? "APPE" : "REST + STOR");
    const std::string remote = std::string("/dev_hdd0/up/") + (appe ? "a" : "r") + ".bin";
    std::int64_t cut = std::uniform_int_distribution<std::int64_t>(1, 12'000'000)(random);
    SCOPED_TRACE("cut at " + std::to_string(cut));
    inet::JobResult r = RunCut(PeerOptions(1), Put(1, local, remote), cut, Console(remote));
    ASSERT_FALSE(r.ok);
    ASSERT_GE(r.bytes, cut);
    std::int64_t held = SettledSize(Console(remote));
    ASSERT_GT(held, 0);
    ASSERT_LT(held, static_cast<std::int64_t>(whole.size()));
    ASSERT_LE(held, r.bytes) << "the server holds no more than was sent";
    std::size_t before = sim_ ? sim_->commands().size() : 0;
    inet::Job next = Put(2, local, remote);
    next.offset = held;
    next.append = appe;
    next.hash = true;
    inet::FtpPool pool(PeerOptions(1));
    pool.Submit(next);
    auto results = RunAll(pool);
    ASSERT_TRUE(results[2].ok) << results[2].error << " " << results[2].reply;
    EXPECT_EQ(results[2].bytes, static_cast<std::int64_t>(whole.size()));
    EXPECT_EQ(results[2].hash, platform::hash::Of(whole));
    EXPECT_TRUE(Slurp(Console(remote)) == whole);
    if (sim_) {
      auto log = sim_->commands();
      std::vector<std::string> sent(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
      EXPECT_EQ(CountPrefix(sent, "REST"), appe ? 0u : 1u);
      EXPECT_EQ(CountPrefix(sent, appe ? "APPE" : "STOR"), 1u);
    }
  }
}

// What a server made of a send from an offset shows only in its SIZE afterwards: one writes at the offset,
// one appends whatever the offset, one ignores the REST and writes afresh. The pool sends the same each time.
TEST_F(PoolTest, WhatAServerDidWithASendFromAnOffsetShowsInItsSizeAfterwards) {
  const std::string whole = RandomBytes(3'000'000, 9);
  const std::string local = local_.path() + "/f.bin";
  Spit(local, whole);
  const std::int64_t held = 1'234'567;
  struct Case {
    const char* habit;
    std::int64_t heldBefore;  // what the console holds when the send starts
    std::int64_t sizeAfter;
    bool whole;
  } cases[] = {
      {"ok", held, static_cast<std::int64_t>(whole.size()), true},
      {"append", held, static_cast<std::int64_t>(whole.size()), true},
      {"append", held + 100, static_cast<std::int64_t>(whole.size()) + 100, false},
      {"ignore", held, static_cast<std::int64_t>(whole.size()) - held, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.habit) + " from " + std::to_string(c.heldBefore));
    TempDir root;
    Spit(root.path() + "/dev_hdd0/up/f.bin", whole.substr(0, static_cast<std::size_t>(c.heldBefore)));
    ConsoleSim sim(root.path(), {"--rest-stor", c.habit});
    inet::FtpPool pool(Options(sim.port(), 1));
    inet::Job job = Put(1, local, "/dev_hdd0/up/f.bin");
    job.offset = held;
    pool.Submit(job);
    pool.Submit(Commands(2, {"SIZE /dev_hdd0/up/f.bin"}, {"2"}));
    auto results = RunAll(pool);
    ASSERT_TRUE(results[1].ok) << results[1].error;
    EXPECT_EQ(results[1].bytes, static_cast<std::int64_t>(whole.size()));
    ASSERT_TRUE(results[2].ok);
    EXPECT_EQ(results[2].replies.at(0).text, "213 " + std::to_string(c.sizeAfter) + "\r\n");
    EXPECT_EQ(Slurp(root.path() + "/dev_hdd0/up/f.bin") == whole, c.whole);
  }
}

// A download the server breaks off (a dropped data connection, its reply 426) while the pool lags behind:
// the reply may come before the last bytes the server sent are read, and those bytes are good. All of them
// stay in the part, so the next fetch goes on from where the server really stopped.
TEST_F(PoolTest, ADownloadBrokenOffWhileThePoolLagsBehindKeepsEveryByteTheServerSent) {
  const std::string whole = RandomBytes(24'000'000, 31);
  Spit(Console("/dev_hdd0/r/big.bin"), whole);
  ConsoleSim sim(root_.path());
  const std::int64_t drop = 20'000'000;
  sim.setFaults(R"({"drop_after_bytes": 20000000})");
  inet::FtpPool pool(Options(sim.port(), 1));
  bool lagged = false;
  pool.SetProgressHook([&](std::uint64_t, std::int64_t bytes) {
    if (lagged || bytes < 10'000'000) return;
    lagged = true;
    // Busy elsewhere: the server fills the connection's buffers meanwhile, and may send its reply.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  const std::string part = local_.path() + "/part";
  inet::Job job = Get(1, "/dev_hdd0/r/big.bin", part);
  job.keepPartial = true;
  pool.Submit(job);
  auto results = RunAll(pool);
  ASSERT_TRUE(lagged);
  EXPECT_FALSE(results[1].ok);
  EXPECT_EQ(results[1].reply.rfind("426", 0), 0u) << results[1].reply;
  EXPECT_EQ(results[1].bytes, drop);
  EXPECT_EQ(FileSize(part), drop);
  EXPECT_TRUE(Slurp(part) == whole.substr(0, static_cast<std::size_t>(drop)));
}

// Over a link slower than the disk the file is hashed beside the transfer: the hash is still the whole file's,
// for a download (the part read back as the rest arrives) and for a send, both from an offset.
TEST_F(PoolTest, TransfersFromAnOffsetOverASlowLinkCarryTheWholeFilesHash) {
  const std::string whole = RandomBytes(6'000'000, 21);
  Spit(Console("/dev_hdd0/r/big.bin"), whole);
  stdfs::create_directories(Console("/dev_hdd0/up"));
  Spit(Console("/dev_hdd0/up/big.bin"), whole.substr(0, 2'500'000));
  ConsoleSim sim(root_.path(), {"--rate", "8M"});
  const std::string part = local_.path() + "/part";
  Spit(part, whole.substr(0, 1'000'000));
  inet::FtpPool pool(Options(sim.port(), 2));
  int idles = 0;
  pool.SetIdleHook([&] { ++idles; });
  inet::Job get = Get(1, "/dev_hdd0/r/big.bin", part);
  get.offset = 1'000'000;
  get.hash = true;
  inet::Job put = Put(2, Console("/dev_hdd0/r/big.bin"), "/dev_hdd0/up/big.bin");
  put.offset = 2'500'000;
  put.hash = true;
  pool.Submit(get);
  pool.Submit(put);
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok) << results[1].error;
  ASSERT_TRUE(results[2].ok) << results[2].error;
  EXPECT_EQ(results[1].hash, platform::hash::Of(whole));
  EXPECT_EQ(results[2].hash, platform::hash::Of(whole));
  EXPECT_TRUE(Slurp(part) == whole);
  EXPECT_TRUE(Slurp(Console("/dev_hdd0/up/big.bin")) == whole);
  EXPECT_GT(idles, 0);
}

// Makes the server's name part of the test name in place of a bare index.
std::string PeerName(const ::testing::TestParamInfo<PeerKind>& info) {
  return info.param == PeerKind::Sim ? "ConsoleSim" : "Vsftpd";
}
INSTANTIATE_TEST_SUITE_P(Peers, PoolPeerTest, ::testing::Values(PeerKind::Sim, PeerKind::Vsftpd), PeerName);

// ---- the consoles' habits ----

TEST_F(PoolTest, AServerThatTakesTwoTransfersLowersTheConnectionsAndFinishesEveryJob) {
  constexpr int kFiles = 6;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    contents.push_back(RandomBytes(6'000'000, static_cast<unsigned>(100 + i)));
    Spit(Console("/dev_hdd0/t/f" + std::to_string(i)), contents.back());
  }
  ConsoleSim sim(root_.path(), {"--preset", "two"});
  // Each transfer pauses a moment, so the first ones surely overlap.
  sim.setFaults(R"({"stall_after_bytes": 1000000, "stall_seconds": 0.4})");
  // Asks for four connections from a server that takes two transfers. Jobs turned away must be run
  // again, since every result below has to be ok.
  inet::FtpPool pool(Options(sim.port(), 4));
  for (int i = 0; i < kFiles; ++i) {
    pool.Submit(Get(static_cast<std::uint64_t>(i), "/dev_hdd0/t/f" + std::to_string(i), local_.path() + "/f" + std::to_string(i)));
  }
  pool.Submit(List(99, "/dev_hdd0/t/"));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles + 1));
  for (int i = 0; i < kFiles; ++i) {
    const auto& r = results[static_cast<std::uint64_t>(i)];
    EXPECT_TRUE(r.ok) << i << ": " << r.error << " " << r.reply;
    EXPECT_TRUE(Slurp(local_.path() + "/f" + std::to_string(i)) == contents[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_TRUE(results[99].ok);
  // Connections() reports the lowered number, not the four asked for.
  EXPECT_EQ(pool.Connections(), 2);
}

TEST_F(PoolTest, AConnectionTheServerDroppedWhileIdleIsReplaced) {
  Spit(Console("/dev_hdd0/i/a.bin"), "a");
  ConsoleSim sim(root_.path(), {"--idle-drop", "1"});
  inet::FtpPool pool(Options(sim.port(), 1));
  // Opens the one connection, which then sits unused until the server drops it.
  pool.Submit(Commands(1, {"SIZE /dev_hdd0/i/a.bin"}, {"2"}));
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  pool.Submit(Get(2, "/dev_hdd0/i/a.bin", local_.path() + "/a.bin"));
  pool.Submit(List(3, "/dev_hdd0/i/"));
  results = RunAll(pool);
  EXPECT_TRUE(results[2].ok) << results[2].error;
  EXPECT_TRUE(results[3].ok) << results[3].error;
  EXPECT_EQ(Slurp(local_.path() + "/a.bin"), "a");
  // One login for the first job and one for the replacement, which then serves both the download
  // and the listing.
  EXPECT_EQ(CountPrefix(sim.commands(), "USER"), 2u);
}

TEST_F(PoolTest, CancelEndsRunningTransfersAtOnceAndNothingReconnects) {
  for (int i = 0; i < 4; ++i) Spit(Console("/dev_hdd0/s/f" + std::to_string(i)), RandomBytes(2'000'000, 7));
  Spit(local_.path() + "/up.bin", RandomBytes(2'000'000, 8));
  ConsoleSim sim(root_.path());
  // Transfers halt for 30 seconds after 300,000 of 2,000,000 bytes, so none can finish before the
  // cancel, and waiting for the server would break the time limit below.
  sim.setFaults(R"({"stall_after_bytes": 300000, "stall_seconds": 30})");
  // Five jobs on three connections: two are still waiting when the cancel comes, so running and
  // queued jobs are both covered.
  inet::FtpPool pool(Options(sim.port(), 3));
  for (int i = 0; i < 4; ++i) {
    pool.Submit(Get(static_cast<std::uint64_t>(i), "/dev_hdd0/s/f" + std::to_string(i), local_.path() + "/f" + std::to_string(i)));
  }
  pool.Submit(Put(9, local_.path() + "/up.bin", "/dev_hdd0/s/up.bin"));
  std::set<std::uint64_t> moving;
  pool.SetProgressHook([&](std::uint64_t tag, std::int64_t bytes) {
    if (bytes > 0) moving.insert(tag);
  });
  Clock::time_point cancelledAt{};
  std::size_t logAtCancel = 0;
  pool.SetIdleHook([&] {
    // The default time point stands for "not cancelled yet" and keeps Cancel to a single call.
    // Waiting for three tags with bytes ensures that all three connections are in the middle of a
    // transfer.
    if (cancelledAt == Clock::time_point{} && moving.size() >= 3) {
      cancelledAt = Clock::now();
      // Marks the place in the server's log, so that the later checks look just at commands sent
      // after the cancel.
      logAtCancel = sim.commands().size();
      pool.Cancel();
    }
  });
  std::map<std::uint64_t, inet::JobResult> results;
  auto start = Clock::now();
  // Collects until all five results are in, with a time limit so that a lost job fails the test
  // and does not hang it.
  while (results.size() < 5 && MsSince(start) < 30000) {
    for (auto& r : pool.Run(100)) {
      EXPECT_LT(MsSince(cancelledAt), 500.0) << "tag " << r.tag;
      results[r.tag] = std::move(r);
    }
  }
  ASSERT_NE(cancelledAt, Clock::time_point{});
  ASSERT_EQ(results.size(), 5u);
  for (const auto& [tag, r] : results) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, inet::kErrCancelled) << tag;
    // A cancelled job is told apart from a broken one: its own error code, and no lost connection.
    EXPECT_FALSE(r.connectionLost);
  }
  EXPECT_TRUE(pool.Cancelled());
  EXPECT_TRUE(pool.Idle());
  // The cancel lasts: a job submitted afterwards comes back cancelled from the next Run, without
  // reaching the server.
  pool.Submit(List(20, "/dev_hdd0/s/"));
  auto after = pool.Run(100);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].error, inet::kErrCancelled);
  // Gives a late reconnect time to show up in the server's log.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto log = sim.commands();
  std::vector<std::string> later(log.begin() + static_cast<std::ptrdiff_t>(std::min(logAtCancel, log.size())), log.end());
  EXPECT_EQ(CountPrefix(later, "USER"), 0u) << "no new connection after the cancel";
  EXPECT_EQ(CountPrefix(later, "LIST"), 0u);
  // Some data had already arrived for the running downloads, but no partial file may stay behind.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(stdfs::exists(local_.path() + "/f" + std::to_string(i)));
}

TEST_F(PoolTest, AConsoleThatStopsAnsweringEndsTheJobsAsConnectionsLostWhileTheWindowRuns) {
  inet::Options options;
  // Two seconds each, so that a silent server is noticed quickly both during a session and while
  // connecting. Set before the pool is created; TearDown restores the defaults.
  options.stallSeconds = 2;
  options.connectTimeoutSeconds = 2;
  inet::SetOptions(options);
  for (int i = 0; i < 3; ++i) Spit(Console("/dev_hdd0/z/f" + std::to_string(i)), RandomBytes(3'000'000, 9));
  ConsoleSim sim(root_.path());
  inet::FtpPool pool(Options(sim.port(), 2));
  // Lists once while the server still answers, so the pool already holds a working connection when
  // the freeze begins.
  pool.Submit(List(1, "/dev_hdd0/z/"));
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok);
  sim.setFaults(R"({"freeze": true})");
  for (int i = 0; i < 3; ++i) {
    pool.Submit(Get(static_cast<std::uint64_t>(10 + i), "/dev_hdd0/z/f" + std::to_string(i), local_.path() + "/f" + std::to_string(i)));
  }
  std::vector<Clock::time_point> idles;
  // Records when the idle hook runs; the gaps between calls are measured further down.
  pool.SetIdleHook([&] { idles.push_back(Clock::now()); });
  auto start = Clock::now();
  std::map<std::uint64_t, inet::JobResult> lost;
  // Two connections can lose two jobs at the same time, so the loop stops there and does not wait
  // for the third.
  while (lost.size() < 2 && MsSince(start) < 20000) {
    for (auto& r : pool.Run(100)) lost[r.tag] = std::move(r);
  }
  double took = MsSince(start);
  ASSERT_GE(lost.size(), 2u);
  for (const auto& [tag, r] : lost) {
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.connectionLost) << tag << " " << r.error;
    EXPECT_EQ(r.error, inet::kErrTimeout);
  }
  EXPECT_LT(took, 8000.0) << "the stall limit, not the server";
  double longest = 0;
  // Starts at 1 because each gap needs a predecessor. The longest may be 150 ms, so no wait on the
  // dead server may hold up the hook.
  for (std::size_t i = 1; i < idles.size(); ++i) {
    longest = std::max(longest, std::chrono::duration<double, std::milli>(idles[i] - idles[i - 1]).count());
  }
  EXPECT_GT(idles.size(), 10u);
  EXPECT_LE(longest, 150.0) << "the window's events every 100 ms";
  // One job may still be open. Cancelling first lets RunAll drain it without sitting through the
  // stall limit again.
  pool.Cancel();
  RunAll(pool);
  sim.setFaults("");
}

TEST_F(PoolTest, ARefusedPortFailsTheJobAsAConnectionLost) {
  inet::FtpPool pool(Options(testsupport::RefusedPort(), 2));
  pool.Submit(List(1, "/dev_hdd0/"));
  auto start = Clock::now();
  // The limit is well above the five seconds checked below, so a slow failure is reported as slow
  // and not as a missing result.
  auto results = RunAll(pool, 15000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[1].ok);
  EXPECT_EQ(results[1].error, inet::kErrCannotConnect);
  EXPECT_TRUE(results[1].connectionLost);
  EXPECT_LT(MsSince(start), 5000.0);
}

TEST_F(PoolTest, AJobWhoseReusedConnectionDiesRunsOnceMoreOnAFreshOne) {
  // This server ends the session, without a word, on any command line longer than 26 bytes.
  Spit(Console("/dev_hdd0/x/abcdef.bin"), "a");
  ConsoleSim sim(root_.path(), {"--command-limit", "26"});
  inet::FtpPool pool(Options(sim.port(), 1));
  // A short command that the server accepts. It leaves a used connection behind, which is what
  // entitles the next job to a second try.
  pool.Submit(Commands(1, {"NOOP"}, {"2"}));
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok) << results[1].error;
  pool.Submit(Commands(2, {"MDTM /dev_hdd0/x/abcdef.bin"}, {"2"}));  // 27 bytes and CR LF
  results = RunAll(pool);
  // The fresh connection dies on the same command, so the job then fails for good instead of being
  // repeated without end.
  EXPECT_FALSE(results[2].ok);
  EXPECT_TRUE(results[2].connectionLost) << results[2].error;
  auto log = sim.commands();
  // (The server logs no line it refused to read.)
  EXPECT_EQ(CountPrefix(log, "USER"), 2u) << "once more on a fresh connection, and no more";
}

TEST_F(PoolTest, JobsGoThroughTheProxyExceptForHostsInTheBypassList) {
  const std::string content = RandomBytes(400'000, 3);
  Spit(Console("/dev_hdd0/p/file.bin"), content);
  ConsoleSim sim(root_.path());
  TempDir state;
  const std::string log = state.path() + "/proxy.log";
  ftptest::PythonServer proxy(ftptest::kProxy, {log});
  ASSERT_GT(proxy.port(), 0);
  // Runs the same jobs through an address without a scheme and through a socks5 one.
  for (const std::string& address : {"127.0.0.1:" + std::to_string(proxy.port()), "socks5://127.0.0.1:" + std::to_string(proxy.port())}) {
    SCOPED_TRACE(address);
    // Empties the log, so the tunnel count below covers this round alone.
    Spit(log, "");
    inet::PoolOptions options = Options(sim.port(), 2);
    options.proxy = address;
    options.bypass = "<local>";
    inet::FtpPool pool(options);
    pool.Submit(List(1, "/dev_hdd0/p/"));
    pool.Submit(Get(2, "/dev_hdd0/p/file.bin", local_.path() + "/got.bin"));
    auto results = RunAll(pool);
    ASSERT_TRUE(results[1].ok) << results[1].error;
    EXPECT_NE(results[1].listing.find("file.bin"), std::string::npos);
    ASSERT_TRUE(results[2].ok) << results[2].error;
    EXPECT_TRUE(Slurp(local_.path() + "/got.bin") == content);
    std::string tunnels = Slurp(log);
    // Two control connections and two data connections.
    EXPECT_EQ(std::count(tunnels.begin(), tunnels.end(), '\n'), 4) << tunnels;
  }
  // A host without a dot goes direct: a proxy that refuses everything is never asked.
  inet::PoolOptions options = Options(sim.port(), 1);
  options.host = "localhost";
  // Nothing answers at this address, so a job sent through the proxy would fail; success means
  // that localhost was reached directly.
  options.proxy = "127.0.0.1:" + std::to_string(testsupport::RefusedPort());
  options.bypass = "<local>";
  inet::FtpPool pool(options);
  pool.Submit(List(3, "/dev_hdd0/p/"));
  auto results = RunAll(pool);
  EXPECT_TRUE(results[3].ok) << results[3].error;
}

TEST_F(PoolTest, ControlCharactersAreRefusedAndNothingIsSent) {
  ConsoleSim sim(root_.path());
  inet::FtpPool pool(Options(sim.port(), 2));
  pool.Submit(List(1, "/dev_hdd0/a\r\nDELE /x/"));
  pool.Submit(Get(2, "/dev_hdd0/a\nb", local_.path() + "/x"));
  // The length is given because the literal contains a NUL: without it the string would end after
  // 11 characters and the name would be harmless.
  pool.Submit(Put(3, local_.path() + "/x", std::string("/dev_hdd0/a\0b", 13)));
  // The first command is fine and the second is not. The whole job must be refused up front, or
  // MDTM would already have gone out.
  pool.Submit(Commands(4, {"MDTM /dev_hdd0/ok", "DELE /dev_hdd0/a\rb"}, {"", ""}));
  pool.Submit(Commands(5, {"SITE X\r\nDELE /y"}, {""}));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 5u);
  for (const auto& [tag, r] : results) {
    EXPECT_FALSE(r.ok) << tag;
    EXPECT_EQ(r.error, inet::kErrInvalidArgument) << tag;
    EXPECT_TRUE(r.replies.empty()) << tag;
  }
  // Not even a login: the jobs are turned down before a connection is opened.
  EXPECT_TRUE(sim.commands().empty());
}

TEST_F(PoolTest, LongPathsAreReachedThroughTheirFolder) {
  // The folder path is 272 characters long. RETR with the full file path would take 286 and STOR
  // 288, both above the server's limit of 283.
  const std::string deep = "/dev_hdd0/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(60, 'c');
  const std::string content = RandomBytes(300'000, 5);
  Spit(Console(deep + "/file.bin"), content);
  Spit(local_.path() + "/up.bin", content);
  ConsoleSim sim(root_.path(), {"--command-limit", "283"});
  inet::FtpPool pool(Options(sim.port(), 2));
  pool.Submit(Get(1, deep + "/file.bin", local_.path() + "/got.bin"));
  pool.Submit(Put(2, local_.path() + "/up.bin", deep + "/.sent.part"));
  pool.Submit(List(3, deep));
  auto results = RunAll(pool);
  EXPECT_TRUE(results[1].ok) << results[1].error;
  EXPECT_TRUE(results[2].ok) << results[2].error;
  EXPECT_TRUE(results[3].ok) << results[3].error;
  EXPECT_TRUE(Slurp(local_.path() + "/got.bin") == content);
  // Paths inside command texts need the same treatment as those of transfers: SIZE with the full
  // path would be 288 characters. RNFR and RNTO belong in one job, since a rename has to stay
  // within one session.
  pool.Submit(Commands(4, {"SIZE " + deep + "/.sent.part", "RNFR " + deep + "/.sent.part", "RNTO " + deep + "/sent.bin",
                           "MDTM " + deep + "/sent.bin"},
                       {"2", "3", "2", "2"}));
  results = RunAll(pool);
  ASSERT_TRUE(results[4].ok) << results[4].reply;
  EXPECT_EQ(results[4].replies.size(), 4u);
  EXPECT_EQ(results[4].replies[0].text, "213 300000\r\n");
  EXPECT_TRUE(Slurp(Console(deep + "/sent.bin")) == content);
  auto log = sim.commands();
  // The 2 stands for CR LF. The bound of 250 is tighter than the server's, and a CWD to the whole
  // folder would already take 276 characters, so the pool has to get there in several steps.
  for (const auto& line : log) EXPECT_LE(line.size() + 2, 250u) << line;
  EXPECT_EQ(CountPrefix(log, "USER"), 2u) << "no session ended";
}

// Each command costs a round trip on a console: a connection says TYPE once and PWD once (at its login),
// and never CWDs to the folder it is in, also when a long path's command or the caller's CWD took it there.
TEST_F(PoolTest, AConnectionSendsNoCommandThatTellsTheServerNothingNew) {
  const std::string deep = "/dev_hdd0/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  Spit(Console(deep + "/f1.bin"), "one");
  Spit(Console(deep + "/f2.bin"), "two");
  Spit(Console("/dev_hdd0/a/x.bin"), "x");
  stdfs::create_directories(Console("/dev_hdd0/b"));
  ConsoleSim sim(root_.path(), {"--preset", "local", "--command-limit", "283"});
  inet::FtpPool pool(Options(sim.port(), 1));
  pool.Submit(List(1, "/dev_hdd0/a/"));
  pool.Submit(List(2, "/dev_hdd0/a/"));
  pool.Submit(Get(3, "/dev_hdd0/a/x.bin", local_.path() + "/x.bin"));
  pool.Submit(Commands(4, {"MDTM " + deep + "/f1.bin"}, {"2"}));
  pool.Submit(Commands(5, {"MDTM " + deep + "/f2.bin"}, {"2"}));
  pool.Submit(Commands(6, {"SIZE " + deep + "/f1.bin", "RNFR " + deep + "/f1.bin", "RNTO " + deep + "/g1.bin"},
                       {"2", "3", "2"}));
  pool.Submit(Commands(7, {"CWD /dev_hdd0/b"}, {"2"}));
  pool.Submit(List(8, "/dev_hdd0/b/"));
  pool.Submit(List(9, deep + "/"));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 9u);
  for (const auto& [tag, r] : results) EXPECT_TRUE(r.ok) << tag << ": " << r.error << " " << r.reply;
  EXPECT_TRUE(stdfs::exists(Console(deep + "/g1.bin")));
  EXPECT_NE(results[9].listing.find("g1.bin"), std::string::npos);
  const auto log = sim.commands();
  EXPECT_EQ(CountPrefix(log, "USER"), 1u);
  EXPECT_EQ(CountPrefix(log, "PWD"), 1u) << "the login's own";
  EXPECT_EQ(CountPrefix(log, "TYPE"), 1u);
  // a; the long folder once, from the top, one name at a time; b; the long folder again after b.
  const std::vector<std::string> cwds = {"CWD /dev_hdd0/a",
                                         "CWD /",
                                         "CWD dev_hdd0",
                                         "CWD " + std::string(120, 'd'),
                                         "CWD " + std::string(120, 'e'),
                                         "CWD /dev_hdd0/b",
                                         "CWD /",
                                         "CWD dev_hdd0",
                                         "CWD " + std::string(120, 'd'),
                                         "CWD " + std::string(120, 'e')};
  std::vector<std::string> sent;
  for (const auto& line : log)
    if (line.rfind("CWD", 0) == 0) sent.push_back(line);
  EXPECT_EQ(sent, cwds);
}

// MLSD times keep the precision the server gives them (12 digits: to the minute); an MLSD answer that is cut
// short, odd or refused is listed again with LIST by the same job, and a server that does not know MLSD
// (500 to it, or no MLSD in FEAT) is not asked it again.
TEST_F(PoolTest, MlsdTimesKeepTheirPrecisionAndAnAnswerThatIsNotSoundIsListedWithList) {
  for (const char* folder : {"a", "b", "c", "d"}) Spit(Console(std::string("/dev_hdd0/") + folder + "/f.bin"), folder);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string faults;
    std::vector<const char*> listedBy;  // for a, b, c, d
    std::size_t mlsdSent;
  };
  const Case cases[] = {
      {"sound", {"--preset", "local"}, "", {"MLSD", "MLSD", "MLSD", "MLSD"}, 4},
      {"cut short and odd",
       {"--preset", "local"},
       R"({"mlsd_cut": ["/dev_hdd0/b/"], "mlsd_extra_lines": {"/dev_hdd0/c/": ["-rw-r--r-- 1 root root 1 Jan 1 00:00 x"]},
           "mlsd_fails": ["/dev_hdd0/d/"]})",
       {"MLSD", "LIST", "LIST", "LIST"},
       4},
      {"refused although FEAT lists it", {"--preset", "local", "--mlsd", "500"}, "", {"LIST", "LIST", "LIST", "LIST"}, 1},
      {"not offered", {"--preset", "local", "--mlsd", "absent"}, "", {"LIST", "LIST", "LIST", "LIST"}, 0},
      {"to the minute", {"--preset", "local", "--mlsd", "12"}, "", {"MLSD", "MLSD", "MLSD", "MLSD"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleSim sim(root_.path(), c.args);
    sim.setFaults(c.faults);
    inet::FtpPool pool(Options(sim.port(), 1));
    const char* folders[] = {"a", "b", "c", "d"};
    for (std::uint64_t i = 0; i < 4; ++i) pool.Submit(Job(inet::JobKind::ListFacts, i, std::string("/dev_hdd0/") + folders[i] + "/"));
    auto results = RunAll(pool);
    ASSERT_EQ(results.size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i) {
      const inet::JobResult& r = results[i];
      ASSERT_TRUE(r.ok) << folders[i] << ": " << r.error << " " << r.reply;
      EXPECT_EQ(r.listedBy, c.listedBy[i]) << folders[i];
      EXPECT_NE(r.listing.find("f.bin"), std::string::npos) << folders[i];
      if (r.listedBy == "MLSD") {
        ASSERT_EQ(r.facts.size(), 1u) << r.listing;
        EXPECT_EQ(r.facts[0].name, "f.bin");
        EXPECT_EQ(r.facts[0].size, 1);
        EXPECT_EQ(r.facts[0].precision, c.args.size() > 2 ? 12 : 14);
        EXPECT_EQ(r.facts[0].modify.size(), static_cast<std::size_t>(r.facts[0].precision));
        if (r.facts[0].precision == 12) {
          EXPECT_EQ(r.facts[0].second, 0);
        }
      } else {
        EXPECT_TRUE(r.facts.empty());
      }
    }
    EXPECT_EQ(CountPrefix(sim.commands(), "MLSD"), c.mlsdSent);
    EXPECT_EQ(CountPrefix(sim.commands(), "FEAT"), 1u);
  }
}

// A CWD left out because the server is in the folder already must never send a bare name elsewhere: after
// the server dropped the idle connection, the new one enters the folder again.
TEST_F(PoolTest, ALongPathsBareNameReachesItsOwnFolderAfterTheServerDroppedTheConnection) {
  const std::string deep = "/dev_hdd0/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  Spit(Console(deep + "/f1.bin"), "one");
  Spit(Console(deep + "/f2.bin"), "two");
  Spit(Console("/f2.bin"), "a file of the same name where a new login starts");
  ConsoleSim sim(root_.path(), {"--command-limit", "283", "--idle-drop", "1"});
  inet::FtpPool pool(Options(sim.port(), 1));
  pool.Submit(Commands(1, {"MDTM " + deep + "/f1.bin"}, {"2"}));
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok) << results[1].reply;
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  pool.Submit(Commands(2, {"DELE " + deep + "/f2.bin"}, {"2"}));
  results = RunAll(pool);
  ASSERT_TRUE(results[2].ok) << results[2].error << " " << results[2].reply;
  EXPECT_FALSE(stdfs::exists(Console(deep + "/f2.bin")));
  EXPECT_EQ(Slurp(Console("/f2.bin")), "a file of the same name where a new login starts");
  EXPECT_EQ(CountPrefix(sim.commands(), "USER"), 2u);
}

// ---- what the consoles' own servers do ----

// A TCP connection to the server that sends nothing, as another client of the console would at first.
class Bystander {
 public:
  explicit Bystander(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Bystander() {
    if (fd_ >= 0) ::close(fd_);
  }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One console server hands a new socket to its thread through a shared variable: of two connections that
// arrive together, one gets no greeting and the other two greetings and mixed replies. The pool opens a
// further connection only once the one before it has logged in.
TEST_F(PoolTest, ConnectionsOpenOneAfterTheOtherSoAServerThatMixesArrivalsServesThemAll) {
  inet::Options quick;
  quick.connectTimeoutSeconds = 2;
  inet::SetOptions(quick);
  for (int i = 0; i < 6; ++i) Spit(Console("/dev_hdd0/m" + std::to_string(i) + "/f.bin"), "m" + std::to_string(i));
  ConsoleSim sim(root_.path(), {"--mix-arrivals", "300"});
  inet::FtpPool pool(Options(sim.port(), 2));
  for (int i = 0; i < 6; ++i) pool.Submit(List(static_cast<std::uint64_t>(i), "/dev_hdd0/m" + std::to_string(i) + "/"));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 6u);
  for (const auto& [tag, r] : results) {
    EXPECT_TRUE(r.ok) << tag << ": " << r.error << " " << r.reply;
    EXPECT_NE(r.listing.find("f.bin"), std::string::npos) << tag;
  }
  EXPECT_EQ(pool.Connections(), 2);
  EXPECT_EQ(CountPrefix(sim.commands(), "USER"), 2u) << "two logins, neither tried again";
}

// Another client's connection arriving together with the pool's second one: the pool's gets two greetings
// and replies out of step. It is closed and tried once more; nothing fails and nothing reads "login".
TEST_F(PoolTest, ANewConnectionMixedUpWithAnotherClientsIsClosedAndTriedAgainOnce) {
  inet::Options quick;
  quick.connectTimeoutSeconds = 3;
  inet::SetOptions(quick);
  Spit(Console("/dev_hdd0/x/a.bin"), "alpha");
  Spit(Console("/dev_hdd0/x/b.bin"), "beta");
  ConsoleSim sim(root_.path(), {"--mix-arrivals", "1500"});
  inet::FtpPool pool(Options(sim.port(), 2));
  pool.Submit(List(1, "/dev_hdd0/x/"));
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok) << results[1].error << " " << results[1].reply;
  Bystander other(sim.port());
  ASSERT_TRUE(other.connected());
  pool.Submit(Get(2, "/dev_hdd0/x/a.bin", local_.path() + "/a.bin"));
  pool.Submit(Get(3, "/dev_hdd0/x/b.bin", local_.path() + "/b.bin"));
  results = RunAll(pool);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [tag, r] : results) EXPECT_TRUE(r.ok) << tag << ": " << r.error << " " << r.reply;
  EXPECT_EQ(Slurp(local_.path() + "/a.bin"), "alpha");
  EXPECT_EQ(Slurp(local_.path() + "/b.bin"), "beta");
  EXPECT_EQ(pool.Connections(), 2) << "a mixed-up connection is no refusal of the server";
  EXPECT_EQ(CountPrefix(sim.commands(), "USER"), 3u) << "the mixed-up connection was tried again once";
}

// A new connection that gets no greeting while the first is logged in: closed and tried again once, and
// the server is not taken to refuse a second connection.
TEST_F(PoolTest, ANewConnectionWithoutAGreetingWhileAnotherIsLoggedInIsTriedAgainOnce) {
  inet::Options quick;
  quick.connectTimeoutSeconds = 1;
  inet::SetOptions(quick);
  Spit(Console("/dev_hdd0/g/a.bin"), "alpha");
  Spit(Console("/dev_hdd0/g/b.bin"), "beta");
  ConsoleSim sim(root_.path());
  inet::FtpPool pool(Options(sim.port(), 2));
  pool.Submit(List(1, "/dev_hdd0/g/"));
  auto results = RunAll(pool);
  ASSERT_TRUE(results[1].ok);
  sim.setFaults(R"({"no_banner": true})");
  const auto submitted = Clock::now();
  bool greetingBack = false;
  pool.SetIdleHook([&] {
    if (!greetingBack && MsSince(submitted) > 400) {
      greetingBack = true;
      sim.setFaults("");
    }
  });
  pool.Submit(List(2, "/dev_hdd0/g/"));
  pool.Submit(Get(3, "/dev_hdd0/g/b.bin", local_.path() + "/b.bin"));
  results = RunAll(pool);
  EXPECT_TRUE(greetingBack);
  for (const auto& [tag, r] : results) EXPECT_TRUE(r.ok) << tag << ": " << r.error << " " << r.reply;
  EXPECT_EQ(Slurp(local_.path() + "/b.bin"), "beta");
  EXPECT_EQ(pool.Connections(), 2);
}

// The other console server now and then loses a listing's data connection: the listing never ends while
// the session answers on. It is tried once more on a fresh connection, then fails for its folder alone.
TEST_F(PoolTest, AListingWhoseDataConnectionIsLostIsTriedOnceMoreThenFailsAlone) {
  inet::Options quick;
  quick.stallSeconds = 1;
  quick.connectTimeoutSeconds = 2;
  inet::SetOptions(quick);
  for (const char* folder : {"a", "b", "c"}) Spit(Console(std::string("/dev_hdd0/") + folder + "/f.bin"), folder);
  ConsoleSim sim(root_.path(), {"--preset", "local"});
  // a: the first listing of it is lost; b: every one.
  sim.setFaults(R"({"list_lost": {"/dev_hdd0/a/": 1, "/dev_hdd0/b/": 99}})");
  inet::FtpPool pool(Options(sim.port(), 2));
  pool.Submit(List(1, "/dev_hdd0/a/"));
  pool.Submit(List(2, "/dev_hdd0/b/"));
  pool.Submit(List(3, "/dev_hdd0/c/"));
  pool.Submit(Get(4, "/dev_hdd0/c/f.bin", local_.path() + "/c.bin"));
  auto results = RunAll(pool);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[1].ok) << results[1].error;
  EXPECT_NE(results[1].listing.find("f.bin"), std::string::npos);
  EXPECT_FALSE(results[2].ok);
  EXPECT_EQ(results[2].error, inet::kErrTimeout);
  EXPECT_FALSE(results[2].connectionLost) << "the console answers: the folder fails alone";
  EXPECT_EQ(results[2].failedCommand, "LIST");
  EXPECT_TRUE(results[3].ok) << results[3].error;
  EXPECT_TRUE(results[4].ok) << results[4].error;
  EXPECT_EQ(Slurp(local_.path() + "/c.bin"), "c");
  const auto log = sim.commands();
  EXPECT_EQ(CountPrefix(log, "NOOP"), 3u) << "asked once per stall";
  EXPECT_EQ(CountPrefix(log, "LIST"), 5u) << "a and b twice, c once";

  // A console that stops answering altogether: the stalled listing's NOOP gets no reply either.
  sim.setFaults(R"({"freeze": true})");
  pool.Submit(List(5, "/dev_hdd0/c/"));
  results = RunAll(pool, 20000);
  ASSERT_EQ(results.count(5), 1u);
  EXPECT_FALSE(results[5].ok);
  EXPECT_TRUE(results[5].connectionLost);
  EXPECT_EQ(results[5].failedCommand, "");
  pool.Cancel();
  RunAll(pool);
  sim.setFaults("");
}

// A refusal comes back with the refusing reply alone and the command it answered: not the "125" before a
// listing's "426", not the "331" before a "530"; a name too long for one command line says so.
TEST_F(PoolTest, ARefusalCarriesTheRefusingReplyAndItsCommand) {
  Spit(Console("/dev_hdd0/r/cut/f.bin"), std::string(5000, 'c'));
  for (int i = 0; i < 40; ++i) Spit(Console("/dev_hdd0/r/cut/name" + std::to_string(i) + ".bin"), "n");
  Spit(Console("/dev_hdd0/r/shut/f.bin"), "s");
  ConsoleSim sim(root_.path(), {"--preset", "local"});
  sim.setFaults(R"({"list_cut": ["/dev_hdd0/r/cut/"], "list_fails": ["/dev_hdd0/r/shut/"]})");
  {
    inet::FtpPool pool(Options(sim.port(), 2));
    pool.Submit(List(1, "/dev_hdd0/r/cut/"));
    pool.Submit(List(2, "/dev_hdd0/r/shut/"));
    pool.Submit(List(3, "/dev_hdd0/r/none/"));
    pool.Submit(Get(4, "/dev_hdd0/r/" + std::string(250, 'n'), local_.path() + "/long"));
    pool.Submit(List(5, "/dev_hdd0/r/" + std::string(250, 'd') + "/"));
    auto results = RunAll(pool);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[1].reply.rfind("426 ", 0), 0u) << results[1].reply;
    EXPECT_EQ(results[1].failedCommand, "LIST");
    EXPECT_EQ(results[2].reply, "550 Cannot list folder.\r\n");
    EXPECT_EQ(results[2].failedCommand, "LIST");
    EXPECT_EQ(results[3].reply.rfind("550 ", 0), 0u) << results[3].reply;
    EXPECT_EQ(results[3].failedCommand, "CWD");
    EXPECT_EQ(results[4].error, inet::kErrNameTooLong);
    EXPECT_EQ(results[5].error, inet::kErrNameTooLong);
    for (const auto& [tag, r] : results) {
      EXPECT_FALSE(r.ok) << tag;
      EXPECT_FALSE(r.connectionLost) << tag;
      EXPECT_FALSE(r.loginRefused) << tag;
    }
  }
  inet::FtpPool refused(Options(sim.port(), 2, "nobody"));
  refused.Submit(List(6, "/dev_hdd0/r/"));
  auto results = RunAll(refused);
  ASSERT_EQ(results.count(6), 1u);
  EXPECT_EQ(results[6].reply.rfind("530 ", 0), 0u) << results[6].reply;
  EXPECT_EQ(results[6].failedCommand, "PASS");
  EXPECT_TRUE(results[6].connectionLost);
  EXPECT_TRUE(results[6].loginRefused);
}

}  // namespace
