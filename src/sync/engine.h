#pragma once
// One sync, start to end: list the console's folders and the backup's, plan from both and the record of the
// last sync, then carry out the plan leg by leg over the pool's connections, writing the log lines as it goes
// and the record after every finished file. The window and "/start" run it through a host that takes the log
// lines, shows progress, runs pending events and says when the user stopped it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftp_pool.h"
#include "sync/model.h"
#include "sync/outcome.h"

namespace tsync {

class SyncHost {
 public:
  virtual ~SyncHost() = default;
  virtual void Log(const std::string& line) = 0;
  // While files move: the direction, the word ("Downloading", "Uploading", ...), what, and the leg's bytes.
  struct Moving {
    bool download = true;
    std::string prefix;
    std::string suffix;
    std::int64_t done = 0;
    std::int64_t total = 0;
  };
  virtual void Progress(const Moving& moving) = 0;
  virtual void Pump() = 0;
  virtual bool StopRequested() = 0;
  // Asked before each leg: the mode menu may have changed while the sync ran.
  virtual bool LegWanted(bool download) { (void)download; return true; }
};

struct SyncRequest {
  Mode mode = Mode::DownThenUp;
  std::string backupFolder;        // program notation
  std::vector<std::string> roots;  // the topmost checked console folders, in the tree's order ("/dev_hdd0/x/")
  std::function<bool(const std::string&)> uploadAllowed;  // the governing tree node of a console path is checked
  platform::inet::PoolOptions pool;
  int keepVersionsDays = 30;
  bool preview = false;            // plan only: list both sides, move nothing, write no record
};

struct SyncCounts {
  std::int64_t fetched = 0, fetchedBytes = 0;
  std::int64_t sent = 0, sentBytes = 0;
  std::int64_t upToDate = 0;
  std::int64_t keptInBackup = 0;  // deleted on the console since the last sync, kept in the backup
  std::int64_t conflicts = 0;
  std::int64_t failed = 0;
  double seconds = 0;
  bool cancelled = false;
  bool otherSync = false;  // another Tessaly syncs the same backup folder: nothing was done
  // "Fetched 3 files (1.2 MB), sent 1 file (18 bytes), 69 up to date, 0 conflicts, 0 failed, 0.4 s.", with
  // ", 2 kept in the backup" after the up-to-date count when files deleted on the console were kept.
  std::string Summary() const;
};

class SyncRun {
 public:
  SyncRun(SyncHost& host, SyncRequest request);
  ~SyncRun();
  SyncRun(const SyncRun&) = delete;
  SyncRun& operator=(const SyncRun&) = delete;

  SyncCounts Run();
  // From a pumped event: the transfers in progress end at once, nothing further starts.
  void Cancel();
  // After Run(): the plan it carried out (or, for a preview, would carry out).
  const Plan& LastPlan() const;
  // After Run(): the console as its listings showed it (before any transfer), and the reply that ended the
  // last of them.
  const ConsoleSide& ConsoleListed() const;
  const std::string& LastListingReply() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "1.2 MB", "18 bytes"
std::string SizeText(std::int64_t bytes);

}  // namespace tsync
