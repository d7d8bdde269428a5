#include "payroll/sqlite/sqlite_cursor.h"

namespace tolvs::payroll {

namespace {

// Binds `value`; its text is copied by SQLite with SQLITE_TRANSIENT, used where it is with SQLITE_STATIC.
int Bind(sqlite3_stmt* stmt, int at, const ValueView& value, sqlite3_destructor_type text) {
  switch (value.kind) {
    case Value::Kind::Null:
      return sqlite3_bind_null(stmt, at);
    case Value::Kind::Integer:
      return sqlite3_bind_int64(stmt, at, value.integer);
    case Value::Kind::Real:
      return sqlite3_bind_double(stmt, at, value.real);
    case Value::Kind::Text:
      // SQLite binds a null pointer as NULL: an empty view (which may have none) is empty text, as on
      // PostgreSQL.
      return sqlite3_bind_text(stmt, at, value.text.data() != nullptr ? value.text.data() : "",
                               static_cast<int>(value.text.size()), text);
  }
  return SQLITE_OK;
}

}  // namespace

int BindValue(sqlite3_stmt* stmt, int at, const Value& value) {
  return Bind(stmt, at, ValueView::Of(value), SQLITE_TRANSIENT);
}

int BindView(sqlite3_stmt* stmt, int at, const ValueView& value) {
  return Bind(stmt, at, value, SQLITE_STATIC);
}

SqliteCursor::~SqliteCursor() {
  if (free_ == nullptr) {
    owner_->Return(key_, stmt_, keep_bindings_);
    return;
  }
  sqlite3_reset(stmt_);
  if (!keep_bindings_) sqlite3_clear_bindings(stmt_);
  free_->push_back(stmt_);
}

Status SqliteCursor::Next(bool* has_row) {
  *has_row = false;
  if (done_) return Status::Ok();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    *has_row = true;
    return Status::Ok();
  }
  done_ = true;
  if (rc == SQLITE_DONE) return Status::Ok();
  return owner_->Error();
}

}  // namespace tolvs::payroll
