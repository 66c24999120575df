#pragma once
// A "/start" run with a due rule ("/due 24h"), as the hourly user timer starts it: it syncs only when a
// backup is due, says "not now" (exit 0) while the console is off and no backup is overdue, and fails once
// one is. A scheduled backup that failed, or is overdue, shows a desktop notification (at once, then at most
// one a day while the failures go on) and is in the History.
#include <QObject>

#include <optional>
#include <string>

#include "sync/outcome.h"

namespace tsync {
struct HistoryRow;
}

namespace app {

class formMain;

class ScheduledRun : public QObject {
  Q_OBJECT

 public:
  explicit ScheduledRun(formMain& form);
  ~ScheduledRun() override;

  // Before the sync of a "/start" run: true when it is to sync. Otherwise the run has said why not in one
  // line on standard output and has its exit status in Result().
  bool Go();
  std::optional<tsync::Outcome> Result() const { return result_; }

 private:
  void Say(const std::string& line);
  void RunEnded(const tsync::HistoryRow& row, bool stored);

  formMain& form_;
  std::optional<tsync::Outcome> result_;
  bool overdue_ = false;
};

}  // namespace app
