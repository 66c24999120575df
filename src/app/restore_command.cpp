/*
 * Carries a restore from its start to its History row: RestoreToConsole opens the run's record,
 * makes the window busy, hands a request to tsync::RestoreRun and, when that returns, shows the
 * result, records it and frees the window. During the run the SyncHost methods carry log lines and
 * progress to the window and answer whether to stop. Window events are handled in between, so
 * running_ has to keep a second restore out. Ask and RunAsked split the same call in two, so a
 * request can be noted first and run later.
 */
#include "app/restore_command.h"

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
#include "app/verify_command.h"
#include "ftp/clsFTP.h"
#include "ftp/detail.h"
#include "platform/events.h"
#include "platform/file_stat.h"
#include "util/messages.h"
#include "util/text.h"

namespace app {

RestoreCommand::RestoreCommand(formMain& form) : form_(form) {}
RestoreCommand::~RestoreCommand() = default;

void RestoreCommand::Ask(const std::string& consolePath, std::optional<std::int64_t> asOf) {
  askedPath_ = consolePath;
  askedAsOf_ = asOf;
}

void RestoreCommand::RunAsked() { RestoreToConsole(askedPath_, askedAsOf_); }

void RestoreCommand::RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                                      const std::string& version) {
  // A refused call says nothing and leaves the result and counts of the restore before it in
  // place.
  if (running_ || form_.SyncRunning() || form_.Preview().Running() || form_.Verify().Running() || form_.SyncBusy())
    return;
  WindowState& s = form_.State();
  // Set before Begin, because Begin's own lines already pass through Echo.
  unattended_ = UnattendedSwitch(s.CommandLine);
  form_.Runs().Started(false, -1, tsync::RunKind::Restore);
  Begin();

  const std::string shown = ftp::detail::Printable(consolePath);
  if (!version.empty() || asOf)
    Line(util::Fill(TS_NOOP("Messages", "Restoring %1 to the PS3 as it was on %2"),
                    {shown, platform::fs::EpochToLocalCivil(asOf.value_or(0)).ToIso()}));
  else
    Line(util::Fill(TS_NOOP("Messages", "Restoring %1 to the PS3 as the backup holds it now"), {shown}));
  lastCounts_ = tsync::RestoreCounts{};
  // Begin handles pending events, so a cancel may have arrived by now. Then no run is made, and
  // the fresh counts are marked cancelled below.
  if (!s.StopRequested) {
    const tsync::SyncRequest like = form_.Sync().Request(0, {});
    tsync::RestoreRequest request;
    request.backupFolder = like.backupFolder;
    request.path = consolePath;
    request.asOf = asOf;
    request.version = version;
    request.pool = like.pool;
    request.keepVersionsDays = like.keepVersionsDays;
    // SyncHost is a private base, so the conversion must happen here; std::make_unique has no
    // access to it.
    tsync::SyncHost& host = *this;
    run_ = std::make_unique<tsync::RestoreRun>(host, std::move(request));
    lastCounts_ = run_->Run();
    run_.reset();
  }
  // Merged in before Result() and the closing lines, which are all taken from these counts.
  lastCounts_.cancelled = lastCounts_.cancelled || s.StopRequested;
  lastResult_ = lastCounts_.Result();
  Line("\r\n" + lastCounts_.EndLine());
  Line(lastCounts_.Summary());
  // Comes after the closing lines, as recording the row also closes the run's log.
  form_.Runs().RestoreEnded(lastCounts_);
  End();
  form_.EndBusy();
  if (UnattendedSwitch(s.CommandLine) && !form_.Unloaded()) form_.close();
}

void RestoreCommand::Begin() {
  WindowState& s = form_.State();
  form_.BeginBusy();
  running_ = true;
  form_.SetMode(WindowMode::Syncing);  // a restore sends as a sync does; its lines are its progress
  s.StopRequested = false;
  form_.Ftp().CancelOperation = false;
  form_.Status().ClearLog();
  Line(util::Fill(TS_NOOP("Messages", "Connecting to %1"), {form_.Ftp().ServerAddress()}) + "\r\n");
  if (!s.PathNote.empty()) Line(s.PathNote);
  form_.EnableProgressBar(true);
  // Lets the window show its busy state before the run starts.
  platform::events::ProcessPending();
}

void RestoreCommand::End() {
  form_.EnableProgressBar(false);
  form_.SetMode(WindowMode::Idle);
  modFTP::TransferProgress = TransferProgressRecord{};
  running_ = false;
}

void RestoreCommand::Line(const std::string& line) {
  // ftp.log stays the last sync's: the lines go to the view and the run's own log.
  form_.Status().ShowLine(line);
  Echo(line);
}

// The view gets the message itself, standard output its English text.
void RestoreCommand::Log(const util::Message& line) {
  form_.Status().ShowLine(line);
  Echo(line.English());
}

void RestoreCommand::Echo(const std::string& english) {
  if (unattended_) StatusLine::PrintLine(stdout, english);
}

void RestoreCommand::Progress(const Moving& moving) { ShowMoving(form_, moving, moving.download); }

void RestoreCommand::Pump() { platform::events::ProcessPending(); }

bool RestoreCommand::StopRequested() { return form_.State().StopRequested; }

}  // namespace app
