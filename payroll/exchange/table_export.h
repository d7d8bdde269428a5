// A payroll table as CSV: a header of its column names in the description's order, then its rows in key
// order (every column in turn for a table without a key), each value as column_cells.h writes it, so that
// the file imports back to the same rows. And the template of a table: the header and one example row, from
// the column reference.
#ifndef TOLVS_PAYROLL_EXCHANGE_TABLE_EXPORT_H_
#define TOLVS_PAYROLL_EXCHANGE_TABLE_EXPORT_H_

#include <ostream>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

// Writes every row of `table` to `out`, in a read transaction; a database made before closes, which lacks
// CIE and CIE_VAL, gives their header alone. Fails when `out` could not be written.
Status ExportTable(Database& db, const TableSpec& table, std::ostream& out);

// Writes the header of `table` and a row of the examples of its columns.
Status WriteTemplate(const TableSpec& table, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXCHANGE_TABLE_EXPORT_H_
