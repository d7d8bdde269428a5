#include "payroll/backend/database.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace tolvs::payroll {

std::string Value::AsText() const {
  switch (kind) {
    case Kind::Null:
      return {};
    case Kind::Integer:
      return std::to_string(integer);
    case Kind::Real: {
      char buffer[32];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, real);
      return std::string(buffer, r.ptr);
    }
    case Kind::Text:
      return text;
  }
  return {};
}

std::string InsertStatement(std::string_view table, const std::vector<std::string>& columns,
                            std::size_t rows) {
  std::string names, row;
  for (const std::string& c : columns) {
    names += (names.empty() ? "" : ", ") + c;
    row += row.empty() ? "(?" : ", ?";
  }
  row += ")";
  std::string sql = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES ";
  for (std::size_t i = 0; i < rows; ++i) sql += (i ? ", " : "") + row;
  return sql;
}

std::string OneColumnUpdate(const RowUpdate& update, std::size_t column) {
  std::string sql = "UPDATE " + update.table + " SET " + update.set[column] + " = ? WHERE ";
  for (std::size_t i = 0; i < update.key.size(); ++i) sql += (i ? " AND " : "") + update.key[i] + " = ?";
  return sql;
}

Status Database::UpdateColumnsQueued(const RowUpdate& update, const std::vector<Value>& params,
                                     const std::vector<std::string>& contexts) {
  std::vector<Value> one;
  for (std::size_t column = 0; column < update.set.size(); ++column) {
    one.assign(1, params[column]);
    one.insert(one.end(), params.begin() + static_cast<std::ptrdiff_t>(update.set.size()), params.end());
    TOLVS_RETURN_IF_ERROR(ExecuteQueued(OneColumnUpdate(update, column), one, contexts[column]));
  }
  return Status::Ok();
}

Status Database::BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                            const std::vector<ValueView>& values) {
  const std::size_t width = columns.size();
  if (width == 0 || values.size() % width != 0) return Status::Error("rows of the wrong width to insert");
  const std::size_t rows = values.size() / width;
  const std::string full = InsertStatement(table, columns, kRowsPerInsert);
  std::vector<Value> batch;
  for (std::size_t first = 0; first < rows; first += kRowsPerInsert) {
    const std::size_t count = std::min(kRowsPerInsert, rows - first);
    const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first * width);
    batch.clear();
    for (auto v = begin; v != begin + static_cast<std::ptrdiff_t>(count * width); ++v)
      batch.push_back(v->ToValue());
    TOLVS_RETURN_IF_ERROR(
        Execute(count == kRowsPerInsert ? full : InsertStatement(table, columns, count), batch));
  }
  return Status::Ok();
}

Status Database::InsertNamedRows(std::string_view table, const std::vector<std::string>& columns,
                                 const std::vector<ValueView>& values, const RowNamer& name_row) {
  const std::size_t width = columns.size();
  if (width == 0 || values.size() % width != 0) return Status::Error("rows of the wrong width to insert");
  const std::string insert = InsertStatement(table, columns, 1);
  std::vector<Value> row(width);
  for (std::size_t first = 0; first < values.size(); first += width) {
    for (std::size_t i = 0; i < width; ++i) row[i] = values[first + i].ToValue();
    const Status s = Execute(insert, row);
    if (!s.ok()) return s.Context(name_row(first / width));
  }
  return Status::Ok();
}

Status QueryRow(Database& db, std::string_view sql, const std::vector<Value>& params, bool* found,
                std::vector<Value>* row) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
  TOLVS_RETURN_IF_ERROR(rows->Next(found));
  row->clear();
  if (*found) {
    for (int i = 0; i < rows->ColumnCount(); ++i) row->push_back(rows->Get(i));
  }
  return Status::Ok();
}

int LockTimeoutMs() {
  const char* setting = std::getenv("TOLVS_LOCK_TIMEOUT_MS");
  const int value = setting != nullptr ? std::atoi(setting) : 0;
  return value > 0 ? value : 5000;
}

std::string DescribeLocation(const std::string& where) {
  const std::size_t scheme = where.find("://");
  if (scheme == std::string::npos) return where;
  std::string out = where;
  // postgresql://user:secret@host/db -> postgresql://user@host/db
  const std::size_t at = out.find('@', scheme + 3);
  const std::size_t colon = out.find(':', scheme + 3);
  const std::size_t path = out.find_first_of("/?", scheme + 3);
  if (at != std::string::npos && colon != std::string::npos && colon < at &&
      (path == std::string::npos || at < path)) {
    out = out.substr(0, colon) + out.substr(at);
  }
  // ...?sslmode=require&password=secret -> ...?sslmode=require
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::string kept;
  std::size_t from = query + 1;
  while (from <= out.size()) {
    const std::size_t end = std::min(out.find('&', from), out.size());
    const std::string parameter = out.substr(from, end - from);
    if (!parameter.starts_with("password=") && !parameter.empty())
      kept += (kept.empty() ? "" : "&") + parameter;
    from = end + 1;
  }
  return out.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

}  // namespace tolvs::payroll
