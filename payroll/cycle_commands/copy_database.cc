#include "payroll/cycle_commands/copy_database.h"

#include <filesystem>
#include <span>

#include "host/text.h"
#include "payroll/command/command_support.h"
#include "payroll/mapping/row_statements.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

// The row named by its key, or by the columns of the table's first index when it has no key.
std::string RowName(const TableSpec& table, std::span<const Value> values) {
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

// Rows are stored this many at most at a time, and the count of all rows copied reaches each multiple of it
// at the end of a batch, when the progress is told.
constexpr long kRowsTogether = 10000;

// `value` as `view` holds it, reusing its text's storage.
void Assign(const ValueView& view, Value* value) {
  value->kind = view.kind;
  value->integer = view.integer;
  value->real = view.real;
  value->text.assign(view.text);
}

Status CopyTable(Database& from, Database& to, const TableSpec& table, long* rows,
                 const CopyProgress& progress) {
  const std::size_t width = table.columns.size();
  std::vector<std::string> columns;
  for (const ColumnSpec& c : table.columns) columns.push_back(c.name);
  // Read as a stream and stored a batch at a time: a large table is never held whole.
  std::string select;  // a column the source was made without reads as NULL
  TOLVS_RETURN_IF_ERROR(SelectRowsStatement(from, table, &select));
  std::unique_ptr<Cursor> source;
  TOLVS_RETURN_IF_ERROR(from.PassThrough(select, &source));
  std::vector<Value> batch;  // the rows read and not stored yet, one after the other; its texts reused
  std::vector<ValueView> views;
  std::size_t held = 0;  // rows in `batch`
  const auto store = [&]() -> Status {
    if (held == 0) return Status::Ok();
    views.clear();
    for (std::size_t i = 0; i < held * width; ++i) views.push_back(ValueView::Of(batch[i]));
    // The server's refusal names the value at best: the row is named here.
    TOLVS_RETURN_IF_ERROR(to.InsertNamedRows(table.name, columns, views, [&](std::size_t row) {
      return RowName(table, std::span<const Value>(batch).subspan(row * width, width));
    }));
    *rows += static_cast<long>(held);
    held = 0;
    if (progress && *rows % kRowsTogether == 0) progress(table.name, *rows);
    return Status::Ok();
  };
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(source->Next(&has_row));
    if (!has_row) return store();
    if (batch.size() < (held + 1) * width) batch.resize((held + 1) * width);
    const std::span<Value> values = std::span<Value>(batch).subspan(held * width, width);
    for (std::size_t i = 0; i < width; ++i) {
      Assign(source->View(static_cast<int>(i)), &values[i]);
      // Blank text in a date column is no date, as the host reads it; a DATE column holds it as NULL.
      if (table.columns[i].kind == ColumnKind::Date && values[i].kind == Value::Kind::Text &&
          RTrim(values[i].text).empty()) {
        values[i].kind = Value::Kind::Null;
        values[i].text.clear();
      }
    }
    for (std::size_t i = 0; i < width; ++i) {
      if (values[i].kind == Value::Kind::Text && values[i].text.find('\0') != std::string::npos) {
        const Status refused =
            Status::Error(RowName(table, values) + ": " + table.name + "." + table.columns[i].name +
                          " holds " + ShownText(values[i].text) + ", which holds a NUL byte");
        // The rows before it go first, so that their own failure comes first, as it would row by row.
        TOLVS_RETURN_IF_ERROR(store());
        return refused;
      }
    }
    ++held;
    if ((*rows + static_cast<long>(held)) % kRowsTogether == 0) TOLVS_RETURN_IF_ERROR(store());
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
