#pragma once
// Putting copies back on the console from the window (the Versions view, a folder's menu) and from
// "tessaly /restore <console path> [<date>]": a save folder or one file as the backup holds it, as it was at
// a time, or one kept copy, sent through the sync's safe send. It runs as a sync does -- the log in place of
// the file list, the progress in the caption and the bar, btnSync (or Escape) cancels -- and its result goes
// into the History. ftp.log stays the last sync's; an unattended restore prints its log on standard output.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sync/engine.h"
#include "sync/restore.h"

namespace app {

class formMain;

class RestoreCommand : private tsync::SyncHost {
 public:
  explicit RestoreCommand(formMain& form);
  ~RestoreCommand() override;
  RestoreCommand(const RestoreCommand&) = delete;
  RestoreCommand& operator=(const RestoreCommand&) = delete;

  // Puts consolePath (a file, or a folder with its trailing "/") back on the console: as it was just before
  // asOf (seconds since the epoch), or as the backup holds it now; version: one kept copy of the file.
  void RestoreToConsole(const std::string& consolePath, std::optional<std::int64_t> asOf,
                        const std::string& version = "");
  // What "tessaly /restore" asked for, run by the window's load step.
  void Ask(const std::string& consolePath, std::optional<std::int64_t> asOf);
  void RunAsked();

  bool Running() const { return running_; }
  tsync::Outcome LastResult() const { return lastResult_; }
  const tsync::RestoreCounts& LastCounts() const { return lastCounts_; }

 private:
  void Begin();
  void End();
  void Line(const std::string& line);
  void Echo(const std::string& english);

  // tsync::SyncHost
  void Log(const util::Message& line) override;
  void Progress(const Moving& moving) override;
  void Pump() override;
  bool StopRequested() override;

  formMain& form_;
  std::unique_ptr<tsync::RestoreRun> run_;
  bool running_ = false;
  bool unattended_ = false;
  std::string askedPath_;
  std::optional<std::int64_t> askedAsOf_;
  tsync::Outcome lastResult_ = tsync::Outcome::Completed;
  tsync::RestoreCounts lastCounts_;
};

}  // namespace app
