#pragma once
// The window's check of the backup (the menu's Verify entries, "tessaly /verify [/console]"): the backup's
// copies of the checked folders read again and compared with the content hashes the sync recorded, and with
// the console's copies when asked. It runs as a sync does -- the log in place of the file list, the progress in
// the caption and the bar, btnSync (or Escape) cancels -- and its result goes into the History. ftp.log stays
// the last sync's; an unattended check prints its log on standard output.
#include <memory>
#include <string>

#include "sync/engine.h"
#include "sync/verify.h"

namespace app {

class formMain;

class VerifyCommand : private tsync::SyncHost {
 public:
  explicit VerifyCommand(formMain& form);
  ~VerifyCommand() override;
  VerifyCommand(const VerifyCommand&) = delete;
  VerifyCommand& operator=(const VerifyCommand&) = delete;

  // console: also fetch the console's copies and compare them with the backup's.
  void mnuVerify_Click(bool console);

  bool Running() const { return running_; }
  tsync::Outcome LastResult() const { return lastResult_; }
  const tsync::VerifyCounts& LastCounts() const { return lastCounts_; }

 private:
  void Begin(bool console);
  void End();

  // A line in the view and the run's own log (and on standard output when unattended).
  void Line(const std::string& line);
  void Echo(const std::string& english);

  // tsync::SyncHost
  void Log(const util::Message& line) override;
  void Progress(const Moving& moving) override;
  void Pump() override;
  bool StopRequested() override;

  formMain& form_;
  std::unique_ptr<tsync::VerifyRun> run_;
  bool running_ = false;
  bool unattended_ = false;
  tsync::Outcome lastResult_ = tsync::Outcome::Completed;
  tsync::VerifyCounts lastCounts_;
};

}  // namespace app
