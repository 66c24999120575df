// What the console's time of a file it has just written tells of its clock: the basis its times are stated in
// (UTC, this machine's zone, a fixed offset in quarter hours), a clock far off (and right again), or nothing
// where the offset is no whole quarter hour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "sync/console_clock.h"
#include "sync/times.h"

namespace {

using namespace tsync;

// A zone an hour and a half from UTC, so that local time and UTC are told apart.
class Zone : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "Asia/Kolkata", 1);  // UTC+5:30, no summer time
    tzset();
  }
};
[[maybe_unused]] auto* const kZone = ::testing::AddGlobalTestEnvironment(new Zone);

constexpr std::int64_t kNow = 1800000000;  // the PC's clock while the console wrote

TEST(ConsoleClock, AFileJustWrittenTellsTheBasis) {
  struct Case {
    const char* what;
    std::int64_t consoleCivil;
    TimeBasis basis;
  };
  const Case cases[] = {
      {"UTC", kNow + 3, TimeBasis::Utc},
      {"this machine's zone", EpochToConsole(kNow, TimeBasis::Local) - 2, TimeBasis::Local},
      {"another zone, two hours ahead of UTC", kNow + 7200 + 1, TimeBasis::Fixed(7200)},
      {"a clock set 45 minutes behind UTC", kNow - 2700, TimeBasis::Fixed(-2700)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleClock clock;
    const ConsoleClock::Measured m = clock.Measure(ConsoleTime(c.consoleCivil), kNow - 1, kNow + 1);
    EXPECT_TRUE(m.learntBasis);
    EXPECT_FALSE(m.sayOff || m.storeOff || m.rightAgain);
    EXPECT_TRUE(clock.basisKnown);
    EXPECT_EQ(clock.basis, c.basis);
    ASSERT_TRUE(clock.now);
    EXPECT_EQ(*clock.now, EpochToConsole(kNow, c.basis) - kNow);
  }
  // Seven minutes off any quarter hour: no telling, nothing learnt.
  ConsoleClock odd;
  EXPECT_FALSE(odd.Measure(ConsoleTime(kNow + 3 * 3600 + 420), kNow - 1, kNow + 1).learntBasis);
  EXPECT_FALSE(odd.basisKnown);
}

TEST(ConsoleClock, AClockFarOffIsSaidOnceAndRightAgainIsSaidToo) {
  ConsoleClock clock;
  const std::int64_t years26 = static_cast<std::int64_t>(26 * 365.2425 * 86400);
  ConsoleClock::Measured m = clock.Measure(ConsoleTime(kNow - years26), kNow - 1, kNow + 1);
  EXPECT_TRUE(m.sayOff && m.storeOff);
  EXPECT_FALSE(clock.Usable());
  EXPECT_FALSE(clock.now);
  EXPECT_EQ(clock.OffLine().English(),
            "The console's clock is 26 years behind this PC's; until it is set right, copies are judged by the last "
            "sync's record and their sizes, never by which one looks newer.");
  // Measured again the same: stored, not said again.
  m = clock.Measure(ConsoleTime(kNow - years26 + 30), kNow - 1, kNow + 1);
  EXPECT_FALSE(m.sayOff);
  EXPECT_TRUE(m.storeOff);
  // Set right: said, and the basis learnt.
  m = clock.Measure(ConsoleTime(kNow), kNow - 1, kNow + 1);
  EXPECT_TRUE(m.rightAgain && m.learntBasis);
  EXPECT_TRUE(clock.Usable());
  // Two days ahead: days, not years.
  ConsoleClock ahead;
  ahead.Measure(ConsoleTime(EpochToConsole(kNow, TimeBasis::Local) + 2 * 86400 + 3600), kNow - 1, kNow + 1);
  EXPECT_EQ(ahead.OffLine().English().rfind("The console's clock is 2 days ahead of this PC's;", 0), 0u);
}

TEST(ConsoleClock, TheLeastTheClockCanShowOnlyRises) {
  ConsoleClock clock;
  clock.Wrote(ConsoleTime(kNow + 100), kNow);
  clock.Wrote(ConsoleTime(kNow + 50), kNow);  // a clock set back since says nothing
  clock.Wrote(std::nullopt, kNow);
  ASSERT_TRUE(clock.floor.exact);
  EXPECT_EQ(*clock.floor.exact, 100);
  clock.WroteListed(util::DateTime{kNow + 125}, kNow);
  ASSERT_TRUE(clock.floor.listed);
  EXPECT_EQ(*clock.floor.listed, MinuteOf(kNow + 125) - kNow);
  clock.WroteListed(util::DateTime{}, kNow);
  EXPECT_EQ(*clock.floor.listed, MinuteOf(kNow + 125) - kNow);
}

}  // namespace
