// The test servers themselves: the console simulator, its tree generator and vsftpd, driven by Python's
// ftplib as a client that has nothing to do with ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

#include "support/servers.h"

namespace fs = std::filesystem;
using testsupport::ConsoleSim;
using testsupport::TempDir;

namespace {

// A zone far from UTC with a quarter-hour offset, so that a listing in UTC cannot pass for local time.
class ZoneEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "TST-05:45", 1);
    tzset();
  }
};
[[maybe_unused]] auto* const zone = ::testing::AddGlobalTestEnvironment(new ZoneEnvironment);

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// What ftplib_probe.py printed: records "tag<TAB>text" in order.
struct Probe {
  std::vector<std::pair<std::string, std::string>> records;
  std::string raw;

  std::vector<std::string> all(const std::string& tag) const {
    std::vector<std::string> v;
    for (const auto& [t, text] : records)
      if (t == tag) v.push_back(text);
    return v;
  }
  std::string first(const std::string& tag) const {
    const auto v = all(tag);
    return v.empty() ? std::string() : v.front();
  }
};

Probe RunProbe(int port, const std::string& user, const std::string& password, std::vector<std::string> actions,
               const std::string& timeout = "20") {
  std::vector<std::string> argv = {testsupport::kPython, testsupport::ConsoleSimTool("ftplib_probe.py"),
                                   "--timeout", timeout, "127.0.0.1", std::to_string(port), user, password};
  argv.insert(argv.end(), actions.begin(), actions.end());
  const auto r = testsupport::RunProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  Probe p;
  p.raw = r.output;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) p.records.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return p;
}

struct ListEntry {
  bool folder;
  long long size;
  std::string time;  // "Mon DD HH:MM"
  std::string name;
};

std::map<std::string, ListEntry> ParseListing(const std::vector<std::string>& lines) {
  static const std::regex unixLine(R"(^([d-])[rwx-]{9} +\d+ +\S+ +\S+ +(\d+) ([A-Z][a-z]{2} \d{2} \d{2}:\d{2}) (.+)$)");
  std::map<std::string, ListEntry> entries;
  for (const auto& line : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, unixLine)) << "not an ls -l line: " << line;
    if (m.empty()) continue;
    entries[m[4]] = {m[1] == "d", std::stoll(m[2]), m[3], m[4]};
  }
  return entries;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string LocalListTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M", &tm);
  return buf;
}

class ConsoleSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempDir;
    ConsoleSim::Generate(tree_->path(), 11);
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  void SetUp() override {
    // Each test gets its own copy, so uploads and deletes stay local to it.
    fs::copy(tree_->path(), dir_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& e : fs::recursive_directory_iterator(tree_->path())) {
      const auto copy = fs::path(dir_.path()) / fs::relative(e.path(), tree_->path());
      fs::last_write_time(copy, fs::last_write_time(e.path()));
    }
    sim_ = std::make_unique<ConsoleSim>(dir_.path());
  }
  std::string local(const std::string& consolePath) const { return dir_.path() + consolePath; }

  static TempDir* tree_;
  TempDir dir_;
  TempDir scratch_;
  std::unique_ptr<ConsoleSim> sim_;
};
TempDir* ConsoleSimTest::tree_ = nullptr;

TEST_F(ConsoleSimTest, LoginAcceptsRootWithAnyPasswordOnly) {
  struct Case {
    std::string user, password, reply;
  } cases[] = {{"root", "", "230 "}, {"root", "kelp", "230 "}, {"root", "a b#[c]", "230 "},
               {"admin", "kelp", "530 "}, {"anonymous", "", "530 "}};
  for (const auto& c : cases) {
    const Probe p = RunProbe(sim_->port(), c.user, c.password, {});
    EXPECT_EQ(p.first("welcome").substr(0, 4), "220 ") << c.user;
    const std::string reply = c.reply == "230 " ? p.first("login") : p.first("error");
    EXPECT_EQ(reply.substr(0, 4), c.reply) << c.user << "/" << c.password << ": " << p.raw;
  }
}

TEST_F(ConsoleSimTest, ListsLikeTheConsoleWithFreeSpaceAndExactNames) {
  for (const std::string folder : {"/dev_hdd0/", "/dev_hdd0/music/", "/dev_hdd0/photo/", "/dev_hdd0/PSXISOS/"}) {
    const Probe p = RunProbe(sim_->port(), "root", "x", {"list", folder});
    EXPECT_TRUE(std::regex_match(p.first("reply"), std::regex(R"(226 Transfer complete \[/dev_hdd0\] \[ \d+ MB free \])")))
        << p.raw;
    const auto entries = ParseListing(p.all("line"));
    std::set<std::string> listed;
    for (const auto& [name, e] : entries) {
      listed.insert(name);
      const std::string path = local(folder + name);
      EXPECT_EQ(e.folder, fs::is_directory(path)) << name;
      if (!e.folder) {
        EXPECT_EQ(e.size, static_cast<long long>(fs::file_size(path))) << name;
      }
      EXPECT_EQ(e.time, LocalListTime(path)) << "local time expected for " << name;
    }
    EXPECT_EQ(listed, NamesIn(local(folder))) << folder;
  }
  const auto music = ParseListing(RunProbe(sim_->port(), "root", "x", {"list", "/dev_hdd0/music/"}).all("line"));
  EXPECT_TRUE(music.count("Café del Mar – Ñandú.mp3"));
  EXPECT_TRUE(music.count("Artist #1 - Song [Live].mp3"));
}

TEST_F(ConsoleSimTest, TransfersAreByteExactAndOnlyListingsReportFreeSpace) {
  const std::string remote = "/dev_hdd0/music/Café del Mar – Ñandú.mp3";
  const std::string fetched = scratch_.path() + "/fetched";
  std::string upload(200000, '\0');
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>((i * 7919) >> 3);
  Spit(scratch_.path() + "/up", upload);

  const Probe p = RunProbe(sim_->port(), "root", "", {"retr", remote, fetched, "stor", scratch_.path() + "/up",
                                                       "/dev_hdd0/music/up [1] #.bin", "cmd",
                                                       "SIZE /dev_hdd0/music/up [1] #.bin"});
  const auto replies = p.all("reply");
  ASSERT_EQ(replies.size(), 3u) << p.raw;
  EXPECT_EQ(replies[0], "226 Transfer complete.");
  EXPECT_EQ(replies[1], "226 Transfer complete.");
  EXPECT_EQ(replies[2], "213 200000");
  EXPECT_EQ(Slurp(fetched), Slurp(local(remote)));
  EXPECT_EQ(Slurp(local("/dev_hdd0/music/up [1] #.bin")), upload);
}

TEST_F(ConsoleSimTest, FaultsSwitchWhileRunningAndTheCommandLogHidesPasswords) {
  const std::string victim = "/dev_hdd0/photo/IMG_0001.JPG";
  sim_->setFaults(R"({"refuse": ["DELE"]})");
  Probe p = RunProbe(sim_->port(), "root", "s3cret-pw", {"cmd", "DELE " + victim});
  EXPECT_EQ(p.first("error"), "550 Refused by test.") << p.raw;
  EXPECT_TRUE(fs::exists(local(victim)));

  sim_->setFaults("");
  p = RunProbe(sim_->port(), "root", "s3cret-pw", {"cmd", "DELE " + victim});
  EXPECT_EQ(p.first("reply").substr(0, 4), "250 ") << p.raw;
  EXPECT_FALSE(fs::exists(local(victim)));

  const auto log = sim_->commands();
  EXPECT_EQ(std::count(log.begin(), log.end(), "DELE " + victim), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "PASS ****"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "USER root"), 2);
  for (const auto& line : log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ConsoleSimTest, TransferFaultsCutOrDelayTheDataConnection) {
  const std::string remote = "/dev_hdd0/music/Quiet Orbit.mp3";
  const std::string fetched = scratch_.path() + "/fetched";
  Spit(scratch_.path() + "/up", std::string(300000, 'u'));

  sim_->setFaults(R"({"drop_after_bytes": 1000})");
  Probe p = RunProbe(sim_->port(), "root", "x", {"retr", remote, fetched, "list", "/dev_hdd0/"});
  EXPECT_EQ(p.first("bytes"), "1000") << p.raw;
  EXPECT_EQ(p.first("error").substr(0, 4), "426 ") << p.raw;
  EXPECT_EQ(fs::file_size(fetched), 1000u);
  // Listings are never cut, also on the connection that just lost a transfer.
  EXPECT_EQ(p.all("line").size(), NamesIn(local("/dev_hdd0/")).size()) << p.raw;
  EXPECT_EQ(p.first("reply").substr(0, 22), "226 Transfer complete ") << p.raw;

  p = RunProbe(sim_->port(), "root", "x", {"stor", scratch_.path() + "/up", "/dev_hdd0/cut.bin"});
  EXPECT_NE(p.raw.find("426 "), std::string::npos) << p.raw;
  EXPECT_EQ(fs::file_size(local("/dev_hdd0/cut.bin")), 1000u);

  // A stall holds the data for the given time, then the transfer completes intact.
  sim_->setFaults(R"({"stall_after_bytes": 5000, "stall_seconds": 1})");
  const auto started = std::chrono::steady_clock::now();
  p = RunProbe(sim_->port(), "root", "x", {"retr", remote, fetched});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(p.first("reply"), "226 Transfer complete.") << p.raw;
  EXPECT_EQ(Slurp(fetched), Slurp(local(remote)));

  sim_->setFaults(R"({"no_banner": true})");
  p = RunProbe(sim_->port(), "root", "x", {}, "1");
  EXPECT_TRUE(p.all("welcome").empty()) << p.raw;
  EXPECT_NE(p.first("error").find("timed out"), std::string::npos) << p.raw;
}

TEST_F(ConsoleSimTest, HostileListingLinesAndRefusedRenames) {
  const std::string folder = "/dev_hdd0/theme/";
  sim_->setFaults(R"({"extra_list_lines": {"/dev_hdd0/theme/": ["drwxr-xr-x 1 root root 0 Jan 01 00:00 ..",
                      "-rw-r--r-- 1 root root 5 Jan 01 00:00 ..\\evil"]}, "rnto_over_existing_fails": true})");
  Probe p = RunProbe(sim_->port(), "root", "x", {"list", folder, "list", "/dev_hdd0/music/"});
  const auto lines = p.all("line");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "drwxr-xr-x 1 root root 0 Jan 01 00:00 .."), 1) << p.raw;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "-rw-r--r-- 1 root root 5 Jan 01 00:00 ..\\evil"), 1) << p.raw;
  EXPECT_EQ(lines.size(), NamesIn(local(folder)).size() + 2 + NamesIn(local("/dev_hdd0/music/")).size());

  const std::vector<std::string> rename = {"cmd", "RNFR /dev_hdd0/theme/Dark Blue.p3t", "cmd",
                                           "RNTO /dev_hdd0/theme/Ämber Glow.p3t"};
  p = RunProbe(sim_->port(), "root", "x", rename);
  EXPECT_EQ(p.first("error").substr(0, 4), "550 ") << p.raw;
  EXPECT_TRUE(fs::exists(local("/dev_hdd0/theme/Dark Blue.p3t")));

  sim_->setFaults("{}");
  p = RunProbe(sim_->port(), "root", "x", rename);
  EXPECT_EQ(p.all("reply").back().substr(0, 4), "250 ") << p.raw;
  EXPECT_FALSE(fs::exists(local("/dev_hdd0/theme/Dark Blue.p3t")));
}

// Relative path -> (size, mtime, contents) of every file and folder below dir.
std::map<std::string, std::tuple<uintmax_t, time_t, std::string>> Snapshot(const std::string& dir) {
  std::map<std::string, std::tuple<uintmax_t, time_t, std::string>> snap;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    stat(e.path().c_str(), &st);
    const bool file = e.is_regular_file();
    snap[fs::relative(e.path(), dir).string()] = {file ? e.file_size() : 0, st.st_mtime,
                                                  file ? Slurp(e.path().string()) : ""};
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << e.path();
  }
  return snap;
}

TEST(ConsoleTreeTest, TheSeedFixesTheWholeTree) {
  TempDir a, b, c;
  ConsoleSim::Generate(a.path(), 5);
  ConsoleSim::Generate(b.path(), 5);
  ConsoleSim::Generate(c.path(), 6);
  const auto snapA = Snapshot(a.path());
  EXPECT_EQ(snapA, Snapshot(b.path()));
  EXPECT_NE(snapA, Snapshot(c.path()));

  size_t files = 0, empty = 0;
  const time_t now = std::time(nullptr);
  for (const auto& [rel, entry] : snapA) {
    const auto& [size, mtime, contents] = entry;
    EXPECT_LT(mtime, now) << rel;
    EXPECT_GT(mtime, now - 61 * 86400) << rel;
    if (fs::is_regular_file(fs::path(a.path()) / rel)) {
      ++files;
      empty += size == 0;
    }
  }
  EXPECT_GE(files, 150u);
  EXPECT_LE(files, 260u);
  EXPECT_GE(empty, 3u);

  const std::string hdd = a.path() + "/dev_hdd0/";
  EXPECT_EQ(NamesIn(hdd + "home"), (std::set<std::string>{"00000001", "00000002"}));
  for (const std::string top : {"game", "PSXISOS", "packages", "theme", "music", "photo", "video"})
    EXPECT_TRUE(fs::is_directory(hdd + top)) << top;
  for (const std::string user : {"00000001", "00000002"}) {
    const std::string home = hdd + "home/" + user;
    EXPECT_FALSE(NamesIn(home + "/trophy").empty());
    EXPECT_FALSE(NamesIn(home + "/exdata").empty());
    for (const auto& save : NamesIn(home + "/savedata"))
      EXPECT_EQ(Slurp(home + "/savedata/" + save + "/PARAM.SFO").substr(0, 4), std::string("\0PSF", 4)) << save;
  }
  EXPECT_TRUE(fs::exists(hdd + "home/00000002/savedata/BLUS30443 [Backup #2]/PARAM.SFO"));
  EXPECT_TRUE(fs::exists(hdd + "photo/夏休み 2023.jpg"));
  EXPECT_TRUE(fs::exists(hdd + "PSXISOS/Légende [SLES-01234]"));
  bool nestedGameData = false;
  for (const auto& game : NamesIn(hdd + "game")) {
    EXPECT_TRUE(std::regex_match(game, std::regex("[A-Z]{4}[0-9]{5}"))) << game;
    nestedGameData |= fs::exists(hdd + "game/" + game + "/USRDIR/data/Level 1 [Hard]");
  }
  EXPECT_TRUE(nestedGameData);
}

TEST(VsftpdTest, LogsInListsAndTransfers) {
  TempDir temp;
  const std::string served = temp.path() + "/console";  // below a private (0700) folder
  fs::create_directories(served + "/dev_hdd0/home");
  Spit(served + "/dev_hdd0/hello.txt", "hello from vsftpd\n");
  testsupport::Vsftpd ftpd(served);
  if (!ftpd.available()) GTEST_SKIP() << ftpd.unavailableReason();

  TempDir scratch;
  Spit(scratch.path() + "/up", std::string(100000, 'v'));
  Probe p = RunProbe(ftpd.port(), ftpd.user(), ftpd.password(),
                     {"list", "/dev_hdd0/", "stor", scratch.path() + "/up", "/dev_hdd0/home/up [#1].bin", "retr",
                      "/dev_hdd0/hello.txt", scratch.path() + "/got"});
  EXPECT_EQ(p.first("login").substr(0, 4), "230 ") << p.raw;
  const auto entries = ParseListing(p.all("line"));
  EXPECT_EQ(entries.size(), 2u) << p.raw;
  ASSERT_TRUE(entries.count("hello.txt")) << p.raw;
  EXPECT_EQ(entries.at("hello.txt").time, LocalListTime(served + "/dev_hdd0/hello.txt"));
  EXPECT_EQ(Slurp(served + "/dev_hdd0/home/up [#1].bin"), std::string(100000, 'v'));
  EXPECT_EQ(Slurp(scratch.path() + "/got"), "hello from vsftpd\n");

  p = RunProbe(ftpd.port(), ftpd.user(), ftpd.password() + "-wrong", {});
  EXPECT_EQ(p.first("error").substr(0, 4), "530 ") << p.raw;
}

TEST(ConnectionFailureTest, SilentListenerNeverGreetsAndRefusedPortRefuses) {
  testsupport::SilentListener silent;
  Probe p = RunProbe(silent.port(), "root", "x", {}, "1");
  EXPECT_TRUE(p.all("welcome").empty()) << p.raw;
  EXPECT_NE(p.first("error").find("timed out"), std::string::npos) << p.raw;

  p = RunProbe(testsupport::RefusedPort(), "root", "x", {}, "5");
  EXPECT_NE(p.first("error").find("ConnectionRefusedError"), std::string::npos) << p.raw;
  EXPECT_EQ(testsupport::RefusedPort(), testsupport::RefusedPort());
}

}  // namespace
