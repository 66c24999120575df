#pragma once
// The state of the last sync, one SQLite file per backup folder (<backup>/.tessaly/state.sqlite): per synced
// file both sides as they were when they were equal, the versions kept, the runs, and what is known of the
// console (its time basis, whether it can rename), and which backup folder it belongs to. Each finished file
// is one transaction, so a kill loses at most the file in flight. A database that is damaged, another
// program's, a newer program's or another backup folder's is set aside under another name (never deleted)
// and a fresh one is started; one that cannot be written (a read-only file or folder, a full disk, a lock
// held by another program) is left as it is and not opened.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/model.h"
#include "sync/outcome.h"
#include "sync/partial.h"

struct sqlite3;
namespace platform::fs {
struct FolderIdentity;
}  // namespace platform::fs
struct sqlite3_stmt;

namespace tsync {

struct HistoryRow;

struct VersionRow {
  std::int64_t id = 0;
  std::string path;      // console path
  std::string storedAs;  // local path of the kept copy (program notation)
  std::string reason;
  std::int64_t createdAt = 0;  // seconds since the epoch
  std::int64_t size = 0;
  std::string hash;  // content hash of the kept copy ("" not known yet)
};

// What was last learnt of a console folder's PARAM.SFO and ICON0.PNG (the title cache): each file's size and
// time as the console listed it, the title read from the one and the picture's bytes of the other.
struct FolderInfoRow {
  std::string folder;  // console folder path, trailing "/"
  bool hasSfo = false;
  std::int64_t sfoSize = 0;
  std::int64_t sfoListed = 0;  // the listed time, civil seconds
  bool readable = false;       // the PARAM.SFO gave a title
  std::string title;
  std::string subTitle;
  std::string category;
  bool hasIcon = false;
  std::int64_t iconSize = 0;
  std::int64_t iconListed = 0;
  std::string icon;  // the PNG as fetched
};

// A system error number of a write in the backup folder, in words ("the folder is read-only").
std::string WriteReason(int error, bool file);

class StateDb {
 public:
  // Why the database of a backup folder cannot be written.
  struct OpenFailure {
    std::string where;      // the file or folder that refused (program notation)
    std::string reason;     // in words ("the folder is read-only")
    bool diskFull = false;  // the backup disk has no room left
  };
  // Opens or creates the database of the backup folder (program notation), ready to be written. On failure
  // returns null with a line in *note and the cause in *failure; when an old file had to be set aside,
  // *note says so and a fresh database is returned.
  static std::unique_ptr<StateDb> Open(const std::string& backupFolder, std::string* note,
                                       OpenFailure* failure = nullptr);
  // Opens the database of a backup folder for reading only: nothing is created, set aside or written (a
  // preview). Null when there is none yet, or, with a reason in *note, when it cannot be used.
  static std::unique_ptr<StateDb> OpenToRead(const std::string& backupFolder, std::string* note);
  // Whether a database read with OpenToRead belongs to this backup folder (one copied or linked here from
  // another folder does not): "" when it does, else the folder it was made for.
  std::string OtherFolder(const std::string& backupFolder);
  // The file the database of a backup folder lives in (program notation).
  static std::string PathFor(const std::string& backupFolder);
  ~StateDb();
  StateDb(const StateDb&) = delete;
  StateDb& operator=(const StateDb&) = delete;

  // Every record whose path starts with one of the prefixes (all records for an empty list).
  std::unordered_map<std::string, Record> LoadRecords(const std::vector<std::string>& prefixes);
  bool Put(const std::string& path, const Record& record, const std::string& action);
  bool Drop(const std::string& path);
  // Several records in one transaction (listed dates refreshed after a listing).
  bool PutMany(const std::vector<std::pair<std::string, Record>>& records, const std::string& action);

  // Console folders that were on both sides when a sync ended (folder paths, trailing "/"), below the
  // prefixes (all for an empty list); and their update: `present` noted, `gone` forgotten, in one transaction.
  std::unordered_set<std::string> SyncedFolders(const std::vector<std::string>& prefixes);
  bool NoteSyncedFolders(const std::vector<std::string>& present, const std::vector<std::string>& gone);

  std::string Meta(const std::string& key, const std::string& fallback = "");
  // Everything learnt of the console, in one transaction: the records, the pending uploads, its time basis
  // and whether it renames (another console answers now).
  bool ForgetConsole();
  bool SetMeta(const std::string& key, const std::string& value);

  // An upload under way: written before the send, removed with the record after it.
  struct Pending {
    std::int64_t id = 0;
    std::string path;
    std::string op;
    std::int64_t localSize = 0;
    std::int64_t localMtimeNs = 0;
    std::int64_t startedAt = 0;  // seconds since the epoch
  };
  std::int64_t BeginPending(const std::string& path, const std::string& op, std::int64_t localSize,
                            std::int64_t localMtimeNs);
  // The record and the end of the pending row in one transaction.
  bool Finish(std::int64_t pendingId, const std::string& path, const Record& record, const std::string& action);
  bool EndPending(std::int64_t pendingId);
  std::vector<Pending> PendingRows();

  // The parts of transfers cut off (sync/partial.h): one per console file and way, written before such a
  // transfer starts and dropped once its file took its name (or its part was given up).
  bool PutPartial(const PartialRow& row);
  std::optional<PartialRow> Partial(const std::string& path, PartialRow::Way way);
  bool DropPartial(const std::string& path, PartialRow::Way way);
  // A fetch's part holds `checked` bytes on the disk, of that hash (PartialRow::checked).
  bool CheckedPartial(const std::string& path, std::int64_t checked, const std::string& hash);
  std::vector<PartialRow> Partials();

  std::int64_t AddVersion(const VersionRow& row);
  bool SetVersionHash(std::int64_t id, const std::string& hash);
  // The hash recorded of the PC's copy of a path when its record shows that copy (the same size and time);
  // "" otherwise.
  std::string RecordedHash(const std::string& path, std::int64_t localSize, std::int64_t localMtimeNs);
  // Newest first, by the order they were kept in (not by their times); all for "".
  std::vector<VersionRow> Versions(const std::string& path = "");
  bool DropVersion(std::int64_t id);

  // The title cache, by console folder.
  std::optional<FolderInfoRow> FolderInfo(const std::string& folder);
  bool PutFolderInfo(const FolderInfoRow& row);

  std::int64_t BeginRun(int mode);
  bool EndRun(std::int64_t id, Outcome result);

  // The History of this backup folder's syncs and previews (run_history.cpp): a run added, the oldest beyond
  // `keep` dropped (their logs' names in *droppedLogs); a row written again (a repeated attempt it counts);
  // the rows, newest first by the order they were added (the clock may have been wrong).
  std::int64_t AddHistory(const HistoryRow& row, int keep, std::vector<std::string>* droppedLogs);
  bool UpdateHistory(const HistoryRow& row);
  std::vector<HistoryRow> History(int limit);

  // A write that failed since the database was opened (a full disk, an I/O error): what the sync has to stop
  // for. The file itself is not damaged by it and stays as it is.
  bool WriteFailed() const { return writeFailed_; }
  bool WriteFailedForSpace() const { return writeFailedForSpace_; }
  const std::string& WriteFailure() const { return writeFailure_; }  // in words
  const std::string& File() const { return file_; }                  // program notation

 private:
  explicit StateDb(sqlite3* db) : db_(db) {}
  bool Prepare(const platform::fs::FolderIdentity& here, OpenFailure& failure);
  bool Exec(const char* sql);
  bool PutRow(const std::string& path, const Record& record, const std::string& action);
  // A write statement's result: true when done; otherwise the failure is noted.
  bool Wrote(int rc);

  // The file's schema: a database opened only to be read may be older than this program's.
  int Schema();

  sqlite3* db_ = nullptr;
  int schema_ = -1;
  std::string file_;
  bool writeFailed_ = false;
  bool writeFailedForSpace_ = false;
  std::string writeFailure_;
};

}  // namespace tsync
