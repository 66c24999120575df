#include "app/start_up.h"

#include <QApplication>
#include <QGuiApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QAction>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/console_address.h"
#include "app/due_rule.h"
#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/image_list.h"
#include "app/restore_command.h"
#include "app/scheduled_run.h"
#include "app/settings_keys.h"
#include "app/tr.h"
#include "app/translations.h"
#include "browser/browser.h"
#include "browser/form_host.h"
#include "platform/apppath.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "platform/instance.h"
#include "platform/settings.h"
#include "sync/restore.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace app {
namespace {

std::unique_ptr<platform::instance::Guard> g_instance;
QtMessageHandler g_previousMessageHandler = nullptr;

// Qt says this on every machine without a login session (a cron job) and then uses a private folder of
// its own: noise in the output of an unattended run.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (g_previousMessageHandler != nullptr) g_previousMessageHandler(type, context, message);
}
std::string g_appPath;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A whole decimal number, or false.
bool ParseWhole(const std::string& text, long long& out) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && end == last;
}

// A path from the settings (native, or already in program notation) in program notation; "" when it is not
// an absolute path.
std::string ProgramPath(const std::string& stored) {
  if (clsFTP::IsLocalPath(stored) && stored.size() >= 2 && (stored[1] == ':' || stored[1] == '\\')) return stored;
  if (stored.empty() || stored[0] != '/') return "";
  return platform::fs::FromNative(stored);
}

// A relative path from the settings as a native absolute one: from the home folder when it starts with
// "~", else from the folder of the settings file, where a person editing it sees it.
std::string ResolvedAgainstSettings(const std::string& stored) {
  const QString text = Q(stored);
  QString full;
  if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
    full = QDir::homePath() + text.mid(1);
  else
    full = QFileInfo(Q(platform::settings::FilePath(kApplication))).absoluteDir().filePath(text);
  const QByteArray bytes = QDir::cleanPath(full).toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

int TreeImageFor(const std::string& name) {
  if (name == "home") return kImageHomeRestored;
  if (name == "dev_hdd0") return kImageDisk;
  if (name == "dev_bdvd") return kImageDisc;
  if (name == "game") return kImageGame;
  return kImageFolder;
}

// The folders on the way to `path` (native), `path` included, that do not exist yet, outermost first.
std::vector<std::string> FoldersToBeMade(const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    const std::string step = path.substr(0, i);
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) out.push_back(step);
  }
  return out;
}

// A saved tree never holds more nodes than this; a damaged Count must not stall the start.
constexpr long long kMaxSavedNodes = 100000;

}  // namespace

std::string AppPath() { return g_appPath.empty() ? platform::AppPath() : g_appPath; }

bool InitApp() {
  if (!g_instance) {
    g_instance = platform::instance::Acquire(kApplication);
    if (!g_instance) return false;
  }
  std::string path = platform::AppPath();
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  g_appPath = path;
  return true;
}

void ReleaseInstance() { g_instance.reset(); }

void BringForwardOnAnotherStart(formMain* form) {
  if (!g_instance) return;
  if (form == nullptr) {
    g_instance->SetOnAnotherStart(nullptr);
    return;
  }
  QPointer<formMain> target(form);
  g_instance->SetOnAnotherStart([target] {
    if (target.isNull() || target->Unloaded()) return;
    // An unattended run without a display has no window to bring forward.
    if (target->isHidden() && QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    target->setWindowState((target->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    target->show();
    target->raise();
    target->activateWindow();
  });
}

std::string VersionText(int major, int minor, int revision) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (revision != 0) text += "." + std::to_string(revision);
  return text;
}

void StartUp::Form_Load(const std::string& commandLine) {
  WindowState& s = form_.State();

  // 1. One instance only; this also sets AppPath.
  if (!InitApp()) {
    form_.EndAtLoad();
    form_.hide();
    return;
  }

  // 2. Version label.
  form_.Controls().lblVersion->setText(Q(VersionText(kVersionMajor, kVersionMinor, kVersionRevision)));

  // 3. The FTP client: no listing cache, progress through the window.
  form_.CreateFtp();

  // 4. Backup folder (settings hold the native path). One written as a relative path is taken from the
  // settings file's folder ("~" from the home folder), and the log of every sync says where that is.
  const std::string storedBackup = ReadSetting(kSectionSettings, "LocalPath");
  std::string backup = ProgramPath(storedBackup);
  if (backup.empty() && !storedBackup.empty()) {
    backup = ProgramPath(ResolvedAgainstSettings(storedBackup));
    if (!backup.empty())
      s.PathNote = util::Fill(
          TS_NOOP("Messages", "The backup folder \"%1\" in the settings is not a full path; using %2"),
          {storedBackup, platform::fs::ForDisplay(backup)});
  }
  if (backup.empty()) backup = ProgramPath(platform::settings::Default(kSectionSettings, "LocalPath"));
  s.BackupFolder = backup;
  form_.Controls().txtBackupFolder->setText(Q(platform::fs::ForDisplay(s.BackupFolder)));

  // 5. The console address the sibling program knows, the default of our own.
  const std::string consoleAddress = platform::settings::Get(
      "Corvane", "Connections", "PS3Address", platform::settings::Default("Connections", "PS3Address"));

  // 6. The address box holds the stored address as its one entry.
  const std::string address = platform::settings::Get(kApplication, kSectionLastFolders, "ServerAddress", consoleAddress);
  // A port other than 21 shows with the address ("192.168.1.20:2121"), as the box takes it.
  long long shownPort = 21;
  if (!ParseWhole(ReadSetting(kSectionLastFolders, "ServerPort"), shownPort) || shownPort < 1 || shownPort > 65535)
    shownPort = 21;
  form_.Controls().cmbText[0]->clear();
  form_.Controls().cmbText[0]->addItem(Q(ConsoleAddressText(address, static_cast<int>(shownPort))));
  form_.Controls().cmbText[0]->setCurrentIndex(0);

  // 7. Login of the client; the address first, as writing it resets the others.
  clsFTP& ftp = form_.Ftp();
  ftp.SetServerAddress(address);
  long long port = 0;
  if (ParseWhole(ReadSetting(kSectionLastFolders, "ServerPort"), port) && port >= 1 && port <= 65535)
    ftp.SetServerPort(static_cast<std::int32_t>(port));
  ftp.SetUser(ReadSetting(kSectionLastFolders, "ServerUser"));
  bool opened = false;
  std::string password = ReadPassword(&opened);
  if (opened) ftp.SetPassword(password);
  ftp.SetProxyAddress(ReadSetting(kSectionLastFolders, "ProxyAddress"));

  // 8. Number of saved tree nodes.
  long long count = 0;
  if (!ParseWhole(ReadSetting(kSectionLastFolders, "Count"), count) || count < 0) count = 0;

  // 9. A "/start" (or "/verify") run without a display paints nothing: its offscreen window is never shown.
  const bool headlessStart =
      UnattendedSwitch(commandLine) && QGuiApplication::platformName() == QLatin1String("offscreen");
  form_.RestoreLayout();
  if (!headlessStart) form_.show();

  // 10. The saved tree.
  form_.Tree().Clear();
  // One reading of the file for the whole tree (each read on its own would parse it again).
  platform::settings::Hold(kApplication);
  RestoreTree(count);
  platform::settings::Flush(kApplication);

  // 11. Flash folders at the end of the top level, as the refresh leaves them.
  form_.Tree().MoveFlashFoldersToEnd();

  // 12. Select the first node, then the internal disk.
  FolderTree& tree = form_.Tree();
  if (tree.Count() > 0) tree.Select(tree.Nodes().front());
  if (FolderTree::Node* hdd = tree.Find("/dev_hdd0/")) tree.Select(hdd);

  // 13. The local side of the file pane.
  form_.SetFileOption(1);

  // 14. Sync mode.
  long long mode = -1;
  const std::string storedMode = ReadSetting(kSectionSettings, "SyncMode");
  if (!ParseWhole(storedMode, mode) || mode < 0 || mode > 3) {
    // An unreadable mode would leave none checked and a scheduled sync doing nothing: the default, said.
    if (!ParseWhole(platform::settings::Default(kSectionSettings, "SyncMode"), mode)) mode = 0;
    s.ModeNote = util::Fill(TS_NOOP("Messages", "The stored sync mode \"%1\" is not valid; using \"%2\"."),
                            {storedMode, kSyncModeCaptions[mode]});
  }
  for (int i = 0; i < 4; ++i) form_.Controls().mnuSyncMode[static_cast<std::size_t>(i)]->setChecked(i == mode);
  if (mode >= 0 && mode <= 3) form_.Controls().btnSync->setToolTip(ModeCaption(kSyncModeCaptions[mode]));

  // 15. "/start": sync at once (the sync runs to its end inside this step); with "/preview", its plan.
  s.CommandLine = commandLine;
  s.WritesNothing = StartSwitch(s.CommandLine) && PreviewSwitch(s.CommandLine);
  if (StartSwitch(s.CommandLine)) {
    if (!headlessStart) form_.showMinimized();
    if (PreviewSwitch(s.CommandLine))
      form_.mnuSyncPreview_Click();
    else if (form_.Schedule().Go())
      form_.btnSync_Click();
    else
      form_.close();  // not due, or not now: it said why
    // A cancelled run stays open as a window of its own.
    if (headlessStart && !form_.Unloaded()) form_.showMinimized();
    return;
  }

  // "/verify": the check at once, then the window closes.
  if (VerifySwitch(s.CommandLine)) {
    if (!headlessStart) form_.showMinimized();
    form_.mnuVerify_Click(ConsoleSwitch(s.CommandLine));
    if (headlessStart && !form_.Unloaded()) form_.showMinimized();
    return;
  }

  // "/restore": the copies put back at once, then the window closes.
  if (RestoreSwitch(s.CommandLine)) {
    if (!headlessStart) form_.showMinimized();
    form_.Restore().RunAsked();
    if (headlessStart && !form_.Unloaded()) form_.showMinimized();
    return;
  }

  // "/preview" alone: the plan in the window, once the window is up.
  if (PreviewSwitch(s.CommandLine)) {
    form_.show();
    QTimer::singleShot(0, &form_, [form = &form_] { form->mnuSyncPreview_Click(); });
  }

  // 16.
  if (ftp.ServerAddress().empty()) return;
  form_.show();
  platform::events::ProcessPending();
  form_.Controls().tvFolders->setFocus();
}

void StartUp::RestoreTree(long long count) {
  FolderTree& tree = form_.Tree();
  if (count > kMaxSavedNodes) count = kMaxSavedNodes;
  for (long long i = 1; i <= count; ++i) {
    const std::string number = NodeNumber(i);
    const std::string key = platform::settings::Get(kApplication, kSectionLastFolders, number + "f", "");
    const std::string bare = clsFTP::RemoveLastSlash(key);
    const std::string parent = util::ParentFolder(bare);
    const std::string text = parent.size() <= bare.size() ? bare.substr(parent.size()) : std::string();
    FolderTree::Node* parentNode = tree.Find(parent);
    FolderTree::Node* node = tree.Add(parentNode, key, text, TreeImageFor(text));
    if (node == nullptr) continue;  // an empty or repeated key
    const std::string state = ReadSetting(kSectionLastFolders, number + "s");
    tree.SetExpanded(node, !state.empty() && state[0] == '1');
    tree.SetChecked(node, state.size() >= 2 && state[1] == '1');
  }
}

void StartUp::Form_Unload() {
  namespace st = platform::settings;
  if (form_.State().WritesNothing) return;  // a preview writes no file, the settings included
  clsFTP& ftp = form_.Ftp();
  // Everything below reaches the file in one write (a temporary file renamed over it), so a kill at any
  // moment leaves the old settings or the new ones, never a file without the login and the tree.
  st::Hold(kApplication);
  // 1. No entry of an earlier, larger tree survives.
  st::DeleteSection(kApplication, kSectionLastFolders);
  // 2. The login as the client has it.
  WriteSetting(kSectionLastFolders, "ServerAddress", ftp.ServerAddress());
  WriteSetting(kSectionLastFolders, "ServerPort", std::to_string(ftp.ServerPort()));
  WriteSetting(kSectionLastFolders, "ServerUser", ftp.User());
  WritePassword(ftp.Password());  // never stored in clear; not written when it cannot be protected
  WriteSetting(kSectionLastFolders, "ProxyAddress", ftp.ProxyAddress());
  form_.SaveLayout();  // section "Settings": place, size, splitter, columns
  // 3, 4. The tree in the order its nodes were added.
  FolderTree& tree = form_.Tree();
  WriteSetting(kSectionLastFolders, "Count", std::to_string(tree.Count()));
  long long i = 0;
  for (const FolderTree::Node* node : tree.Nodes()) {
    const std::string number = NodeNumber(++i);
    WriteSetting(kSectionLastFolders, number + "f", FolderTree::Key(node));
    std::string state;
    state += tree.Expanded(node) ? '1' : '0';
    state += tree.Checked(node) ? '1' : '0';
    WriteSetting(kSectionLastFolders, number + "s", state);
  }
  st::Flush(kApplication);
}

int StartRoutine(int argc, char** argv) {
  // Options that need no window are answered before Qt looks for a display.
  const CommandLineChoice choice = ReadCommandLine(argc, argv);
  switch (choice.action) {
    case CommandLineChoice::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case CommandLineChoice::kVersion:
      std::fputs(VersionLine().c_str(), stdout);
      return 0;
    case CommandLineChoice::kUsageError:
      std::fprintf(stderr, "%s\n", choice.message.c_str());
      return 2;
    case CommandLineChoice::kRun:
      break;
  }

  // A machine without a display (a server, a cron job) runs the window offscreen. An unattended run whose
  // display cannot be opened (a session that has ended, a Wayland session without Qt's Wayland platform)
  // goes offscreen too rather than failing the backup; Qt's own order (Wayland first) stays.
  auto unset = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || v[0] == '\0';
  };
  if (unset("QT_QPA_PLATFORM") && !choice.platformGiven) {
    const bool wayland = !unset("WAYLAND_DISPLAY");
    const bool x11 = !unset("DISPLAY");
    if (!wayland && !x11) {
      // A window nobody can see would never end, and would hold the lock every later scheduled run needs.
      if (!choice.start && !choice.verify && !choice.restore) {
        std::fprintf(stderr, "%s\n", NoDisplayText().c_str());
        return 2;
      }
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (choice.start || choice.verify || choice.restore) {
      setenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    }
  }

  g_previousMessageHandler = qInstallMessageHandler(QuietMessages);
  QApplication application(argc, argv);
  // Wayland compositors and X11 task bars find the launcher, and with it the icon, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tessaly.Tessaly"));
  QApplication::setWindowIcon(WindowIcon());
  translations::Load();

  // A restore's path and date are its own, never words of the command line (a folder may be named "/start").
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argv[i];
    if (choice.restore && RestoreSwitch(argv[i])) i += choice.restoreWhen.empty() ? 1 : 2;
  }
  const bool unattended = UnattendedSwitch(commandLine);
  const bool verify = VerifySwitch(commandLine);
  // A preview's standard output is its plan alone.
  const bool preview = unattended && PreviewSwitch(commandLine);
  // A preview leaves no trace, not even the folders of the lock against a second Tessaly.
  const std::vector<std::string> madeForTheLock =
      preview ? FoldersToBeMade(platform::instance::DataFolderPath()) : std::vector<std::string>{};
  auto removeLockFolders = [&madeForTheLock] {
    for (auto it = madeForTheLock.rbegin(); it != madeForTheLock.rend(); ++it) ::rmdir(it->c_str());
  };
  if (!InitApp()) {
    // A scheduled run leaves an open window alone: the window shows when the last backup was.
    if (unattended && !preview && DueRuleOf(commandLine)) {
      std::fputs((Utf8(Tr("StartUp", "Not now: another Tessaly is running.")) + "\n").c_str(), stdout);
      return 0;
    }
    platform::instance::NotifyRunning(kApplication);  // its window comes forward
    std::fputs((Utf8(Tr("StartUp", "Tessaly is already running.")) + "\n").c_str(), stdout);
    removeLockFolders();
    return 3;
  }
  // The log goes to stdout as well; a reader that went away must not end the sync in the middle.
  if (unattended) std::signal(SIGPIPE, SIG_IGN);

  int result = 0;
  {
    formMain form;
    // An unattended run told to stop (SIGTERM, SIGINT, SIGHUP) ends as a Cancel does, and closes.
    std::unique_ptr<StopOnSignals> stopOnSignals;
    if (unattended) stopOnSignals = std::make_unique<StopOnSignals>([&form] { form.close(); });
    form.SetFilePane(browser::MakeBrowser(form));
    form.SetEchoLogToStdout(unattended && !preview);
    BringForwardOnAnotherStart(&form);
    if (choice.restore)
      form.Restore().Ask(choice.restorePath, choice.restoreWhen.empty() ? std::nullopt
                                                                         : tsync::RestoreMoment(choice.restoreWhen));
    form.Form_Load(commandLine);
    if (form.EndedAtLoad()) return 3;
    if (!form.Unloaded()) QApplication::exec();
    if (unattended)
      result = tsync::ExitStatus(verify                        ? form.LastVerifyResult()
                                 : RestoreSwitch(commandLine) ? form.LastRestoreResult()
                                 : preview                    ? form.LastPreviewResult()
                                                              : form.LastSyncResult());
    BringForwardOnAnotherStart(nullptr);
  }
  ReleaseInstance();
  removeLockFolders();
  return result;
}

}  // namespace app
