#pragma once
// Putting copies back on the console: a save folder (or one file) as the backup holds it, as it was at a
// time (each file as the backup held it then: the copy kept from that time on, or the backup's copy where it
// has not been replaced since), or one kept copy of a file. The chosen bytes are first put in place in the
// backup (the copy there now kept as a version), then sent by a sync of just those files that sends the
// backup's copies whatever either side shows: a temporary name, the size checked, the console's copy kept
// as a version before it is replaced, and the records written as after any send, so the next sync finds
// both sides as they are and moves nothing. Nothing is deleted on the console: a file the console holds
// that the backup did not have then stays.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ftp_pool.h"
#include "sync/engine.h"
#include "sync/outcome.h"

namespace tsync {

struct RestoreRequest {
  std::string backupFolder;  // program notation
  std::string path;          // console path of a file, or of a folder (its trailing "/")
  // The copies as the backup held them just before this time (seconds since the epoch); none: as it holds
  // them now.
  std::optional<std::int64_t> asOf;
  // A kept copy of the file `path` (program notation, as the versions list names it): these bytes.
  std::string version;
  platform::inet::PoolOptions pool;
  int keepVersionsDays = 30;
};

struct RestoreCounts {
  std::int64_t chosen = 0;         // files to be put back
  std::int64_t putInBackup = 0;    // of them, older copies put in place in the backup first
  std::int64_t sent = 0, sentBytes = 0;
  std::int64_t same = 0;    // the console held them as they are already
  std::int64_t failed = 0;  // could not be put back (or nothing could be found to put back)
  double seconds = 0;
  bool cancelled = false;
  bool otherSync = false;

  Outcome Result() const;
  // "Completed.", "Completed with 2 failures.", "Cancelled.", "Nothing was restored."
  std::string EndLine() const;
  // "Put back 3 files (1.2 MB) on the console, 1 there already, 0 failed, 0.4 s."
  std::string Summary() const;
};

// The moment a date of the command line names, as RestoreRequest::asOf takes it: "YYYY-MM-DD HH:MM[:SS]"
// (local time) the copies as they were then; "YYYY-MM-DD" as they were at the end of that day.
std::optional<std::int64_t> RestoreMoment(const std::string& text);

class RestoreRun {
 public:
  RestoreRun(SyncHost& host, RestoreRequest request);
  ~RestoreRun();
  RestoreRun(const RestoreRun&) = delete;
  RestoreRun& operator=(const RestoreRun&) = delete;

  RestoreCounts Run();
  // From a pumped event: the send in progress ends at once, nothing further starts.
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tsync
