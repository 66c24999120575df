// The progress panel's figures from a run's events at given times: done of planned, the speed over the last
// seconds and the time left at that speed, and what each connection slot moves.
#include <gtest/gtest.h>

#include "app/progress_figures.h"

namespace {

using app::ProgressFigures;
using tsync::FileAction;

TEST(ProgressFigures, DoneCountsFinishedFilesWholeAndFilesOnTheirWayByWhatTheyMoved) {
  ProgressFigures f;
  f.Reset(0);
  f.Plan(3, 1000);
  f.Started(0, "/dev_hdd0/a", FileAction::Download, 600, 0);
  f.Started(1, "/dev_hdd0/b", FileAction::Upload, 300, 0);
  f.Moved(0, 200, 100);
  f.Moved(1, 50, 100);
  EXPECT_EQ(f.DoneBytes(), 250);
  EXPECT_EQ(f.DoneFiles(), 0);
  ASSERT_EQ(f.Slots().size(), 2u);
  EXPECT_EQ(f.Slots().at(0).path, "/dev_hdd0/a");
  EXPECT_EQ(f.Slots().at(1).action, FileAction::Upload);
  EXPECT_EQ(f.Slots().at(1).moved, 50);

  // A file that ended without moving all of it (it failed, or was skipped) is done with all the same.
  f.Finished(1, 50, 200);
  EXPECT_EQ(f.DoneFiles(), 1);
  EXPECT_EQ(f.DoneBytes(), 200 + 300);
  EXPECT_EQ(f.Slots().count(1), 0u) << "the connection is free again";
  f.Started(1, "/dev_hdd0/c", FileAction::Compare, 100, 200);
  f.Moved(1, 500, 300);  // more than its share (it grew): counts no more than its share
  f.Finished(0, 600, 400);
  f.Finished(1, 500, 400);
  EXPECT_EQ(f.DoneFiles(), 3);
  EXPECT_EQ(f.DoneBytes(), 1000);
  EXPECT_EQ(f.SecondsLeft(), 0);

  // A second leg's plan adds to the first.
  f.Plan(2, 50);
  EXPECT_EQ(f.PlannedFiles(), 5);
  EXPECT_EQ(f.PlannedBytes(), 1050);
}

TEST(ProgressFigures, TheSpeedIsMeasuredOverTheLastSecondsAndGivesTheTimeLeft) {
  ProgressFigures f;
  f.Reset(1000);
  f.Plan(1, 10000);
  f.Started(0, "/dev_hdd0/a", FileAction::Download, 10000, 1000);
  f.Moved(0, 500, 1500);
  EXPECT_FALSE(f.BytesPerSecond()) << "half a second is too short a measure";
  EXPECT_FALSE(f.SecondsLeft());
  f.Moved(0, 2000, 3000);  // 2000 bytes in 2 s
  ASSERT_TRUE(f.BytesPerSecond());
  EXPECT_DOUBLE_EQ(*f.BytesPerSecond(), 1000.0);
  EXPECT_EQ(f.SecondsLeft(), 8);
  // It stalls: the speed falls as time passes without bytes, and only the last ten seconds count.
  f.Sample(13000);
  ASSERT_TRUE(f.BytesPerSecond());
  EXPECT_LT(*f.BytesPerSecond(), 1000.0);
  f.Sample(30000);
  ASSERT_TRUE(f.BytesPerSecond());
  EXPECT_DOUBLE_EQ(*f.BytesPerSecond(), 0.0);
  EXPECT_FALSE(f.SecondsLeft()) << "no time left is known at no speed";
  f.Moved(0, 5000, 31000);
  ASSERT_TRUE(f.BytesPerSecond());
  EXPECT_GT(*f.BytesPerSecond(), 0.0);
  // A time that runs back (a changed clock) is taken as no time at all.
  f.Moved(0, 6000, 100);
  EXPECT_EQ(f.DoneBytes(), 6000);
}

TEST(ProgressFigures, ANewRunForgetsTheLastOne) {
  ProgressFigures f;
  f.Reset(0);
  f.Plan(2, 20);
  f.Started(0, "/dev_hdd0/a", FileAction::Download, 10, 0);
  f.Finished(0, 10, 10);
  f.Reset(5000);
  EXPECT_EQ(f.PlannedFiles(), 0);
  EXPECT_EQ(f.DoneFiles(), 0);
  EXPECT_EQ(f.DoneBytes(), 0);
  EXPECT_TRUE(f.Slots().empty());
  EXPECT_FALSE(f.BytesPerSecond());
  // A file that finishes without a start (none was heard) counts as a file done, with no bytes of the plan.
  f.Finished(3, 7, 5100);
  EXPECT_EQ(f.DoneFiles(), 1);
  EXPECT_EQ(f.DoneBytes(), 0);
}

}  // namespace
