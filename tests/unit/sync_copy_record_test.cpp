// The record a finished copy leaves (the one rule for a sync's copies and copies by hand): what it keeps of
// both copies, and when it is pinned (the console's clock has surely left the copy's minute).
#include <gtest/gtest.h>

#include "sync/copy_record.h"

namespace {

using tsync::ConsoleFile;
using tsync::ConsoleTime;
using tsync::CopiedFile;
using tsync::Record;

constexpr std::int64_t kMinute = 1'700'000'040;  // a minute's first second, as civil seconds

ConsoleFile Listed(std::int64_t size) {
  ConsoleFile f;
  f.size = size;
  f.listedText = "Nov 14 22:14";
  f.listed.seconds = kMinute;
  return f;
}

TEST(CopyRecord, KeepsBothCopiesAndTheExactTimeToTheSecondOnly) {
  const ConsoleFile listed = Listed(12);
  const Record r = tsync::RecordOfCopy({12, &listed, ConsoleTime(kMinute + 7), 12, 5'000'000'000, kMinute + 61, nullptr,
                                                 "bytes' hash"});
  EXPECT_EQ(r.consoleSize, 12);
  EXPECT_EQ(r.consoleText, "Nov 14 22:14");
  ASSERT_TRUE(r.consoleExact);
  EXPECT_EQ(*r.consoleExact, kMinute + 7);
  EXPECT_EQ(r.localSize, 12);
  EXPECT_EQ(r.localMtimeNs, 5'000'000'000);
  EXPECT_EQ(r.hash, "bytes' hash");
  // A time to the minute only is no exact time; a send is not listed.
  const Record minute =
      tsync::RecordOfCopy({12, nullptr, ConsoleTime(kMinute, false), 12, 0, kMinute + 600, nullptr, ""});
  EXPECT_FALSE(minute.consoleExact);
  EXPECT_EQ(minute.consoleText, "");
}

TEST(CopyRecord, PinnedOnlyOnceTheConsolesClockHasSurelyLeftTheMinute) {
  const ConsoleFile listed = Listed(12);
  struct Case {
    const char* what;
    std::int64_t exactSecond;  // within the minute
    std::int64_t at;           // the PC's time, with the console's clock read as the file's time at most
    const Record* previous;
    tsync::ClockFloor floor;
    bool unsure;
  };
  Record before;
  before.consoleSize = 12;
  before.consoleExact = kMinute + 50;
  before.recordedAt = 1000;
  const Case cases[] = {
      // The file's time itself says nothing of the clock now: 50 s into the minute, asked at once.
      {"no measure", 50, 2000, nullptr, {}, true},
      // The same copy recorded 30 s earlier: the clock went on by 30 s since, past the minute.
      {"seen 30 s before", 50, 1030, &before, {}, false},
      {"seen 5 s before", 50, 1005, &before, {}, true},
      // The clock measured ahead of the PC by the minute's rest.
      {"a floor", 50, 2000, nullptr, {kMinute + 60 - 2000, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Record r = tsync::RecordOfCopy(
        {12, &listed, ConsoleTime(kMinute + c.exactSecond), 12, 0, c.at, c.previous, ""}, c.floor);
    EXPECT_EQ(r.consoleUnsure, c.unsure);
  }
  // Nothing stated at all: unsure.
  EXPECT_TRUE(tsync::RecordOfCopy({12, nullptr, std::nullopt, 12, 0, 5000, nullptr, ""}).consoleUnsure);
}

}  // namespace
