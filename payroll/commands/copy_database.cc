/*
 * Copies a payroll database table by table into an empty target. CopyDatabase checks both sides,
 * begins a transaction on the target, creates the schema for its backend and calls CopyTable for
 * each table; one Status carries the first failure past the remaining steps to the rollback.
 */
#include "payroll/commands/copy_database.h"

#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// Both statements name the columns in the same order, so a value's position in the row read is its
// position in the insert. Columns A and B give "(A, B) VALUES (?, ?)". *rows is added to and not
// reset, since the count runs over all tables.
Status CopyTable(Database& from, Database& to, const TableSpec& table, long* rows) {
  std::string columns, placeholders;
  for (const ColumnSpec& c : table.columns) {
    columns += (columns.empty() ? "" : ", ") + std::string(c.name);
    placeholders += placeholders.empty() ? "?" : ", ?";
  }
  const std::string insert = "INSERT INTO " + std::string(table.name) + " (" + columns + ") VALUES (" + placeholders + ")";
  // Read as a stream: a large table is never held whole.
  std::unique_ptr<Cursor> source;
  TOLVS_RETURN_IF_ERROR(from.PassThrough("SELECT " + columns + " FROM " + table.name, &source));
  std::vector<Value> values(table.columns.size());
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(source->Next(&has_row));
    if (!has_row) return Status::Ok();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = source->Get(static_cast<int>(i));
    TOLVS_RETURN_IF_ERROR(to.Execute(insert, values));
    ++*rows;
  }
}

}  // namespace

Status CopyDatabase(Database& from, Database& to, long* rows) {
  *rows = 0;
  TOLVS_RETURN_IF_ERROR(CheckSchema(from).Context("the source"));
  bool any = false;
  TOLVS_RETURN_IF_ERROR(to.HoldsTables(&any));
  if (any) return Status::Error("the target already holds tables; a copy goes into a new or empty database");
  TOLVS_RETURN_IF_ERROR(to.Begin(false));
  Status s;
  for (const std::string& sql : SchemaStatements(to.Backend())) {
    s = to.Execute(sql);
    if (!s.ok()) break;
  }
  for (const TableSpec& table : PayrollTables()) {
    if (!s.ok()) break;
    s = CopyTable(from, to, table, rows).Context("copying " + std::string(table.name));
  }
  if (s.ok()) s = to.Commit();
  // Reached by a failed Commit too, not just by a failed copy.
  if (!s.ok()) to.Rollback();
  return s;
}

}  // namespace tolvs::payroll
