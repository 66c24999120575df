/*
 * Keeps the sync's memory for one backup folder in a SQLite file under that folder. Open checks
 * that the file can be written, checks its marks and pages, sets an unusable or foreign one aside,
 * then has Prepare upgrade the schema under the write lock; OpenToRead gives a connection that
 * changes nothing. The methods of StateDb then read and write rows through short-lived prepared
 * statements on that one connection. Changes that belong together share one BEGIN IMMEDIATE
 * transaction, and Wrote remembers the first failed write for the caller to report.
 */
#include "sync/state_db.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/disk_checks.h"
#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "util/messages.h"

namespace tsync {
namespace {

// Written into the file's header by Prepare. Check accepts this number or 0, because a file SQLite
// has just created still holds 0.
constexpr int kApplicationId = 0x54534c59;  // "TSLY"
// 1: meta, entry, pending, version, folder_info, run. 2: synced_folder (the folders on both sides when a
// sync ended). 3: history (the runs the History shows, run_history.cpp). These steps only add tables, so the
// one script below brings any older file up to them. 4 adds columns (kStep4): the content hash of each
// record and kept version, and the kind of each run in the History. 5: partial (the parts of transfers cut
// off, sync/partial.h), a table only. 6 adds columns (kStep6): the bytes of a fetch's part known to be on
// the disk, and their hash.
constexpr int kSchemaVersion = 6;

// Paths are BLOBs, and SQLite never finds a BLOB equal to a TEXT value, so a path must be bound
// with Blob(): bound with Text() it would match no row. The columns of steps 4 and 6 must stay out
// of this script. A new file runs it and then those steps, and ALTER TABLE fails on a column that
// exists already.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS entry(
  path BLOB PRIMARY KEY, c_size INTEGER NOT NULL, c_text BLOB NOT NULL, c_exact INTEGER, c_unsure INTEGER NOT NULL,
  p_size INTEGER NOT NULL, p_mtime_ns INTEGER NOT NULL, synced_at INTEGER NOT NULL, last_action TEXT) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS pending(
  id INTEGER PRIMARY KEY, path BLOB NOT NULL, op TEXT NOT NULL, started_at INTEGER NOT NULL,
  p_size INTEGER NOT NULL, p_mtime_ns INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS version(
  id INTEGER PRIMARY KEY, path BLOB NOT NULL, stored_as BLOB NOT NULL, reason TEXT, created_at INTEGER NOT NULL,
  size INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS version_path ON version(path);
CREATE TABLE IF NOT EXISTS folder_info(
  folder BLOB PRIMARY KEY, sfo_size INTEGER, sfo_listed INTEGER, readable INTEGER NOT NULL, title BLOB,
  sub_title BLOB, category BLOB, icon_size INTEGER, icon_listed INTEGER, icon BLOB, checked_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS synced_folder(path BLOB PRIMARY KEY, synced_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS run(
  id INTEGER PRIMARY KEY, started_at INTEGER NOT NULL, finished_at INTEGER, mode INTEGER, result INTEGER);
CREATE TABLE IF NOT EXISTS history(
  id INTEGER PRIMARY KEY, started_at INTEGER NOT NULL, finished_at INTEGER NOT NULL, preview INTEGER NOT NULL,
  mode INTEGER NOT NULL, unattended INTEGER NOT NULL, outcome INTEGER NOT NULL, fetched INTEGER NOT NULL,
  fetched_bytes INTEGER NOT NULL, sent INTEGER NOT NULL, sent_bytes INTEGER NOT NULL, up_to_date INTEGER NOT NULL,
  conflicts INTEGER NOT NULL, skipped INTEGER NOT NULL, failed INTEGER NOT NULL, seconds REAL NOT NULL,
  end_line TEXT NOT NULL, summary TEXT NOT NULL, log BLOB NOT NULL, attempts INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS partial(
  path BLOB NOT NULL, way INTEGER NOT NULL, part BLOB NOT NULL, c_size INTEGER NOT NULL, c_exact INTEGER NOT NULL,
  c_to_second INTEGER NOT NULL, p_size INTEGER NOT NULL, p_mtime_ns INTEGER NOT NULL, started_at INTEGER NOT NULL,
  PRIMARY KEY(path, way)) WITHOUT ROWID;
)";

// Rows from before this step get a NULL hash, which ColumnBytes reads as "": no hash known. SQLite
// adds a NOT NULL column only with a default that is not NULL, hence DEFAULT 0 for kind.
const char* const kStep4 = R"(
ALTER TABLE entry ADD COLUMN hash BLOB;
ALTER TABLE version ADD COLUMN hash BLOB;
ALTER TABLE history ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;
)";

const char* const kStep6 = R"(
ALTER TABLE partial ADD COLUMN checked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE partial ADD COLUMN checked_hash BLOB;
)";

// Whether the table has that column (false also when there is no such table).
bool HasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* q = nullptr;
  const std::string sql = std::string("PRAGMA table_info(") + table + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
  bool found = false;
  while (!found && sqlite3_step(q) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(q, 1);
    found = name && std::strcmp(reinterpret_cast<const char*>(name), column) == 0;
  }
  sqlite3_finalize(q);
  return found;
}

// One prepared statement, finalized at the end of its scope.
class Statement {
 public:
  // When the SQL cannot be prepared, stmt_ stays null and Step() answers SQLITE_ERROR, so callers
  // see it as a failed step. That is how Meta() gives its fallback on a new file, which has no
  // meta table yet.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  // Parameters count from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy the bytes, so a
  // temporary string may be passed. An empty string is stored as a zero-length blob, not as NULL;
  // where the difference matters, the caller uses Null().
  Statement& Blob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // SQLite takes no new bindings on a statement that has been stepped until it is reset. Needs a
  // prepared statement: the loops here reach it only after a step that succeeded.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // NULL and a zero-length value both come back as ""; ask ColumnNull() where they must be told
  // apart. The bytes are copied because SQLite's pointer lasts only until the next step or
  // finalize.
  std::string ColumnBytes(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  std::int64_t ColumnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool ColumnNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Local time, as part of a file name that sorts by time: 8 digits, a dash and 6 digits, 15
// characters in a buffer of 32.
std::string Stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace

// `file` changes only the wording for EACCES and EPERM: whether the file or its folder refused the
// write. An error without words of its own gets the system's text.
std::string WriteReason(int error, bool file) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return TS_NOOP("Messages", "the backup disk is full");
    case EROFS:
      return TS_NOOP("Messages", "the backup disk is read-only");
    case EACCES:
    case EPERM:
      return file ? TS_NOOP("Messages", "the file is read-only") : TS_NOOP("Messages", "the folder is read-only");
    case EISDIR:
      return TS_NOOP("Messages", "it is a folder, not a file");
    case ENOTDIR:
      return TS_NOOP("Messages", "a file stands where its folder should be");
    case ENOENT:
      return TS_NOOP("Messages", "the backup folder is missing");
    case EIO:
      return TS_NOOP("Messages", "the backup disk reported an error");
    case ENAMETOOLONG:
      return TS_NOOP("Messages", "the path is too long");
    default:
      return std::strerror(error);
  }
}

namespace {

std::string DiskWords(int error, bool file) { return WriteReason(error, file); }

bool SpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

// What a failed SQLite call says, in words true to its cause.
struct Failure {
  std::string words;
  bool space = false;
};
// SQLite's extended codes keep the primary code in the low byte: SQLITE_READONLY_DBMOVED is 1032
// (0x408), and 0x408 & 0xff is 8, SQLITE_READONLY. Space is tested first, so that a full disk or
// quota is named even when SQLite reports it as a general I/O error.
Failure FailureOf(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  const int system = db ? sqlite3_system_errno(db) : 0;
  if (primary == SQLITE_FULL || SpaceError(system)) return {TS_NOOP("Messages", "the backup disk is full"), true};
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    return {TS_NOOP("Messages", "another program has held it locked for more than 5 seconds"), false};
  // "Read-only" can have a cause outside the file. With EROFS from the system the words speak of
  // the disk; with no system error, or a refused permission, they speak of the file.
  if (primary == SQLITE_READONLY) {
    if (system != 0 && system != EACCES && system != EPERM) return {DiskWords(system, true), false};
    return {TS_NOOP("Messages", "the file is read-only"), false};
  }
  if (system != 0) return {DiskWords(system, true), false};
  // The handle is null when SQLite could not even allocate it; then only the code itself can be
  // put into words.
  return {db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), false};
}

// Damage, as opposed to a file that cannot be reached or written just now.
bool Damaged(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

enum class Verdict { Ours, SetAside, CannotUse };

// Reads the file's marks and checks its pages: ours, to be set aside (damaged, another program's or a
// newer one's; *why says which), or not usable now (*failure says why: locked, unreadable disk, ...).
Verdict Check(sqlite3* db, std::string& why, Failure& failure) {
  Statement id(db, "PRAGMA application_id");
  int rc = id.ok() ? id.Step() : sqlite3_extended_errcode(db);
  if (rc != SQLITE_ROW) {
    if (Damaged(rc)) {
      why = TS_NOOP("Messages", "it is damaged");
      return Verdict::SetAside;
    }
    failure = FailureOf(db, rc);
    return Verdict::CannotUse;
  }
  Statement version(db, "PRAGMA user_version");
  rc = version.ok() ? version.Step() : sqlite3_extended_errcode(db);
  if (rc != SQLITE_ROW) {
    failure = FailureOf(db, rc);
    return Verdict::CannotUse;
  }
  const std::int64_t app = id.ColumnInt(0);
  const std::int64_t schema = version.ColumnInt(0);
  // The two marks are compared before the pages are checked, so a file of another program or of a
  // higher schema number is named as such and not as damaged.
  if (app != 0 && app != kApplicationId) {
    why = TS_NOOP("Messages", "it belongs to another program");
    return Verdict::SetAside;
  }
  if (schema > kSchemaVersion) {
    why = TS_NOOP("Messages", "a newer Tessaly wrote it");
    return Verdict::SetAside;
  }
  // quick_check gives a single row "ok" for a sound file and otherwise rows describing the faults,
  // so the first row is enough. A brand-new empty file passes too and counts as Ours.
  Statement quick(db, "PRAGMA quick_check");
  rc = quick.ok() ? quick.Step() : sqlite3_extended_errcode(db);
  if (rc == SQLITE_ROW && quick.ColumnBytes(0) == "ok") return Verdict::Ours;
  if (rc == SQLITE_ROW || Damaged(rc)) {
    why = TS_NOOP("Messages", "it is damaged");
    return Verdict::SetAside;
  }
  failure = FailureOf(db, rc);
  return Verdict::CannotUse;
}

// The backup folder a database was made for, as kept in its meta table.
struct FolderMarks {
  std::string device, inode, fileSystem, path;
  bool Known() const { return !inode.empty(); }
};

// Numbers become text because the meta table holds text; SameFolder and Prepare can then compare
// kept and present marks as plain strings.
FolderMarks MarksOf(const platform::fs::FolderIdentity& id) {
  return {std::to_string(id.device), std::to_string(id.inode), std::to_string(id.fileSystem), id.path};
}

// The same backup folder: the same place (also when it was put back there from a copy), or the same folder
// moved elsewhere (its inode on the same disk; a disk that came back as another device is known by its file
// system's id). A copy in another place, or another folder with this one's .tessaly linked in, is not.
bool SameFolder(const FolderMarks& kept, const FolderMarks& now) {
  // Example: kept device 2049, inode 77, file system 5. At another path, device 2065 with inode 77
  // and file system 5 is the same folder; inode 78 is not. A file system id of "0" proves nothing,
  // so then only the device can confirm the inode.
  if (kept.path == now.path) return true;
  if (kept.inode != now.inode) return false;
  return kept.device == now.device || (kept.fileSystem == now.fileSystem && kept.fileSystem != "0");
}

}  // namespace

std::string StateDb::PathFor(const std::string& backupFolder) {
  std::string base = backupFolder;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  return base + "\\.tessaly\\state.sqlite";
}

namespace {

FolderMarks KeptMarks(StateDb& db) {
  return {db.Meta("folder_device"), db.Meta("folder_inode"), db.Meta("folder_fs"), db.Meta("folder_path")};
}

// Room for a few pages of the database and its journal: a disk with less cannot take a record.
constexpr std::size_t kRoomNeeded = 64 * 1024;

}  // namespace

namespace {

// Why the state cannot be written in its folder, told apart before SQLite is asked, which says only "unable
// to open database file" for most of these; nullopt when nothing stands in the way.
std::optional<StateDb::OpenFailure> WriteProblem(const std::string& file, const std::string& folder) {
  namespace fs = platform::fs;
  using F = StateDb::OpenFailure;
  // The folder comes first, as the later checks need it to exist. The helpers return 0 or an errno
  // value, and each failure names the place it concerns, the folder or the file.
  if (const int e = fs::CreateFolders(folder)) return F{folder, DiskWords(e, false), SpaceError(e)};
  const fs::ExactInfo existing = fs::StatExact(file);
  if (existing.type == fs::EntryType::Folder) return F{file, DiskWords(EISDIR, true), false};
  if (existing.type == fs::EntryType::Other) return F{file, TS_NOOP("Messages", "it is not a file"), false};
  // A missing file is no problem, since SQLite creates it; one that is there must open for
  // writing.
  if (existing.type != fs::EntryType::Missing) {
    if (const int e = fs::OpenForWriting(file)) return F{file, DiskWords(e, true), SpaceError(e)};
  }
  if (const int e = fs::WriteCheck(folder, kRoomNeeded)) return F{folder, DiskWords(e, false), SpaceError(e)};
  return std::nullopt;
}

// A state made for the backup folder `kept` that is that folder's own file, linked here (not a copy).
bool LinkedFrom(const FolderMarks& kept, const std::string& file) {
  namespace fs = platform::fs;
  // The marks alone cannot tell a copy from a link. So the state file is looked up again through
  // the folder it was made for: that folder must still be there and still be the same, and both
  // paths must lead to one device and inode. If any lookup fails, the file counts as a copy, and
  // Open sets it aside.
  fs::FolderIdentity there, stateThere, stateHere;
  return fs::IdentityOf(fs::FromNative(kept.path), there) && SameFolder(kept, MarksOf(there)) &&
         fs::FileIdentityOf(StateDb::PathFor(fs::FromNative(kept.path)), stateThere) &&
         fs::FileIdentityOf(file, stateHere) && stateThere.device == stateHere.device &&
         stateThere.inode == stateHere.inode;
}

// Sets the file aside with its journal, never deleting it: its new name, or "" when it cannot be moved.
std::string SetAside(const std::string& file, bool otherFolder) {
  namespace fs = platform::fs;
  // Call it only once the connection is closed. The -wal and -shm files move along because SQLite
  // finds them by the database's name: left behind, they would lie beside the new database, and
  // the old one would lack the commits still in its journal.
  const std::string aside = file + (otherFolder ? ".other-folder-" : ".unreadable-") + Stamp();
  if (!fs::RenameFile(file, aside)) return "";
  fs::RenameFile(file + "-wal", aside + "-wal");
  fs::RenameFile(file + "-shm", aside + "-shm");
  return aside;
}

// The database opened and looked at; closed again (db null) when it cannot be used.
Verdict OpenAndCheck(const std::string& native, sqlite3*& db, std::string& why, Failure& f) {
  // NOMUTEX leaves out SQLite's own locking, so a connection must not be used by two threads at
  // once. With CREATE a missing file is no error; it starts out empty.
  const int rc = sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Verdict verdict = Verdict::CannotUse;
  if (rc != SQLITE_OK) {
    f = FailureOf(db, rc);
  } else {
    // Set before Check, so that its reads wait for a lock too. The words for a locked file in
    // FailureOf name these 5 seconds; change both together.
    sqlite3_busy_timeout(db, 5000);
    verdict = Check(db, why, f);
  }
  // SQLite usually hands back a handle even when the open failed, so it has to be closed here. For
  // SetAside it stays open, and the caller closes it.
  if (verdict == Verdict::CannotUse) {
    sqlite3_close(db);
    db = nullptr;
  }
  return verdict;
}

// One exit for every refusal in Open: it fills whichever of `note` and `failure` the caller asked
// for and returns null. It replaces a note left by an earlier attempt.
std::unique_ptr<StateDb> Refuse(std::string* note, StateDb::OpenFailure* failure, const StateDb::OpenFailure& f) {
  namespace fs = platform::fs;
  if (note) {
    *note = f.diskFull ? util::Fill(TS_NOOP("Messages", "The backup disk is full: cannot write the sync's state in %1"),
                                    {fs::ForDisplay(f.where)})
                       : util::Fill(TS_NOOP("Messages", "Cannot write the sync's state in %1: %2"),
                                    {fs::ForDisplay(f.where), f.reason});
  }
  if (failure) *failure = f;
  return nullptr;
}

}  // namespace

// Null means that no state can be written, with the cause in `note` and `failure`. A result that
// is not null can still come with a note, when an older file was set aside and this one starts
// empty.
std::unique_ptr<StateDb> StateDb::Open(const std::string& backupFolder, std::string* note, OpenFailure* failure) {
  namespace fs = platform::fs;
  const std::string file = PathFor(backupFolder);
  const std::string folder = file.substr(0, file.rfind('\\'));
  if (const std::optional<OpenFailure> problem = WriteProblem(file, folder)) return Refuse(note, failure, *problem);
  fs::FolderIdentity here;
  if (!fs::IdentityOf(backupFolder, here)) return Refuse(note, failure, {backupFolder, DiskWords(ENOENT, false), false});

  const std::string native = fs::ToNative(file);
  // Two attempts are enough: the first may move an unsuitable file away, and the second then finds
  // none and creates it. If the second also ends in SetAside, moving files does not help, and Open
  // refuses.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3* db = nullptr;
    std::string why;
    Failure f;
    Verdict verdict = OpenAndCheck(native, db, why, f);
    if (verdict == Verdict::CannotUse) return Refuse(note, failure, {file, f.words, f.space});
    std::unique_ptr<StateDb> state;
    std::string otherFolder;
    if (verdict == Verdict::Ours) {
      // From here the StateDb owns the connection and closes it. `db` is cleared so that the
      // sqlite3_close further down, which does nothing with null, cannot close it a second time.
      state.reset(new StateDb(db));
      db = nullptr;
      state->file_ = file;
      // A new file has no marks, so Known() is false and it is taken as it is; Prepare writes the
      // marks.
      const FolderMarks kept = KeptMarks(*state);
      if (kept.Known() && !SameFolder(kept, MarksOf(here))) {
        // Copied or linked here with its folder's .tessaly. Linked: it is the other folder's own state, and
        // writing this folder's records into it would spoil that one's.
        if (LinkedFrom(kept, file))
          return Refuse(note, failure,
                        {file,
                         util::Fill(TS_NOOP("Messages", "it is the state of the backup folder %1, linked here"),
                                    {kept.path}),
                         false});
        // The path is copied out before the reset, which closes the connection; the file is
        // renamed only after that.
        otherFolder = kept.path;
        state.reset();
        verdict = Verdict::SetAside;
        why = util::Fill(TS_NOOP("Messages", "it was made for the backup folder %1"), {otherFolder});
      }
    }
    if (verdict == Verdict::SetAside) {
      // Open for a damaged or foreign file, null for one made for another folder, whose StateDb
      // has closed it already.
      sqlite3_close(db);
      if (attempt == 1) return Refuse(note, failure, {file, why, false});
      // The next attempt starts afresh.
      const std::string aside = SetAside(file, !otherFolder.empty());
      if (aside.empty()) return Refuse(note, failure, {folder, DiskWords(EACCES, false), false});
      if (note)
        *note = util::Fill(
            TS_NOOP("Messages", "The sync state %1 was set aside as %2 (%3); this sync decides as on a first sync."),
            {fs::ForDisplay(file), fs::ForDisplay(aside), why});
      continue;
    }
    OpenFailure prepared;
    // file_ must be set by now, as Prepare names it in its failures. When Prepare fails, `state`
    // goes out of scope on return and closes the file.
    if (!state->Prepare(here, prepared)) return Refuse(note, failure, prepared);
    return state;
  }
  return nullptr;
}

// Ready for writing: the journal mode, the write lock (a database another program holds locked is not used),
// the schema brought up to date, and the folder it belongs to.
bool StateDb::Prepare(const platform::fs::FolderIdentity& here, OpenFailure& failure) {
  // WAL with NORMAL: a commit survives a kill of the program (a power cut may lose the last few, which
  // the next sync then decides as on a first sync).
  Exec("PRAGMA journal_mode=WAL");
  // The journal mode is stored in the file, but this setting belongs to the connection and has to
  // be made at each open.
  Exec("PRAGMA synchronous=NORMAL");
  // IMMEDIATE takes the write lock at once, so the schema number read next cannot be changed by
  // another program before the upgrade is committed. A lock held elsewhere is waited for up to the
  // busy timeout.
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const Failure busy = FailureOf(db_, rc);
    failure = {file_, busy.words, busy.space};
    return false;
  }
  std::int64_t schema = 0;
  {
    // Read directly and not through Schema(), which would cache the number from before the upgrade
    // and then leave the hashes out of later reads.
    Statement version(db_, "PRAGMA user_version");
    if (version.ok() && version.Step() == SQLITE_ROW) schema = version.ColumnInt(0);
  }
  bool done = true;
  // A new file (0) or one at 3 runs kSchema, step 4 and step 6. One at 4 skips step 4: kSchema
  // gives it the partial table, and step 6 adds that table's columns. One at 5 changes only
  // through step 6. HasColumn looks before the script runs, so a table still to be created counts
  // as lacking the column.
  if (schema < kSchemaVersion) {
    std::string script = kSchema;
    if (schema < 4) script += kStep4;
    // (A file set back to an older number may hold the columns already.)
    if (schema < 6 && !HasColumn(db_, "partial", "checked")) script += kStep6;
    // The marks are set in the same transaction as the tables, so a kill leaves either the old
    // schema with its old number or the new one with the new number.
    script += "PRAGMA application_id=" + std::to_string(kApplicationId) +
              ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    done = Exec(script.c_str());
  }
  // A folder that was moved passes SameFolder with its old path still kept. Writing the present
  // marks lets the next open match by path; on a new file, where the kept marks are empty, the
  // same step writes them for the first time.
  const FolderMarks kept = KeptMarks(*this);
  const FolderMarks marks = MarksOf(here);
  if (done && (kept.device != marks.device || kept.inode != marks.inode || kept.fileSystem != marks.fileSystem ||
               kept.path != marks.path)) {
    done = SetMeta("folder_device", marks.device) && SetMeta("folder_inode", marks.inode) &&
           SetMeta("folder_fs", marks.fileSystem) && SetMeta("folder_path", marks.path);
  }
  rc = done ? sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) : sqlite3_extended_errcode(db_);
  if (rc != SQLITE_OK) {
    const Failure written = FailureOf(db_, rc);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    failure = {file_, written.words, written.space};
    return false;
  }
  writeFailed_ = false;
  writeFailure_.clear();
  return true;
}

// Null without a note means there is simply no state file yet; null with a note means there is one
// that cannot be used. Nothing is upgraded here, so the reading methods may meet an older schema.
// A state made for another folder is opened all the same; OtherFolder() tells the caller.
std::unique_ptr<StateDb> StateDb::OpenToRead(const std::string& backupFolder, std::string* note) {
  const std::string file = PathFor(backupFolder);
  const std::string native = platform::fs::ToNative(file);
  if (platform::fs::StatExact(file).type != platform::fs::EntryType::File) return nullptr;
  // Without a journal beside it the file holds every commit, and opening it as immutable leaves no -wal or
  // -shm file behind; with one (a run that was killed), it is read through the journal.
  const bool journal = platform::fs::StatExact(file + "-wal").type == platform::fs::EntryType::File;
  // Bytes outside the list become %XX, so a space (0x20) turns into %20, and a ? or # in a
  // folder's name cannot end the path and start the URI's options. The unsigned char keeps isalnum
  // defined and the code at two digits, which with the % and the final zero fill hex[4].
  std::string uri = "file:";
  for (unsigned char c : native) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  uri += journal ? "?mode=ro" : "?mode=ro&immutable=1";
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string why;
  Failure failure;
  if (rc != SQLITE_OK) {
    why = FailureOf(db, rc).words;
  } else if (Check(db, why, failure) == Verdict::CannotUse) {
    // Check gave no `why` for CannotUse, so its failure's words take that place in the note. For
    // SetAside `why` is filled already, and the file is left where it is.
    why = failure.words;
  } else if (why.empty()) {
    sqlite3_busy_timeout(db, 5000);
    std::unique_ptr<StateDb> state(new StateDb(db));
    state->file_ = file;
    return state;
  }
  sqlite3_close(db);
  if (note)
    *note = util::Fill(
        TS_NOOP("Messages", "The sync state %1 cannot be read (%2); this preview decides as on a first sync."),
        {platform::fs::ForDisplay(file), why});
  return nullptr;
}

// "" means the state fits the folder, has no marks, or the folder cannot be identified. Otherwise
// it is the path the state was made for, as kept in the marks.
std::string StateDb::OtherFolder(const std::string& backupFolder) {
  const FolderMarks kept = KeptMarks(*this);
  platform::fs::FolderIdentity here;
  if (!kept.Known() || !platform::fs::IdentityOf(backupFolder, here) || SameFolder(kept, MarksOf(here))) return "";
  return kept.path;
}

// The methods' statements are local and finalized by now, as sqlite3_close requires. When the last
// writing connection closes, SQLite normally folds the journal into the file and removes it, and
// OpenToRead can then use immutable.
StateDb::~StateDb() { sqlite3_close(db_); }

bool StateDb::Exec(const char* sql) { return Wrote(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

bool StateDb::Wrote(int rc) {
  if (rc == SQLITE_DONE || rc == SQLITE_OK || rc == SQLITE_ROW) return true;
  // Only the first failure is kept. On a full disk the ROLLBACK and the writes after it may fail
  // as well, with words that say less about the cause. Call Wrote before anything else uses the
  // connection, as FailureOf reads the connection's latest error.
  if (!writeFailed_) {
    const Failure f = FailureOf(db_, rc);
    writeFailed_ = true;
    writeFailedForSpace_ = f.space;
    writeFailure_ = f.words;
  }
  return false;
}

// An empty list takes all records. A prefix is compared byte by byte, so "SAVE" also takes
// "SAVES\a"; end it with the separator to mean one folder. Below schema 4 a NULL stands in for the
// hash, which keeps the column numbers the same for both queries.
std::unordered_map<std::string, Record> StateDb::LoadRecords(const std::vector<std::string>& prefixes) {
  std::unordered_map<std::string, Record> out;
  Statement q(db_, Schema() >= 4 ? "SELECT path, c_size, c_text, c_exact, c_unsure, p_size, p_mtime_ns, synced_at,"
                                   " last_action, hash FROM entry"
                                 : "SELECT path, c_size, c_text, c_exact, c_unsure, p_size, p_mtime_ns, synced_at,"
                                   " last_action, NULL FROM entry");
  while (q.Step() == SQLITE_ROW) {
    std::string path = q.ColumnBytes(0);
    bool wanted = prefixes.empty();
    for (const std::string& prefix : prefixes)
      if (path.compare(0, prefix.size(), prefix) == 0) wanted = true;
    if (!wanted) continue;
    Record r;
    r.consoleSize = q.ColumnInt(1);
    r.consoleText = q.ColumnBytes(2);
    if (!q.ColumnNull(3)) r.consoleExact = q.ColumnInt(3);
    r.consoleUnsure = q.ColumnInt(4) != 0;
    r.localSize = q.ColumnInt(5);
    r.localMtimeNs = q.ColumnInt(6);
    r.recordedAt = q.ColumnInt(7);
    // There is no column for this: it follows from the action text, so a writer has to pass
    // exactly "incomplete upload" for the record to come back as incomplete.
    r.incomplete = q.ColumnBytes(8) == "incomplete upload";
    r.hash = q.ColumnBytes(9);
    out.emplace(std::move(path), std::move(r));
  }
  return out;
}

bool StateDb::PutRow(const std::string& path, const Record& r, const std::string& action) {
  // A record that knows no hash keeps the one of the same PC copy (the same size and time): a listed date
  // refreshed, a record of an interrupted send adopted, a pair found up to date.
  Statement s(db_,
              "INSERT INTO entry(path, c_size, c_text, c_exact, c_unsure, p_size, p_mtime_ns, synced_at, last_action,"
              " hash) VALUES(?,?,?,?,?,?,?,?,?,?) ON CONFLICT(path) DO UPDATE SET c_size=excluded.c_size,"
              " c_text=excluded.c_text, c_exact=excluded.c_exact, c_unsure=excluded.c_unsure, p_size=excluded.p_size,"
              " p_mtime_ns=excluded.p_mtime_ns, synced_at=excluded.synced_at, last_action=excluded.last_action,"
              " hash=CASE WHEN excluded.hash IS NOT NULL THEN excluded.hash"
              " WHEN entry.p_size=excluded.p_size AND entry.p_mtime_ns=excluded.p_mtime_ns THEN entry.hash END");
  s.Blob(1, path).Int(2, r.consoleSize).Blob(3, r.consoleText);
  if (r.consoleExact)
    s.Int(4, *r.consoleExact);
  else
    s.Null(4);
  // The time stored is the time of writing, not r.recordedAt, and r.incomplete is not stored
  // either: `action` carries it.
  s.Int(5, r.consoleUnsure ? 1 : 0).Int(6, r.localSize).Int(7, r.localMtimeNs).Int(8, Now()).Text(9, action);
  // NULL and not an empty blob, because the CASE asks IS NOT NULL: a zero-length blob would
  // overwrite a hash worth keeping. A negative size never stores a hash.
  if (r.hash.empty() || r.localSize < 0)
    s.Null(10);
  else
    s.Blob(10, r.hash);
  return Wrote(s.Step());
}

bool StateDb::Put(const std::string& path, const Record& record, const std::string& action) {
  return PutRow(path, record, action);  // one statement is one transaction
}

// All records or none, and one commit instead of one for each. SQLite has no nested BEGIN, so this
// must not be called inside another transaction; the same holds for Finish, NoteSyncedFolders and
// ForgetConsole.
bool StateDb::PutMany(const std::vector<std::pair<std::string, Record>>& records, const std::string& action) {
  if (records.empty()) return true;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  for (const auto& [path, record] : records) {
    if (!PutRow(path, record, action)) {
      Exec("ROLLBACK");
      return false;
    }
  }
  return Exec("COMMIT");
}

// Success means the statement ran: a path without a record also gives true.
bool StateDb::Drop(const std::string& path) {
  Statement s(db_, "DELETE FROM entry WHERE path=?");
  s.Blob(1, path);
  return Wrote(s.Step());
}

// Prefixes work as in LoadRecords: plain bytes, and an empty list takes everything.
std::unordered_set<std::string> StateDb::SyncedFolders(const std::vector<std::string>& prefixes) {
  std::unordered_set<std::string> out;
  Statement q(db_, "SELECT path FROM synced_folder");
  while (q.Step() == SQLITE_ROW) {
    std::string path = q.ColumnBytes(0);
    bool wanted = prefixes.empty();
    for (const std::string& prefix : prefixes)
      if (path.compare(0, prefix.size(), prefix) == 0) wanted = true;
    if (wanted) out.insert(std::move(path));
  }
  return out;
}

// `gone` is handled after `present`, so a path in both lists ends up removed. A failure undoes
// both lists.
bool StateDb::NoteSyncedFolders(const std::vector<std::string>& present, const std::vector<std::string>& gone) {
  if (present.empty() && gone.empty()) return true;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  Statement put(db_, "INSERT OR REPLACE INTO synced_folder(path, synced_at) VALUES(?,?)");
  for (const std::string& path : present) {
    put.Blob(1, path).Int(2, Now());
    if (!Wrote(put.Step())) {
      Exec("ROLLBACK");
      return false;
    }
    // Without the reset the next bindings would be refused, and each further step would write the
    // first path again.
    put.Reset();
  }
  Statement drop(db_, "DELETE FROM synced_folder WHERE path=?");
  for (const std::string& path : gone) {
    drop.Blob(1, path);
    if (!Wrote(drop.Step())) {
      Exec("ROLLBACK");
      return false;
    }
    drop.Reset();
  }
  return Exec("COMMIT");
}

// The fallback is for a key without a row, or a meta table that does not exist. A value stored as
// "" comes back as "".
std::string StateDb::Meta(const std::string& key, const std::string& fallback) {
  Statement q(db_, "SELECT value FROM meta WHERE key=?");
  q.Text(1, key);
  if (q.Step() == SQLITE_ROW) return q.ColumnBytes(0);
  return fallback;
}

bool StateDb::ForgetConsole() {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  // The folder marks in meta stay, so the file still belongs to its backup folder. The kept
  // versions, folder details and run history are not touched either.
  if (!Exec("DELETE FROM entry; DELETE FROM pending; DELETE FROM synced_folder; DELETE FROM partial;"
            " DELETE FROM meta WHERE key IN ('basis', 'rename', 'clock', 'resume_sends');")) {
    Exec("ROLLBACK");
    return false;
  }
  return Exec("COMMIT");
}

bool StateDb::SetMeta(const std::string& key, const std::string& value) {
  Statement s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?,?)");
  s.Text(1, key).Text(2, value);
  return Wrote(s.Step());
}

// Committed by itself, so the row outlives a kill of the program. Finish or EndPending removes it;
// what is left shows up in PendingRows on a later run. Returns 0 on failure, which no row has,
// since SQLite's own ids start at 1.
std::int64_t StateDb::BeginPending(const std::string& path, const std::string& op, std::int64_t localSize,
                                   std::int64_t localMtimeNs) {
  Statement s(db_, "INSERT INTO pending(path, op, started_at, p_size, p_mtime_ns) VALUES(?,?,?,?,?)");
  s.Blob(1, path).Text(2, op).Int(3, Now()).Int(4, localSize).Int(5, localMtimeNs);
  if (!Wrote(s.Step())) return 0;
  // SQLite sets this only for tables with a rowid, so pending, version and run must not become
  // WITHOUT ROWID.
  return sqlite3_last_insert_rowid(db_);
}

// The record and the removal of its pending row are one commit: after a kill there is either the
// old record with the row still pending, or the new record without it. An id of 0, from a
// BeginPending that failed, writes the record alone.
bool StateDb::Finish(std::int64_t pendingId, const std::string& path, const Record& record, const std::string& action) {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  if (!PutRow(path, record, action)) {
    Exec("ROLLBACK");
    return false;
  }
  if (pendingId != 0) {
    Statement s(db_, "DELETE FROM pending WHERE id=?");
    s.Int(1, pendingId);
    if (!Wrote(s.Step())) {
      Exec("ROLLBACK");
      return false;
    }
  }
  return Exec("COMMIT");
}

bool StateDb::EndPending(std::int64_t pendingId) {
  Statement s(db_, "DELETE FROM pending WHERE id=?");
  s.Int(1, pendingId);
  return Wrote(s.Step());
}

std::vector<StateDb::Pending> StateDb::PendingRows() {
  std::vector<Pending> out;
  Statement q(db_, "SELECT id, path, op, p_size, p_mtime_ns, started_at FROM pending ORDER BY id");
  // Pending is filled by position, so the column order here has to follow the order of its
  // members.
  while (q.Step() == SQLITE_ROW)
    out.push_back(Pending{q.ColumnInt(0), q.ColumnBytes(1), q.ColumnBytes(2), q.ColumnInt(3), q.ColumnInt(4),
                          q.ColumnInt(5)});
  return out;
}

// The key is path and way, so one path can have a fetch and a send at the same time, stored as 0
// and 1. REPLACE removes the whole old row, including its checked bytes and hash. A startedAt of 0
// means now; pass the old value to keep it.
bool StateDb::PutPartial(const PartialRow& row) {
  Statement s(db_,
              "INSERT OR REPLACE INTO partial(path, way, part, c_size, c_exact, c_to_second, p_size, p_mtime_ns,"
              " started_at, checked, checked_hash) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  s.Blob(1, row.path).Int(2, row.way == PartialRow::Way::Send ? 1 : 0).Blob(3, row.part).Int(4, row.consoleSize);
  s.Int(5, row.consoleExact).Int(6, row.exactToSecond ? 1 : 0).Int(7, row.localSize).Int(8, row.localMtimeNs);
  s.Int(9, row.startedAt != 0 ? row.startedAt : Now()).Int(10, row.checked).Blob(11, row.checkedHash);
  return Wrote(s.Step());
}

// Moves the checked count and its hash together in one statement, so they cannot come apart. It
// touches only the fetch (way 0), and it also returns true when there is no such row.
bool StateDb::CheckedPartial(const std::string& path, std::int64_t checked, const std::string& hash) {
  Statement s(db_, "UPDATE partial SET checked=?, checked_hash=? WHERE path=? AND way=0");
  s.Int(1, checked).Blob(2, hash).Blob(3, path);
  return Wrote(s.Step());
}

std::optional<PartialRow> StateDb::Partial(const std::string& path, PartialRow::Way way) {
  Statement q(db_,
              "SELECT part, c_size, c_exact, c_to_second, p_size, p_mtime_ns, started_at, checked, checked_hash"
              " FROM partial WHERE path=? AND way=?");
  q.Blob(1, path).Int(2, way == PartialRow::Way::Send ? 1 : 0);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  PartialRow row;
  row.path = path;
  row.way = way;
  row.part = q.ColumnBytes(0);
  row.consoleSize = q.ColumnInt(1);
  row.consoleExact = q.ColumnInt(2);
  row.exactToSecond = q.ColumnInt(3) != 0;
  row.localSize = q.ColumnInt(4);
  row.localMtimeNs = q.ColumnInt(5);
  row.startedAt = q.ColumnInt(6);
  row.checked = q.ColumnInt(7);
  row.checkedHash = q.ColumnBytes(8);
  return row;
}

bool StateDb::DropPartial(const std::string& path, PartialRow::Way way) {
  Statement s(db_, "DELETE FROM partial WHERE path=? AND way=?");
  s.Blob(1, path).Int(2, way == PartialRow::Way::Send ? 1 : 0);
  return Wrote(s.Step());
}

// The keys are collected first, then each row is read through Partial(), so the columns are
// decoded in one place. For one path the fetch comes before the send.
std::vector<PartialRow> StateDb::Partials() {
  std::vector<PartialRow> out;
  Statement q(db_, "SELECT path, way FROM partial ORDER BY path, way");
  std::vector<std::pair<std::string, PartialRow::Way>> keys;
  while (q.Step() == SQLITE_ROW)
    keys.emplace_back(q.ColumnBytes(0), q.ColumnInt(1) == 1 ? PartialRow::Way::Send : PartialRow::Way::Fetch);
  for (const auto& [path, way] : keys) {
    if (auto row = Partial(path, way)) out.push_back(std::move(*row));
  }
  return out;
}

// The time comes from the caller, unlike in most inserts here. An empty hash is stored as NULL,
// and SetVersionHash can fill it in later. Returns the new id, or 0 on failure.
std::int64_t StateDb::AddVersion(const VersionRow& row) {
  Statement s(db_, "INSERT INTO version(path, stored_as, reason, created_at, size, hash) VALUES(?,?,?,?,?,?)");
  s.Blob(1, row.path).Blob(2, row.storedAs).Text(3, row.reason).Int(4, row.createdAt).Int(5, row.size);
  if (row.hash.empty())
    s.Null(6);
  else
    s.Blob(6, row.hash);
  if (!Wrote(s.Step())) return 0;
  return sqlite3_last_insert_rowid(db_);
}

bool StateDb::SetVersionHash(std::int64_t id, const std::string& hash) {
  Statement s(db_, "UPDATE version SET hash=? WHERE id=?");
  s.Blob(1, hash).Int(2, id);
  return Wrote(s.Step());
}

// A hash counts only for the content it was taken from, so size and time must both match: recorded
// for size 100 and time 5, it is not given for size 100 and time 6. "" also covers a record
// without a hash and a schema from before hashes.
std::string StateDb::RecordedHash(const std::string& path, std::int64_t localSize, std::int64_t localMtimeNs) {
  if (Schema() < 4) return "";
  Statement q(db_, "SELECT hash FROM entry WHERE path=? AND p_size=? AND p_mtime_ns=?");
  q.Blob(1, path).Int(2, localSize).Int(3, localMtimeNs);
  return q.Step() == SQLITE_ROW ? q.ColumnBytes(0) : std::string();
}

int StateDb::Schema() {
  // A negative schema_ means not read yet. The number is read once per connection, so nothing may
  // change user_version after the first call.
  if (schema_ < 0) {
    Statement q(db_, "PRAGMA user_version");
    schema_ = q.ok() && q.Step() == SQLITE_ROW ? static_cast<int>(q.ColumnInt(0)) : 0;
  }
  return schema_;
}

std::vector<VersionRow> StateDb::Versions(const std::string& path) {
  std::vector<VersionRow> out;
  // By the order they were kept in (ids count up), not by their times: the clock may have been wrong.
  const std::string columns = std::string("SELECT id, path, stored_as, reason, created_at, size, ") +
                              (Schema() >= 4 ? "hash" : "NULL") + " FROM version";
  // An empty path lists the versions of all files. Only the other query has a parameter, which is
  // why the binding below depends on the same test.
  const std::string query = columns + (path.empty() ? " ORDER BY id DESC" : " WHERE path=? ORDER BY id DESC");
  Statement q(db_, query.c_str());
  if (!path.empty()) q.Blob(1, path);
  while (q.Step() == SQLITE_ROW) {
    VersionRow r;
    r.id = q.ColumnInt(0);
    r.path = q.ColumnBytes(1);
    r.storedAs = q.ColumnBytes(2);
    r.reason = q.ColumnBytes(3);
    r.createdAt = q.ColumnInt(4);
    r.size = q.ColumnInt(5);
    r.hash = q.ColumnBytes(6);
    out.push_back(std::move(r));
  }
  return out;
}

// Removes the row only. If it held the highest id, SQLite may give that id to the next version:
// with 5, 6 and 7, dropping 7 makes the next one 7 again. The order of ids stays right, but an id
// remembered from before may then mean another version.
bool StateDb::DropVersion(std::int64_t id) {
  Statement s(db_, "DELETE FROM version WHERE id=?");
  s.Int(1, id);
  return Wrote(s.Step());
}

std::optional<FolderInfoRow> StateDb::FolderInfo(const std::string& folder) {
  Statement q(db_,
              "SELECT sfo_size, sfo_listed, readable, title, sub_title, category, icon_size, icon_listed, icon"
              " FROM folder_info WHERE folder=?");
  q.Blob(1, folder);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  FolderInfoRow row;
  row.folder = folder;
  // NULL in a size column means there was no such file, which a size of 0 would not say. The
  // numbers read from NULL columns are 0, so look at hasSfo and hasIcon first.
  row.hasSfo = !q.ColumnNull(0);
  row.sfoSize = q.ColumnInt(0);
  row.sfoListed = q.ColumnInt(1);
  row.readable = q.ColumnInt(2) != 0;
  row.title = q.ColumnBytes(3);
  row.subTitle = q.ColumnBytes(4);
  row.category = q.ColumnBytes(5);
  row.hasIcon = !q.ColumnNull(6);
  row.iconSize = q.ColumnInt(6);
  row.iconListed = q.ColumnInt(7);
  row.icon = q.ColumnBytes(8);
  return row;
}

bool StateDb::PutFolderInfo(const FolderInfoRow& row) {
  Statement s(db_,
              "INSERT OR REPLACE INTO folder_info(folder, sfo_size, sfo_listed, readable, title, sub_title, category,"
              " icon_size, icon_listed, icon, checked_at) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  s.Blob(1, row.folder);
  // Size and listed time are set to NULL together, as FolderInfo judges by the size column alone.
  // The row is replaced whole, so an icon left out here is gone from the stored row.
  if (row.hasSfo)
    s.Int(2, row.sfoSize).Int(3, row.sfoListed);
  else
    s.Null(2).Null(3);
  s.Int(4, row.readable ? 1 : 0).Blob(5, row.title).Blob(6, row.subTitle).Blob(7, row.category);
  if (row.hasIcon)
    s.Int(8, row.iconSize).Int(9, row.iconListed).Blob(10, row.icon);
  else
    s.Null(8).Null(9).Null(10);
  s.Int(11, Now());
  return Wrote(s.Step());
}

// The finish time and result stay NULL until EndRun, so a run that was killed remains
// recognisable. Returns 0 when the row could not be written.
std::int64_t StateDb::BeginRun(int mode) {
  Statement s(db_, "INSERT INTO run(started_at, mode) VALUES(?,?)");
  s.Int(1, Now()).Int(2, mode);
  if (!Wrote(s.Step())) return 0;
  return sqlite3_last_insert_rowid(db_);
}

// Stores the number ExitStatus gives for the outcome, not the enum's own value. An id of 0 matches
// no row, so after a failed BeginRun this changes nothing and still returns true.
bool StateDb::EndRun(std::int64_t id, Outcome result) {
  Statement s(db_, "UPDATE run SET finished_at=?, result=? WHERE id=?");
  s.Int(1, Now()).Int(2, ExitStatus(result)).Int(3, id);
  return Wrote(s.Step());
}

}  // namespace tsync
