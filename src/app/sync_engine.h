#pragma once
// The sync engine of the window: btnSync (start and cancel), the four modes and their menu, and the host
// through which the sync library writes the log, shows progress and hears Cancel. The decisions are the
// library's (src/sync): the window lists nothing and decides nothing itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/clsFTP.h"
#include "sync/engine.h"
#include "util/datetime.h"

namespace app {

class formMain;

// The progress bar and the transfer record for a file a sync, a check or a restore moves.
void ShowMoving(formMain& form, const tsync::SyncHost::Moving& moving, bool download);

class SyncEngine : private tsync::SyncHost {
 public:
  explicit SyncEngine(formMain& form);
  ~SyncEngine() override;

  void btnSync_Click();
  void btnSync_MouseDown(int Button, int Shift, int x, int y);
  void mnuSyncMode_Click(int Index);
  // The pane's console listings: what the pane shows, and the mirror's folders on the way.
  void DirEntryAdded(std::string& filename, std::int64_t& size, util::DateTime& ModificationDate);

  bool Running() const { return running_; }
  tsync::Outcome LastResult() const { return lastResult_; }
  // The counts of the last sync.
  const tsync::SyncCounts& LastCounts() const { return lastCounts_; }

  // The connections a sync uses (setting "Connections").
  static int Connections();

  // The local mirror of a console path and back (the backup folder taken without its trailing separator).
  std::string LocalMirror(const std::string& consolePath) const;

  // The checked mode's index, -1 when none is checked.
  int CheckedMode() const;
  // The topmost checked folders in the tree's order ("/dev_hdd0/x/").
  std::vector<std::string> CheckedRoots();
  // A sync of the roots in a mode with the window's login and settings.
  tsync::SyncRequest Request(int mode, const std::vector<std::string>& roots);
  // "Retry failed": a sync of just these console paths (none: of everything checked), once the window is idle.
  void RetryFailed(const std::vector<std::string>& paths);

 private:
  void StartSync();
  void CancelSync();
  void EndOfSync(int failures);

  // tsync::SyncHost
  void Log(const util::Message& line) override;
  void FolderStarted(const std::string& folder, bool console) override;
  void PlanMade(const tsync::PlanEvent& plan) override;
  void FileStarted(const tsync::FileEvent& file) override;
  void FileMoved(int slot, std::int64_t bytes) override;
  void FileResumed(int slot, std::int64_t from) override;
  void FileFinished(const tsync::FileEvent& file) override;
  void Failed(const tsync::FailureEvent& failure) override;
  void Progress(const Moving& moving) override;
  void Pump() override;
  bool StopRequested() override;
  bool LegWanted(bool download) override;

  formMain& form_;
  std::unique_ptr<tsync::SyncRun> run_;
  bool running_ = false;
  tsync::Outcome lastResult_ = tsync::Outcome::Completed;
  tsync::SyncCounts lastCounts_;
  std::vector<std::string> only_;  // a retry's paths, for the sync it starts
};

}  // namespace app
