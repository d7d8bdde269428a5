/*
 * Builds SELECT and INSERT text by walking a table description's columns in one order; names go in
 * as described, unquoted, and inserted values are left as parameters.
 */
#include "payroll/mapping/row_statements.h"

#include <algorithm>

namespace tolvs::payroll {
namespace {

// "A, B, C": the names of the table's columns in their described order.
std::string ColumnList(const TableSpec& table) {
  std::string columns;
  for (const ColumnSpec& c : table.columns) columns += (columns.empty() ? "" : ", ") + std::string(c.name);
  return columns;
}

}  // namespace

std::string SelectRowsStatement(const TableSpec& table) {
  return "SELECT " + ColumnList(table) + " FROM " + table.name;
}

Status SelectRowsStatement(Database& db, const TableSpec& table, std::string* sql) {
  std::vector<std::string> present;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(table.name, &present));
  std::string columns;
  for (const ColumnSpec& c : table.columns) {
    // Only a column marked later is looked for in the database. Any other is named regardless, so
    // its absence fails the query instead of passing as NULL.
    const bool held = !c.later || std::find(present.begin(), present.end(), c.name) != present.end();
    // The alias keeps the column's name and place, so readers that match by name still find it.
    columns +=
        (columns.empty() ? "" : ", ") + (held ? std::string(c.name) : "NULL AS " + std::string(c.name));
  }
  *sql = "SELECT " + columns + " FROM " + table.name;
  return Status::Ok();
}

std::string InsertRowStatement(const TableSpec& table) {
  std::string marks;
  for (std::size_t i = 0; i < table.columns.size(); ++i) marks += marks.empty() ? "?" : ", ?";
  return "INSERT INTO " + std::string(table.name) + " (" + ColumnList(table) + ") VALUES (" + marks + ")";
}

}  // namespace tolvs::payroll
