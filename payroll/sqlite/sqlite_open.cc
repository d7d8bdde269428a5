// Opening an SQLite payroll file: the library's configuration, the connection's flags and settings, and the
// repair of a journal mode a killed run left.
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "payroll/backend/database_files.h"
#include "payroll/sqlite/sqlite_database.h"
#include "payroll/sqlite/sqlite_journal.h"

namespace tolvs::payroll {
namespace {

constexpr int kStatementJournalInMemory = 4 << 20;  // bytes

}  // namespace

Status OpenSqlite(const std::string& path, bool create, std::unique_ptr<Database>* db) {
  // Both settings only take before SQLite initialises itself: a process that used SQLite before keeps its
  // own.
  //
  // SQLite's memory statistics take a global mutex on every allocation; nothing here reads them.
  //
  // A statement's journal (the pages it changed, kept to undo it alone) stays in memory up to a bound, then
  // moves to a temporary file that the rest of the transaction keeps using: every later statement that keeps
  // one writes its pages there, two system calls a page. SQLite's own bound (64 KiB, 16 pages) is passed by
  // the first statement that splits many pages, which a period's long transaction meets; 4 MiB (a thousand
  // pages) holds any statement of a period's writing, and is held only while one statement runs. (A run's
  // bulk inserts keep no such journal at all: sqlite_database.cc.)
  static std::once_flag configured;
  std::call_once(configured, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
  });
  sqlite3* handle = nullptr;
  // "file:" URIs are taken too, for their options (mode=ro, vfs=...).
  const int flags =
      SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (rc == SQLITE_CANTOPEN && !create) message = "no such database file";
    sqlite3_close_v2(handle);
    return Status::Error(message).Context(path);
  }
  sqlite3_extended_result_codes(handle, 1);
  std::unique_ptr<Database> opened = SqliteDatabaseOn(handle);
  const std::vector<std::string> files = FilesOf(*opened);
  RepairJournalMode(handle, files.empty() ? std::string() : files.front());
  // Reading the schema is what tells a database from another file.
  bool any = false;
  TOLVS_RETURN_IF_ERROR(opened->HoldsTables(&any).Context(path));
  TOLVS_RETURN_IF_ERROR(opened->Execute("PRAGMA foreign_keys = ON", {}).Context(path));
  // A period's transaction writes millions of rows: 32 MiB of page cache keeps it from spilling to the file
  // page by page, and bounds what a run holds.
  TOLVS_RETURN_IF_ERROR(opened->Execute("PRAGMA cache_size = -32768", {}).Context(path));
  *db = std::move(opened);
  return Status::Ok();
}

}  // namespace tolvs::payroll
