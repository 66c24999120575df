/*
 * Stores the sync's records, pending uploads, kept versions, title cache and runs through one
 * SQLite connection that the StateDb object owns. Open checks an existing file before it writes
 * tables into it; OpenToRead makes the same check on a connection that cannot write. Each method
 * then prepares, steps and finalizes its own Statement, so none outlives the connection. Records
 * are written through PutRow, which leaves the transaction to its caller. Exec, PutRow and
 * PutFolderInfo put the reason of a failure in error_; the other methods report by return value.
 */
#include "sync/state_db.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/file_stat.h"
#include "platform/filesystem.h"
#include "util/messages.h"

namespace tsync {
namespace {

// Kept in the database header. Check also accepts 0, which SQLite gives a new file, and Open then
// stamps this one.
constexpr int kApplicationId = 0x54534c59;  // "TSLY"
// Check refuses a higher number and accepts a lower one. Raising it alters no existing table, as
// kSchema only creates what is absent; a changed column needs a step of its own.
constexpr int kSchemaVersion = 1;

// Run at each Open, hence IF NOT EXISTS. Paths are BLOBs, compared byte for byte; SQLite never
// finds a BLOB equal to a TEXT, so a lookup by path has to bind with Blob(), not Text().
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
CREATE TABLE IF NOT EXISTS run(
  id INTEGER PRIMARY KEY, started_at INTEGER NOT NULL, finished_at INTEGER, mode INTEGER, result INTEGER);
)";

// One prepared statement, finalized at the end of its scope.
class Statement {
 public:
  // A failed prepare leaves stmt_ null. Binding to it only returns an error and Step() gives
  // SQLITE_ERROR, so callers can chain binds and test the step alone.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away before Step(). An empty string
  // becomes a zero-length blob, not NULL, which NOT NULL columns such as c_text need.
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
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // Copied because SQLite's pointer dies at the next step. NULL and a zero-length blob both give
  // an empty string; ColumnNull() tells them apart.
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

std::string Stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

// Opens the file and checks it is ours and readable; 0 when fine, else why not.
int Check(sqlite3* db, std::string& why) {
  Statement id(db, "PRAGMA application_id");
  Statement version(db, "PRAGMA user_version");
  // SQLite opens files lazily, so a file that is no database fails here, at the first read, not in
  // sqlite3_open_v2.
  if (!id.ok() || !version.ok() || id.Step() != SQLITE_ROW || version.Step() != SQLITE_ROW) {
    why = sqlite3_errmsg(db);
    return 1;
  }
  const std::int64_t app = id.ColumnInt(0);
  const std::int64_t schema = version.ColumnInt(0);
  if (app != 0 && app != kApplicationId) {
    why = TS_NOOP("Messages", "it belongs to another program");
    return 1;
  }
  if (schema > kSchemaVersion) {
    why = TS_NOOP("Messages", "a newer Tessaly wrote it");
    return 1;
  }
  // A sound database gives the single row "ok"; otherwise the rows describe the damage. Indexes
  // are not compared with their tables.
  Statement quick(db, "PRAGMA quick_check");
  if (!quick.ok() || quick.Step() != SQLITE_ROW || quick.ColumnBytes(0) != "ok") {
    why = TS_NOOP("Messages", "it is damaged");
    return 1;
  }
  return 0;
}

}  // namespace

// Trailing backslashes go first, so "D:\Saves" and "D:\Saves\" both give
// D:\Saves\.tessaly\state.sqlite.
std::string StateDb::PathFor(const std::string& backupFolder) {
  std::string base = backupFolder;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  return base + "\\.tessaly\\state.sqlite";
}

std::unique_ptr<StateDb> StateDb::Open(const std::string& backupFolder, std::string* note) {
  const std::string file = PathFor(backupFolder);
  platform::fs::MakeSureDirectoryPathExists(file);
  const std::string native = platform::fs::ToNative(file);
  // The second round runs only after a file was set aside. If the rename failed, Check refuses the
  // same file again and Open gives up instead of looping.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use one
    // StateDb at the same time.
    int rc = sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    std::string why;
    if (rc != SQLITE_OK) {
      why = db ? sqlite3_errmsg(db) : TS_NOOP("Messages", "cannot open");
      sqlite3_close(db);
      if (note)
        *note = util::Fill(TS_NOOP("Messages", "The sync state %1 cannot be opened: %2"),
                           {platform::fs::ForDisplay(file), why});
      return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    if (Check(db, why) != 0) {
      sqlite3_close(db);
      if (attempt == 1) {
        if (note)
          *note = util::Fill(TS_NOOP("Messages", "The sync state %1 cannot be used: %2"),
                             {platform::fs::ForDisplay(file), why});
        return nullptr;
      }
      // Set aside with its journal, never deleted; the next attempt starts afresh.
      const std::string aside = file + ".unreadable-" + Stamp();
      // The -wal may hold commits the main file lacks, so it moves along under the matching name.
      // Left behind, it would lie beside the fresh database.
      platform::fs::RenameFile(file, aside);
      platform::fs::RenameFile(file + "-wal", aside + "-wal");
      platform::fs::RenameFile(file + "-shm", aside + "-shm");
      if (note)
        *note = util::Fill(
            TS_NOOP("Messages", "The sync state %1 was set aside as %2 (%3); this sync decides as on a first sync."),
            {platform::fs::ForDisplay(file), platform::fs::ForDisplay(aside), why});
      continue;
    }
    std::unique_ptr<StateDb> state(new StateDb(db));
    // WAL with NORMAL: a commit survives a kill of the program (a power cut may lose the last few, which
    // the next sync then decides as on a first sync).
    state->Exec("PRAGMA journal_mode=WAL");
    state->Exec("PRAGMA synchronous=NORMAL");
    // Tables, application id and version commit together, so a kill leaves all or none. Check has
    // passed by now, so no other program's id or newer version is overwritten.
    const std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA application_id=" +
                               std::to_string(kApplicationId) + ";PRAGMA user_version=" +
                               std::to_string(kSchemaVersion) + ";COMMIT;";
    if (!state->Exec(schema.c_str())) {
      state->Exec("ROLLBACK");
      if (note)
        *note = util::Fill(TS_NOOP("Messages", "The sync state %1 cannot be written: %2"),
                           {platform::fs::ForDisplay(file), state->error_});
      return nullptr;
    }
    return state;
  }
  return nullptr;
}

std::unique_ptr<StateDb> StateDb::OpenToRead(const std::string& backupFolder, std::string* note) {
  const std::string file = PathFor(backupFolder);
  const std::string native = platform::fs::ToNative(file);
  if (platform::fs::StatExact(file).type != platform::fs::EntryType::File) return nullptr;
  // Without a journal beside it the file holds every commit, and opening it as immutable leaves no -wal or
  // -shm file behind; with one (a run that was killed), it is read through the journal.
  const bool journal = platform::fs::StatExact(file + "-wal").type == platform::fs::EntryType::File;
  // immutable can only be given through a URI, so the path is percent-encoded: "My Saves" becomes
  // "My%20Saves". A raw ?, # or % would be read as URI syntax.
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
  // immutable makes SQLite skip locks and ignore a -wal, so using it with a journal present would
  // miss the commits held there.
  uri += journal ? "?mode=ro" : "?mode=ro&immutable=1";
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string why;
  if (rc != SQLITE_OK || Check(db, why) != 0) {
    if (rc != SQLITE_OK) why = db ? sqlite3_errmsg(db) : TS_NOOP("Messages", "cannot open");
    sqlite3_close(db);
    if (note)
      *note = util::Fill(
          TS_NOOP("Messages", "The sync state %1 cannot be read (%2); this preview decides as on a first sync."),
          {platform::fs::ForDisplay(file), why});
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return std::unique_ptr<StateDb>(new StateDb(db));
}

// When the last connection closes, SQLite normally folds the -wal into the main file and deletes
// it, which lets OpenToRead use immutable.
StateDb::~StateDb() { sqlite3_close(db_); }

// SQLite allocates message, so it is copied, then freed. Success leaves error_ as it was: read
// LastError() only after a failure.
bool StateDb::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

// Reads the whole table and filters here, case-sensitively. A prefix is not a folder: "/a" also
// takes "/ab/x", so a caller that means one folder ends it with "/".
std::unordered_map<std::string, Record> StateDb::LoadRecords(const std::vector<std::string>& prefixes) {
  std::unordered_map<std::string, Record> out;
  Statement q(db_, "SELECT path, c_size, c_text, c_exact, c_unsure, p_size, p_mtime_ns FROM entry");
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
    out.emplace(std::move(path), r);
  }
  return out;
}

// Replaces the path's whole row, so every column is supplied. It opens no transaction: Put relies
// on SQLite's implicit one, PutMany and Finish wrap it in their own.
bool StateDb::PutRow(const std::string& path, const Record& r, const std::string& action) {
  Statement s(db_,
              "INSERT OR REPLACE INTO entry(path, c_size, c_text, c_exact, c_unsure, p_size, p_mtime_ns, synced_at,"
              " last_action) VALUES(?,?,?,?,?,?,?,?,?)");
  s.Blob(1, path).Int(2, r.consoleSize).Blob(3, r.consoleText);
  if (r.consoleExact)
    s.Int(4, *r.consoleExact);
  else
    s.Null(4);
  s.Int(5, r.consoleUnsure ? 1 : 0).Int(6, r.localSize).Int(7, r.localMtimeNs).Int(8, Now()).Text(9, action);
  if (s.Step() == SQLITE_DONE) return true;
  error_ = sqlite3_errmsg(db_);
  return false;
}

bool StateDb::Put(const std::string& path, const Record& record, const std::string& action) {
  return PutRow(path, record, action);  // one statement is one transaction
}

// All records or none: a failure rolls back those before it. BEGIN IMMEDIATE takes the write lock
// first, so a busy database shows before any row is written.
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

// True means the statement ran, not that a row was there: deleting an unknown path also ends in
// SQLITE_DONE. EndPending, DropVersion and EndRun behave alike.
bool StateDb::Drop(const std::string& path) {
  Statement s(db_, "DELETE FROM entry WHERE path=?");
  s.Blob(1, path);
  return s.Step() == SQLITE_DONE;
}

std::string StateDb::Meta(const std::string& key, const std::string& fallback) {
  Statement q(db_, "SELECT value FROM meta WHERE key=?");
  q.Text(1, key);
  if (q.Step() == SQLITE_ROW) return q.ColumnBytes(0);
  return fallback;
}

bool StateDb::SetMeta(const std::string& key, const std::string& value) {
  Statement s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?,?)");
  s.Text(1, key).Text(2, value);
  return s.Step() == SQLITE_DONE;
}

// Returns the new row's id, or 0 on failure. SQLite numbers these rows from 1, so Finish can take
// 0 as "no pending row".
std::int64_t StateDb::BeginPending(const std::string& path, const std::string& op, std::int64_t localSize,
                                   std::int64_t localMtimeNs) {
  Statement s(db_, "INSERT INTO pending(path, op, started_at, p_size, p_mtime_ns) VALUES(?,?,?,?,?)");
  s.Blob(1, path).Text(2, op).Int(3, Now()).Int(4, localSize).Int(5, localMtimeNs);
  if (s.Step() != SQLITE_DONE) return 0;
  return sqlite3_last_insert_rowid(db_);
}

// A kill before the commit leaves the pending row and the former record as they were. With
// pendingId 0 only the record is written.
bool StateDb::Finish(std::int64_t pendingId, const std::string& path, const Record& record, const std::string& action) {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  if (!PutRow(path, record, action)) {
    Exec("ROLLBACK");
    return false;
  }
  if (pendingId != 0) {
    Statement s(db_, "DELETE FROM pending WHERE id=?");
    s.Int(1, pendingId);
    s.Step();
  }
  return Exec("COMMIT");
}

bool StateDb::EndPending(std::int64_t pendingId) {
  Statement s(db_, "DELETE FROM pending WHERE id=?");
  s.Int(1, pendingId);
  return s.Step() == SQLITE_DONE;
}

// Pending is filled by position, so the SELECT list has to keep the order of its fields, with
// started_at last.
std::vector<StateDb::Pending> StateDb::PendingRows() {
  std::vector<Pending> out;
  Statement q(db_, "SELECT id, path, op, p_size, p_mtime_ns, started_at FROM pending ORDER BY id");
  while (q.Step() == SQLITE_ROW)
    out.push_back(Pending{q.ColumnInt(0), q.ColumnBytes(1), q.ColumnBytes(2), q.ColumnInt(3), q.ColumnInt(4),
                          q.ColumnInt(5)});
  return out;
}

std::int64_t StateDb::AddVersion(const VersionRow& row) {
  Statement s(db_, "INSERT INTO version(path, stored_as, reason, created_at, size) VALUES(?,?,?,?,?)");
  s.Blob(1, row.path).Blob(2, row.storedAs).Text(3, row.reason).Int(4, row.createdAt).Int(5, row.size);
  if (s.Step() != SQLITE_DONE) return 0;
  return sqlite3_last_insert_rowid(db_);
}

// The id breaks ties between versions made in the same second. Only the second query has a
// parameter, hence the conditional bind.
std::vector<VersionRow> StateDb::Versions(const std::string& path) {
  std::vector<VersionRow> out;
  Statement q(db_, path.empty()
                       ? "SELECT id, path, stored_as, reason, created_at, size FROM version ORDER BY created_at DESC, id DESC"
                       : "SELECT id, path, stored_as, reason, created_at, size FROM version WHERE path=?"
                         " ORDER BY created_at DESC, id DESC");
  if (!path.empty()) q.Blob(1, path);
  while (q.Step() == SQLITE_ROW) {
    VersionRow r;
    r.id = q.ColumnInt(0);
    r.path = q.ColumnBytes(1);
    r.storedAs = q.ColumnBytes(2);
    r.reason = q.ColumnBytes(3);
    r.createdAt = q.ColumnInt(4);
    r.size = q.ColumnInt(5);
    out.push_back(std::move(r));
  }
  return out;
}

// Only the row goes; the copy at stored_as is not touched here.
bool StateDb::DropVersion(std::int64_t id) {
  Statement s(db_, "DELETE FROM version WHERE id=?");
  s.Int(1, id);
  return s.Step() == SQLITE_DONE;
}

// hasSfo and hasIcon have no columns of their own; they are read back from whether sfo_size and
// icon_size are NULL.
std::optional<FolderInfoRow> StateDb::FolderInfo(const std::string& folder) {
  Statement q(db_,
              "SELECT sfo_size, sfo_listed, readable, title, sub_title, category, icon_size, icon_listed, icon"
              " FROM folder_info WHERE folder=?");
  q.Blob(1, folder);
  if (q.Step() != SQLITE_ROW) return std::nullopt;
  FolderInfoRow row;
  row.folder = folder;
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
  // An absent file is written as NULLs, whatever the row's fields hold; a 0 would come back from
  // FolderInfo as a file of size 0.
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
  if (s.Step() == SQLITE_DONE) return true;
  error_ = sqlite3_errmsg(db_);
  return false;
}

// finished_at stays NULL until EndRun sets it, so a run that was killed can be told by it.
std::int64_t StateDb::BeginRun(int mode) {
  Statement s(db_, "INSERT INTO run(started_at, mode) VALUES(?,?)");
  s.Int(1, Now()).Int(2, mode);
  if (s.Step() != SQLITE_DONE) return 0;
  return sqlite3_last_insert_rowid(db_);
}

bool StateDb::EndRun(std::int64_t id, int result) {
  Statement s(db_, "UPDATE run SET finished_at=?, result=? WHERE id=?");
  s.Int(1, Now()).Int(2, result).Int(3, id);
  return s.Step() == SQLITE_DONE;
}

}  // namespace tsync
