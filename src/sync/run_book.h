#pragma once
// The run's bookkeeping: the host it tells, the counts of its summary and its failures, its connections, and
// whether it stopped (cancelled, the console lost, the state unwritable) or found the backup disk full.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftp_pool.h"
#include "sync/engine.h"
#include "sync/local_walk.h"

namespace tsync {

class StateDb;

class RunBook {
 public:
  SyncHost& host;
  const SyncRequest& req;
  SyncCounts counts;
  std::unique_ptr<platform::inet::FtpPool> pool;  // while the run is connected
  StateDb* db = nullptr;                           // once the state is open for writing
  bool cancelled = false;
  bool connectionLost = false;
  bool stateLost = false;  // a write of the state failed: the sync stopped there
  bool diskFull = false;   // a write in the backup found the disk full

  RunBook(SyncHost& host, const SyncRequest& req) : host(host), req(req) {}

  // Asks the host, and the state's writes, whether the run is to stop; true once it has.
  bool Stop();
  // The transfers in progress end at once, nothing further starts.
  void Cancel();
  // Cancelled or the console lost: nothing further goes to the console.
  bool Halted() const { return cancelled || connectionLost; }

  void Count(const Tally& t);
  // A listing's line, counted as a failure where it is one.
  void Note(const WalkNote& n);
  // "Failed <console path>: <why>", a failure.
  void Fail(const std::string& path, const util::Message& why);
  // A failure of the run as a whole, said in one line.
  void RunFailed(const util::Message& line);
  // The console stopped answering: what was not copied is named by checked folder, not file by file.
  void NotCopied(const std::vector<std::string>& paths);
  // A write in the backup that found the disk full: the end of the sync says what the kept versions hold.
  void NoteDiskError(int error);
  void SayWhatVersionsHold();

  // The checked folder a console path lies in (the path itself when none).
  std::string RootOf(const std::string& path) const;

  // Runs the pool until the `running` transfers have all given their results; hands each to `take`.
  void Drain(std::size_t& running, const std::function<void(platform::inet::JobResult&)>& take);
  // One job alone, to its result (the console lost is noted).
  platform::inet::JobResult One(platform::inet::Job job, std::uint64_t tag);

 private:
  // A write of the state failed: whatever the sync did next could not be remembered, so it ends here.
  void StateLost();
};

}  // namespace tsync
