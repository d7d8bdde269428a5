// Rows of a CSV file into a payroll table: a header of column names (any order, letter case aside; a column
// left out is NULL, a key column may not be), then one record a row, each value checked as column_cells.h
// says. A refusal names the file, the line, the column and the value, and the caller rolls back: nothing of
// the file is stored. A row whose key the table already holds, or that an earlier line of the file holds, is
// refused; with `replace` a row of the table is replaced (a repeat within the file still is refused). A table
// without a key (LIB, MNDC, DCPT) takes every row as a new one.
#ifndef TOLVS_PAYROLL_EXCHANGE_TABLE_IMPORT_H_
#define TOLVS_PAYROLL_EXCHANGE_TABLE_IMPORT_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/exchange/csv_file.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

struct ImportCounts {
  long added = 0;     // rows whose key the table did not hold
  long replaced = 0;  // rows that replaced one of the same key
};

// Stores `records` (the header first) into `table`, inside the caller's write transaction; `name` (the
// file's) leads the messages. Makes CIE or CIE_VAL where a database made before closes lacks it.
Status ImportRecords(Database& db, const TableSpec& table, const std::vector<CsvRecord>& records,
                     const std::string& name, bool replace, ImportCounts* counts);

// Reads the CSV file at `path` and imports it into `table` in one transaction of its own: all of it or none.
Status ImportTableFile(Database& db, const TableSpec& table, const std::string& path, bool replace,
                       ImportCounts* counts);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXCHANGE_TABLE_IMPORT_H_
