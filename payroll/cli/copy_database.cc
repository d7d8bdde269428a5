#include "payroll/cli/copy_database.h"

#include <filesystem>

#include "host/text.h"
#include "payroll/cli/command_support.h"
#include "payroll/mapping/row_statements.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// The row named by its key, or by the columns of the table's first index when it has no key.
std::string RowName(const TableSpec& table, const std::vector<Value>& values) {
  const std::vector<const char*>& names = !table.key.empty()       ? table.key
                                          : !table.indexes.empty() ? table.indexes.front()
                                                                   : std::vector<const char*>{};
  std::string out;
  for (const char* name : names) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (std::string_view(table.columns[i].name) != name) continue;
      out += (out.empty() ? "" : ", ") + std::string(name) + " " + ShownText(values[i].AsText());
    }
  }
  return out.empty() ? "a row" : "the row " + out;
}

Status CopyTable(Database& from, Database& to, const TableSpec& table, long* rows,
                 const CopyProgress& progress) {
  const std::string insert = InsertRowStatement(table);
  // Read as a stream: a large table is never held whole.
  std::unique_ptr<Cursor> source;
  TOLVS_RETURN_IF_ERROR(from.PassThrough(SelectRowsStatement(table), &source));
  std::vector<Value> values(table.columns.size());
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(source->Next(&has_row));
    if (!has_row) return Status::Ok();
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = source->Get(static_cast<int>(i));
      // Blank text in a date column is no date, as the host reads it; a DATE column holds it as NULL.
      if (table.columns[i].kind == ColumnKind::Date && values[i].kind == Value::Kind::Text &&
          RTrim(values[i].text).empty())
        values[i] = Value::Null();
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].kind == Value::Kind::Text && values[i].text.find('\0') != std::string::npos) {
        return Status::Error(RowName(table, values) + ": " + table.name + "." + table.columns[i].name +
                             " holds " + ShownText(values[i].text) + ", which holds a NUL byte");
      }
    }
    // The server's refusal names the value at best: the row is named here.
    TOLVS_RETURN_IF_ERROR(to.Execute(insert, values).Context(RowName(table, values)));
    ++*rows;
    if (progress && *rows % 10000 == 0) progress(table.name, *rows);
  }
}

bool IsPostgres(const std::string& where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

}  // namespace

Status CopyDatabase(Database& from, Database& to, long* rows, const CopyProgress& progress) {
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
    // A source made before periods were closed, or before runs kept what they saw, has none of it to copy.
    std::vector<std::string> columns;
    if (AddedLater(table.name)) s = from.TableColumns(table.name, &columns);
    if (s.ok() && AddedLater(table.name) && columns.empty()) continue;
    s = CopyTable(from, to, table, rows, progress).Context("copying " + std::string(table.name));
  }
  // The loan events, where the source records any.
  std::vector<std::string> event_columns;
  if (s.ok()) s = from.TableColumns(kEventsTable, &event_columns);
  if (s.ok() && !event_columns.empty()) s = CreateEventsTable(to);
  if (s.ok() && !event_columns.empty())
    s = CopyTable(from, to, EventsTable(), rows, progress).Context("copying " + std::string(kEventsTable));
  if (s.ok()) s = to.Commit();
  if (!s.ok()) {
    to.Rollback();
    *rows = 0;
  }
  return s;
}

Status CopyPayroll(const std::string& from, const std::string& to, long* rows, const CopyProgress& progress) {
  *rows = 0;
  std::unique_ptr<Database> source, target;
  TOLVS_RETURN_IF_ERROR(OpenDatabase(from, false, &source));
  // A plain SQLite path that names no file yet: the files the copy makes there. "file:" URIs are left alone,
  // since their path is not the text given.
  std::vector<std::filesystem::path> made;
  std::error_code ec;
  const auto missing = [&](const std::filesystem::path& p) {
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found;
  };
  if (!IsPostgres(to) && !to.starts_with("file:") && to != ":memory:" && missing(to)) {
    made.push_back(to);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (missing(to + suffix)) made.push_back(to + suffix);
    }
  }
  Status s = OpenNewDatabase(to, &target);
  if (s.ok()) s = CopyDatabase(*source, *target, rows, progress);
  if (!s.ok()) {
    target.reset();  // closed before its files go
    for (const std::filesystem::path& path : made) std::filesystem::remove(path, ec);
  }
  return s;
}

}  // namespace tolvs::payroll
