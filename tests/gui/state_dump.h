// What a state database holds apart from its History: every other table's rows as text, so a test can say
// "nothing of the sync's state changed" while each run adds its line to the History.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace apptest {

// Turns a SQLite file into plain text that two calls can compare for equality. Each function opens
// its own read-only connection and closes it before returning, so no handle is shared and a
// missing file is not created. A file that cannot be opened gives "<unreadable>" here but an empty
// list from HistoryOf, the same as a history without rows.
inline std::string SyncStateOf(const std::string& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<unreadable>";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* q = nullptr;
  // Sorting by name keeps the dump independent of the order in which tables were created.
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name<>'history' ORDER BY name", -1,
                     &q, nullptr);
  while (q != nullptr && sqlite3_step(q) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  sqlite3_finalize(q);
  for (const std::string& table : tables) {
    out += "[" + table + "]\n";
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr);
    while (rows != nullptr && sqlite3_step(rows) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(rows); ++c) {
        // Read as a blob, a number comes out as its text, so the row (7, NULL, 'a') becomes
        // "7|NULL|a|"; a zero-length blob also gives a null pointer and prints as NULL.
        const void* bytes = sqlite3_column_blob(rows, c);
        out += bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(rows, c)))
                     : std::string("NULL");
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(rows);
  }
  sqlite3_stmt* schema = nullptr;
  // The schema version is part of the dump, so a change to it alone makes two dumps differ.
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &schema, nullptr);
  if (schema != nullptr && sqlite3_step(schema) == SQLITE_ROW) out += "version " + std::to_string(sqlite3_column_int(schema, 0));
  sqlite3_finalize(schema);
  sqlite3_close(db);
  return out;
}

// The History's rows as "preview|unattended|outcome" lines, newest first.
inline std::vector<std::string> HistoryOf(const std::string& file) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT preview, unattended, outcome FROM history ORDER BY id DESC", -1, &q, nullptr);
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW)
      out.push_back(std::to_string(sqlite3_column_int(q, 0)) + "|" + std::to_string(sqlite3_column_int(q, 1)) + "|" +
                    std::to_string(sqlite3_column_int(q, 2)));
    sqlite3_finalize(q);
  }
  // Outside the if because a failed open can still leave a handle to release; closing null does
  // nothing.
  sqlite3_close(db);
  return out;
}

}  // namespace apptest
