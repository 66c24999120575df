/*
 * Carries a sync from the button click to its closing log lines. StartSync resets the state, turns
 * the settings and the checked folders into a request and runs it through a tsync::SyncRun, whose
 * host is this object: the callbacks pass log lines, progress and failures on to the window's
 * parts. The run is a plain call that pumps events, so a cancelling click is handled while
 * StartSync is still on the stack. CancelSync therefore just raises flags and breaks connections,
 * and the clean-up is left to EndOfSync, where each path through StartSync ends.
 */
#include "app/sync_engine.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <charconv>

#include "app/command_line.h"
#include "app/failure_list.h"
#include "app/folder_sizes.h"
#include "app/folder_tree.h"
#include "app/run_history.h"
#include "app/formMain.h"
#include "app/progress_panel.h"
#include "app/settings_keys.h"
#include "app/status_line.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/filesystem.h"
#include "util/console_path.h"
#include "util/messages.h"
#include "util/text.h"

namespace app {
namespace {

using ftp::detail::Printable;

// A whole number setting within [low, high], else its default.
int WholeSetting(const char* key, int low, int high, int fallback) {
  const std::string text = ReadSetting(kSectionSettings, key);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "", "8x" and a value too large for int give the fallback. A
  // readable number out of range is clamped instead, so with bounds 1 and 8 the text "20" gives 8.
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return std::clamp(value, low, high);
}

}  // namespace

SyncEngine::SyncEngine(formMain& form) : form_(form) {}
SyncEngine::~SyncEngine() = default;

// The index is the mode number used throughout: it is saved as SyncMode, cast to tsync::Mode and
// tested in LegWanted. -1 means that no entry is checked.
int SyncEngine::CheckedMode() const {
  for (int i = 0; i < 4; ++i)
    if (form_.Controls().mnuSyncMode[static_cast<std::size_t>(i)]->isChecked()) return i;
  return -1;
}

std::string SyncEngine::LocalMirror(const std::string& consolePath) const {
  return util::LocalMirror(clsFTP::RemoveLastSlash(form_.State().BackupFolder), consolePath);
}

void SyncEngine::btnSync_Click() {
  if (form_.SyncBusy()) {
    CancelSync();
    return;
  }
  StartSync();
}

int SyncEngine::Connections() { return WholeSetting("Connections", 1, 8, 2); }

void SyncEngine::CancelSync() {
  WindowState& s = form_.State();
  s.CommandLine.clear();  // a "/start" window stays open
  form_.Controls().btnSync->setText(SyncButtonCaption(kSyncCancellingCaption));
  s.StopRequested = true;
  clsFTP& ftp = form_.Ftp();
  ftp.CancelOperation = true;
  // run_ is null when the click arrives before the run exists, for example in StartSync's first
  // event pump; StopRequested then makes StartSync leave early.
  if (run_) run_->Cancel();  // the transfers in progress end at once
  ftp.CloseConnection();
  ftp.CloseInternet();
  form_.Controls().btnSync->setEnabled(false);
}

void SyncEngine::StartSync() {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  form_.BeginBusy();
  running_ = true;
  form_.Runs().Started(false, CheckedMode());

  form_.SetMode(WindowMode::Syncing, Connections());
  // The stop flags are reset before the first pump below. Reset later, they would wipe out a
  // cancel that came in during that pump.
  s.StopRequested = false;
  s.BackupFolder = clsFTP::RemoveLastSlash(s.BackupFolder);  // the setting and the box keep their value
  ftp.CancelOperation = false;
  ftp.ClearAllFilesCache();
  form_.Status().ClearLog();
  form_.Status().DeleteLogFile();
  form_.WriteLog(util::Fill(TS_NOOP("Messages", "Connecting to %1"), {ftp.ServerAddress()}) + "\r\n");
  // ModeNote is logged once and then dropped, while PathNote is repeated at every sync.
  if (!s.ModeNote.empty()) {
    form_.WriteLog(s.ModeNote);
    s.ModeNote.clear();
  }
  if (!s.PathNote.empty()) form_.WriteLog(s.PathNote);
  form_.EnableProgressBar(true);
  platform::events::ProcessPending();

  const std::vector<std::string> roots = CheckedRoots();
  const int mode = CheckedMode();
  // Cleared before the early exits, since EndOfSync logs these counts and would otherwise report
  // those of the previous sync.
  lastCounts_ = tsync::SyncCounts{};
  form_.Failures().Clear();
  if (mode < 0 || s.StopRequested) {
    EndOfSync(0);
    return;
  }
  if (roots.empty()) {
    // A scheduled backup that backs up nothing must not look like one that worked.
    form_.WriteLog(TS_NOOP("Messages", "No folder is checked: nothing to sync."));
    form_.Failures().Add("", util::Message(TS_NOOP("Messages", "No folder is checked: nothing to sync.")));
    // The count and the argument of EndOfSync agree, so the summary, the closing line and the
    // recorded outcome all tell of one failure.
    lastCounts_.failed = 1;
    EndOfSync(1);
    return;
  }

  tsync::SyncRequest request = Request(mode, roots);
  // Empty for an ordinary sync; RetryFailed fills only_ just before it starts one.
  request.only = only_;
  if (!only_.empty())
    form_.WriteLog(util::FillN(only_.size() == 1 ? TS_NOOP("Messages", "Retrying %n failed file or folder.")
                                                 : TS_N_NOOP("Messages", "Retrying %n failed files and folders."),
                               static_cast<std::int64_t>(only_.size())));
  tsync::SyncHost& host = *this;
  // Kept in a member so that CancelSync, called from events pumped during Run, can reach the run.
  run_ = std::make_unique<tsync::SyncRun>(host, std::move(request));
  lastCounts_ = run_->Run();
  // The listing reply, the listed folders and the plan belong to the run, so they are read before
  // run_.reset() destroys it.
  form_.Sizes().HeardReply(run_->LastListingReply());
  if (!StartSwitch(s.CommandLine)) form_.Sizes().Learn(run_->ConsoleListed(), roots, run_->LastPlan());
  run_.reset();
  // ShowMoving filled this shared record during the run; emptying it keeps the last file's numbers
  // from outliving the sync.
  modFTP::TransferProgress = TransferProgressRecord{};
  EndOfSync(static_cast<int>(lastCounts_.failed));
}

std::vector<std::string> SyncEngine::CheckedRoots() {
  // A checked folder under a checked parent is in the parent's listing.
  FolderTree& tree = form_.Tree();
  std::vector<std::string> roots;
  for (const std::string& key : tree.Keys()) {
    const FolderTree::Node* node = tree.Find(key);
    if (node == nullptr || !tree.Checked(node)) continue;
    const FolderTree::Node* parent = FolderTree::Parent(node);
    // Only the direct parent counts. With A and its child A/B both checked, the result is A alone;
    // with A unchecked, A/B becomes a root of its own.
    if (parent != nullptr && tree.Checked(parent)) continue;
    roots.push_back(clsFTP::NormalizeFTPPath(key));
  }
  return roots;
}

// The mode must be 0 to 3, as the cast checks nothing; StartSync has turned -1 away before this
// call.
tsync::SyncRequest SyncEngine::Request(int mode, const std::vector<std::string>& roots) {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  tsync::SyncRequest request;
  request.mode = static_cast<tsync::Mode>(mode);
  request.backupFolder = clsFTP::RemoveLastSlash(s.BackupFolder);
  request.roots = roots;
  // The tree is looked up at each call, not when the request is built, so the check marks of that
  // moment decide. A folder without a node is refused. The lambda holds this, so the engine must
  // outlive the request.
  request.uploadAllowed = [this](const std::string& consolePath) {
    FolderTree& t = form_.Tree();
    const FolderTree::Node* node = t.Find(form_.FindFolderNode(consolePath));
    return node != nullptr && t.Checked(node);
  };
  request.pool.host = ftp.ServerAddress();
  request.pool.port = ftp.ServerPort();
  request.pool.user = ftp.User();
  request.pool.password = ftp.Password();
  request.pool.proxy = ftp.ProxyAddress();
  request.pool.bypass = ftp.ProxyAddress().empty() ? "" : "<local>";
  request.pool.connections = Connections();
  request.keepVersionsDays = WholeSetting("KeepVersionsDays", 0, 36500, 30);
  return request;
}

// Closes a sync however it went. A stop request outranks failures: 3 failures in a cancelled sync
// still log "Cancelled.", and the 3 show up only through the counts.
void SyncEngine::EndOfSync(int failures) {
  WindowState& s = form_.State();
  std::string end = TS_NOOP("Messages", "Completed.");
  if (s.StopRequested)
    end = TS_NOOP("Messages", "Cancelled.");
  else if (failures > 0)
    end = util::FillN(failures == 1 ? TS_NOOP("Messages", "Completed with %n failure.")
                                    : TS_N_NOOP("Messages", "Completed with %n failures."),
                      failures);
  form_.WriteLog("\r\n" + end);
  form_.WriteLog(lastCounts_.Summary());
  form_.EnableProgressBar(false);
  // Otherwise the next ordinary sync would be limited to the paths of this retry.
  only_.clear();
  form_.SetMode(WindowMode::Idle);

  using tsync::Outcome;
  // The order of the tests is the rank of the outcomes: a cancel first, then another sync being in
  // the way, then failures.
  lastResult_ = s.StopRequested        ? Outcome::Cancelled
                : lastCounts_.otherSync ? Outcome::OtherSync
                : failures > 0          ? Outcome::Failed
                                        : Outcome::Completed;
  form_.Runs().SyncEnded(lastResult_, end, lastCounts_);
  running_ = false;
  if (!StartSwitch(s.CommandLine)) form_.Failures().SyncEnded(!s.StopRequested);
  form_.EndBusy();
  // The command line is read again here because CancelSync empties it during the run. Closing
  // comes last, after the outcome is recorded and the busy state has ended.
  if (StartSwitch(s.CommandLine)) form_.close();
}

void SyncEngine::RetryFailed(const std::vector<std::string>& paths) {
  // After the click has returned: the sync runs with pumped events of its own.
  QTimer::singleShot(0, &form_, [this, paths] {
    // Another sync may have begun before the timer fired, and btnSync_Click would then cancel it
    // instead of starting the retry.
    if (running_ || form_.SyncBusy()) return;
    only_ = paths;
    // Returns only when the sync is over, so only_ stays in place for as long as StartSync needs
    // it.
    form_.btnSync_Click();
    only_.clear();
  });
}

void SyncEngine::Log(const util::Message& line) { form_.WriteLog(line); }

void SyncEngine::FolderStarted(const std::string& folder, bool console) {
  form_.ProgressView().FolderStarted(folder, console);
}
void SyncEngine::PlanMade(const tsync::PlanEvent& plan) { form_.ProgressView().PlanMade(plan); }
void SyncEngine::FileStarted(const tsync::FileEvent& file) { form_.ProgressView().FileStarted(file); }
void SyncEngine::FileMoved(int slot, std::int64_t bytes) { form_.ProgressView().FileMoved(slot, bytes); }
void SyncEngine::FileResumed(int slot, std::int64_t from) { form_.ProgressView().FileResumed(slot, from); }
void SyncEngine::FileFinished(const tsync::FileEvent& file) { form_.ProgressView().FileFinished(file); }
void SyncEngine::Failed(const tsync::FailureEvent& failure) { form_.Failures().Add(failure.path, failure.reason); }

void ShowMoving(formMain& form, const tsync::SyncHost::Moving& moving, bool download) {
  WindowState& s = form.State();
  // ShowProgress takes the prefix and suffix from the window state, so they are set before it is
  // called.
  s.ProgressPrefix = moving.prefix;
  s.ProgressSuffix = moving.suffix;
  // The one record of the running transfer, as the client's own transfers keep it.
  TransferProgressRecord& record = modFTP::TransferProgress;
  record.TransferKind = download ? 3 : 5;
  record.TransferSize = moving.total;
  (download ? record.BytesReceived : record.BytesSent) = static_cast<double>(moving.done);
  // 512 of 2048 bytes give 0.25, shown as 25.0%. An unknown or zero total gives 0 instead of a
  // division by zero, and a file that grew past its total stops at 1.
  const double fraction =
      moving.total > 0 ? std::min(1.0, static_cast<double>(moving.done) / static_cast<double>(moving.total)) : 0.0;
  form.ShowProgress(static_cast<float>(fraction));
}

void SyncEngine::Progress(const Moving& moving) { ShowMoving(form_, moving, moving.download); }

// Lets the window repaint and take clicks during a run; this is how a click on Cancel gets through
// to CancelSync.
void SyncEngine::Pump() { platform::events::ProcessPending(); }

bool SyncEngine::StopRequested() { return form_.State().StopRequested; }

// Modes 0 and 1 go both ways, 2 only downloads and 3 only uploads. With no mode checked, neither
// leg is wanted.
bool SyncEngine::LegWanted(bool download) {
  const int mode = CheckedMode();
  return download ? (mode == 0 || mode == 1 || mode == 2) : (mode == 0 || mode == 1 || mode == 3);
}

// Handles one entry of a folder listing. After a stop the first entry passes the request on to the
// client, and later ones are ignored. An entry whose name has no local form is still recorded in
// ListingResults, but no folder is made for it.
void SyncEngine::DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate) {
  WindowState& s = form_.State();
  clsFTP& ftp = form_.Ftp();
  if (s.StopRequested) {
    ftp.CancelOperation = true;  // ends the listing
    return;
  }
  if (ftp.CancelOperation) return;
  s.ListingResults.Add(
      ListingResult{filename, std::to_string(size), ModificationDate.ToIso(), size, ModificationDate}, filename);
  // A console name is outside input: it never becomes a path outside the backup folder.
  if (!util::MapsToLocalNames(filename)) return;
  // A trailing slash marks a folder. For "/a/b/" the slash is removed, so the mirror of "/a" is
  // created and that of "/a/b" is not.
  if (util::EndsWith(filename, "/")) {
    // The folders on the way to the mirror of this folder, not the folder itself.
    platform::fs::MakeSureDirectoryPathExists(LocalMirror(clsFTP::RemoveLastSlash(filename)));
  }
}

void SyncEngine::mnuSyncMode_Click(int Index) {
  // The index goes straight into kSyncModeCaptions below, so anything outside 0 to 3 must stop
  // here.
  if (Index < 0 || Index > 3) return;
  for (int i = 0; i < 4; ++i) form_.Controls().mnuSyncMode[static_cast<std::size_t>(i)]->setChecked(i == Index);
  WriteSetting(kSectionSettings, "SyncMode", std::to_string(Index));
  form_.Controls().btnSync->setToolTip(ModeCaption(kSyncModeCaptions[Index]));
}

void SyncEngine::btnSync_MouseDown(int Button, int /*Shift*/, int /*x*/, int /*y*/) {
  if (Button != 2) return;
  const QRect button = form_.Controls().btnSync->geometry();
  const int sixLines = 6 * QFontMetrics(form_.font()).height();
  QScreen* screen = form_.screen() != nullptr ? form_.screen() : QGuiApplication::primaryScreen();
  const int screenHeight = screen != nullptr ? screen->geometry().height() : 0;
  const int windowTop = form_.geometry().top();
  QPoint at(button.left(), button.bottom() + 1);
  // The menu opens below the button if six text lines fit there with 70 pixels to spare, else
  // above it. With the window top at 100, the button's bottom at 500 and lines of 16, 696 is less
  // than 1080 - 70, so it opens below. Without a screen the height is 0 and it opens above.
  if (!(windowTop + button.bottom() + sixLines < screenHeight - 70)) at = QPoint(button.left(), button.top() - sixLines);
  form_.Controls().mnuSyncModes->popup(form_.mapToGlobal(at));
}

}  // namespace app
