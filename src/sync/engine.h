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
#include "util/messages.h"

namespace tsync {

struct SyncCounts;

// What a file on its way is doing.
enum class FileAction {
  Download,       // console -> PC, a file new on the PC ("Downloading")
  Update,         // console -> PC over the PC's copy ("Updating ... from the PS3")
  Compare,        // the console's copy fetched to compare its bytes with the PC's ("Comparing")
  KeepConsole,    // the console's copy fetched into the versions folder, nothing else moves
  Upload,         // PC -> console, a file new there ("Uploading")
  UpdateConsole,  // PC -> console over its copy ("Updating ... from the PC")
};

// How a file on its way ended.
enum class FileEnd {
  Done,        // copied (a comparison whose bytes differed and that fetched the console's copy too)
  Same,        // compared: the same bytes, nothing moved
  Left,        // compared or kept: both copies stay as they are
  Skipped,     // not touched: it changed on the PC since it was listed
  Failed,      // a failure of the run (said by Failed() too)
  Incomplete,  // a direct send broke off: the console holds part of it
  Cancelled,   // stopped by Cancel
};

// One file on its way: where it is between FileStarted and FileFinished.
struct FileEvent {
  std::string path;  // console path
  FileAction action = FileAction::Download;
  int slot = 0;  // the connection slot it moves in: at most PoolOptions::connections files move at once
  // FileStarted: the bytes it adds to its leg's total (0 for a console copy kept as a version);
  // FileFinished: the bytes it moved.
  std::int64_t bytes = 0;
  FileEnd end = FileEnd::Done;  // FileFinished
};

// A failure of the run, one of those SyncCounts::failed counts.
struct FailureEvent {
  // The console path of the file or of the folder (its trailing "/": nothing below it was synced) that
  // failed; "" when the run as a whole failed (the state cannot be written, the console cannot be reached).
  std::string path;
  util::Message reason;
};

// What the legs are to move, once the plan is made.
struct PlanEvent {
  std::int64_t fetchFiles = 0, fetchBytes = 0;  // the download leg (the comparisons of bytes included)
  std::int64_t sendFiles = 0, sendBytes = 0;    // the upload leg
};

// What the sync tells the window or "/start" as it runs. Every line of the log comes through Log, as a message
// whose English is the line of ftp.log; the events beside it are the same story as facts, for a progress
// panel (bytes and files done of planned, what each connection is doing) and a list of failures (each failed
// path with its reason; a sync of just those paths retries them). None of them needs a line of its own.
class SyncHost {
 public:
  virtual ~SyncHost() = default;
  virtual void Log(const util::Message& line) = 0;
  // A checked console folder's listing begins ("Retrieving <folder>"), or the backup's side of the upload
  // leg (console false, folder the backup folder in program notation).
  virtual void FolderStarted(const std::string& folder, bool console) { (void)folder, (void)console; }
  virtual void PlanMade(const PlanEvent& plan) { (void)plan; }
  virtual void FileStarted(const FileEvent& file) { (void)file; }
  // The bytes the file in `slot` has moved so far.
  virtual void FileMoved(int slot, std::int64_t bytes) { (void)slot, (void)bytes; }
  // The file in `slot` goes on from byte `from` (a part an earlier sync left): those bytes are done, not moved.
  virtual void FileResumed(int slot, std::int64_t from) { (void)slot, (void)from; }
  virtual void FileFinished(const FileEvent& file) { (void)file; }
  virtual void Failed(const FailureEvent& failure) { (void)failure; }
  // The sync is over: its counts (the summary line's).
  virtual void Finished(const SyncCounts& counts) { (void)counts; }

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
  // A sync of just these console paths: files, and folders (their trailing "/") with all below them. The
  // roots are listed and planned as ever, so each of these is decided as a whole sync would decide it; what
  // lies outside them is then dropped from the plan and counted nowhere. Empty: every path.
  std::vector<std::string> only;
  // Console paths (as `only` names them) whose backup copies are sent whatever the records say, the console's
  // copy kept as a version first: putting a copy back. One both sides still list as recorded stays as it is,
  // unless it is named here alone (a file's own path, not a folder above it).
  std::vector<std::string> putBack;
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
