#pragma once
// A check of what the backup holds: every file of the checked folders that the sync recorded is read again
// and its bytes compared with the content hash recorded when they were copied. A copy whose bytes differ is
// named with what it likely is: bit rot or a failing disk when its size and time are still the ones Tessaly
// wrote, an edit outside Tessaly when they are not. With the console, each recorded file is also fetched
// from the console (its bytes hashed as they arrive and kept nowhere) and compared with the backup's copy.
// Nothing is written: not on the console, not in the backup, not in the sync's state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftp_pool.h"
#include "sync/engine.h"

namespace tsync {

struct VerifyRequest {
  std::string backupFolder;        // program notation
  std::vector<std::string> roots;  // the topmost checked console folders ("/dev_hdd0/x/")
  bool console = false;            // compare with the console's copies too
  platform::inet::PoolOptions pool;
};

struct VerifyCounts {
  // The backup's copies against their records.
  std::int64_t files = 0, bytes = 0;  // read
  std::int64_t asRecorded = 0;
  std::int64_t damaged = 0;     // the size and time Tessaly wrote, other bytes
  std::int64_t edited = 0;      // size or time changed since Tessaly wrote it
  std::int64_t missing = 0;     // no file in its place
  std::int64_t unreadable = 0;
  std::int64_t unrecorded = 0;  // recorded before hashes were kept (or never sent whole): not checked
  // Against the console.
  bool console = false;
  std::int64_t consoleFiles = 0, consoleBytes = 0;  // fetched
  std::int64_t consoleSame = 0;
  std::int64_t consoleDiffer = 0;   // other bytes, though the console lists it as the last sync left it
  std::int64_t consoleChanged = 0;  // changed on the console since the last sync
  std::int64_t consoleGone = 0;     // deleted on the console since the last sync
  std::int64_t consoleFailed = 0;   // a listing or a fetch failed
  double seconds = 0;
  bool cancelled = false;
  bool otherSync = false;     // another Tessaly syncs the backup folder
  bool nothingKnown = false;  // no record to check against (no state, or none that can be read)

  // What makes the check fail: a copy that is not what was recorded, or could not be compared.
  std::int64_t Problems() const;
  Outcome Result() const;
  // "Verified: every file is as recorded.", "Verified with 2 problems.", "Cancelled.", "Nothing was verified."
  std::string EndLine() const;
  // "Checked 12 files (1.2 MB) in the backup: 10 as recorded, 1 damaged, ...; 0.3 s."
  std::string Summary() const;
};

class VerifyRun {
 public:
  VerifyRun(SyncHost& host, VerifyRequest request);
  ~VerifyRun();
  VerifyRun(const VerifyRun&) = delete;
  VerifyRun& operator=(const VerifyRun&) = delete;

  VerifyCounts Run();
  // From a pumped event: reading and fetching stop at once.
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tsync
