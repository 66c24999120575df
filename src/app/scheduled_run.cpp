/*
 * Decides whether a "/start" run with a due rule goes on to sync, and shows a desktop notice when
 * an unattended run fails. Go compares the History with the rule, then tries the console with a
 * short connection; it returns true to let the sync run, or false with result_ set. A console that
 * cannot be reached is recorded through RunHistory, as "not now" or as overdue. RunHistory's ended
 * signal leads back to RunEnded, for these rows as well as for those of real syncs, and overdue_
 * tells it which notice to show.
 */
#include "app/scheduled_run.h"

#include <QAction>
#include <QFile>

#include <cstdio>
#include <ctime>

#include "app/command_line.h"
#include "app/desktop_notice.h"
#include "app/due_rule.h"
#include "app/folder_tree.h"
#include "app/formMain.h"
#include "app/run_history.h"
#include "app/shown_text.h"
#include "app/status_line.h"
#include "ftp/clsFTP.h"
#include "platform/filesystem.h"
#include "platform/internet.h"
#include "sync/run_history.h"
#include "sync/state_db.h"
#include "util/messages.h"

namespace app {
namespace {

namespace inet = platform::inet;

// The console is off, or not on this network: what a due backup waits out. A console that answers and
// refuses (the login, say) is no reason to wait: the sync says why and fails.
bool Unreachable(std::uint32_t code) {
  return code == inet::kErrCannotConnect || code == inet::kErrTimeout || code == inet::kErrNameNotResolved ||
         code == inet::kErrConnectionReset || code == inet::kErrConnectionAborted;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The first line of a run's log that says what failed.
std::string FirstFailure(const std::string& logName) {
  // The name comes from a History row, so it must look like a run's log name before it is joined
  // to the logs folder. A log that cannot be opened gives an empty string, and the notice then
  // does without this detail.
  if (!tsync::IsLogName(logName)) return "";
  QFile file(Q(platform::fs::ToNative(RunHistory::LogsFolder() + logName)));
  if (!file.open(QIODevice::ReadOnly)) return "";
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (StatusLine::ReportsFailure(line) || line.startsWith(QLatin1String("Cannot ")) ||
        line.startsWith(QLatin1String("No folder is checked")))
      return line.toStdString();
  }
  return "";
}

}  // namespace

ScheduledRun::ScheduledRun(formMain& form) : form_(form) {
  connect(&form.Runs(), &RunHistory::ended, this,
          [this](const tsync::HistoryRow& row, bool stored) { RunEnded(row, stored); });
}

ScheduledRun::~ScheduledRun() = default;

void ScheduledRun::Say(const std::string& line) {
  // The line is flushed at once, so a reader of the output has it before the process ends.
  const std::string out = StatusLine::Escaped(line) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

bool ScheduledRun::Go() {
  WindowState& s = form_.State();
  const std::optional<DueRule> rule = DueRuleOf(s.CommandLine);
  // Without "/start" or a due rule there is nothing to decide: the sync goes ahead and Result()
  // stays empty.
  if (!StartSwitch(s.CommandLine) || !rule) return true;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const tsync::DueVerdict verdict = tsync::Due(form_.Runs().Rows(), now, rule->due, rule->overdue);
  // With "/due 24h" and a backup completed 5 hours ago, the run ends here. A verdict of "not due"
  // must carry the time of the last backup, since it is read without a check.
  if (!verdict.due) {
    Say(util::Fill(TS_NOOP("Messages", "Not due: the last backup completed %1 ago; the next one is due after %2."),
                   {DurationText(now - *verdict.last), DurationText(rule->due)}));
    // Started was not called, so a run that is not due leaves no log, no History row and no
    // notice.
    result_ = tsync::Outcome::Completed;
    return false;
  }

  // Is the console on? One connection, given up again before the sync opens its own.
  clsFTP& ftp = form_.Ftp();
  ftp.AutoConnectIfNecessary();
  // Read straight after the attempt, before closing the connection can change the error code.
  const std::uint32_t code = inet::GetLastError();
  if (ftp.hConnection != 0 || !Unreachable(code)) {
    ftp.CloseConnection();
    return true;
  }
  // Worded before the client is closed, while it still stands as the failed attempt left it.
  const std::string why = FolderTree::CouldNotConnect(ftp);
  ftp.CloseConnection();
  ftp.CloseInternet();
  int mode = -1;
  for (int i = 0; i < 4; ++i)
    if (form_.Controls().mnuSyncMode[static_cast<std::size_t>(i)]->isChecked()) mode = i;
  // NotNow and Overdue do nothing unless a run is being recorded, so this has to come before
  // either.
  form_.Runs().Started(false, mode);
  if (!verdict.overdue) {
    const std::string line =
        verdict.last
            ? util::Fill(TS_NOOP("Messages", "Not now: the last backup completed %1 ago; after %2 without one this "
                                             "counts as a failure. %3"),
                         {DurationText(now - *verdict.last), DurationText(rule->overdue), why})
            : util::Fill(TS_NOOP("Messages", "Not now: no backup has completed yet; after %1 without one this "
                                             "counts as a failure. %2"),
                         {DurationText(rule->overdue), why});
    Say(line);
    form_.Runs().NotNow(line);
    result_ = tsync::Outcome::Completed;
    return false;
  }
  const std::string line =
      verdict.last ? util::Fill(TS_NOOP("Messages", "Backup overdue: the last backup completed %1 ago, longer than %2. %3"),
                                {DurationText(now - *verdict.last), DurationText(rule->overdue), why})
                   : util::Fill(TS_NOOP("Messages", "Backup overdue: no backup has completed in %1. %2"),
                                {DurationText(rule->overdue), why});
  Say(line);
  // Set before the call to Overdue, which emits ended and so reaches RunEnded before it returns.
  overdue_ = true;
  form_.Runs().Overdue(line);
  result_ = tsync::Outcome::Failed;
  return false;
}

void ScheduledRun::RunEnded(const tsync::HistoryRow& row, bool stored) {
  // "Not now" rows have an outcome of their own and stop here, so a console that is merely off
  // raises no notice until the backup is overdue.
  if (!row.unattended || row.preview || row.outcome != tsync::RunOutcome::Failed) return;
  // At the first failure, then one a day while they go on; without a History, every time.
  if (stored && !tsync::NoticeWanted(form_.Runs().Rows())) return;
  if (overdue_) {
    ShowDesktopNotice(tr("Tessaly: backup overdue"), ShownMessageQ(row.endLine), true);
    return;
  }
  // The end line comes first, then on a second line the first failure found in the run's log, if
  // there is one.
  QString body = ShownMessageQ(row.endLine);
  const std::string failure = FirstFailure(row.log);
  if (!failure.empty()) body += QLatin1Char('\n') + ShownMessageQ(failure);
  ShowDesktopNotice(tr("Tessaly: the backup failed"), body, false);
}

}  // namespace app
