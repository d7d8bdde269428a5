// The SQLite backend. Statements of the host's own are prepared once and kept for reuse; so are the shapes of
// pass-through statements, their string literals taken out as parameters (literal_params.h), up to a bound;
// other pass-through statements are prepared each time they are handed over.
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "host/text.h"
#include "payroll/backend/database.h"
#include "payroll/backend/literal_params.h"
#include "payroll/backend/sqlite_cursor.h"
#include "payroll/backend/sqlite_journal.h"

namespace tolvs::payroll {
namespace {

class SqliteDatabase : public Database, public SqliteStatementOwner {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {
    const char* main = sqlite3_db_filename(db_, "main");
    path_ = main != nullptr ? main : "";
    sqlite3_busy_handler(db_, &SqliteDatabase::WaitForLock, this);
  }
  ~SqliteDatabase() override {
    for (auto& [sql, stmts] : cache_) {
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    }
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
    TOLVS_RETURN_IF_ERROR(Query(sql, params, &rows));
    bool has_row = true;
    while (has_row) TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    return Status::Ok();
  }

  Status Query(std::string_view sql, const std::vector<Value>& params,
               std::unique_ptr<Cursor>* rows) override {
    std::string key(sql);
    sqlite3_stmt* stmt = nullptr;
    auto& free = cache_[key];
    if (!free.empty()) {
      stmt = free.back();
      free.pop_back();
    } else if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &stmt, nullptr) !=
               SQLITE_OK) {
      return Error();
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      const int at = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      switch (v.kind) {
        case Value::Kind::Null:
          rc = sqlite3_bind_null(stmt, at);
          break;
        case Value::Kind::Integer:
          rc = sqlite3_bind_int64(stmt, at, v.integer);
          break;
        case Value::Kind::Real:
          rc = sqlite3_bind_double(stmt, at, v.real);
          break;
        case Value::Kind::Text:
          rc = sqlite3_bind_text(stmt, at, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) {
        Status error = Error();
        Return(key, stmt);
        return error;
      }
    }
    *rows = std::make_unique<SqliteCursor>(this, std::move(key), stmt);
    return Status::Ok();
  }

  Status PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) override {
    std::string shape;
    std::vector<std::string> literals;
    if (BindingAllowed() && ParameterizeLiterals(sql, "?", &shape, &literals) &&
        PassThroughShape(sql, shape, literals, rows))
      return Status::Ok();
    sqlite3_stmt* stmt = nullptr;
    TOLVS_RETURN_IF_ERROR(PreparePassThrough(sql, &stmt));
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

  Status AllowConcurrentReaders(bool on) override {
    if (!on) {
      const std::string own = std::exchange(journal_mode_, std::string());
      const int rc = PutJournalModeBack(db_, path_, own);
      return rc == SQLITE_OK ? Status::Ok() : ErrorOf(rc, sqlite3_errstr(rc));
    }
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

  Status CheckInPlace() override {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
      return Status::Error("the database file " + path_ +
                           " was moved or deleted during the run: what the run wrote would be lost with it");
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

  std::vector<std::string> Files() const override {
    if (path_.empty()) return {};
    return {path_, path_ + "-wal", path_ + "-shm", path_ + "-journal", JournalModeNote(path_)};
  }

  // Prepares a statement handed over by the module, refusing what it must not run.
  Status PreparePassThrough(std::string_view sql, sqlite3_stmt** out) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
      return Error();
    }
    if (stmt == nullptr) return Status::Error("the statement is empty");
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      return Status::Error("the statement has more text after its end");
    }
    if (!sqlite3_stmt_readonly(stmt)) {
      sqlite3_finalize(stmt);
      return Status::Error("only statements that read are run for the module");
    }
    *out = stmt;
    return Status::Ok();
  }

  // Runs a pass-through statement as its shape with the literals bound, the shape prepared once. False when
  // the shape does not prepare as the whole statement it came from: the statement is then run as it came, so
  // that what it does and what it reports are its own.
  bool PassThroughShape(std::string_view sql, const std::string& shape,
                        const std::vector<std::string>& literals, std::unique_ptr<Cursor>* rows) {
    std::string key = kShapeMark + shape;
    if (refused_shapes_.count(key) != 0) return false;
    sqlite3_stmt* stmt = nullptr;
    auto found = cache_.find(key);
    if (found != cache_.end() && !found->second.empty()) {
      stmt = found->second.back();
      found->second.pop_back();
    } else if (found == cache_.end() && shapes_ >= kMostShapes) {
      return false;
    } else {
      if (found == cache_.end() && !ShapeKeepsThePlan(sql, shape, literals)) {
        refused_shapes_.insert(key);
        return false;
      }
      if (!PreparePassThrough(shape, &stmt).ok()) return false;
      if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(literals.size())) {
        sqlite3_finalize(stmt);
        return false;
      }
      if (found == cache_.end()) ++shapes_;
    }
    for (std::size_t i = 0; i < literals.size(); ++i) {
      if (sqlite3_bind_text(stmt, static_cast<int>(i + 1), literals[i].data(),
                            static_cast<int>(literals[i].size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        Return(key, stmt);
        return false;
      }
    }
    *rows = std::make_unique<SqliteCursor>(this, std::move(key), stmt);
    return true;
  }

  // Whether the module's statements may run as shapes with their literals bound: a literal and a parameter of
  // the same text are the same value, type, affinity and collation, so only the query plan can differ, and a
  // plan can order ties differently. Not while TOLVS_STATEMENTS_AS_GIVEN is set, while the planner can read
  // literal values (sqlite_stat4), or while LIB, MNDC or DCPT have a partial or expression index, which a
  // literal can use and a parameter cannot. Decided once for the connection.
  bool BindingAllowed() {
    if (binding_allowed_ >= 0) return binding_allowed_ == 1;
    binding_allowed_ = 0;
    const char* as_given = std::getenv("TOLVS_STATEMENTS_AS_GIVEN");
    if (as_given != nullptr && *as_given != '\0' && std::string_view(as_given) != "0") return false;
    if (Count("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat4'") != 0) return false;
    if (Count(
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('LIB', 'MNDC', 'DCPT') "
            "AND sql LIKE '% WHERE %'") != 0)
      return false;
    if (Count(
            "SELECT count(*) FROM sqlite_master AS m, pragma_index_xinfo(m.name) AS x WHERE m.type = 'index' "
            "AND m.tbl_name IN ('LIB', 'MNDC', 'DCPT') AND x.cid = -2") != 0)
      return false;
    binding_allowed_ = 1;
    return true;
  }

  // A shape is used only when its plan, with the literals bound, is the plan of the text it came from, and it
  // holds no pattern or list match (LIKE, GLOB, MATCH, REGEXP, IN) whose plan can depend on the value.
  bool ShapeKeepsThePlan(std::string_view sql, const std::string& shape,
                         const std::vector<std::string>& literals) {
    const std::string upper = UpperTrimmed(shape);
    for (const char* word : {" LIKE ", " GLOB ", " MATCH ", " REGEXP ", " IN (", " IN("}) {
      if (upper.find(word) != std::string::npos) return false;
    }
    std::vector<std::string> given, bound;
    if (!Plan("EXPLAIN QUERY PLAN " + std::string(sql), {}, &given)) return false;
    if (!Plan("EXPLAIN QUERY PLAN " + shape, literals, &bound)) return false;
    return given == bound;
  }

  // The details of a query plan, in order; false when it cannot be had.
  bool Plan(const std::string& sql, const std::vector<std::string>& literals,
            std::vector<std::string>* plan) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return false;
    }
    for (std::size_t i = 0; i < literals.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), literals[i].data(),
                        static_cast<int>(literals[i].size()), SQLITE_TRANSIENT);
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      plan->emplace_back(detail != nullptr ? detail : "");
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }

  int64_t Count(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

  // Takes a statement back into the cache, or finalises a pass-through statement.
  void Return(const std::string& key, sqlite3_stmt* stmt) override {
    if (key.empty()) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    cache_[key].push_back(stmt);
  }

 private:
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
  // Shapes of pass-through statements are kept under this mark, apart from the host's own statements.
  static constexpr const char* kShapeMark = "\x01";
  static constexpr int kMostShapes = 256;
  int shapes_ = 0;                        // shapes kept
  int binding_allowed_ = -1;              // BindingAllowed: -1 not yet decided
  std::set<std::string> refused_shapes_;  // shapes whose plan is not the given text's
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> cache_;
};

}  // namespace

Status OpenSqlite(const std::string& path, bool create, std::unique_ptr<Database>* db) {
  // SQLite's memory statistics take a global mutex on every allocation; nothing here reads them. The setting
  // only takes before SQLite initialises itself: a process that used SQLite before keeps counting.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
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
  auto opened = std::make_unique<SqliteDatabase>(handle);
  RepairJournalMode(handle, opened->Files().empty() ? std::string() : opened->Files().front());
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
