// The host's values in SQLite statements: bound as parameters, and read from the rows of one statement, with
// what a cursor needs of the connection that made it.
#ifndef TOLVS_PAYROLL_SQLITE_SQLITE_CURSOR_H_
#define TOLVS_PAYROLL_SQLITE_SQLITE_CURSOR_H_

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"

namespace tolvs::payroll {

// Binds `value` as parameter `at` (from 1) of `stmt`, text as its bytes; SQLite's result code.
int BindValue(sqlite3_stmt* stmt, int at, const Value& value);
// As BindValue, without a copy: the viewed bytes must outlive the statement's use of them.
int BindView(sqlite3_stmt* stmt, int at, const ValueView& value);

class SqliteStatementOwner {
 public:
  SqliteStatementOwner() = default;
  SqliteStatementOwner(const SqliteStatementOwner&) = delete;
  SqliteStatementOwner& operator=(const SqliteStatementOwner&) = delete;
  virtual ~SqliteStatementOwner() = default;

  // A prepared `sql` for the caller's use until it is given back by Return (a statement of the host's own,
  // kept for reuse).
  virtual Status Take(const std::string& sql, sqlite3_stmt** stmt) = 0;
  // As Take, found by its text without a copy of it, with *free the statements of `sql` it goes back to (a
  // cursor made with `free`), so that giving it back looks nothing up.
  virtual Status TakeKept(std::string_view sql, sqlite3_stmt** stmt, std::vector<sqlite3_stmt*>** free) = 0;
  // Takes a statement back when its cursor is done: kept for reuse under `key`, reset with its bindings
  // cleared (but with `keep_bindings`: every use binds each of its parameters anew), or finalised when the
  // key is empty (a pass-through statement).
  virtual void Return(const std::string& key, sqlite3_stmt* stmt, bool keep_bindings) = 0;
  // The connection's last failure as a status, made in one place.
  virtual Status Error() const = 0;
};

class SqliteCursor : public Cursor {
 public:
  SqliteCursor(SqliteStatementOwner* owner, std::string key, sqlite3_stmt* stmt)
      : owner_(owner), key_(std::move(key)), stmt_(stmt) {}
  // A statement kept for reuse in `free`, where it goes back, reset with its bindings cleared, when the
  // cursor is done: the caller has found its place already, and its key is not looked up again.
  SqliteCursor(SqliteStatementOwner* owner, std::vector<sqlite3_stmt*>* free, sqlite3_stmt* stmt)
      : owner_(owner), free_(free), stmt_(stmt) {}
  ~SqliteCursor() override;

  Status Next(bool* has_row) override;
  // The statement goes back with its bindings as they are, for a caller that binds every parameter at each
  // use: clearing hundreds of them after each use of a multi-row insert is work thrown away.
  void KeepBindings() { keep_bindings_ = true; }
  int ColumnCount() const override { return sqlite3_column_count(stmt_); }
  std::string ColumnName(int column) const override { return sqlite3_column_name(stmt_, column); }
  // The column's value is looked up once and read through sqlite3_value_*, which reads it as the
  // sqlite3_column_* calls would without looking the column up for each. The statement is used by one
  // thread (a connection is opened without SQLite's mutex), so the value being unprotected changes nothing.
  ValueView View(int column) const override {
    ValueView v;
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER:
        v.kind = Value::Kind::Integer;
        v.integer = sqlite3_value_int64(value);
        break;
      case SQLITE_FLOAT:
        v.kind = Value::Kind::Real;
        v.real = sqlite3_value_double(value);
        break;
      case SQLITE_NULL:
        break;
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        v.kind = Value::Kind::Text;
        v.text = std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
      }
    }
    return v;
  }

 private:
  SqliteStatementOwner* owner_;
  std::string key_;  // empty for a pass-through statement, which is finalised instead of kept
  std::vector<sqlite3_stmt*>* free_ = nullptr;  // where the statement goes back, when not by key_
  sqlite3_stmt* stmt_;
  bool done_ = false;
  bool keep_bindings_ = false;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SQLITE_SQLITE_CURSOR_H_
