/*
 * Steps one prepared statement a row at a time and gives it back to its owner on destruction.
 */
#include "payroll/backend/sqlite_cursor.h"

namespace tolvs::payroll {

SqliteCursor::~SqliteCursor() { owner_->Return(key_, stmt_); }

Status SqliteCursor::Next(bool* has_row) {
  *has_row = false;
  // Stepping a finished statement again would start it over from its first row.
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
