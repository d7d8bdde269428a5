// How a reconcile reads the values of its rows: concept codes as entries carry them, numbers as a column
// holds them, and the rows of a statement one at a time.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_VALUES_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_VALUES_H_

#include <memory>
#include <string>
#include <string_view>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/reconcile/reconcile_statements.h"

namespace tolvs::payroll {

// A concept code as an entry carries it: its first 4 bytes, trailing spaces aside.
std::string Posted(std::string_view code);

// A number a column holds, as an integer, a real or text that reads as one.
bool NumberValue(const Value& v, double* out);

// As NumberValue, and a value that is not a number refused as `what`.
Status Number(const Value& v, const std::string& what, double* out);

// Calls `row` on each row of `statement`, stopping at the first error.
template <typename Row>
Status EachRow(Database& db, const ReconcileStatement& statement, Row row) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(statement.sql, statement.params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    TOLVS_RETURN_IF_ERROR(row(*cursor));
  }
}

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_VALUES_H_
