// The random-kill check in its short form: eight runs of the real program against the console simulator
// killed with SIGKILL at random moments of a sync (every mode, each simulator personality), or stopped with
// SIGTERM, SIGINT or SIGHUP, which it must take as a Cancel, each followed by a normal run that must
// complete and leave no copy lost, no temporary file on either side, both sides as the mode says, the
// settings whole and the state database sound. scripts/kill-check does the work and
// says what went wrong; the full check (50 kills) is run by hand before a sync change is closed.
#include <gtest/gtest.h>

#include <string>

#include "support/servers.h"

namespace {

TEST(KillCheck, KilledSyncsLoseNothingAndLeaveNothingHalfDone) {
  const testsupport::ProcessResult r = testsupport::RunProcess(
      {"/usr/bin/python3", std::string(TESSALY_SOURCE_DIR) + "/scripts/kill-check", "--rounds", "8", "--seed", "1",
       "--signals", "--program", std::string(TESSALY_BINARY_DIR) + "/src/tessaly"},
      400);
  ASSERT_NE(r.exitCode, -1) << "the check did not end in time:\n" << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("\nresult: every round passed\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("console and backup identical"), std::string::npos) << r.output;
}

}  // namespace
