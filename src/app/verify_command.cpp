/*
 * Runs the library's backup check over the checked folders with the window as its host, and
 * reports the counts. mnuVerify_Click goes from Begin through VerifyRun to End; lines pass through
 * Line or Log, which show them and, when unattended, echo them to standard output. Cancel arrives
 * as the window's StopRequested flag while Pump handles events.
 */
#include "app/verify_command.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

#include "app/command_line.h"
#include "app/formMain.h"
#include "app/run_history.h"
#include "app/status_line.h"
#include "app/sync_engine.h"
#include "app/sync_preview.h"
#include "ftp/clsFTP.h"
#include "platform/events.h"
#include "util/messages.h"
#include "util/text.h"

namespace app {

VerifyCommand::VerifyCommand(formMain& form) : form_(form) {}
VerifyCommand::~VerifyCommand() = default;

void VerifyCommand::mnuVerify_Click(bool console) {
  if (running_ || form_.SyncRunning() || form_.Preview().Running() || form_.SyncBusy()) return;
  WindowState& s = form_.State();
  unattended_ = UnattendedSwitch(s.CommandLine);
  form_.Runs().Started(false, -1, console ? tsync::RunKind::VerifyConsole : tsync::RunKind::Verify);
  Begin(console);

  SyncEngine& sync = form_.Sync();
  const std::vector<std::string> roots = sync.CheckedRoots();
  lastCounts_ = tsync::VerifyCounts{};
  // Set here too, so a check that never gets to run still reports the right kind.
  lastCounts_.console = console;
  if (roots.empty()) {
    Line(TS_NOOP("Messages", "No folder is checked: nothing to verify."));
    lastCounts_.nothingKnown = true;
  } else if (!s.StopRequested) {
    // Only the backup folder and the pool are taken from this sync request, so no sync mode needs
    // to be checked.
    const tsync::SyncRequest like = sync.Request(0, roots);
    tsync::VerifyRequest request;
    request.backupFolder = like.backupFolder;
    request.roots = roots;
    request.console = console;
    request.pool = like.pool;
    tsync::SyncHost& host = *this;
    run_ = std::make_unique<tsync::VerifyRun>(host, std::move(request));
    lastCounts_ = run_->Run();
    run_.reset();
  }
  // Also catches a Cancel that came during Begin, when no run was made; it must precede Result,
  // which reads the counts.
  lastCounts_.cancelled = lastCounts_.cancelled || s.StopRequested;
  lastResult_ = lastCounts_.Result();
  Line("\r\n" + lastCounts_.EndLine());
  Line(lastCounts_.Summary());
  form_.Runs().VerifyEnded(lastCounts_);
  End();
  form_.EndBusy();
  // A cancel makes an unattended check a window of its own, as it does for a sync.
  if (UnattendedSwitch(s.CommandLine) && !form_.Unloaded()) form_.close();
}

void VerifyCommand::Begin(bool console) {
  WindowState& s = form_.State();
  form_.BeginBusy();
  running_ = true;
  form_.SetMode(WindowMode::Syncing);  // a check lists as a sync does; its lines are its progress
  s.StopRequested = false;
  form_.Ftp().CancelOperation = false;
  form_.Status().ClearLog();
  // Only a check of the console announces a connection.
  if (console) Line(util::Fill(TS_NOOP("Messages", "Connecting to %1"), {form_.Ftp().ServerAddress()}) + "\r\n");
  if (!s.PathNote.empty()) Line(s.PathNote);
  form_.EnableProgressBar(true);
  form_.UpdateStatus(TS_NOOP("Messages", "Verifying the backup"));
  platform::events::ProcessPending();
}

void VerifyCommand::End() {
  form_.EnableProgressBar(false);
  form_.SetMode(WindowMode::Idle);
  // Clears the transfer record that ShowMoving fills, so no file seems to be moving afterwards.
  modFTP::TransferProgress = TransferProgressRecord{};
  running_ = false;
}

void VerifyCommand::Line(const std::string& line) {
  // ftp.log stays the last sync's: the lines go to the view and the run's own log.
  form_.Status().ShowLine(line);
  Echo(line);
}

// The window gets the message itself, the echo its English text.
void VerifyCommand::Log(const util::Message& line) {
  form_.Status().ShowLine(line);
  Echo(line.English());
}

// Uses standard output, where the preview's log uses standard error to keep its plan apart.
void VerifyCommand::Echo(const std::string& english) {
  if (unattended_) StatusLine::PrintLine(stdout, english);
}

void VerifyCommand::Progress(const Moving& moving) { ShowMoving(form_, moving, true); }

void VerifyCommand::Pump() { platform::events::ProcessPending(); }

bool VerifyCommand::StopRequested() { return form_.State().StopRequested; }

}  // namespace app
