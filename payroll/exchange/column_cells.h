// One column's value as a cell of a CSV file, both ways. An unquoted empty cell is NULL and a quoted empty
// one
// ("") empty text, so that text stored as '' comes back as ''; in a column that is not text any empty cell is
// NULL (a date stored as '' is no date, and goes out as NULL). Values coming in are checked against the
// schema description as `tolvs check` reads them: sizes in bytes, keys without trailing spaces, whole
// numbers, finite numbers, dates as YYYY-MM-DD, decimals of at most their places.
#ifndef TOLVS_PAYROLL_EXCHANGE_COLUMN_CELLS_H_
#define TOLVS_PAYROLL_EXCHANGE_COLUMN_CELLS_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/exchange/csv_file.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

// The value `cell` stores in `table`.`column`; a refusal says "T.C holds '...', which ..." for the caller to
// put the line and column in front.
Status CellValue(const TableSpec& table, const ColumnSpec& column, const CsvCell& cell, Value* out);

// The CSV field that CellValue reads back as `v`: reals in the shortest text that reads back as the same
// double, dates as stored, text quoted where it needs to be.
std::string ExportedCell(const ColumnSpec& column, const ValueView& v);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXCHANGE_COLUMN_CELLS_H_
