// The internet service against a console that stops answering in the middle of a call: the calling
// thread's window events keep running (every 400 ms at the latest), and closing the handle from such an
// event ends the call at once with kErrCancelled. Window events are a scripted source (platform::events);
// the console is the simulator with its freeze switch on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/internet.h"
#include "support/servers.h"

namespace inet = platform::inet;
namespace stdfs = std::filesystem;
using testsupport::ConsoleSim;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds from a to b as a double, so fractions are kept; the result is negative when b lies
// before a.
double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Pending window events as the wrapper runs them: each pump is noted and may run a scripted handler.
class ScriptedEvents : public platform::events::Source {
 public:
  // The source that was active before is kept and put back by the destructor, so nested instances
  // must go away in reverse order. The registered pointer is this object's address, which is why
  // copies are deleted.
  ScriptedEvents() { previous_ = platform::events::SetSource(this); }
  ~ScriptedEvents() override { platform::events::SetSource(previous_); }
  ScriptedEvents(const ScriptedEvents&) = delete;
  ScriptedEvents& operator=(const ScriptedEvents&) = delete;

  void ProcessPending() override {
    // The time is noted before the handler runs, so the handler's count starts at 1 and includes
    // the current pump, and a slow handler shows up as a longer pause before the next entry.
    pumps.push_back(Clock::now());
    if (onPump) onPump(pumps.size());
  }
  std::uint64_t TickMs() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  }
  bool KeyDown(platform::events::Key) override { return false; }

  std::vector<Clock::time_point> pumps;
  std::function<void(std::size_t)> onPump;

 private:
  platform::events::Source* previous_ = nullptr;
};

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inet::Options options;
    options.connectTimeoutSeconds = 10;
    options.stallSeconds = 30;  // far beyond the test: only the close may end the calls
    inet::SetOptions(options);
    stdfs::create_directories(root_.path() + "/dev_hdd0/game");
    // The download case passes the same 3,000,000 as its expected size, so the two must change
    // together. The temporary stream closes at the end of the statement, which puts the file on
    // disk before the simulator starts.
    std::ofstream(root_.path() + "/dev_hdd0/game/big.bin", std::ios::binary) << std::string(3'000'000, 'x');
    std::ofstream(local_.path() + "/up.bin", std::ios::binary) << std::string(3'000'000, 'y');
    sim_ = std::make_unique<ConsoleSim>(root_.path());
  }
  void TearDown() override {
    sim_.reset();
    inet::SetOptions(inet::Options{});
  }

  void Freeze(bool on) { sim_->setFaults(on ? R"({"freeze": true})" : ""); }

  // Every pause without window events, from the start of the call through its pumps to its end, and the
  // time from the close to the end of the call.
  struct Timing {
    double longestPauseMs = 0;
    // Stays at -1 when no close was noted, so the check for at least 0 catches a call that ended
    // before its handler closed anything.
    double afterCloseMs = -1;
    std::size_t pumps = 0;
  };
  static Timing Measure(Clock::time_point start, const ScriptedEvents& events, Clock::time_point closedAt,
                        Clock::time_point end) {
    Timing t;
    // Each pause runs from the previous pump, or from the start for the first one. With a start at
    // 0, pumps at 300, 650 and 900 and an end at 950 ms the pauses are 300, 350, 250 and 50, so
    // the longest is 350 with 3 pumps. Pumps after the end belong to later calls and are left out.
    Clock::time_point last = start;
    for (auto p : events.pumps) {
      if (p > end) break;
      t.longestPauseMs = std::max(t.longestPauseMs, MsBetween(last, p));
      last = p;
      ++t.pumps;
    }
    t.longestPauseMs = std::max(t.longestPauseMs, MsBetween(last, end));
    // A default time point stands for "nothing was closed".
    if (closedAt != Clock::time_point{}) t.afterCloseMs = MsBetween(closedAt, end);
    return t;
  }

  TempDir root_;
  TempDir local_;
  std::unique_ptr<ConsoleSim> sim_;
};

TEST_F(PumpTest, EveryCallKeepsTheWindowRunningAndEndsWhenItsHandleIsClosed) {
  struct Case {
    const char* what;
    std::function<bool(inet::Handle connection, const std::string& local)> call;
  };
  // Calls that return a handle are compared with 0, so one loop can expect false from all of them.
  const std::vector<Case> cases = {
      {"CWD", [](inet::Handle c, const std::string&) { return inet::FtpSetCurrentDirectory(c, "/dev_hdd0/game"); }},
      {"PWD",
       [](inet::Handle c, const std::string&) {
         std::string where;
         return inet::FtpGetCurrentDirectory(c, where);
       }},
      {"SIZE", [](inet::Handle c, const std::string&) { return inet::FtpOpenFile(c, "/dev_hdd0/game/big.bin", 0, 2, 0) != 0; }},
      {"MKD", [](inet::Handle c, const std::string&) { return inet::FtpCreateDirectory(c, "/dev_hdd0/new"); }},
      {"DELE", [](inet::Handle c, const std::string&) { return inet::FtpDeleteFile(c, "/dev_hdd0/game/big.bin"); }},
      {"RNFR", [](inet::Handle c, const std::string&) { return inet::FtpRenameFile(c, "/dev_hdd0/game/big.bin", "/dev_hdd0/b"); }},
      {"listing",
       [](inet::Handle c, const std::string&) {
         inet::FindData data;
         return inet::FtpFindFirstFile(c, "/dev_hdd0/game/*", &data, 0, 0) != 0;
       }},
      {"download", [](inet::Handle c, const std::string& l) {
         return inet::FtpGetFile(c, "/dev_hdd0/game/big.bin", l + "/got.bin", false, 0, 2, 0, 3'000'000);
       }},
      {"upload", [](inet::Handle c, const std::string& l) { return inet::FtpPutFile(c, l + "/up.bin", "/dev_hdd0/up.bin", 2, 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The login needs an answering console, so the freeze left on by the previous case is lifted
    // first and set again once the connection stands.
    Freeze(false);
    inet::Handle session = inet::InternetOpen("Tessaly/1.0", 1, "", "", 0);
    inet::Handle connection = inet::InternetConnect(session, "127.0.0.1", sim_->port(), "root", "pw", 1, 0, 0);
    ASSERT_NE(connection, 0u) << inet::GetLastError();
    Freeze(true);
    // Installed after the login, so only pumps of the call under test are counted, from 1 again in
    // each case.
    ScriptedEvents events;
    Clock::time_point closedAt{};
    // The window's Cancel, about a second into the call.
    events.onPump = [&](std::size_t pump) {
      // With pauses of at most 400 ms the fourth pump comes within about 1.6 s. The time is taken
      // before the close, so the close itself counts against the 500 ms limit.
      if (pump == 4) {
        closedAt = Clock::now();
        inet::InternetCloseHandle(connection);
      }
    };
    auto start = Clock::now();
    bool ok = k.call(connection, local_.path());
    auto end = Clock::now();
    // Read before the session is closed, because the last error describes the latest call.
    std::uint32_t error = inet::GetLastError();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, inet::kErrCancelled);
    Timing t = Measure(start, events, closedAt, end);
    EXPECT_GE(t.pumps, 4u);
    EXPECT_LE(t.longestPauseMs, 400.0);
    EXPECT_GE(t.afterCloseMs, 0.0);
    EXPECT_LT(t.afterCloseMs, 500.0);
    events.onPump = nullptr;
    inet::InternetCloseHandle(session);
  }
}

TEST_F(PumpTest, ConnectingToAConsoleThatNeverGreetsEndsWhenTheSessionIsClosed) {
  // Frozen before the connect, so no connection handle exists yet and the session is the one
  // handle whose close can end the wait.
  Freeze(true);
  inet::Handle session = inet::InternetOpen("Tessaly/1.0", 1, "", "", 0);
  ScriptedEvents events;
  Clock::time_point closedAt{};
  events.onPump = [&](std::size_t pump) {
    if (pump == 3) {
      closedAt = Clock::now();
      inet::InternetCloseHandle(session);
    }
  };
  auto start = Clock::now();
  inet::Handle connection = inet::InternetConnect(session, "127.0.0.1", sim_->port(), "root", "pw", 1, 0, 0);
  auto end = Clock::now();
  EXPECT_EQ(connection, 0u);
  EXPECT_EQ(inet::GetLastError(), inet::kErrCancelled);
  Timing t = Measure(start, events, closedAt, end);
  EXPECT_LE(t.longestPauseMs, 400.0);
  EXPECT_LT(t.afterCloseMs, 500.0);
}

TEST_F(PumpTest, ClosingAConnectionToAFrozenConsoleWaitsBrieflyWithTheWindowRunning) {
  // Starts from the options of SetUp, so the 30 s stall limit stays and only the connect limit
  // changes.
  inet::Options options = inet::GetOptions();
  options.connectTimeoutSeconds = 2;  // also the longest wait for the reply to QUIT
  inet::SetOptions(options);
  inet::Handle session = inet::InternetOpen("Tessaly/1.0", 1, "", "", 0);
  inet::Handle connection = inet::InternetConnect(session, "127.0.0.1", sim_->port(), "root", "pw", 1, 0, 0);
  ASSERT_NE(connection, 0u);
  Freeze(true);
  ScriptedEvents events;
  auto start = Clock::now();
  EXPECT_TRUE(inet::InternetCloseHandle(connection));
  auto end = Clock::now();
  // Nothing is closed by a handler here, so the empty time point leaves afterCloseMs unset and
  // only the pauses count.
  Timing t = Measure(start, events, {}, end);
  EXPECT_GE(MsBetween(start, end), 1500.0) << "the QUIT got its short wait";
  EXPECT_LT(MsBetween(start, end), 3000.0);
  EXPECT_LE(t.longestPauseMs, 400.0);
  auto log = sim_->commands();
  EXPECT_EQ(std::count(log.begin(), log.end(), "USER root"), 1) << "no new connection just to close it";
  inet::InternetCloseHandle(session);
}

}  // namespace
