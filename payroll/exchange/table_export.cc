/*
 * Writes one table description as CSV to a stream, either with the rows the database holds or with
 * a single row of examples. Both routes share the header writer and end with a flush, so a failed
 * stream comes back as an error. An export reads the columns and the rows inside one read
 * transaction.
 */
#include "payroll/exchange/table_export.h"

#include <memory>
#include <string>
#include <vector>

#include "payroll/exchange/column_cells.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/row_statements.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

void WriteHeader(const TableSpec& table, std::ostream& out) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) out << (i ? "," : "") << table.columns[i].name;
  out << "\n";
}

// Buffered output may fail only when pushed out, so the flush comes before the state is tested; an
// earlier failure still shows, as a stream stays failed until cleared.
Status Written(std::ostream& out) {
  out.flush();
  return out ? Status::Ok() : Status::Error("standard output could not be written");
}

// "ORDER BY A, B": the key's columns, or every column of a table without a key.
std::string OrderBy(const TableSpec& table) {
  std::vector<const char*> columns = table.key;
  if (columns.empty()) {
    for (const ColumnSpec& c : table.columns) columns.push_back(c.name);
  }
  std::string out;
  for (const char* c : columns) out += (out.empty() ? " ORDER BY " : ", ") + std::string(c);
  return out;
}

}  // namespace

Status ExportTable(Database& db, const TableSpec& table, std::ostream& out) {
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(table.name, &columns));
  WriteHeader(table, out);
  // No columns means the database lacks the table; for a table added later that is an export
  // without rows, not an error.
  if (columns.empty() && AddedLater(table.name)) return Written(out);
  std::string select;
  TOLVS_RETURN_IF_ERROR(SelectRowsStatement(db, table, &select));
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(select + OrderBy(table), {}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row).Context("reading " + std::string(table.name)));
    if (!has_row) break;
    for (std::size_t i = 0; i < table.columns.size(); ++i)
      out << (i ? "," : "") << ExportedCell(table.columns[i], rows->View(static_cast<int>(i)));
    out << "\n";
    // A failed stream ends the reading early; Written then reports it.
    if (!out) break;
  }
  return Written(out);
}

Status WriteTemplate(const TableSpec& table, std::ostream& out) {
  WriteHeader(table, out);
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    out << (i ? "," : "") << CsvField(table.columns[i].example);
  out << "\n";
  return Written(out);
}

}  // namespace tolvs::payroll
