#pragma once
// The program's options, read before anything needs a display: --help and --version answer at once,
// an unknown option ends the program with a usage error, and everything else goes on to the window.
#include <string>

namespace app {

struct CommandLineChoice {
  enum Action { kRun, kHelp, kVersion, kUsageError };
  Action action = kRun;
  std::string message;  // for kUsageError: the one line to print, without its line end
};

// Reads the arguments left to right; the first of --help, --version or an unknown option decides.
// Arguments that do not begin with "-" (such as "/start"), and Qt's own options with their values, are
// left for the window and Qt.
CommandLineChoice ReadCommandLine(int argc, const char* const* argv);

// "/preview" is one of the blank-separated words of the command line.
bool PreviewSwitch(const std::string& commandLine);

std::string HelpText();     // ends with a line end
std::string VersionLine();  // "tessaly 1.2.0" and a line end

}  // namespace app
