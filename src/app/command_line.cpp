/*
 * Turns the program's arguments into one CommandLineChoice, and turns termination signals into a
 * call on the event loop. ReadCommandLine walks the arguments once, returns at the first one that
 * decides the outcome, and tests which switches may go together only after the walk. The one-word
 * tests such as StartSwitch work instead on a command line already joined into one string.
 * StopOnSignals carries a signal from its handler through a socket pair to a QSocketNotifier, so
 * the stop function runs as ordinary code. Handler and object share one file-level descriptor,
 * which is why the order of set-up and teardown matters.
 */
#include "app/command_line.h"

#include <QSocketNotifier>
#include <QtGlobal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "app/due_rule.h"
#include "app/translations.h"
#include "sync/restore.h"
#include "util/console_path.h"
#include "tessaly_version.h"
#include "util/messages.h"

namespace app {
namespace {

// Qt's own options that a desktop or a user may pass (a session manager restarts programs with -session);
// QApplication takes them out of the arguments. Qt accepts them with one dash or two.
constexpr std::array<std::string_view, 10> kQtOptionsWithValue = {
    "platform", "platformtheme", "display", "style", "stylesheet", "qwindowgeometry", "geometry",
    "qwindowtitle", "qwindowicon", "session"};
// These take no value, so the argument after one is still read as an option of its own.
constexpr std::array<std::string_view, 1> kQtFlags = {"reverse"};

// The match is exact and keeps letter case, unlike IsSwitch: "-style" is found, "-Style" is not.
template <std::size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// An argument as it may be printed on one line: control bytes as \xNN.
std::string Printable(std::string_view arg) {
  std::string out;
  for (char ch : arg) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the "< 0x20" test
    // and be escaped. As unsigned it is 195 and goes through unchanged; a line feed becomes \x0A.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// The switch in any letter case ("/START" is "/start").
bool IsSwitch(std::string_view arg, std::string_view name) {
  if (arg.size() != name.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    char c = arg[i];
    // Only the argument is folded, and only its ASCII letters, so `name` must be given in lower
    // case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Splits at single blanks without regard to quotes. Two blanks in a row give an empty word, which
// matches no switch. For " /start" the first word is empty (0 to 0), then start is 1 and the rest
// matches.
bool HasWord(const std::string& commandLine, std::string_view name) {
  std::size_t start = 0;
  // With a trailing blank, start reaches size() exactly; substr still accepts that position and
  // gives an empty word.
  while (start <= commandLine.size()) {
    const std::size_t end = commandLine.find(' ', start);
    const std::size_t stop = end == std::string::npos ? commandLine.size() : end;
    if (IsSwitch(std::string_view(commandLine).substr(start, stop - start), name)) return true;
    // Must come before the step: npos + 1 wraps to 0 and the scan would begin again without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

CommandLineChoice UnknownOption(std::string_view a) {
  CommandLineChoice choice;
  choice.action = CommandLineChoice::kUsageError;
  // The argument goes through Printable because the message has to stay on one line, whatever
  // bytes were typed.
  choice.message = util::Fill(
      translations::Early("CommandLine", QT_TRANSLATE_NOOP("CommandLine", "tessaly: unknown option %1 (see --help)")),
      {Printable(a)});
  return choice;
}

// Names the option as it was typed ("/DUE" stays "/DUE"); a value that was not given shows as "".
CommandLineChoice BadDuration(std::string_view option, std::string_view value) {
  CommandLineChoice choice;
  choice.action = CommandLineChoice::kUsageError;
  choice.message = util::Fill(
      translations::Early("CommandLine", QT_TRANSLATE_NOOP("CommandLine", "tessaly: %1 needs a time such as 24h (minutes m, hours h, days d or weeks w), not \"%2\" (see --help)")),
      {Printable(option), Printable(value)});
  return choice;
}

// Starts from a fresh choice, so switches read before the error are not carried along with the
// message.
CommandLineChoice UsageError(std::string message) {
  CommandLineChoice choice;
  choice.action = CommandLineChoice::kUsageError;
  choice.message = std::move(message);
  return choice;
}

// "/restore PATH [DATE]": the console path, and the date when the next argument is no switch.
CommandLineChoice ReadRestore(int argc, const char* const* argv, int& i, CommandLineChoice choice) {
  // On entry i stands on "/restore" itself; on success it is left on the last argument used, and
  // the caller's loop steps on from there. For "/restore /dev_hdd0/game/ 2027-01-04" at i = 1, it
  // ends at 3. A path that was not given is read as empty.
  const std::string_view path = i + 1 < argc && argv[i + 1] != nullptr ? std::string_view(argv[i + 1]) : "";
  // The length test comes first so that path[0] exists; it also turns away a lone "/" and a path
  // that was not given.
  if (path.size() < 2 || path[0] != '/' || !util::MapsToLocalNames(path) || !util::IsPlainConsolePath(path))
    return UsageError(util::Fill(
        translations::Early("CommandLine",
                            QT_TRANSLATE_NOOP("CommandLine", "tessaly: /restore needs a console path such as "
                                                             "/dev_hdd0/home/00000001/savedata/GAME/, not \"%1\" "
                                                             "(see --help)")),
        {Printable(path)}));
  choice.restore = true;
  choice.restorePath = std::string(path);
  ++i;
  const std::string_view when = i + 1 < argc && argv[i + 1] != nullptr ? std::string_view(argv[i + 1]) : "";
  // The date is optional: an argument that begins with "/" or "-" is left for the caller's loop,
  // so "/restore PATH /start" still reaches the check that refuses the pair.
  if (when.empty() || when[0] == '/' || when[0] == '-') return choice;
  // Used only as a test here; the choice keeps the date as text.
  if (!tsync::RestoreMoment(std::string(when)))
    return UsageError(util::Fill(
        translations::Early("CommandLine",
                            QT_TRANSLATE_NOOP("CommandLine", "tessaly: /restore needs a date such as 2027-01-04 or "
                                                             "\"2027-01-04 14:30\", not \"%1\" (see --help)")),
        {Printable(when)}));
  choice.restoreWhen = std::string(when);
  ++i;
  return choice;
}

}  // namespace

CommandLineChoice ReadCommandLine(int argc, const char* const* argv) {
  CommandLineChoice choice;
  // These three serve only the combination checks after the loop; the returned choice has no field
  // for them.
  bool due = false;
  bool preview = false;
  bool console = false;
  for (int i = 1; i < argc; ++i) {
    // A null argument becomes an empty one, which the length test further down skips.
    const std::string_view a = argv[i] == nullptr ? std::string_view() : std::string_view(argv[i]);
    if (a == "--") break;  // what follows is no option
    if (!a.empty() && a[0] == '/') {
      // A mistyped switch ("/strat") must not open a window that nobody asked for.
      if (IsSwitch(a, "/start")) {
        choice.start = true;
      } else if (IsSwitch(a, "/due") || IsSwitch(a, "/overdue")) {
        // A scheduled run with a rule it cannot read would back up at every hour, or never.
        const std::string_view value = i + 1 < argc && argv[i + 1] != nullptr ? std::string_view(argv[i + 1]) : "";
        // Checked before i moves on, and a TIME that is not there is passed as empty text.
        if (!DurationOf(value)) return BadDuration(a, value);
        ++i;  // its value
        // Both switches take a TIME and share this branch, but only /due sets the flag that the
        // /start check tests.
        due = due || IsSwitch(a, "/due");
      } else if (IsSwitch(a, "/preview")) {
        preview = true;
      } else if (IsSwitch(a, "/verify")) {
        choice.verify = true;
      } else if (IsSwitch(a, "/console")) {
        console = true;
      } else if (IsSwitch(a, "/restore")) {
        // The choice goes in by value and comes back, so switches read earlier are kept for the
        // "goes alone" check.
        choice = ReadRestore(argc, argv, i, choice);
        if (choice.action == CommandLineChoice::kUsageError) return choice;
      } else {
        return UnknownOption(a);
      }
      continue;
    }
    // Plain words and a lone "-" are no options and are passed over without an error.
    if (a.size() < 2 || a[0] != '-') continue;
    if (a == "--help" || a == "-h") {
      choice.action = CommandLineChoice::kHelp;
      return choice;
    }
    if (a == "--version") {
      choice.action = CommandLineChoice::kVersion;
      return choice;
    }
    // Cuts one dash or two, so "-platform" and "--platform" both compare as "platform".
    std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
    if (OneOf(name, kQtOptionsWithValue)) {
      if (name == "platform") choice.platformGiven = true;
      // If the option is the last argument, i goes past argc and the loop simply ends.
      ++i;  // its value
      continue;
    }
    if (OneOf(name, kQtFlags)) continue;
    return UnknownOption(a);
  }
  // The order decides which message is shown when several rules are broken: "/restore PATH /due
  // 24h" is told that /restore goes alone, and "/verify /due 24h" that /due goes with /start.
  if (choice.restore && (choice.start || choice.verify || preview || due || console)) {
    // A restore changes the console and the backup: nothing else runs beside it.
    choice.action = CommandLineChoice::kUsageError;
    choice.message =
        translations::Early("CommandLine", QT_TRANSLATE_NOOP("CommandLine", "tessaly: /restore goes alone (see --help)"));
  } else if (due && !choice.start) {
    choice.action = CommandLineChoice::kUsageError;
    choice.message = translations::Early("CommandLine", QT_TRANSLATE_NOOP("CommandLine", "tessaly: /due goes with /start (see --help)"));
  } else if (choice.verify && (choice.start || preview || due)) {
    // A check reads what a sync left; a sync in the same run would change it under the check.
    choice.action = CommandLineChoice::kUsageError;
    choice.message = translations::Early(
        "CommandLine", QT_TRANSLATE_NOOP("CommandLine", "tessaly: /verify goes alone, or with /console (see --help)"));
  } else if (console && !choice.verify) {
    choice.action = CommandLineChoice::kUsageError;
    choice.message = translations::Early(
        "CommandLine", QT_TRANSLATE_NOOP("CommandLine", "tessaly: /console goes with /verify (see --help)"));
  }
  return choice;
}

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};
// A signal handler gets no object pointer, so the write end lives here; -1 means nobody listens.
// There is one slot, so only one StopOnSignals may live at a time.
volatile std::sig_atomic_t g_signalWriteEnd = -1;

// In the signal's context: one byte down the pipe, nothing else.
void SignalArrived(int signal) {
  const int fd = g_signalWriteEnd;
  if (fd < 0) return;
  const char byte = static_cast<char>(signal);
  // The socket does not block, so the handler cannot hang. A byte lost to a full buffer does no
  // harm: unread bytes are already there to wake the notifier.
  [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

}  // namespace

StopOnSignals::StopOnSignals(std::function<void()> stop) : stop_(std::move(stop)) {
  // On failure fds_ stays at -1 and no handler is installed, so the signals act as they did
  // before.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
  // Set before the handlers are installed, so that even the first signal finds a descriptor to
  // write to.
  g_signalWriteEnd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char bytes[16];
    // Empties the socket until a read would block, otherwise the notifier would fire again for the
    // same bytes. Signals that arrive close together thus end in one call of stop_.
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
    if (stop_) stop_();
  });
  for (int signal : kStopSignals) {
    struct sigaction old {};
    // With a null new action sigaction only reports the current one; an ignored signal is skipped
    // and stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = SignalArrived;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND puts the default action back once the handler is entered, which is what lets a
    // second signal of the same kind end the program. SA_RESTART lets many interrupted system
    // calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

StopOnSignals::~StopOnSignals() {
  for (int signal : kStopSignals) {
    struct sigaction current {};
    // Resets only signals that still have this handler; ones left ignored, already reset by a
    // first signal or taken over by other code are not touched.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SignalArrived) {
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      ::sigaction(signal, &plain, nullptr);
    }
  }
  // Teardown runs from the sender to the receiver: handlers first, then the shared descriptor,
  // then the notifier, and the sockets last. Closing earlier would leave the handler or the
  // notifier with a descriptor number that may since belong to something else.
  g_signalWriteEnd = -1;
  notifier_.reset();
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Whole words only: "/START" counts, "/started" does not. No rule about combinations is applied
// here or in the four tests below.
bool StartSwitch(const std::string& commandLine) { return HasWord(commandLine, "/start"); }

bool PreviewSwitch(const std::string& commandLine) { return HasWord(commandLine, "/preview"); }

bool VerifySwitch(const std::string& commandLine) { return HasWord(commandLine, "/verify"); }

bool ConsoleSwitch(const std::string& commandLine) { return HasWord(commandLine, "/console"); }

bool RestoreSwitch(const std::string& commandLine) { return HasWord(commandLine, "/restore"); }

// /preview and /console are left out: /preview alone opens the window, and /console is accepted
// only beside /verify, which already counts.
bool UnattendedSwitch(const std::string& commandLine) {
  return StartSwitch(commandLine) || VerifySwitch(commandLine) || RestoreSwitch(commandLine);
}

std::string NoDisplayText() {
  return translations::Early("CommandLine",
                             QT_TRANSLATE_NOOP("CommandLine", "No display: the window cannot open; use tessaly /start "
                                                              "for an unattended sync"));
}

// The help, translated before any window exists (as every text here: they are printed before Qt starts).
constexpr const char* kHelpText = QT_TRANSLATE_NOOP(
    "CommandLine",
    "usage: tessaly [/start [/due TIME [/overdue TIME]]] [/preview]\n"
    "       tessaly /verify [/console]\n"
    "       tessaly /restore PATH [DATE]\n"
    "       tessaly --help | --version\n"
    "\n"
    "Backs up a PlayStation 3 console's folders over FTP. Without arguments the window opens.\n"
    "\n"
    "  /start     sync the folders checked last time in the stored sync mode, print the log to\n"
    "             standard output, close, and exit with 0 when every transfer was done, 1 when the\n"
    "             sync was cancelled, 2 when a transfer or a folder listing failed or the sync's\n"
    "             state could not be written, 3 when another Tessaly was already running or syncing\n"
    "             the same backup folder\n"
    "  /preview   with /start: list both sides as that sync would and print its plan instead, one\n"
    "             line per file (\"fetch /dev_hdd0/...: missing on the PC\") and a summary line;\n"
    "             nothing is transferred; exit 0, or 2 when a folder could not be listed. Alone: the\n"
    "             window opens and shows the plan\n"
    "  /due TIME  with /start: sync only when the last completed sync is older than TIME (24h; m, h,\n"
    "             d or w). A console that cannot be reached then is \"not now\" (one line, exit 0)\n"
    "             until the last completed sync is older than the /overdue TIME (default three times\n"
    "             the /due TIME, at least a day): then it is a failure (exit 2), and a failed or\n"
    "             overdue backup shows a desktop notification\n"
    "  /overdue TIME  with /due: that second limit\n"
    "  /verify    read the backup's copies of the folders checked last time again and compare their\n"
    "             bytes with the content hash recorded when they were copied; print every file that\n"
    "             differs (\"Damaged ...\": likely bit rot, \"Changed ...\": likely an edit outside\n"
    "             Tessaly) and a summary line; exit 0 when all are as recorded, 2 otherwise\n"
    "  /console   with /verify: also fetch the console's copies (kept nowhere) and compare them with\n"
    "             the backup's\n"
    "  /restore PATH [DATE]  put the console file or folder PATH (/dev_hdd0/home/00000001/savedata/\n"
    "             GAME/) back on the console as the backup holds it now, or with DATE (2027-01-04, or\n"
    "             \"2027-01-04 14:30\") as it was then: the copies kept as versions from that time on,\n"
    "             else the backup's. Each file goes under a temporary name and takes its place once its\n"
    "             size is checked; the console's copy is kept as a version first, and the next sync\n"
    "             finds nothing to do. Exit 0 when every file is back, 2 otherwise\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Switches may be written in any letter case (/START). Qt's options -platform, -display, -style\n"
    "and -reverse are passed on to Qt; any other argument that begins with / or - is an error. Without a\n"
    "display /start, /verify and /restore run on Qt's offscreen platform, and the window alone does not open (exit\n"
    "status 2).\n"
    "\n"
    "Files: settings in $XDG_CONFIG_HOME/Tessaly/Tessaly.ini; ftp.log and the default backup folder\n"
    "Sync/ beside the program for a portable copy, in $XDG_DATA_HOME/Tessaly/ for an installed one\n"
    "(TESSALY_APP_PATH names another folder).\n"
    "\n"
    "Exit status of a wrong usage: 2.\n");

// kHelpText is only marked for translation where it is defined; the lookup happens here, at each
// call.
std::string HelpText() { return translations::Early("CommandLine", kHelpText); }

std::string VersionLine() { return std::string("tessaly ") + tessaly::kVersionText + "\n"; }

}  // namespace app
