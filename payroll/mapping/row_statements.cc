#include "payroll/mapping/row_statements.h"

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

std::string InsertRowStatement(const TableSpec& table) {
  std::string marks;
  for (std::size_t i = 0; i < table.columns.size(); ++i) marks += marks.empty() ? "?" : ", ?";
  return "INSERT INTO " + std::string(table.name) + " (" + ColumnList(table) + ") VALUES (" + marks + ")";
}

}  // namespace tolvs::payroll
