// The SQLite backend. Statements of the host's own are prepared once and kept for reuse; so are the shapes of
// pass-through statements (sqlite_statement_shapes.h), up to a bound; other pass-through statements are
// prepared each time they are handed over.
#include "payroll/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "payroll/backend/concurrent_readers.h"
#include "payroll/backend/database_files.h"
#include "payroll/sqlite/sqlite_cursor.h"
#include "payroll/sqlite/sqlite_insert_rows.h"
#include "payroll/sqlite/sqlite_journal.h"
#include "payroll/sqlite/sqlite_statement_shapes.h"

namespace tolvs::payroll {
namespace {

class SqliteDatabase : public Database,
                       public SqliteStatementOwner,
                       public ConcurrentReaders,
                       public DatabaseFiles {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db), shapes_(db, this, &cache_) {
    const char* main = sqlite3_db_filename(db_, "main");
    path_ = main != nullptr ? main : "";
    sqlite3_busy_handler(db_, &SqliteDatabase::WaitForLock, this);
  }
  ~SqliteDatabase() override {
    for (auto& [sql, stmts] : cache_) {
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    }
    // A run that committed while this connection had the file open could not put its journal mode back;
    // the last connection to let go of the file does, as the first to open it would.
    RepairJournalMode(db_, path_);
    sqlite3_close_v2(db_);
  }

  // The database's message, with what it means for the run when the cause is outside the data.
  Status Error() const override { return ErrorOf(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }
  Status ErrorOf(int rc, const std::string& message) const {
    switch (rc & 0xff) {
      case SQLITE_BUSY:
        return Status::Error(std::string(writing_ ? "the database is locked by another writer"
                                                  : "the database is locked by another connection") +
                             "; gave up after " + std::to_string(LockTimeoutMs()) + " ms (" + message + ")");
      case SQLITE_READONLY:
        return Status::Error("the database cannot be written (" + message + ")");
      case SQLITE_FULL:
        return Status::Error("the disk is full (" + message + ")");
      case SQLITE_IOERR:
        return Status::Error("the database file could not be read or written (" + message + ")");
      default:
        return Status::Error(message);
    }
  }

  Status Execute(std::string_view sql, const std::vector<Value>& params) override {
    std::unique_ptr<Cursor> rows;
    // The statement runs to its end here, while `params` live: their text is bound where it is.
    TOLVS_RETURN_IF_ERROR(Bound(sql, params, false, &rows));
    bool has_row = true;
    while (has_row) TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    return Status::Ok();
  }

  // Nothing waits here: a statement is run when it is queued.
  Status ExecuteQueued(std::string_view sql, const std::vector<Value>& params,
                       const std::string& context) override {
    return Execute(sql, params).Context(context);
  }
  Status BulkInsertQueued(std::string_view table, const std::vector<std::string>& columns,
                          const std::vector<ValueView>& values, const RowContexts& contexts) override {
    std::size_t refused = kNoRow;
    const Status s = SqliteInsertRows(db_, *this, table, columns, values, &refused);
    if (s.ok()) return s;
    const std::size_t width = columns.empty() ? 1 : columns.size();
    return s.Context(refused != kNoRow ? contexts.Of(refused) : contexts.Unknown(values.size() / width));
  }
  Status Flush() override { return Status::Ok(); }

  Status Query(std::string_view sql, const std::vector<Value>& params,
               std::unique_ptr<Cursor>* rows) override {
    // The cursor may outlive `params`: SQLite keeps a copy of their text.
    return Bound(sql, params, true, rows);
  }

  Status BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                    const std::vector<ValueView>& values) override {
    return SqliteInsertRows(db_, *this, table, columns, values, nullptr);
  }

  Status PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) override {
    if (shapes_.Run(sql, rows)) return Status::Ok();
    sqlite3_stmt* stmt = nullptr;
    TOLVS_RETURN_IF_ERROR(PreparePassThrough(db_, *this, sql, &stmt));
    *rows = std::make_unique<SqliteCursor>(this, std::string(), stmt);
    return Status::Ok();
  }

  Status Begin(bool write) override {
    writing_ = write;
    return Execute(write ? "BEGIN IMMEDIATE" : "BEGIN", {});
  }
  Status Commit() override { return Execute("COMMIT", {}); }
  void Rollback() override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  ConcurrentReaders* concurrent_readers() override { return this; }
  DatabaseFiles* files() override { return this; }

  Status Disallow() override {
    const std::string own = std::exchange(journal_mode_, std::string());
    const int rc = PutJournalModeBack(db_, path_, own);
    return rc == SQLITE_OK ? Status::Ok() : ErrorOf(rc, sqlite3_errstr(rc));
  }
  Status Allow() override {
    const int rc = SwitchToWriteAheadLog(db_, path_, LockTimeoutMs(), &journal_mode_);
    if (rc == SQLITE_OK) return Status::Ok();
    // A switch that failed part way (the file marked for the log, the log not opened) is undone here, so that
    // a refused run leaves the file in its own mode and no note claiming one. The connection's message is
    // the switch's, taken before.
    const std::string message = sqlite3_errmsg(db_);
    (void)PutJournalModeBack(db_, path_, std::exchange(journal_mode_, std::string()));
    if (rc == SQLITE_CANTOPEN) {
      return Status::Error("cannot write " + JournalModeNote(path_) +
                           ", which keeps the journal mode to put back");
    }
    if ((rc & 0xff) != SQLITE_BUSY) return ErrorOf(rc, message);
    // Switching needs the file to itself: say whether a writer holds it or only readers do.
    sqlite3_busy_handler(db_, nullptr, nullptr);
    const bool writer = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK;
    if (!writer) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_busy_handler(db_, &SqliteDatabase::WaitForLock, this);
    if (writer) {
      return Status::Error("the database is locked by another writer; gave up after " +
                           std::to_string(LockTimeoutMs()) + " ms (database is locked)");
    }
    return Status::Error(
        "the database is being read by another connection, and a run needs it to itself to switch "
        "to the write-ahead log; gave up after " +
        std::to_string(LockTimeoutMs()) + " ms");
  }

  Status CheckInPlace(std::string_view work) override {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
      const std::string w(work);
      return Status::Error("the database file " + path_ + " was moved or deleted during the " + w +
                           ": what the " + w + " wrote would be lost with it");
    }
    return Status::Ok();
  }

  Status TableColumns(std::string_view table, std::vector<std::string>* columns) override {
    columns->clear();
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(Query("SELECT name FROM pragma_table_info(?)", {Value::Of(table)}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      std::string name = rows->Get(0).AsText();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      columns->push_back(std::move(name));
    }
    return Status::Ok();
  }

  Status HoldsTables(bool* any) override {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(Query("SELECT count(*) FROM sqlite_master", {}, &rows));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    *any = has_row && rows->Get(0).integer > 0;
    return Status::Ok();
  }

  std::string_view Backend() const override { return "sqlite"; }

  std::vector<std::string> Paths() const override {
    if (path_.empty()) return {};
    return {path_, path_ + "-wal", path_ + "-shm", path_ + "-journal", JournalModeNote(path_)};
  }

  Status TakeKept(std::string_view sql, sqlite3_stmt** stmt, std::vector<sqlite3_stmt*>** free) override {
    auto found = cache_.find(sql);
    if (found == cache_.end()) found = cache_.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
    *free = &found->second;
    if (!found->second.empty()) {
      *stmt = found->second.back();
      found->second.pop_back();
      return Status::Ok();
    }
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), stmt, nullptr) != SQLITE_OK)
      return Error();
    return Status::Ok();
  }
  // A prepared `sql` from the cache, or newly prepared.
  Status Take(const std::string& sql, sqlite3_stmt** stmt) override {
    auto& free = cache_[sql];
    if (!free.empty()) {
      *stmt = free.back();
      free.pop_back();
      return Status::Ok();
    }
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), stmt, nullptr) != SQLITE_OK)
      return Error();
    return Status::Ok();
  }
  // Takes a statement back into the cache, or finalises a pass-through statement.
  void Return(const std::string& key, sqlite3_stmt* stmt, bool keep_bindings) override {
    if (key.empty()) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    if (!keep_bindings) sqlite3_clear_bindings(stmt);
    cache_[key].push_back(stmt);
  }

 private:
  // A statement of the host's own with `params` bound, as *rows; their text copied by SQLite with
  // `copy_text`, else bound where it is (for a caller whose `params` outlive the statement's use).
  Status Bound(std::string_view sql, const std::vector<Value>& params, bool copy_text,
               std::unique_ptr<Cursor>* rows) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<sqlite3_stmt*>* free = nullptr;
    TOLVS_RETURN_IF_ERROR(TakeKept(sql, &stmt, &free));
    auto cursor = std::make_unique<SqliteCursor>(this, free, stmt);  // gives it back however this ends
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if ((copy_text ? BindValue(stmt, at, params[i]) : BindView(stmt, at, ValueView::Of(params[i]))) !=
          SQLITE_OK)
        return Error();
    }
    *rows = std::move(cursor);
    return Status::Ok();
  }

  // The busy handler: waits for another connection's lock up to the lock timeout, counting the time waited.
  static int WaitForLock(void* self, int attempt) {
    auto* db = static_cast<SqliteDatabase*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) db->waiting_since_ = now;
    if (now - db->waiting_since_ >= std::chrono::milliseconds(LockTimeoutMs())) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 10));
    return 1;
  }

  sqlite3* db_;
  std::string path_;          // the file, "" for a database in memory
  std::string journal_mode_;  // the file's own journal mode while concurrent readers are let in
  bool writing_ = false;      // the last transaction begun was a write transaction
  std::chrono::steady_clock::time_point waiting_since_;  // of the lock waited for now
  SqliteStatementCache cache_;
  SqliteStatementShapes shapes_;  // of the pass-through statements, kept in cache_
};

}  // namespace

std::unique_ptr<Database> SqliteDatabaseOn(sqlite3* connection) {
  return std::make_unique<SqliteDatabase>(connection);
}

}  // namespace tolvs::payroll
