// Statements that read and write whole rows of a described table: every column, in the description's order,
// so that the values of a row one reads are the parameters the other binds.
#ifndef TOLVS_PAYROLL_MAPPING_ROW_STATEMENTS_H_
#define TOLVS_PAYROLL_MAPPING_ROW_STATEMENTS_H_

#include <string>

#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

// "SELECT A, B, C FROM T": every column of `table`, in its described order. A caller may add a WHERE clause.
std::string SelectRowsStatement(const TableSpec& table);
// The same for `db`, where a column added later that `db` lacks reads as NULL (a database made before it).
Status SelectRowsStatement(Database& db, const TableSpec& table, std::string* sql);
// "INSERT INTO T (A, B, C) VALUES (?, ?, ?)": one `?` per column of `table`, in its described order.
std::string InsertRowStatement(const TableSpec& table);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_ROW_STATEMENTS_H_
