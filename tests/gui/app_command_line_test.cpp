// The program's options: --help and --version answer at once with or without a display, an unknown option is
// a usage error, and everything else (the "/start" switch, Qt's own options) goes on to the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "support/desktop.h"
#include "support/profile.h"
#include "tessaly_version.h"

namespace {

namespace sfs = std::filesystem;
using app::CommandLineChoice;
using testsupport::ScopedEnv;

std::string Program() { return std::string(TESSALY_BINARY_DIR) + "/src/tessaly"; }

CommandLineChoice Read(std::vector<const char*> args) {
  args.insert(args.begin(), "tessaly");
  return app::ReadCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, TheFirstDecidingArgumentWins) {
  struct Case {
    std::vector<const char*> args;
    CommandLineChoice::Action action;
    const char* message;
  };
  const Case cases[] = {
      {{}, CommandLineChoice::kRun, ""},
      {{"/start"}, CommandLineChoice::kRun, ""},
      {{"/START"}, CommandLineChoice::kRun, ""},
      {{"/Start", "/PREVIEW"}, CommandLineChoice::kRun, ""},
      // A mistyped switch is an error, not a window nobody asked for.
      {{"/strat"}, CommandLineChoice::kUsageError, "tessaly: unknown option /strat (see --help)"},
      {{"/start", "/x"}, CommandLineChoice::kUsageError, "tessaly: unknown option /x (see --help)"},
      {{"/startx"}, CommandLineChoice::kUsageError, "tessaly: unknown option /startx (see --help)"},
      {{"/"}, CommandLineChoice::kUsageError, "tessaly: unknown option / (see --help)"},
      {{"--help"}, CommandLineChoice::kHelp, ""},
      {{"-h", "/start"}, CommandLineChoice::kHelp, ""},
      {{"/start", "--version"}, CommandLineChoice::kVersion, ""},
      {{"--help", "--bogus"}, CommandLineChoice::kHelp, ""},
      {{"--bogus", "--help"}, CommandLineChoice::kUsageError, "tessaly: unknown option --bogus (see --help)"},
      {{"-x", "/start"}, CommandLineChoice::kUsageError, "tessaly: unknown option -x (see --help)"},
      {{"-help"}, CommandLineChoice::kUsageError, "tessaly: unknown option -help (see --help)"},
      {{"-V"}, CommandLineChoice::kUsageError, "tessaly: unknown option -V (see --help)"},
      {{"-\x1b[2J"}, CommandLineChoice::kUsageError, "tessaly: unknown option -\\x1B[2J (see --help)"},
      // Qt's options pass, with their values, in either spelling.
      {{"-platform", "offscreen", "/start"}, CommandLineChoice::kRun, ""},
      {{"--platform", "xcb", "-reverse"}, CommandLineChoice::kRun, ""},
      {{"-session", "1234-abc"}, CommandLineChoice::kRun, ""},
      {{"-style", "--version"}, CommandLineChoice::kRun, ""},  // the value of -style
      // After "--" nothing is an option; a lone "-" is none either.
      {{"--", "-x"}, CommandLineChoice::kRun, ""},
      {{"-"}, CommandLineChoice::kRun, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    const CommandLineChoice choice = Read(c.args);
    EXPECT_EQ(choice.action, c.action);
    EXPECT_EQ(choice.message, c.message);
  }
}

TEST(CommandLine, TheSwitchesAreWordsInAnyLetterCase) {
  EXPECT_TRUE(Read({"/START"}).start);
  EXPECT_TRUE(Read({"-platform", "offscreen", "/Start"}).start);
  EXPECT_TRUE(Read({"-platform", "offscreen"}).platformGiven);
  EXPECT_FALSE(Read({"/preview"}).start);
  for (const char* line : {"/start", "/START", "-platform offscreen /Start /preview"})
    EXPECT_TRUE(app::StartSwitch(line)) << line;
  for (const char* line : {"", "/startx", "x/start", "/preview"}) EXPECT_FALSE(app::StartSwitch(line)) << line;
  EXPECT_TRUE(app::PreviewSwitch("/START /PREVIEW"));
  EXPECT_FALSE(app::PreviewSwitch("/start"));
}

// A profile of its own, and the display variables as a case needs them.
class ProgramOptions : public ::testing::Test {
 protected:
  testsupport::CapturedRun Run(const std::vector<std::string>& args, const char* display = nullptr) {
    ScopedEnv x("DISPLAY", display ? std::optional<std::string>(display) : std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCapturing(argv, 60);
  }
  // Nothing of a run was left behind: no lock, no key, no log.
  void ExpectNothingWritten() {
    EXPECT_FALSE(sfs::exists(profile_.DataHome() + "/Tessaly"));
    EXPECT_FALSE(sfs::exists(profile_.AppFolder() + "/ftp.log"));
    EXPECT_FALSE(sfs::exists(profile_.ConfigHome()));
  }
  testsupport::IsolatedProfile profile_;
};

TEST_F(ProgramOptions, HelpAndVersionAnswerAtOnceWithoutADisplayAndWithAnUnreachableOne) {
  // ":97" names an X server nobody runs: a program that tried to open a window would fail or wait.
  for (const char* display : {static_cast<const char*>(nullptr), ":97"}) {
    SCOPED_TRACE(display ? display : "no display");
    const testsupport::CapturedRun help = Run({"--help"}, display);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out, app::HelpText());
    EXPECT_EQ(help.out.rfind("usage: tessaly [/start [/due TIME [/overdue TIME]]] [/preview]\n", 0), 0u);
    EXPECT_NE(help.out.find("/start"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const testsupport::CapturedRun version = Run({"--version"}, display);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, std::string("tessaly ") + tessaly::kVersionText + "\n");
    EXPECT_EQ(version.err, "");
  }
  ExpectNothingWritten();
}

TEST_F(ProgramOptions, AnUnknownOptionIsOneLineOnStderrAndExitStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {{"-x"}, {"--frobnicate"}, {"-x", "/start"}, {"/start", "-q"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const testsupport::CapturedRun r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    const std::string option = args.front() == "/start" ? args.back() : args.front();
    EXPECT_EQ(r.err, "tessaly: unknown option " + option + " (see --help)\n");
  }
  ExpectNothingWritten();
}

TEST_F(ProgramOptions, WithoutADisplayTheWindowDoesNotOpenAndAMistypedSwitchEndsAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "No display: the window cannot open; use tessaly /start for an unattended sync\n"},
      {{"/preview"}, "No display: the window cannot open; use tessaly /start for an unattended sync\n"},
      {{"/strat"}, "tessaly: unknown option /strat (see --help)\n"},
      {{"/START", "/bogus"}, "tessaly: unknown option /bogus (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testsupport::CapturedRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  ExpectNothingWritten();
  // The switch in capitals is the switch: the sync runs (an empty profile has nothing checked) and ends.
  const testsupport::CapturedRun r = Run({"/START"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.out.find("No folder is checked: nothing to sync.\n"), std::string::npos) << r.out;
}

TEST_F(ProgramOptions, QtsOwnOptionsReachQtAndTheStartSwitchStillRuns) {
  // An empty profile knows no console and no folder: the sync has nothing to do and says so.
  ScopedEnv log("QT_LOGGING_RULES", "qt.qpa.plugin.debug=true");
  const testsupport::CapturedRun r = Run({"-platform", "offscreen", "/start"}, ":97");
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out.rfind("Connecting to ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("No folder is checked: nothing to sync.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(sfs::exists(profile_.AppFolder() + "/ftp.log"));
  EXPECT_NE(r.err.find("pluginNamesWithArguments \"offscreen\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Attempting to load Qt platform plugin \"xcb\""), std::string::npos) << r.err;
}

TEST_F(ProgramOptions, AnUnattendedRunWhoseDisplayIsGoneRunsOffscreen) {
  // A cron job that inherited the display of a session that has ended.
  const testsupport::CapturedRun r = Run({"/start"}, ":97");
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.out.find("No folder is checked: nothing to sync.\n"), std::string::npos) << r.out;
}

}  // namespace
