// The payroll database as the host sees it: parameterised queries of its own, the module's pass-through
// statements, and transactions. One implementation per backend; every failure comes back as a Status whose
// message is the backend's own, made in one place per backend. What only some backends have is asked for as
// an optional interface (Database::concurrent_readers(), files(), text_collations(), expected_loans(),
// committed_reads()), nullptr where the backend has none.
//
// Threads. A Database is one connection's state (PostgreSQL: two, the writing and the reading session) with
// no lock of its own: SQLite's connection is opened without its mutex, and a libpq connection is not for
// concurrent use. So every operation of a Database, of the Cursors it returned and of its optional
// interfaces is made by one thread at a time. That thread may change where the hand-over orders everything
// before it ahead of everything after it (a mutex, a thread's start or join): in a run with workers, the
// run's writer thread (WriterThread) alone uses the run's database, the loan pages and every write included,
// from its start until its Finish returns, and the run's own thread before and after. Nothing of a Database
// runs in the background: queued writes are sent, and their outcomes read, inside later calls, on the thread
// making them. Distinct Databases are distinct connections that share nothing of the host's but the SQLite
// library's configuration, set once by the first open. A Database is not carried across fork(): a worker
// process opens its own, and leaves its parent's untouched (it ends with _exit). A Cursor lives within its
// Database's lifetime, and is destroyed before it.
#ifndef TOLVS_PAYROLL_BACKEND_DATABASE_H_
#define TOLVS_PAYROLL_BACKEND_DATABASE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/row_contexts.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

class CommittedReads;     // committed_reads.h
class ConcurrentReaders;  // concurrent_readers.h
class DatabaseFiles;      // database_files.h
class ExpectedLoans;      // expected_loans.h
class TextCollations;     // text_collations.h

// One column value as the database holds it.
struct Value {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;

  static Value Null() { return {}; }
  static Value Of(int64_t v) { return {Kind::Integer, v, 0, {}}; }
  static Value Of(double v) { return {Kind::Real, 0, v, {}}; }
  static Value Of(std::string v) { return {Kind::Text, 0, 0, std::move(v)}; }
  static Value Of(std::string_view v) { return Of(std::string(v)); }
  static Value Of(const char* v) { return Of(std::string(v)); }
  bool is_null() const { return kind == Kind::Null; }
  // The value as text: integers and reals in the database's usual form, NULL as "".
  std::string AsText() const;
};

// A column value as the cursor holds it, valid until the cursor moves.
struct ValueView {
  Value::Kind kind = Value::Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;

  // A view of `v`, valid while it lives unchanged.
  static ValueView Of(const Value& v) { return {v.kind, v.integer, v.real, v.text}; }
  bool is_null() const { return kind == Value::Kind::Null; }
  Value ToValue() const { return {kind, integer, real, std::string(text)}; }
  std::string AsText() const { return ToValue().AsText(); }
};

// The rows of one statement, read one at a time; used on the thread that uses its Database, and destroyed
// before it (see Threads above).
class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  virtual ~Cursor() = default;

  // Moves to the next row; *has_row is false at the end. On failure the cursor is at its end.
  virtual Status Next(bool* has_row) = 0;
  virtual int ColumnCount() const = 0;
  // Column names as the database reports them.
  virtual std::string ColumnName(int column) const = 0;
  // The current row's value of `column`; only valid after Next reported a row, and until the next Next.
  virtual ValueView View(int column) const = 0;
  Value Get(int column) const { return View(column).ToValue(); }
};

// An update of one row by its key: `sql` is "UPDATE <table> SET <set[0]> = ?, ... WHERE <key[0]> = ? AND
// ...", taking the set columns' values and then the key's.
struct RowUpdate {
  std::string sql;
  std::string table;
  std::vector<std::string> set;
  std::vector<std::string> key;
};

// One connection to the payroll, used by one thread at a time (see Threads above).
class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  virtual ~Database() = default;

  // Runs a statement of the host's own with `?` placeholders bound to `params`; rows it yields are dropped.
  virtual Status Execute(std::string_view sql, const std::vector<Value>& params = {}) = 0;
  // Queues a statement of the host's own, as Execute runs it, without waiting for its outcome (PostgreSQL
  // sends it in a pipeline; SQLite runs it at once). Queued statements run in the order queued and before
  // anything asked of this database after them: every other operation waits for them first (PostgreSQL's
  // pass-through statements need not: their session sees nothing of the open transaction). Inside a
  // transaction only. A queued statement that fails is reported, as `context` in front of the database's
  // message, by this call or by the first later operation to learn of it (Flush at the latest); what was
  // queued after it does not run, and the transaction is only fit to be rolled back: until Rollback, every
  // operation may report that same failure.
  virtual Status ExecuteQueued(std::string_view sql, const std::vector<Value>& params,
                               const std::string& context) = 0;
  // Queues `update` of one row with `params` (its set columns' values, then its key's), as
  // ExecuteQueued(update.sql, params, context) queues it. A backend may send rows queued one after another,
  // with nothing queued between them, as one statement: only rows of distinct keys, whose statements store
  // the same rows in any order, and a failure is still "<context>: <message>" of the row that fails on its
  // own. (PostgreSQL does so, where a statement a row costs the server more than the row itself; this one
  // queues each row's statement, which every backend can.)
  virtual Status UpdateQueued(const RowUpdate& update, const std::vector<Value>& params,
                              const std::string& context) {
    return ExecuteQueued(update.sql, params, context);
  }
  // Queues `update` of one row as UpdateQueued does, with a context for each of its set columns: a failure
  // is "<contexts[i]>: <message>" of the first set column i that the database refuses when it is set on its
  // own (and "<the contexts joined by "; ">: <message>" when it refuses none of them alone). This one queues
  // a one-column update per set column, in their order; a backend may send the row as one statement.
  virtual Status UpdateColumnsQueued(const RowUpdate& update, const std::vector<Value>& params,
                                     const std::vector<std::string>& contexts);
  // Queues the rows of BulkInsert, in order with the statements queued, without waiting for them to be
  // stored (PostgreSQL reads the copy's outcome later; SQLite inserts them at once); a failure is reported as
  // ExecuteQueued's are, with the context of the row refused (contexts.Of), or contexts.Unknown when the
  // database does not tell which row it refused.
  virtual Status BulkInsertQueued(std::string_view table, const std::vector<std::string>& columns,
                                  const std::vector<ValueView>& values, const RowContexts& contexts) = 0;
  // Waits until everything queued has run; its failure, if any, as ExecuteQueued says.
  virtual Status Flush() = 0;
  // Runs a query of the host's own with `?` placeholders bound to `params`.
  virtual Status Query(std::string_view sql, const std::vector<Value>& params,
                       std::unique_ptr<Cursor>* rows) = 0;
  // Runs a statement handed over as text by the module. Only one statement that reads is run: text after the
  // first statement, or a statement that would change the database, is refused.
  virtual Status PassThrough(std::string_view sql, std::unique_ptr<Cursor>* rows) = 0;

  // Inserts rows into `table`: `values` holds them one after the other, each with a value for every one of
  // `columns`, in their order; the viewed bytes need only last the call. Inside a transaction, so that a
  // failure leaves nothing half written. This one runs multi-row INSERT statements of up to kRowsPerInsert
  // rows; a backend may load them faster.
  virtual Status BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                            const std::vector<ValueView>& values);
  static constexpr std::size_t kRowsPerInsert = 32;
  // Inserts rows as BulkInsert does, and names the row that a failure belongs to: "<name_row(i)>: <the
  // database's message>" for the i-th row of `values` (from 0), called only on failure. This one runs one
  // statement a row; a backend may load them faster as long as it can tell the failing row (PostgreSQL
  // copies them in with COPY and maps the line the server names back to its row).
  using RowNamer = std::function<std::string(std::size_t row)>;
  virtual Status InsertNamedRows(std::string_view table, const std::vector<std::string>& columns,
                                 const std::vector<ValueView>& values, const RowNamer& name_row);

  // A transaction: Begin(true) takes the write lock at once (waiting a bounded time for another writer).
  virtual Status Begin(bool write) = 0;
  virtual Status Commit() = 0;
  // Rolls back the open transaction, if any.
  virtual void Rollback() = 0;

  // The column names of `table` in upper case; empty when there is no such table.
  virtual Status TableColumns(std::string_view table, std::vector<std::string>* columns) = 0;
  // Whether the database holds any table at all.
  virtual Status HoldsTables(bool* any) = 0;
  // "sqlite" or "postgresql".
  virtual std::string_view Backend() const = 0;

  // The optional interfaces, each nullptr when this backend has none. What they return is part of this
  // database: it lives as long as the database, and is used under its thread rule.
  //
  // Letting other connections read while this one writes (SQLite; a server always lets them).
  virtual ConcurrentReaders* concurrent_readers() { return nullptr; }
  // The files that hold the database on this machine (SQLite; none for a server).
  virtual DatabaseFiles* files() { return nullptr; }
  // Text columns that compare by a collation other than byte order (PostgreSQL; SQLite's host-made tables
  // compare bytes).
  virtual TextCollations* text_collations() { return nullptr; }
  // Reading the pass-through rows of the loans about to be computed ahead, together (PostgreSQL, where each
  // statement is a round trip to the server).
  virtual ExpectedLoans* expected_loans() { return nullptr; }
  // Reading what is committed on a session apart from the open transaction, without waiting for its queued
  // writes (PostgreSQL).
  virtual CommittedReads* committed_reads() { return nullptr; }
};

// Opens a payroll database: a PostgreSQL connection URI ("postgresql://..." or "postgres://...") or an SQLite
// file. `create` lets a missing SQLite file be made; without it a missing file is an error.
Status OpenDatabase(const std::string& where, bool create, std::unique_ptr<Database>* db);
Status OpenSqlite(const std::string& path, bool create, std::unique_ptr<Database>* db);
// Any libpq connection URI; the password comes from the URI, PGPASSWORD or ~/.pgpass and is never shown.
Status OpenPostgres(const std::string& uri, std::unique_ptr<Database>* db);

// "UPDATE <table> SET <update.set[column]> = ? WHERE <key[0]> = ? AND ...": the update of one of its set
// columns alone, taking that column's value and then the key's.
std::string OneColumnUpdate(const RowUpdate& update, std::size_t column);

// "INSERT INTO <table> (<columns>) VALUES (?, ...), ..." for `rows` rows: the statements of BulkInsert.
std::string InsertStatement(std::string_view table, const std::vector<std::string>& columns,
                            std::size_t rows);

// The first row of a query of the host's own: *found says whether there is one, and *row holds its values.
Status QueryRow(Database& db, std::string_view sql, const std::vector<Value>& params, bool* found,
                std::vector<Value>* row);

// How long a writer waits for another writer's lock before the run fails, in milliseconds:
// TOLVS_LOCK_TIMEOUT_MS, or 5 s.
int LockTimeoutMs();

// The location with any password taken out, for messages.
std::string DescribeLocation(const std::string& where);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_BACKEND_DATABASE_H_
