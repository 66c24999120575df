// The test servers themselves: the console simulator, its tree generator and vsftpd, driven by Python's
// ftplib as a client that has nothing to do with ours.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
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
    // In POSIX TZ syntax the sign is reversed: "-05:45" lies east of UTC, so local time is UTC
    // plus 5:45 and 12:34 UTC reads 18:19.
    setenv("TZ", "TST-05:45", 1);
    // Makes localtime_r in this process use the zone just set. LocalListTime depends on that when
    // it works out the expected listing times.
    tzset();
  }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] auto* const zone = ::testing::AddGlobalTestEnvironment(new ZoneEnvironment);

// Reads in binary, so NUL and CR LF bytes survive. A file that cannot be opened gives an empty
// string and no test failure; where that matters, check that the file exists as well.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier contents. The temporary stream is closed at the end of the statement, so
// the bytes are written out before the caller starts a probe that reads them.
void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// What ftplib_probe.py printed: records "tag<TAB>text" in order.
struct Probe {
  // A vector of pairs rather than a map, because tags repeat (one "line" per listing line) and the
  // order between different tags matters to Answers.
  std::vector<std::pair<std::string, std::string>> records;
  // The whole output, including lines that are not records. Tests search it for text that spans
  // records and print it when a check fails.
  std::string raw;

  // Gives the texts with this tag in the order they were printed, or an empty vector when there
  // are none.
  std::vector<std::string> all(const std::string& tag) const {
    std::vector<std::string> v;
    for (const auto& [t, text] : records)
      if (t == tag) v.push_back(text);
    return v;
  }
  // A missing tag gives an empty string. Checks such as first("reply").substr(0, 4) then simply
  // fail to match instead of throwing, since substr at position 0 is valid on an empty string.
  std::string first(const std::string& tag) const {
    const auto v = all(tag);
    return v.empty() ? std::string() : v.front();
  }
};

// Runs one client process to its end and splits its output into records. The actions are a flat
// list of words, each action followed by its own arguments, and they run in one session after the
// login. The timeout is in seconds; tests that expect silence pass a short one.
Probe RunProbe(int port, const std::string& user, const std::string& password, std::vector<std::string> actions,
               const std::string& timeout = "20") {
  std::vector<std::string> argv = {testsupport::kPython, testsupport::ConsoleSimTool("ftplib_probe.py"),
                                   "--timeout", timeout, "127.0.0.1", std::to_string(port), user, password};
  argv.insert(argv.end(), actions.begin(), actions.end());
  const auto r = testsupport::RunProcess(argv);
  // The probe has to exit with 0 even when the server refuses something. Refusals and timeouts
  // arrive as "error" records, so another exit code means that the probe itself went wrong.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  Probe p;
  p.raw = r.output;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    // Only the first tab separates tag from text, so later tabs stay in the text. Lines without a
    // tab, such as the inner lines of a FEAT reply, are left out here and can be found in raw
    // only.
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

// Turns "ls -l" lines into entries keyed by name. Two lines with the same name collapse into one
// entry, so tests that care about duplicates count the raw lines instead.
std::map<std::string, ListEntry> ParseListing(const std::vector<std::string>& lines) {
  // Accepts only the "Jan 05 07:30" form of date; "Jul 15  2023" fails the match. Exactly one
  // space follows the time and the rest of the line is the name, so names keep inner and leading
  // spaces.
  static const std::regex unixLine(R"(^([d-])[rwx-]{9} +\d+ +\S+ +\S+ +(\d+) ([A-Z][a-z]{2} \d{2} \d{2}:\d{2}) (.+)$)");
  std::map<std::string, ListEntry> entries;
  for (const auto& line : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, unixLine)) << "not an ls -l line: " << line;
    // The check above does not stop the test, and a failed match leaves m empty. Without this line
    // an unusable entry with no name would be parsed.
    if (m.empty()) continue;
    entries[m[4]] = {m[1] == "d", std::stoll(m[2]), m[3], m[4]};
  }
  return entries;
}

// Names of the direct children only. directory_iterator leaves out "." and "..", so tests add them
// by hand where the server shows them. The set is sorted, which makes its first element the same
// on each run. A missing folder throws.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Formats the file's modification time as the listing should show it, in the zone that
// ZoneEnvironment set, so that it can be compared as text with ListEntry::time.
std::string LocalListTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M", &tm);
  return buf;
}

// Gives each test a running simulator on a private copy of one generated tree. The tree is
// generated once for the suite, and SetUp copies it, restores the file times and then starts the
// server. Tests look at the same files from two sides: through the protocol with probe() and on
// disk with local().
class ConsoleSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempDir;
    // The fixed seed keeps the names and contents the same from run to run, so tests can name
    // files such as "Quiet Orbit.mp3" directly.
    ConsoleSim::Generate(tree_->path(), 11);
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  void SetUp() override {
    // Each test gets its own copy, so uploads and deletes stay local to it.
    fs::copy(tree_->path(), dir_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Copying gives files and folders new modification times. They are set back in a second pass,
    // after all the files exist, because creating a file inside a folder would change the folder's
    // time again.
    for (const auto& e : fs::recursive_directory_iterator(tree_->path())) {
      const auto copy = fs::path(dir_.path()) / fs::relative(e.path(), tree_->path());
      fs::last_write_time(copy, fs::last_write_time(e.path()));
    }
    // Started last, so that the server sees the finished tree with its restored times.
    sim_ = std::make_unique<ConsoleSim>(dir_.path());
  }
  // Maps a path as the server names it to the file on disk. The path has to begin with "/",
  // because nothing is inserted between the two parts.
  std::string local(const std::string& consolePath) const { return dir_.path() + consolePath; }
  // The simulator again on the same tree, with these options.
  void restart(const std::vector<std::string>& args) {
    // The old simulator goes first. Assigning alone would construct the new one while the old one
    // still served the same folder.
    sim_.reset();
    sim_ = std::make_unique<ConsoleSim>(dir_.path(), args);
  }
  // Asks for the port on each call, because restart() replaces the simulator. The user is root and
  // the password is arbitrary.
  Probe probe(std::vector<std::string> actions, const std::string& timeout = "20") const {
    return RunProbe(sim_->port(), "root", "x", std::move(actions), timeout);
  }
  // Waits until the server has read `count` command lines equal to `line`.
  bool waitForCommand(const std::string& line, int count = 1) const {
    // Polls for up to 1000 times 10 ms, about ten seconds, and returns false instead of failing,
    // so the caller decides whether to stop.
    for (int i = 0; i < 1000; ++i) {
      const auto log = sim_->commands();
      // Counts over the whole log, not since the last call: to wait for a second NOOP, pass a
      // count of 2. The comparison is with >=, so a command that has already arrived returns at
      // once.
      if (std::count(log.begin(), log.end(), line) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The master copy shared by the suite. Tests must not change it; they work in dir_.
  static TempDir* tree_;
  TempDir dir_;
  // For the client's side: files to upload and files fetched. It lies outside the served tree, so
  // it does not show up in listings.
  TempDir scratch_;
  // Declared after dir_ so that it is destroyed before it. The simulator is gone by the time its
  // folder is removed.
  std::unique_ptr<ConsoleSim> sim_;
};
TempDir* ConsoleSimTest::tree_ = nullptr;

TEST_F(ConsoleSimTest, LoginAcceptsRootWithAnyPasswordOnly) {
  struct Case {
    std::string user, password, reply;
  } cases[] = {{"root", "", "230 "}, {"root", "kelp", "230 "}, {"root", "a b#[c]", "230 "},
               {"admin", "kelp", "530 "}, {"anonymous", "", "530 "}};
  // A successful login is recorded under "login" and a refused one under "error", so the expected
  // code decides which record is read. The space after the code matters: "230 " is a final line,
  // while "230-" would open a multi-line reply.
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
    // Each listed entry is compared with the file on disk. Comparing the two sets of names
    // afterwards also catches files that the server left out.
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
  // Names outside ASCII have to come through byte for byte in UTF-8, including the long dash, and
  // so do spaces, "#" and brackets.
  EXPECT_TRUE(music.count("Café del Mar – Ñandú.mp3"));
  EXPECT_TRUE(music.count("Artist #1 - Song [Live].mp3"));
}

TEST_F(ConsoleSimTest, TransfersAreByteExactAndOnlyListingsReportFreeSpace) {
  const std::string remote = "/dev_hdd0/music/Café del Mar – Ñandú.mp3";
  const std::string fetched = scratch_.path() + "/fetched";
  std::string upload(200000, '\0');
  // The low byte of i * 7919 / 8: index 0 gives 0x00 and index 1 gives 989, cut to 0xDD. All 256
  // byte values occur, among them NUL, CR and LF, so a transfer that converts line ends would
  // change the contents.
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>((i * 7919) >> 3);
  Spit(scratch_.path() + "/up", upload);

  // Three actions in one session, so the replies come back in this order: download, upload, SIZE.
  // The free space in the closing reply belongs to listings, which is why the transfers are
  // compared with the exact text.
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
  // Faults are JSON text that the running simulator picks up without a restart. An empty string
  // takes them away again, as the second half of this test relies on.
  sim_->setFaults(R"({"refuse": ["DELE"]})");
  Probe p = RunProbe(sim_->port(), "root", "s3cret-pw", {"cmd", "DELE " + victim});
  EXPECT_EQ(p.first("error"), "550 Refused by test.") << p.raw;
  EXPECT_TRUE(fs::exists(local(victim)));

  sim_->setFaults("");
  p = RunProbe(sim_->port(), "root", "s3cret-pw", {"cmd", "DELE " + victim});
  EXPECT_EQ(p.first("reply").substr(0, 4), "250 ") << p.raw;
  EXPECT_FALSE(fs::exists(local(victim)));

  const auto log = sim_->commands();
  // The refused DELE is logged as well as the one that worked. Each probe logs in once, which
  // gives two USER and two PASS lines.
  EXPECT_EQ(std::count(log.begin(), log.end(), "DELE " + victim), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "PASS ****"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "USER root"), 2);
  // The password must not appear in any line of the log, not just be masked in the PASS line.
  for (const auto& line : log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ConsoleSimTest, TransferFaultsCutOrDelayTheDataConnection) {
  const std::string remote = "/dev_hdd0/music/Quiet Orbit.mp3";
  const std::string fetched = scratch_.path() + "/fetched";
  Spit(scratch_.path() + "/up", std::string(300000, 'u'));

  sim_->setFaults(R"({"drop_after_bytes": 1000})");
  // The listing runs in the same session after the cut download, which shows that losing a data
  // connection leaves the control connection usable.
  Probe p = RunProbe(sim_->port(), "root", "x", {"retr", remote, fetched, "list", "/dev_hdd0/"});
  EXPECT_EQ(p.first("bytes"), "1000") << p.raw;
  EXPECT_EQ(p.first("error").substr(0, 4), "426 ") << p.raw;
  // The client keeps what arrived before the cut, so the partial file holds exactly the 1000 bytes
  // that were let through.
  EXPECT_EQ(fs::file_size(fetched), 1000u);
  // Listings are never cut, also on the connection that just lost a transfer.
  EXPECT_EQ(p.all("line").size(), NamesIn(local("/dev_hdd0/")).size()) << p.raw;
  // The cut download left an "error", so the first "reply" is the listing's. The 22 characters end
  // in the space after "complete"; a file transfer has a full stop there.
  EXPECT_EQ(p.first("reply").substr(0, 22), "226 Transfer complete ") << p.raw;

  p = RunProbe(sim_->port(), "root", "x", {"stor", scratch_.path() + "/up", "/dev_hdd0/cut.bin"});
  // Searches the whole output, so the 426 counts under whichever tag the probe reports it.
  EXPECT_NE(p.raw.find("426 "), std::string::npos) << p.raw;
  EXPECT_EQ(fs::file_size(local("/dev_hdd0/cut.bin")), 1000u);

  // A stall holds the data for the given time, then the transfer completes intact.
  sim_->setFaults(R"({"stall_after_bytes": 5000, "stall_seconds": 1})");
  const auto started = std::chrono::steady_clock::now();
  p = RunProbe(sim_->port(), "root", "x", {"retr", remote, fetched});
  // Only a lower bound. The stall has to last its second, and a slow machine may add to it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(p.first("reply"), "226 Transfer complete.") << p.raw;
  EXPECT_EQ(Slurp(fetched), Slurp(local(remote)));

  sim_->setFaults(R"({"no_banner": true})");
  // The timeout is one second instead of twenty, because the client is expected to run into it
  // while waiting for a greeting that does not come.
  p = RunProbe(sim_->port(), "root", "x", {}, "1");
  EXPECT_TRUE(p.all("welcome").empty()) << p.raw;
  EXPECT_NE(p.first("error").find("timed out"), std::string::npos) << p.raw;
}

TEST_F(ConsoleSimTest, HostileListingLinesAndRefusedRenames) {
  const std::string folder = "/dev_hdd0/theme/";
  // Inside the raw string "..\\evil" is a JSON escape for a single backslash. The ordinary C++
  // literal further down, spelled the same way, also stands for a single backslash, so the two
  // agree.
  sim_->setFaults(R"({"extra_list_lines": {"/dev_hdd0/theme/": ["drwxr-xr-x 1 root root 0 Jan 01 00:00 ..",
                      "-rw-r--r-- 1 root root 5 Jan 01 00:00 ..\\evil"]}, "rnto_over_existing_fails": true})");
  Probe p = RunProbe(sim_->port(), "root", "x", {"list", folder, "list", "/dev_hdd0/music/"});
  const auto lines = p.all("line");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "drwxr-xr-x 1 root root 0 Jan 01 00:00 .."), 1) << p.raw;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "-rw-r--r-- 1 root root 5 Jan 01 00:00 ..\\evil"), 1) << p.raw;
  // The two added lines belong to the theme folder alone. The music listing in the same session
  // has to keep its plain length.
  EXPECT_EQ(lines.size(), NamesIn(local(folder)).size() + 2 + NamesIn(local("/dev_hdd0/music/")).size());

  // RNFR and RNTO are separate actions. With the fault the first is accepted and the second, onto
  // an existing file, is refused; the same pair is sent again without the fault.
  const std::vector<std::string> rename = {"cmd", "RNFR /dev_hdd0/theme/Dark Blue.p3t", "cmd",
                                           "RNTO /dev_hdd0/theme/Ämber Glow.p3t"};
  p = RunProbe(sim_->port(), "root", "x", rename);
  EXPECT_EQ(p.first("error").substr(0, 4), "550 ") << p.raw;
  EXPECT_TRUE(fs::exists(local("/dev_hdd0/theme/Dark Blue.p3t")));

  sim_->setFaults("{}");
  p = RunProbe(sim_->port(), "root", "x", rename);
  // The last reply is the one to RNTO; the one before it is the answer to RNFR.
  EXPECT_EQ(p.all("reply").back().substr(0, 4), "250 ") << p.raw;
  EXPECT_FALSE(fs::exists(local("/dev_hdd0/theme/Dark Blue.p3t")));
}

// The server's answer to each action, in order: its final reply or the error.
std::vector<std::string> Answers(const Probe& p) {
  // Other tags, such as the login, listing lines and byte counts, are skipped. The index is then
  // the position among the actions that get an answer; "sleep" gets none and does not count.
  std::vector<std::string> v;
  for (const auto& [tag, text] : p.records)
    if (tag == "reply" || tag == "error") v.push_back(text);
  return v;
}

// Compares whole lines; a part of a line does not count.
bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The server closed the control connection without a reply.
bool Dropped(const std::string& answer) {
  // The names are Python exception classes at the start of the error text. Which one the client
  // meets depends on whether it is reading or writing when the connection goes. A 421 reply does
  // not match, so this tells a silent close from an announced one.
  return answer.rfind("EOFError", 0) == 0 || answer.rfind("ConnectionResetError", 0) == 0 ||
         answer.rfind("BrokenPipeError", 0) == 0;
}

void SetMtime(const std::string& path, time_t when) {
  // Sets access and modification time to whole seconds, since neither the listing nor MDTM as
  // checked here shows fractions.
  const timespec times[2] = {{when, 0}, {when, 0}};
  // A fatal check in a helper only leaves the helper; the test that called it goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// 2023-07-15 12:34:56 UTC (summer time in Berlin, UTC+2) and 2023-01-15 12:34:56 UTC (winter, UTC+1): years
// before the generated tree's dates, so that a listing that shows years would show them.
constexpr time_t kSummer = 1689424496;
// Exactly 181 days before kSummer and at the same time of day in UTC, so a difference of an hour
// between the two listings can only come from summer time.
constexpr time_t kWinter = 1673786096;

TEST_F(ConsoleSimTest, ListingDatesAndMdtmFollowTheBasisAndTheConsolesZone) {
  fs::create_directories(local("/dev_hdd0/old"));
  // One byte each, which fixes the size column at 1 in the pattern below.
  Spit(local("/dev_hdd0/old/summer.bin"), "s");
  Spit(local("/dev_hdd0/old/winter.bin"), "w");
  SetMtime(local("/dev_hdd0/old/summer.bin"), kSummer);
  SetMtime(local("/dev_hdd0/old/winter.bin"), kWinter);
  // The expected values follow from 12:34:56 UTC. Plus 5:45 gives 18:19:56 in the simulator's own
  // zone; Berlin gives 14:34:56 in July and 13:34:56 in January. Showing years and the time basis
  // are separate switches: "--list-time utc" alone moves MDTM to UTC but leaves the year in the
  // listing.
  struct Case {
    std::vector<std::string> args;
    std::string summerList, winterList, summerMdtm, winterMdtm;
  } cases[] = {
      // Today's default: pyftpdlib's year form beyond six months, in the simulator's own zone (TST-05:45).
      {{}, "Jul 15  2023", "Jan 15  2023", "20230715181956", "20230115181956"},
      {{"--preset", "local"}, "Jul 15 18:19", "Jan 15 18:19", "20230715181956", "20230115181956"},
      {{"--preset", "local", "--tz", "Europe/Berlin"}, "Jul 15 14:34", "Jan 15 13:34", "20230715143456",
       "20230115133456"},
      {{"--preset", "two", "--tz", "Europe/Berlin"}, "Jul 15 14:34", "Jan 15 13:34", "20230715143456",
       "20230115133456"},
      {{"--preset", "utc", "--tz", "Europe/Berlin"}, "Jul 15 12:34", "Jan 15 12:34", "20230715123456",
       "20230115123456"},
      {{"--year-less", "--list-time", "utc"}, "Jul 15 12:34", "Jan 15 12:34", "20230715123456", "20230115123456"},
      {{"--list-time", "utc"}, "Jul 15  2023", "Jan 15  2023", "20230715123456", "20230115123456"},
  };
  for (const auto& c : cases) {
    restart(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    // Listing with an empty argument shows the working folder, which works with and without a
    // preset. MDTM is asked once with a relative name and once with a full path.
    const Probe p = probe({"cmd", "CWD /dev_hdd0/old", "list", "", "cmd", "MDTM summer.bin", "cmd",
                           "MDTM /dev_hdd0/old/winter.bin"});
    // Searches the raw text because ParseListing rejects dates with a year. The leading newline
    // and "line" tag and the closing newline tie the pattern to one complete record.
    for (const auto& [date, name] : {std::pair{c.summerList, "summer.bin"}, std::pair{c.winterList, "winter.bin"}})
      EXPECT_TRUE(std::regex_search(p.raw, std::regex("\nline\t-rw-r--r-- +1 +root +root +1 " + date + " " + name +
                                                      "\n")))
          << label << "\n" << p.raw;
    const auto answers = Answers(p);
    ASSERT_EQ(answers.size(), 4u) << label << p.raw;
    // Answers 0 and 1 belong to CWD and the listing, so the two MDTM replies are at 2 and 3.
    EXPECT_EQ(answers[2], "213 " + c.summerMdtm) << label;
    EXPECT_EQ(answers[3], "213 " + c.winterMdtm) << label;
    // Recent files are "Mon DD HH:MM" in every mode.
    const auto music = probe({"list", "/dev_hdd0/music/"}).all("line");
    for (const auto& line : music)
      EXPECT_TRUE(std::regex_search(line, std::regex(R"( [A-Z][a-z]{2} \d{2} \d{2}:\d{2} )"))) << label << line;
  }
}

TEST_F(ConsoleSimTest, PresetListingsIgnoreTheArgumentAndShowDotEntries) {
  // Reduces a listing to its set of names. It goes through ParseListing, so each line also has to
  // have the regular form.
  const auto names = [](const std::vector<std::string>& lines) {
    std::set<std::string> n;
    for (const auto& e : ParseListing(lines)) n.insert(e.first);
    return n;
  };
  // The working folder and the folder named in the command differ on purpose: whichever contents
  // come back show whether the argument was honoured.
  const std::vector<std::string> actions = {"cmd", "CWD /dev_hdd0/music", "list", "/dev_hdd0/photo/"};
  Probe p = probe(actions);
  EXPECT_EQ(names(p.all("line")), NamesIn(local("/dev_hdd0/photo/"))) << p.raw;

  for (const std::string preset : {"local", "utc", "two", "rmdtree"}) {
    restart({"--preset", preset});
    p = probe(actions);
    // Under a preset the working folder is listed, not the folder that was asked for, and the two
    // dot entries come on top of what is on disk.
    auto expected = NamesIn(local("/dev_hdd0/music/"));
    expected.insert(".");
    expected.insert("..");
    EXPECT_EQ(names(p.all("line")), expected) << preset << "\n" << p.raw;
    EXPECT_EQ(p.all("line").at(0).substr(0, 11), "drwxr-xr-x ") << p.raw;
    for (const auto& line : p.all("line"))
      EXPECT_TRUE(std::regex_search(line, std::regex("^[d-][rwx-]{9} 1 root root \\d+ "))) << line;
    EXPECT_TRUE(std::regex_match(p.all("reply").back(), std::regex(R"(226 Transfer complete \[/dev_hdd0\] \[ \d+ MB free \])")))
        << p.raw;
    // At the top, ".." is the top itself.
    const auto top = probe({"cmd", "CWD /", "list", ""}).all("line");
    // Both names have to be there: "dev_hdd0" shows that the real top was listed, and ".." shows
    // that the dot entries exist even where there is no parent.
    EXPECT_TRUE(names(top).count("..") && names(top).count("dev_hdd0")) << preset;
  }
  // The switch alone, and the faults file turning it off again from the next command on.
  restart({"--list-ignores-arg"});
  // Without a preset the argument is ignored but no dot entries appear, so the expected set is
  // just what is on disk.
  EXPECT_EQ(names(probe(actions).all("line")), NamesIn(local("/dev_hdd0/music/")));
  sim_->setFaults(R"({"list_ignores_arg": false})");
  EXPECT_EQ(names(probe(actions).all("line")), NamesIn(local("/dev_hdd0/photo/")));
}

TEST_F(ConsoleSimTest, MfmtAndEpsvAnswerAsTheConsolesDo) {
  const std::string file = "/dev_hdd0/music/Quiet Orbit.mp3";
  // epsv and mfmt are prefixes of the expected answers, the feat flags say whether FEAT names the
  // command. The two are independent: preset "two" advertises EPSV and yet answers it with a 202
  // that carries no port.
  struct Case {
    std::vector<std::string> args;
    std::string epsv, mfmt;
    bool featMfmt, featEpsv;
  } cases[] = {
      {{}, "229 ", "213 ", true, true},
      {{"--preset", "local"}, "502 Command not implemented.", "501 ", true, false},
      {{"--preset", "utc"}, "502 Command not implemented.", "502 Command not implemented.", false, false},
      {{"--preset", "two"}, "202 OK", "501 ", true, true},
      {{"--preset", "rmdtree"}, "502 Command not implemented.", "501 ", true, false},
      {{"--mfmt", "500", "--epsv", "202"}, "202 OK", "500 ", false, true},
  };
  for (const auto& c : cases) {
    restart(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    // Taken anew in each round, because the first case really changes the file's time.
    const auto before = fs::last_write_time(local(file));
    const Probe p = probe({"cmd", "EPSV", "cmd", "MFMT 20200102030405 " + file, "cmd", "FEAT"});
    const auto answers = Answers(p);
    ASSERT_EQ(answers.size(), 3u) << label << p.raw;
    // Compares as many characters as the expectation has: "229 " checks the code alone, while a
    // full text is checked up to its last character.
    EXPECT_EQ(answers[0].substr(0, c.epsv.size()), c.epsv) << label;
    if (c.epsv == "202 OK") {
      EXPECT_EQ(answers[0], "202 OK") << label;  // no port
    }
    EXPECT_EQ(answers[1].substr(0, c.mfmt.size()), c.mfmt) << label;
    // FEAT prints each feature on a line of its own that starts with a space, and such lines do
    // not become records, so the raw output is searched.
    EXPECT_EQ(p.raw.find(" MFMT\n") != std::string::npos, c.featMfmt) << label << p.raw;
    EXPECT_EQ(p.raw.find(" EPSV\n") != std::string::npos, c.featEpsv) << label << p.raw;
    // An MFMT that is answered with an error must leave the file untouched. The default case,
    // answered with 213, is left out.
    if (c.mfmt != "213 ") {
      EXPECT_EQ(fs::last_write_time(local(file)), before) << label;
    }
  }
}

TEST_F(ConsoleSimTest, EarlyReplyComesBeforeTheDataConnectionCloses) {
  const std::string file = "/dev_hdd0/photo/IMG_0001.JPG";
  const std::string size = std::to_string(fs::file_size(local(file)));
  // The "order" action downloads the file and reports which came first, the end of the data
  // connection or the final reply.
  Probe p = probe({"order", file});
  EXPECT_EQ(p.first("order"), "close-first") << p.raw;
  EXPECT_EQ(p.first("bytes"), size);

  // The hold widens the gap between the reply and the close, so that the order shows on every run.
  restart({"--preset", "local", "--early-226-hold-ms", "400"});
  const auto started = std::chrono::steady_clock::now();
  p = probe({"order", file});
  EXPECT_EQ(p.first("order"), "reply-first") << p.raw;
  // The early reply must not cost any data: all the bytes still arrive after it.
  EXPECT_EQ(p.first("bytes"), size) << p.raw;
  EXPECT_EQ(p.first("reply"), "226 Transfer complete.") << p.raw;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  // The faults file overrides the command-line option, so the same simulator goes back to the
  // usual order without a restart.
  sim_->setFaults(R"({"early_226": false})");
  EXPECT_EQ(probe({"order", file}).first("order"), "close-first");
}

TEST_F(ConsoleSimTest, AThirdSimultaneousTransferGets421) {
  // Big enough to fill the socket buffers, so that a transfer stays in progress while nobody reads it.
  const std::string big = "/dev_hdd0/big.bin";
  Spit(local(big), std::string(48u << 20, 'b'));
  const std::string retr = "RETR " + big;
  const std::string size = std::to_string(48u << 20);

  // "parallel" runs the commands separated by "|" at the same time. For each it reports the first
  // answer as "started" and the closing one as "final", in the order given.
  Probe p = probe({"parallel", retr + "|" + retr + "|" + retr});
  // A code that begins with 1 is a preliminary reply: the transfer has been accepted and its final
  // reply is still to come.
  for (const auto& reply : p.all("started")) EXPECT_EQ(reply.substr(0, 1), "1") << p.raw;
  EXPECT_EQ(p.all("final"), std::vector<std::string>(3, "226 Transfer complete.")) << p.raw;

  restart({"--preset", "two"});
  // The limit counts listings and uploads too, so each kind takes its turn as the third transfer
  // while two downloads hold both slots.
  for (const std::string& third : {retr, std::string("LIST /dev_hdd0/"), std::string("STOR /dev_hdd0/up.bin")}) {
    p = probe({"parallel", retr + "|" + retr + "|" + third});
    const auto started = p.all("started");
    ASSERT_EQ(started.size(), 3u) << p.raw;
    EXPECT_EQ(started[0].substr(0, 1), "1") << p.raw;
    EXPECT_EQ(started[1].substr(0, 1), "1") << p.raw;
    EXPECT_EQ(started[2], "421 Max concurrent transfers reached") << third << "\n" << p.raw;
    const auto finals = p.all("final");
    // The two downloads that hold the slots must finish normally. The third entry is not checked,
    // as its refusal was already seen under "started".
    ASSERT_EQ(finals.size(), 3u) << p.raw;
    EXPECT_EQ(finals[0], "226 Transfer complete.");
    EXPECT_EQ(finals[1], "226 Transfer complete.");
  }
  // The refused upload must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(local("/dev_hdd0/up.bin")));
  // Slots come back when transfers end, also those refused or failed.
  p = probe({"retr", "/dev_hdd0/missing.bin", scratch_.path() + "/m", "list", "/dev_hdd0/", "retr", big,
             scratch_.path() + "/got", "list", "/dev_hdd0/"});
  // The last byte count belongs to the big download, which works only if the failed one before it
  // and the listing gave their slots back.
  EXPECT_EQ(p.all("bytes").back(), size) << p.raw;
  EXPECT_EQ(Answers(p).at(0).substr(0, 4), "550 ") << p.raw;
  EXPECT_EQ(Answers(p).back().substr(0, 22), "226 Transfer complete ") << p.raw;
  // Both slots have to be free at once here; a single slot that was not given back would turn the
  // second transfer into a 421.
  p = probe({"parallel", retr + "|" + retr});
  EXPECT_EQ(p.all("final"), std::vector<std::string>(2, "226 Transfer complete.")) << p.raw;
}

// A console on the LAN: every command answered a moment later, one link shared by all data connections.
// Only lower bounds are checked: the machine may be slower, never faster.
TEST_F(ConsoleSimTest, RepliesWaitTheirDelayAndAllTransfersShareOneRate) {
  const std::string file = "/dev_hdd0/rate.bin";
  std::string bytes(400'000, 'r');
  std::ofstream(local(file), std::ios::binary) << bytes;
  restart({"--reply-delay-ms", "50", "--rate", "400K"});
  std::vector<std::string> actions;
  // Ten commands in one session, sent one after the other, so their delays add up.
  for (int i = 0; i < 10; ++i) actions.insert(actions.end(), {"cmd", "NOOP"});
  auto start = std::chrono::steady_clock::now();
  Probe p = probe(actions);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The stray quote is part of the server's text and has to stay in the expected string.
  EXPECT_EQ(Answers(p), std::vector<std::string>(10, "200 I successfully did nothing'.")) << p.raw;
  // Ten times 50 ms is half a second. Starting Python and logging in only add to the measured
  // time, so the bound holds without subtracting them.
  EXPECT_GE(seconds, 10 * 0.05) << "ten commands, each 50 ms later";

  // 400,000 bytes at 400 KB/s take a second; two such transfers at once share the rate: two seconds.
  start = std::chrono::steady_clock::now();
  p = probe({"retr", file, scratch_.path() + "/one"});
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(p.first("bytes"), "400000") << p.raw;
  // A tenth below the nominal second, which leaves some slack in how the rate is metered. The 1.8
  // further down is the same margin on two seconds: two downloads with a full rate each would
  // finish in about one and fail there.
  EXPECT_GE(seconds, 0.9);
  const std::string retr = "RETR " + file;
  start = std::chrono::steady_clock::now();
  p = probe({"parallel", retr + "|" + retr});
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(p.all("final"), std::vector<std::string>(2, "226 Transfer complete.")) << p.raw;
  EXPECT_GE(seconds, 1.8) << "one link for both";
  // Uploads go through the same link, byte for byte.
  start = std::chrono::steady_clock::now();
  p = probe({"stor", local(file), "/dev_hdd0/sent.bin"});
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(p.first("reply").substr(0, 4), "226 ") << p.raw;
  EXPECT_GE(seconds, 0.9);
  // Compared with == inside EXPECT_TRUE, so that a mismatch does not print two strings of 400,000
  // bytes.
  EXPECT_TRUE(Slurp(local("/dev_hdd0/sent.bin")) == bytes);
}

TEST_F(ConsoleSimTest, IdleControlConnectionsAreDroppedSilently) {
  restart({"--preset", "two", "--idle-drop", "1"});
  // The first two pauses stay below the limit of one second but make 1.2 seconds together, so the
  // second NOOP succeeds only if the first one reset the timer. The pause of 1.5 seconds exceeds
  // the limit by itself.
  Probe p = probe({"sleep", "0.6", "cmd", "NOOP", "sleep", "0.6", "cmd", "NOOP", "sleep", "1.5", "cmd", "NOOP"});
  auto answers = Answers(p);
  ASSERT_EQ(answers.size(), 3u) << p.raw;
  EXPECT_EQ(answers[0].substr(0, 4), "200 ");
  EXPECT_EQ(answers[1].substr(0, 4), "200 ");  // each command restarts the clock
  EXPECT_TRUE(Dropped(answers[2])) << answers[2];  // closed without a 421

  restart({});
  // The same pause of 1.5 seconds as above, now without the option: the session has to survive it.
  p = probe({"sleep", "1.5", "cmd", "NOOP"});
  EXPECT_EQ(Answers(p).at(0).substr(0, 4), "200 ") << p.raw;
  // From the faults file, for the connections that read it.
  sim_->setFaults(R"({"idle_drop": 0.5})");
  // The pause of 1.2 seconds is well over the limit of 0.5, while the first NOOP follows the login
  // directly and is still answered.
  p = probe({"cmd", "NOOP", "sleep", "1.2", "cmd", "NOOP"});
  EXPECT_EQ(Answers(p).at(0).substr(0, 4), "200 ") << p.raw;
  EXPECT_TRUE(Dropped(Answers(p).at(1))) << p.raw;
}

TEST_F(ConsoleSimTest, RntoOnlyDirectlyAfterRnfr) {
  const std::string from = "RNFR /dev_hdd0/theme/Dark Blue.p3t";
  const std::string to = "RNTO /dev_hdd0/theme/Renamed.p3t";
  // pyftpdlib remembers the RNFR across other commands.
  Probe p = probe({"cmd", from, "cmd", "NOOP", "cmd", to});
  EXPECT_EQ(Answers(p).at(2).substr(0, 4), "250 ") << p.raw;
  // Undone on disk rather than through the server, so that the presets below find the file under
  // its first name.
  fs::rename(local("/dev_hdd0/theme/Renamed.p3t"), local("/dev_hdd0/theme/Dark Blue.p3t"));

  for (const std::string preset : {"local", "utc", "two", "rmdtree"}) {
    restart({"--preset", preset});
    // Seven answers: 0 to 2 are RNFR, NOOP and a refused RNTO, 3 is a second RNTO, and 4 to 6
    // repeat the first pattern with PWD in between. Two different commands in the gap show that it
    // is not NOOP alone that forgets the RNFR.
    p = probe({"cmd", from, "cmd", "NOOP", "cmd", to, "cmd", to, "cmd", from, "cmd", "PWD", "cmd", to});
    const auto answers = Answers(p);
    ASSERT_EQ(answers.size(), 7u) << p.raw;
    EXPECT_EQ(answers[0].substr(0, 4), "350 ");
    EXPECT_EQ(answers[2].substr(0, 4), "503 ") << preset;
    EXPECT_EQ(answers[6].substr(0, 4), "503 ") << preset;
    EXPECT_TRUE(fs::exists(local("/dev_hdd0/theme/Dark Blue.p3t")));
    // The counterpart: with nothing in between, the same pair of commands works under the same
    // preset.
    p = probe({"cmd", from, "cmd", to});
    EXPECT_EQ(Answers(p).at(1).substr(0, 4), "250 ") << preset << p.raw;
    // The next preset needs the file under its old name again.
    fs::rename(local("/dev_hdd0/theme/Renamed.p3t"), local("/dev_hdd0/theme/Dark Blue.p3t"));
  }
}

TEST_F(ConsoleSimTest, RmdtreeRemovesWholeTreesAndRefusesRenamesOverFiles) {
  // Takes the first game folder by name. The string is joined before the temporary set is
  // destroyed, so nothing refers to the set afterwards.
  const std::string game = "/dev_hdd0/game/" + *NamesIn(local("/dev_hdd0/game")).begin();
  // Both names exist in the generated tree, so this is a rename over an existing file.
  const std::vector<std::string> over = {"cmd", "RNFR /dev_hdd0/theme/Dark Blue.p3t", "cmd",
                                         "RNTO /dev_hdd0/theme/Ämber Glow.p3t"};
  // The empty string stands for a simulator without a preset. In both cases RMD has to refuse a
  // folder that is not empty and leave its contents alone.
  for (const std::string preset : {"", "local"}) {
    restart(preset.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--preset", preset});
    Probe p = probe({"cmd", "RMD " + game});
    EXPECT_EQ(Answers(p).at(0).substr(0, 4), "550 ") << preset << p.raw;
    EXPECT_TRUE(fs::exists(local(game + "/USRDIR/EBOOT.BIN")));
  }
  // Without the switch a rename over an existing file replaces it.
  Probe p = probe(over);
  EXPECT_EQ(Answers(p).at(1).substr(0, 4), "250 ") << p.raw;
  EXPECT_FALSE(fs::exists(local("/dev_hdd0/theme/Dark Blue.p3t")));
  // The rename used up its source, so it is put back, this time with known contents. The last
  // check of the test recognizes by them that the refused rename left the file alone.
  Spit(local("/dev_hdd0/theme/Dark Blue.p3t"), "theme");

  restart({"--preset", "rmdtree"});
  // A whole tree, a folder that does not exist and the top itself: only the first may succeed.
  p = probe({"cmd", "RMD " + game, "cmd", "RMD /dev_hdd0/nothing", "cmd", "RMD /"});
  const auto answers = Answers(p);
  EXPECT_EQ(answers.at(0), "250 Directory removed.") << p.raw;
  EXPECT_EQ(answers.at(1).substr(0, 4), "550 ") << p.raw;
  EXPECT_EQ(answers.at(2).substr(0, 4), "550 ") << p.raw;
  EXPECT_FALSE(fs::exists(local(game)));
  // Only the named folder goes; its parent stays.
  EXPECT_TRUE(fs::is_directory(local("/dev_hdd0/game")));
  p = probe(over);
  EXPECT_EQ(Answers(p).at(1).substr(0, 4), "550 ") << p.raw;
  EXPECT_EQ(Slurp(local("/dev_hdd0/theme/Dark Blue.p3t")), "theme");
}

TEST_F(ConsoleSimTest, FreezeStopsEveryReplyAndAllData) {
  // A new connection gets no greeting.
  sim_->setFaults(R"({"freeze": true})");
  Probe p = probe({}, "1");
  EXPECT_TRUE(p.all("welcome").empty()) << p.raw;
  EXPECT_NE(p.first("error").find("timed out"), std::string::npos) << p.raw;

  // A session in progress: commands are read, never answered.
  sim_->setFaults("");
  // launch::async starts the session on its own thread at once; a deferred call would run only in
  // get(), after the freeze. If a fatal check leaves the test early, the future's destructor waits
  // for the thread, so the captured objects outlive it.
  auto session = std::async(std::launch::async, [&] {
    return probe({"cmd", "NOOP", "sleep", "1.5", "cmd", "NOOP"}, "2");
  });
  ASSERT_TRUE(waitForCommand("NOOP"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its reply is out
  // This comes about 0.3 seconds into the pause of 1.5, so the first NOOP has been answered and
  // the second is sent into the freeze. Its client then gives up after its timeout of two seconds.
  sim_->setFaults(R"({"freeze": true})");
  p = session.get();
  auto answers = Answers(p);
  ASSERT_EQ(answers.size(), 2u) << p.raw;
  EXPECT_EQ(answers[0].substr(0, 4), "200 ");
  EXPECT_NE(answers[1].find("timed out"), std::string::npos) << p.raw;
  // The second NOOP is in the log although it got no answer, so a frozen simulator goes on reading
  // commands.
  EXPECT_TRUE(waitForCommand("NOOP", 2));

  // A transfer in progress moves no more data: the stall would end after 2 s, the freeze holds it.
  const std::string big = "/dev_hdd0/big.bin";
  Spit(local(big), std::string(8u << 20, 'f'));
  sim_->setFaults(R"({"stall_after_bytes": 1000, "stall_seconds": 2})");
  // The client's timeout of 4 seconds is longer than the stall of 2. Without the freeze the
  // download would go on after the stall, so a byte count of exactly 1000 shows that the freeze
  // held it.
  auto transfer = std::async(std::launch::async, [&] { return probe({"retr", big, scratch_.path() + "/f"}, "4"); });
  ASSERT_TRUE(waitForCommand("RETR " + big));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first 1000 bytes are out
  // The stall settings are repeated so that the freeze is the one thing that changes for the
  // transfer in progress.
  sim_->setFaults(R"({"freeze": true, "stall_after_bytes": 1000, "stall_seconds": 2})");
  p = transfer.get();
  EXPECT_EQ(p.first("bytes"), "1000") << p.raw;
  EXPECT_NE(p.first("error").find("timed out"), std::string::npos) << p.raw;

  // Thawed, the server answers again.
  sim_->setFaults("");
  // The same download again from the start, to show that neither the freeze nor the stall outlives
  // its setting.
  p = probe({"retr", big, scratch_.path() + "/f"});
  EXPECT_EQ(p.first("reply"), "226 Transfer complete.") << p.raw;
  EXPECT_EQ(fs::file_size(scratch_.path() + "/f"), 8u << 20);
}

TEST_F(ConsoleSimTest, ListingsThatFailOrAreCutShort) {
  // Fetched before the faults are set, as the reference for the cut listing. Several lines are
  // needed so that half of the bytes is visibly fewer lines.
  const auto full = probe({"list", "/dev_hdd0/photo/"}).all("line");
  ASSERT_GE(full.size(), 3u);
  // Folders match with or without the closing slash: the setting has it for music but not for
  // photo, and the commands below are the other way round.
  sim_->setFaults(R"({"list_fails": ["/dev_hdd0/music/"], "list_cut": ["/dev_hdd0/photo"]})");
  Probe p = probe({"list", "/dev_hdd0/music", "list", "/dev_hdd0/photo/", "list", "/dev_hdd0/theme/", "cmd",
                   "CWD /dev_hdd0/music", "list", ""});
  const auto answers = Answers(p);
  ASSERT_EQ(answers.size(), 5u) << p.raw;
  EXPECT_EQ(answers[0], "550 Cannot list folder.");
  EXPECT_EQ(answers[1], "426 Connection closed; transfer aborted.");
  EXPECT_EQ(answers[2].substr(0, 22), "226 Transfer complete ");
  // Answer 3 is the reply to CWD. The listing without an argument fails as well, so the working
  // folder counts as the folder being listed.
  EXPECT_EQ(answers[4], "550 Cannot list folder.");
  // The cut listing is the first half of the bytes of the whole one.
  std::string whole, got;
  // The client strips the line ends, so they are added back here to count bytes as the server sent
  // them.
  for (const auto& line : full) whole += line + "\r\n";
  const auto lines = p.all("line");
  size_t photoLines = 0;
  for (const auto& line : lines) {
    // Lines of the theme folder follow in the same session, so collecting stops once half of the
    // reference has been reached. The last line taken may be only part of one; the CR LF added to
    // it lies past the half that is compared.
    if (got.size() >= whole.size() / 2) break;
    got += line + "\r\n";
    ++photoLines;
  }
  EXPECT_LT(photoLines, full.size());
  EXPECT_EQ(whole.substr(0, whole.size() / 2), got.substr(0, whole.size() / 2));

  // With a preset, the folder named is the one listed: the working folder.
  restart({"--preset", "local"});
  sim_->setFaults(R"({"list_fails": ["/dev_hdd0/music/"],
      "extra_list_lines": {"/dev_hdd0/theme/": ["drwxr-xr-x 1 root root 0 Jan  1 00:00 x/.."]}})");
  // Each listing names the other folder. The first fails because the session is in music, and the
  // second gets the extra line because the session is in theme, although the argument says music.
  p = probe({"cmd", "CWD /dev_hdd0/music", "list", "/dev_hdd0/theme/", "cmd", "CWD /dev_hdd0/theme", "list",
             "/dev_hdd0/music/"});
  EXPECT_EQ(Answers(p).at(1), "550 Cannot list folder.") << p.raw;
  EXPECT_EQ(p.all("line").back(), "drwxr-xr-x 1 root root 0 Jan  1 00:00 x/..") << p.raw;
  // Three more than on disk: ".", ".." and the extra line, which comes last.
  EXPECT_EQ(p.all("line").size(), NamesIn(local("/dev_hdd0/theme")).size() + 3) << p.raw;
}

TEST_F(ConsoleSimTest, AListingThatLosesItsDataConnectionNeverEndsWhileTheSessionAnswers) {
  // Two independent triggers: one by folder, and one by the running number of the listing since
  // the simulator started.
  sim_->setFaults(R"({"list_lost": ["/dev_hdd0/music/"], "list_lost_nth": [3]})");
  // The client waits two seconds for the listing, gives up and sends NOOP in the same session.
  Probe p = probe({"list", "/dev_hdd0/music/", "cmd", "NOOP"}, "2");
  std::vector<std::string> answers = Answers(p);
  ASSERT_EQ(answers.size(), 2u) << p.raw;
  EXPECT_NE(answers[0].find("timed out"), std::string::npos) << p.raw;
  EXPECT_TRUE(p.all("line").empty()) << p.raw;
  EXPECT_EQ(answers[1].substr(0, 1), "2") << "the session still answers: " << p.raw;
  // The third listing of the run, whichever folder it is.
  p = probe({"list", "/dev_hdd0/theme/", "list", "/dev_hdd0/photo/"}, "2");
  answers = Answers(p);
  ASSERT_EQ(answers.size(), 2u) << p.raw;
  EXPECT_EQ(answers[0].substr(0, 22), "226 Transfer complete ") << p.raw;
  EXPECT_NE(answers[1].find("timed out"), std::string::npos) << p.raw;
  // The same folder once more as listing 4 succeeds, so it was the number that mattered, not the
  // folder.
  p = probe({"list", "/dev_hdd0/photo/"}, "2");
  EXPECT_EQ(Answers(p).at(0).substr(0, 22), "226 Transfer complete ") << p.raw;
}

TEST_F(ConsoleSimTest, ConnectionsArrivingTogetherAreMixedUp) {
  Probe p = probe({"together", "2"});
  // Each text is the connection's index and the number of greetings it received: "0 1" and "1 1"
  // mean one each.
  EXPECT_EQ(p.all("greetings"), (std::vector<std::string>{"0 1", "1 1"})) << p.raw;
  restart({"--mix-arrivals", "300"});
  p = probe({"together", "2"});
  EXPECT_EQ(p.first("login").substr(0, 4), "230 ") << "a connection that arrives alone is served: " << p.raw;
  // Connection 0 gets no greeting and connection 1 gets both, so the total is still two.
  EXPECT_EQ(p.all("greetings"), (std::vector<std::string>{"0 0", "1 2"})) << p.raw;
  // "-" stands for no answer: only the connection that got both greetings is answered when it
  // sends its user name.
  EXPECT_EQ(p.all("answers"), (std::vector<std::string>{"0 -", "1 331 Username ok, send password."})) << p.raw;
}

TEST_F(ConsoleSimTest, AFileGrowsOnceBetweenListingAndFetch) {
  const std::string file = "/dev_hdd0/music/Quiet Orbit.mp3";
  const auto size = fs::file_size(local(file));
  const std::string original = Slurp(local(file));
  sim_->setFaults(R"({"grow_on_retr": {"/dev_hdd0/music/Quiet Orbit.mp3": 100}})");
  // The second download uses a relative name, which has to be recognized as the same file. Both
  // downloads bring size + 100 bytes, so the file grew before the first one was sent and did not
  // grow again for the second.
  Probe p = probe({"cmd", "SIZE " + file, "retr", file, scratch_.path() + "/a", "cmd", "SIZE " + file, "cmd",
                   "CWD /dev_hdd0/music", "retr", "Quiet Orbit.mp3", scratch_.path() + "/b"});
  const auto answers = Answers(p);
  EXPECT_EQ(answers.at(0), "213 " + std::to_string(size));
  EXPECT_EQ(p.all("bytes"), (std::vector<std::string>{std::to_string(size + 100), std::to_string(size + 100)}));
  EXPECT_EQ(answers.at(2), "213 " + std::to_string(size + 100));
  // The growth is added at the end: the first bytes are still the original file.
  EXPECT_EQ(Slurp(scratch_.path() + "/a").substr(0, size), original);
  EXPECT_EQ(Slurp(scratch_.path() + "/a"), Slurp(local(file)));
  EXPECT_EQ(fs::file_size(local(file)), size + 100);
}

TEST_F(ConsoleSimTest, ACommandLineBeyondTheBufferEndsTheSession) {
  restart({"--command-limit", "283"});
  // "CWD " + name + CR LF: exactly 283 bytes is still read and answered; 284 ends the session unanswered.
  const std::string fits = "CWD /dev_hdd0/" + std::string(283 - 2 - 14, 'n');
  // One byte over the limit. "CWD /dev_hdd0/" is 14 characters, 267 letters make it 281, and CR LF
  // brings it to 283; this line comes to 284.
  const std::string tooLong = fits + "n";
  ASSERT_EQ(fits.size() + 2, 283u);
  Probe p = probe({"cmd", fits, "cmd", "NOOP", "cmd", tooLong, "cmd", "NOOP"});
  const auto answers = Answers(p);
  ASSERT_EQ(answers.size(), 4u) << p.raw;
  // The 550 just means that there is no such folder, which shows that the line was read in full
  // and carried out.
  EXPECT_EQ(answers[0].substr(0, 4), "550 ");
  EXPECT_EQ(answers[1].substr(0, 4), "200 ");
  EXPECT_TRUE(Dropped(answers[2])) << answers[2];
  // The command after the dropped one fails as well, perhaps with another exception, because there
  // is no connection left.
  EXPECT_TRUE(Dropped(answers[3])) << answers[3];
  const auto log = sim_->commands();
  EXPECT_TRUE(Has(log, fits));
  // The log holds commands the server has read; a line that ends the session does not get there.
  EXPECT_FALSE(Has(log, tooLong));
  // Without the switch, pyftpdlib reads such lines.
  restart({});
  EXPECT_EQ(Answers(probe({"cmd", tooLong})).at(0).substr(0, 4), "550 ");
}

TEST_F(ConsoleSimTest, RefuseNamesACommandOrACommandOnOnePath) {
  sim_->setFaults(R"({"refuse": ["RNFR /dev_hdd0/theme/Dark Blue.p3t"]})");
  // The path in the setting is absolute, while the second RNFR uses a relative name after CWD;
  // both must be refused. Another file in the same folder is still accepted.
  Probe p = probe({"cmd", "RNFR /dev_hdd0/theme/Dark Blue.p3t", "cmd", "CWD /dev_hdd0/theme", "cmd",
                   "RNFR Dark Blue.p3t", "cmd", "RNFR Ämber Glow.p3t"});
  const auto answers = Answers(p);
  EXPECT_EQ(answers.at(0), "550 Refused by test.");
  EXPECT_EQ(answers.at(2), "550 Refused by test.");
  EXPECT_EQ(answers.at(3).substr(0, 4), "350 ");
  // The command name is matched without regard to case, and without a path it applies to any file.
  sim_->setFaults(R"({"refuse": ["rnfr"]})");
  EXPECT_EQ(Answers(probe({"cmd", "RNFR /dev_hdd0/theme/Ämber Glow.p3t"})).at(0), "550 Refused by test.");
}

// A console clock that is off moves every time it states, also of what it writes now; MDTM can lose its
// seconds or be garbled as short format buffers leave it; RNFR and RNTO can be absent.
TEST_F(ConsoleSimTest, TheConsolesClockMdtmFormsAndAbsentRenames) {
  fs::create_directories(local("/dev_hdd0/old"));
  Spit(local("/dev_hdd0/old/summer.bin"), "s");
  SetMtime(local("/dev_hdd0/old/summer.bin"), kSummer);
  restart({"--preset", "utc", "--clock-offset", "-90061"});  // a day, an hour, a minute and a second behind
  Spit(scratch_.path() + "/up", "new");
  // The upload happens somewhere between before and after, and its exact second is unknown, so
  // both ends are kept for the search below.
  const std::time_t before = std::time(nullptr);
  Probe p = probe({"cmd", "CWD /dev_hdd0/old", "list", "", "cmd", "MDTM summer.bin", "stor",
                   scratch_.path() + "/up", "/dev_hdd0/old/new.bin", "cmd", "MDTM new.bin"});
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(Has(p.all("line"), "-rw-r--r-- 1 root root 1 Jul 14 11:33 summer.bin")) << p.raw;
  std::vector<std::string> answers = Answers(p);
  ASSERT_EQ(answers.size(), 5u) << p.raw;
  // 12:34:56 on 15 July minus 86400 + 3600 + 60 + 1 seconds is 11:33:55 on 14 July.
  EXPECT_EQ(answers[2], "213 20230714113355");
  // What it wrote just now carries the console's now.
  bool seen = false;
  // Tries each second from one before the probe to one after it, shifts it as the simulator should
  // and accepts any match. The preset works in UTC, hence gmtime_r.
  for (std::time_t t = before - 1; t <= after + 1; ++t) {
    std::tm tm{};
    const std::time_t shifted = t - 90061;
    gmtime_r(&shifted, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "213 %Y%m%d%H%M%S", &tm);
    seen = seen || answers[4] == buf;
  }
  EXPECT_TRUE(seen) << answers[4];

  // The full answer would be 20230715123456; "12" and "13" keep that many digits of it. The
  // garbled form contains bytes that are not valid UTF-8, so they must come through the probe's
  // output unchanged.
  const struct {
    const char* form;
    std::string answer;
  } forms[] = {{"12", "213 202307151234"}, {"13", "213 2023071512345"}, {"garbled", "213 2023071\x03\x9c?34"},
               {"502", "502 Command not implemented."}, {"500", "500 Command \"MDTM\" not understood."}};
  for (const auto& f : forms) {
    restart({"--preset", "utc", "--mdtm", f.form});
    EXPECT_EQ(Answers(probe({"cmd", "MDTM /dev_hdd0/old/summer.bin"})).at(0), f.answer) << f.form;
  }

  for (const char* code : {"502", "500"}) {
    restart({"--rename", code});
    // RNTO is sent even though RNFR failed. It has to give the same "not available" code rather
    // than a 503 for the wrong order.
    answers = Answers(probe({"cmd", "RNFR /dev_hdd0/old/summer.bin", "cmd", "RNTO /dev_hdd0/old/moved.bin"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].substr(0, 4), std::string(code) + " ") << answers[0];
    EXPECT_EQ(answers[1].substr(0, 4), std::string(code) + " ") << answers[1];
    EXPECT_TRUE(fs::exists(local("/dev_hdd0/old/summer.bin")));
  }
}

// Relative path -> (size, mtime, contents) of every file and folder below dir.
std::map<std::string, std::tuple<uintmax_t, time_t, std::string>> Snapshot(const std::string& dir) {
  // Keyed by relative path, so trees in different temporary folders can be compared directly.
  std::map<std::string, std::tuple<uintmax_t, time_t, std::string>> snap;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    stat(e.path().c_str(), &st);
    const bool file = e.is_regular_file();
    // Folders get size 0 and empty contents, but their modification time is compared too.
    snap[fs::relative(e.path(), dir).string()] = {file ? e.file_size() : 0, st.st_mtime,
                                                  file ? Slurp(e.path().string()) : ""};
    // The snapshot stores whole seconds, so a fraction would go unnoticed in the comparison. The
    // generator has to set none.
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
  // The two trees were generated one after the other, so equal snapshots also mean that the file
  // times do not depend on the exact moment of generation.
  EXPECT_EQ(snapA, Snapshot(b.path()));
  EXPECT_NE(snapA, Snapshot(c.path()));

  size_t files = 0, empty = 0;
  const time_t now = std::time(nullptr);
  for (const auto& [rel, entry] : snapA) {
    const auto& [size, mtime, contents] = entry;
    EXPECT_LT(mtime, now) << rel;
    // Dates within about two months keep the generated files inside the range that listings show
    // with a time of day instead of a year.
    EXPECT_GT(mtime, now - 61 * 86400) << rel;
    if (fs::is_regular_file(fs::path(a.path()) / rel)) {
      ++files;
      // Adds 1 for an empty file and 0 otherwise.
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
    // The expected bytes are given with their length, because they start with a NUL at which a
    // plain C string would end.
    for (const auto& save : NamesIn(home + "/savedata"))
      EXPECT_EQ(Slurp(home + "/savedata/" + save + "/PARAM.SFO").substr(0, 4), std::string("\0PSF", 4)) << save;
  }
  EXPECT_TRUE(fs::exists(hdd + "home/00000002/savedata/BLUS30443 [Backup #2]/PARAM.SFO"));
  EXPECT_TRUE(fs::exists(hdd + "photo/夏休み 2023.jpg"));
  EXPECT_TRUE(fs::exists(hdd + "PSXISOS/Légende [SLES-01234]"));
  bool nestedGameData = false;
  for (const auto& game : NamesIn(hdd + "game")) {
    EXPECT_TRUE(std::regex_match(game, std::regex("[A-Z]{4}[0-9]{5}"))) << game;
    // Collected over all games: it is enough that one of them has the nested folder, as not each
    // of them needs it.
    nestedGameData |= fs::exists(hdd + "game/" + game + "/USRDIR/data/Level 1 [Hard]");
  }
  EXPECT_TRUE(nestedGameData);
}

// The fields of a PARAM.SFO as the project's own tool shows them: name -> value.
std::map<std::string, std::string> SfoFields(const std::string& path) {
  // Runs the built tool on one file and reads its output line by line, so the fields come from a
  // reader that is separate from the generator.
  const auto r = testsupport::RunProcess({TESSALY_BINARY_DIR "/src/tessaly-sfo", path});
  EXPECT_EQ(r.exitCode, 0) << path;
  std::map<std::string, std::string> fields;
  std::istringstream in(r.output);
  // Name, type, length and, after exactly two spaces, the value. The value may be empty and keeps
  // leading spaces of its own.
  static const std::regex line(R"(^(\S+) +(utf8|utf8-S|int32) +(\d+)  (.*)$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << path << ": " << l;
    if (!m.empty()) fields[m[1]] = m[4];
  }
  return fields;
}

// Reads four bytes with the lowest first, starting from the highest: 2C 01 00 00 becomes 0x12C,
// which is 300. at() throws if the position lies beyond the end of the data.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// The binary layout itself: header, key table right after the index, data table on a 4-byte boundary,
// values back to back, a text's used length its bytes and the NUL.
void ExpectPsfLayout(const std::string& path) {
  const std::string b = Slurp(path);
  // The fixed header is 20 bytes long. Stopping here keeps the reads of its fields inside the
  // file.
  ASSERT_GE(b.size(), 20u) << path;
  EXPECT_EQ(b.substr(0, 8), std::string("\0PSF\1\1\0\0", 8)) << path;
  const uint32_t keys = Le32(b, 8), data = Le32(b, 12), n = Le32(b, 16);
  // Each index entry takes 16 bytes after the header of 20, so with three entries the keys start
  // at 68.
  EXPECT_EQ(keys, 20 + 16 * n) << path;
  EXPECT_EQ(data % 4, 0u) << path;
  uint32_t offset = 0;
  for (uint32_t k = 0; k < n; ++k) {
    // Within an entry: key offset (2 bytes), format (2), used length (4), reserved length (4) and
    // data offset (4).
    const size_t e = 20 + 16 * k;
    const uint32_t fmt = static_cast<unsigned char>(b.at(e + 2)) | static_cast<unsigned char>(b.at(e + 3)) << 8;
    const uint32_t used = Le32(b, e + 4), max = Le32(b, e + 8);
    // The key offset is relative to the key table, and the key ends at its NUL, where the
    // conversion from a C string stops.
    const std::string key = b.c_str() + keys + (static_cast<unsigned char>(b.at(e)) | static_cast<unsigned char>(b.at(e + 1)) << 8);
    // The recorded offset has to be the sum of the reserved lengths so far, which rules out gaps
    // and overlaps between values.
    EXPECT_EQ(Le32(b, e + 12), offset) << path << " " << key;
    EXPECT_LE(used, max) << path << " " << key;
    if (fmt == 0x0204) {
      const std::string value = b.c_str() + data + offset;
      // The NUL counts as used: a value of "HG" takes 3 bytes.
      EXPECT_EQ(used, value.size() + 1) << path << " " << key;
    }
    if (fmt == 0x0404) {
      EXPECT_EQ(used, 4u);
    }
    // Advances by the reserved length, not the used one, because the space after a short value
    // still belongs to it.
    offset += max;
  }
  // The file ends with the last value; nothing may follow it.
  EXPECT_EQ(b.size(), data + offset) << path;
}

TEST(ConsoleTreeTest, GeneratedParamSfoAndIconsReadBack) {
  TempDir tree;
  ConsoleSim::Generate(tree.path(), 5);
  const std::string hdd = tree.path() + "/dev_hdd0/";
  // Each case lists only the fields that matter; others in the file are ignored. In DETAIL the
  // "\\n" is a backslash and the letter n, because the tool prints one line per field and shows a
  // line break in that form.
  struct Case {
    std::string file;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"game/BLUS30443", {{"TITLE", "Demon's Souls"}, {"TITLE_ID", "BLUS30443"}, {"CATEGORY", "HG"}}},
      {"game/NPUB30024", {{"TITLE", "Pokémon Crystal Harbor"}, {"TITLE_ID", "NPUB30024"}}},
      {"game/BLJM60055", {{"TITLE", "龍が如く 見参！"}}},
      {"home/00000001/savedata/BLUS30443-SLOT1",
       {{"TITLE", "Demon's Souls"}, {"SUB_TITLE", "Slot 1"}, {"CATEGORY", "SD"},
        {"SAVEDATA_DIRECTORY", "BLUS30443-SLOT1"}, {"DETAIL", "Soul Level 42\\nThe Nexus"}}},
      {"home/00000002/savedata/BLUS30443-SLOT1", {{"TITLE", "Demon's Souls"}, {"SUB_TITLE", "Slot 1"}}},
      {"home/00000001/savedata/BLUS30443-SLOT2", {{"SUB_TITLE", "Slot 2 — Stonefang Tunnel"}}},
      {"home/00000002/savedata/BLUS30443 [Backup #2]",
       {{"TITLE", "Demon's Souls"}, {"SAVEDATA_DIRECTORY", "BLUS30443 [Backup #2]"}}},
      {"home/00000002/savedata/BLJM60055-0001", {{"TITLE", "龍が如く 見参！"}, {"SUB_TITLE", "第一章 — 京の都"}}},
      {"PSXISOS/Légende [SLES-01234]", {{"TITLE", "Légende"}, {"TITLE_ID", "SLES01234"}, {"CATEGORY", "1P"}}},
  };
  for (const auto& c : cases) {
    const auto fields = SfoFields(hdd + c.file + "/PARAM.SFO");
    for (const auto& [name, value] : c.fields) {
      // Stops before at(), which would throw for a missing field and hide which file lacks it.
      ASSERT_TRUE(fields.count(name)) << c.file << " lacks " << name;
      EXPECT_EQ(fields.at(name), value) << c.file << " " << name;
    }
  }
  // The two homes share the name of one save but not of the other, so a save can exist for one
  // user only. The second check covers a PSX folder without a PARAM.SFO.
  EXPECT_FALSE(fs::exists(hdd + "home/00000002/savedata/BLUS30443-SLOT2"));
  EXPECT_FALSE(fs::exists(hdd + "PSXISOS/Amber Tide/PARAM.SFO"));

  // Every PARAM.SFO of the tree is readable, saves carry their binary PARAMS; every game, save and PSX
  // folder with one has an icon of its own.
  size_t sfos = 0;
  std::set<std::string> icons;
  for (const auto& e : fs::recursive_directory_iterator(hdd)) {
    if (e.path().filename() != "PARAM.SFO") continue;
    ++sfos;
    ExpectPsfLayout(e.path().string());
    const auto fields = SfoFields(e.path().string());
    ASSERT_TRUE(fields.count("CATEGORY") && fields.count("TITLE")) << e.path();
    if (fields.at("CATEGORY") == "SD") {
      EXPECT_TRUE(fields.count("PARAMS") && fields.count("SUB_TITLE") && fields.count("DETAIL")) << e.path();
    }
    const std::string icon = e.path().parent_path().string() + "/ICON0.PNG";
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(Slurp(icon)), "PNG")) << icon;
    EXPECT_EQ(image.size(), QSize(160, 88)) << icon;
    std::set<QRgb> colours;
    // Samples every fourth pixel in both directions, 40 by 22 points, which is enough to tell a
    // pattern from a single colour.
    for (int y = 0; y < image.height(); y += 4)
      for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GE(colours.size(), 2u) << icon;
    icons.insert(Slurp(icon));
  }
  EXPECT_GE(sfos, 20u);
  // The set drops identical icons, so equal counts mean that no two folders share the same icon
  // bytes.
  EXPECT_EQ(icons.size(), sfos);  // a pattern per folder
}

// Totals over a tree: small counts the files below 100 KiB, while bytes and biggest are sizes in
// bytes.
struct TreeCount {
  size_t files = 0, folders = 0;
  uintmax_t bytes = 0, biggest = 0, small = 0;
};

// Counts what lies below dir but not dir itself, which the caller has to add if it matters.
// Anything that is not a folder counts as a file.
TreeCount Count(const std::string& dir) {
  TreeCount c;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory()) {
      ++c.folders;
    } else {
      ++c.files;
      c.bytes += e.file_size();
      c.biggest = std::max(c.biggest, e.file_size());
      c.small += e.file_size() < 100 * 1024;
    }
  }
  return c;
}

// Reads one stretch of a file without loading the rest, which matters for files of hundreds of
// megabytes. Near the end the result is shorter than asked for, and past the end or for a missing
// file it is empty.
std::string Block(const std::string& path, uintmax_t offset, size_t size = 4096) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string b(size, '\0');
  in.read(b.data(), static_cast<std::streamsize>(size));
  b.resize(static_cast<size_t>(in.gcount()));
  return b;
}

TEST(ConsoleTreeTest, BenchmarkScalesHaveTheirSizesAndSeededContents) {
  constexpr uintmax_t kMiB = 1024 * 1024;
  {
    // Each scale has a block of its own, so its temporary folder is removed before the next scale
    // is written and the disk does not have to hold them all at once.
    TempDir a;
    ConsoleSim::Generate(a.path(), 3, "console");
    const auto c = Count(a.path() + "/dev_hdd0");
    EXPECT_EQ(c.files, 1536u);
    EXPECT_EQ(c.folders + 1, 156u);  // dev_hdd0 itself counts
    EXPECT_EQ(c.bytes, 782 * kMiB);
    EXPECT_GE(c.small, 1000u);  // many small files, a few big ones
    EXPECT_GE(c.biggest, 40 * kMiB);
    EXPECT_TRUE(fs::exists(a.path() + "/dev_hdd0/game/BLUS30443/PARAM.SFO"));
  }
  {
    TempDir a;
    ConsoleSim::Generate(a.path(), 3, "small-files");
    const auto c = Count(a.path() + "/dev_hdd0");
    EXPECT_EQ(c.files, 5000u);
    EXPECT_EQ(c.bytes, 5000u * 4096);
    // With the total above this fixes each size: 5000 files of at most 4096 bytes reach 5000 times
    // 4096 only if each one is full.
    EXPECT_EQ(c.biggest, 4096u);
  }
  {
    TempDir a, b;
    ConsoleSim::Generate(a.path(), 3, "big-files");
    ConsoleSim::Generate(b.path(), 4, "big-files");
    const auto c = Count(a.path() + "/dev_hdd0");
    EXPECT_EQ(c.files, 4u);
    EXPECT_EQ(c.bytes, 4 * 256 * kMiB);
    const std::string big0 = a.path() + "/dev_hdd0/big/big_0.bin";
    // Real contents: no block repeats another, and another seed gives other bytes.
    std::set<std::string> blocks;
    // The offsets include both ends of a 256 MiB file. A shorter file would give an empty or cut
    // block at the last offset, and equal blocks would shrink the set below five.
    for (uintmax_t at : {uintmax_t{0}, kMiB, 2 * kMiB, 100 * kMiB, 256 * kMiB - 4096}) blocks.insert(Block(big0, at));
    EXPECT_EQ(blocks.size(), 5u);
    // At the same offset, another file of the same tree and the same file under another seed both
    // have to differ.
    EXPECT_NE(Block(big0, 7 * kMiB), Block(a.path() + "/dev_hdd0/big/big_1.bin", 7 * kMiB));
    EXPECT_NE(Block(big0, 7 * kMiB), Block(b.path() + "/dev_hdd0/big/big_0.bin", 7 * kMiB));
    // Fails for a block of zeros, such as a file that was only extended to its size would give.
    EXPECT_NE(Block(big0, 7 * kMiB).find_first_not_of('\0'), std::string::npos);
  }
  {
    TempDir a, b;
    ConsoleSim::Generate(a.path(), 3, "small", {"--entries", "3000"});
    ConsoleSim::Generate(b.path(), 3, "small", {"--entries", "3000"});
    const auto c = Count(a.path() + "/dev_hdd0");
    // The number given to "--entries" covers files and folders together.
    EXPECT_EQ(c.files + c.folders, 3000u);
    EXPECT_EQ(Snapshot(a.path()), Snapshot(b.path()));
  }
}

TEST(VsftpdTest, LogsInListsAndTransfers) {
  TempDir temp;
  const std::string served = temp.path() + "/console";  // below a private (0700) folder
  fs::create_directories(served + "/dev_hdd0/home");
  Spit(served + "/dev_hdd0/hello.txt", "hello from vsftpd\n");
  testsupport::Vsftpd ftpd(served);
  // Where the server cannot run, the test is skipped with the reason instead of failing. This
  // comes before the first use of its port and login.
  if (!ftpd.available()) GTEST_SKIP() << ftpd.unavailableReason();

  TempDir scratch;
  Spit(scratch.path() + "/up", std::string(100000, 'v'));
  Probe p = RunProbe(ftpd.port(), ftpd.user(), ftpd.password(),
                     {"list", "/dev_hdd0/", "stor", scratch.path() + "/up", "/dev_hdd0/home/up [#1].bin", "retr",
                      "/dev_hdd0/hello.txt", scratch.path() + "/got"});
  EXPECT_EQ(p.first("login").substr(0, 4), "230 ") << p.raw;
  const auto entries = ParseListing(p.all("line"));
  // Just hello.txt and home: the listing ran before the upload, and the upload goes into the
  // subfolder anyway.
  EXPECT_EQ(entries.size(), 2u) << p.raw;
  ASSERT_TRUE(entries.count("hello.txt")) << p.raw;
  // Checks this server's dates with the same helper as the simulator's, so both are held to local
  // time.
  EXPECT_EQ(entries.at("hello.txt").time, LocalListTime(served + "/dev_hdd0/hello.txt"));
  EXPECT_EQ(Slurp(served + "/dev_hdd0/home/up [#1].bin"), std::string(100000, 'v'));
  EXPECT_EQ(Slurp(scratch.path() + "/got"), "hello from vsftpd\n");

  // Shows that the password is really checked, unlike the simulator, which takes any password for
  // root.
  p = RunProbe(ftpd.port(), ftpd.user(), ftpd.password() + "-wrong", {});
  EXPECT_EQ(p.first("error").substr(0, 4), "530 ") << p.raw;
}

TEST(ConnectionFailureTest, SilentListenerNeverGreetsAndRefusedPortRefuses) {
  testsupport::SilentListener silent;
  // One second is enough, as the client is expected to use up the whole timeout waiting for a
  // greeting.
  Probe p = RunProbe(silent.port(), "root", "x", {}, "1");
  EXPECT_TRUE(p.all("welcome").empty()) << p.raw;
  EXPECT_NE(p.first("error").find("timed out"), std::string::npos) << p.raw;

  p = RunProbe(testsupport::RefusedPort(), "root", "x", {}, "5");
  // Told apart from the silent listener by its error: the connection fails at once instead of
  // timing out.
  EXPECT_NE(p.first("error").find("ConnectionRefusedError"), std::string::npos) << p.raw;
  // Calling it again has to give the same port, so a test may ask more than once and still mean
  // the same address.
  EXPECT_EQ(testsupport::RefusedPort(), testsupport::RefusedPort());
}

}  // namespace
