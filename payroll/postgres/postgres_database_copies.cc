// The rows the host copies into its tables: in COPY's text format, or in its binary format where every
// column of the table has one.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "payroll/postgres/postgres_database.h"

namespace tolvs::payroll {
namespace {

using postgres::AppendCopyValue;
using postgres::WriteSession;

}  // namespace

// One COPY of these rows alone, so that the line the server names in a refusal is one of theirs.
Status PostgresDatabase::BulkInsert(std::string_view table, const std::vector<std::string>& columns,
                                    const std::vector<ValueView>& values) {
  std::string sql, data;
  TOLVS_RETURN_IF_ERROR(CopyOf(table, columns, values, &sql, &data));
  if (values.empty()) return Flush();
  TOLVS_RETURN_IF_ERROR(session_.Copy(sql, data, values.size() / columns.size(), ""));
  return Flush();
}

// Held with the rows queued before for the same table, and copied with them (WriteSession::CopyQueued):
// in binary format where every column and value allows it, so that the server parses no text.
Status PostgresDatabase::BulkInsertQueued(std::string_view table, const std::vector<std::string>& columns,
                                          const std::vector<ValueView>& values, const RowContexts& contexts) {
  if (values.empty()) return Status::Ok();
  const std::vector<postgres::BinaryColumn>* binary = nullptr;
  TOLVS_RETURN_IF_ERROR(BinaryColumns(table, columns, &binary));
  copy_data_.clear();
  if (!binary->empty() && postgres::AppendBinaryRows(values, *binary, &copy_data_)) {
    std::string sql = "COPY " + std::string(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
    sql += ") FROM STDIN (FORMAT binary)";
    return session_.CopyQueued(table, sql, copy_data_, values.size() / columns.size(), contexts, true);
  }
  std::string sql;
  TOLVS_RETURN_IF_ERROR(CopyOf(table, columns, values, &sql, &copy_data_));
  return session_.CopyQueued(table, sql, copy_data_, values.size() / columns.size(), contexts, false);
}

// One COPY of every row; the line the server names in a refusal is the row's.
Status PostgresDatabase::InsertNamedRows(std::string_view table, const std::vector<std::string>& columns,
                                         const std::vector<ValueView>& values, const RowNamer& name_row) {
  const Status s = BulkInsert(table, columns, values);
  if (s.ok()) return s;
  const long line = session_.failed_copy_line();
  const std::size_t rows = columns.empty() ? 0 : values.size() / columns.size();
  // Made anew, so that the caller's context applies: the failure is this call's own, not an earlier
  // write's.
  if (line < 1 || static_cast<std::size_t>(line) > rows) return Status::Error(s.message());
  return Status::Error(name_row(static_cast<std::size_t>(line) - 1) + ": " + s.message());
}

// The binary form of each of `columns` of `table`, looked up once; empty when one has none (or the table
// is not found), so that its rows go in text format.
Status PostgresDatabase::BinaryColumns(std::string_view table, const std::vector<std::string>& columns,
                                       const std::vector<postgres::BinaryColumn>** out) {
  std::string key(table);
  for (const std::string& c : columns) key += '\0' + c;
  auto found = binary_columns_.find(key);
  if (found == binary_columns_.end()) {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        Query("SELECT lower(attname), atttypid FROM pg_attribute WHERE attrelid = "
              "to_regclass(?) AND attnum > 0 AND NOT attisdropped",
              {Value::Of(std::string(table))}, &rows));
    std::map<std::string, postgres::BinaryColumn> by_name;
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      const std::string type = rows->Get(1).AsText();
      Oid oid = 0;
      std::from_chars(type.data(), type.data() + type.size(), oid);
      by_name[rows->Get(0).AsText()] = postgres::BinaryColumnOf(oid);
    }
    std::vector<postgres::BinaryColumn> binary;
    for (const std::string& c : columns) {
      std::string lower = c;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      const auto column = by_name.find(lower);
      if (column == by_name.end() || column->second == postgres::BinaryColumn::kNone) {
        binary.clear();
        break;
      }
      binary.push_back(column->second);
    }
    found = binary_columns_.emplace(std::move(key), std::move(binary)).first;
  }
  *out = &found->second;
  return Status::Ok();
}

// COPY ... FROM STDIN in text format: one line a row, values apart by tabs, each written as the INSERT
// statements' parameters are (so the server reads the same numbers), with backslash escapes.
Status PostgresDatabase::CopyOf(std::string_view table, const std::vector<std::string>& columns,
                                const std::vector<ValueView>& values, std::string* sql, std::string* data) {
  const std::size_t width = columns.size();
  if (width == 0 || values.size() % width != 0) return Status::Error("rows of the wrong width to insert");
  *sql = "COPY " + std::string(table) + " (";
  for (std::size_t i = 0; i < width; ++i) *sql += (i ? ", " : "") + columns[i];
  *sql += ") FROM STDIN";
  data->clear();
  data->reserve(values.size() * 12);
  for (std::size_t i = 0; i < values.size(); ++i) {
    AppendCopyValue(values[i], data);
    *data += (i + 1) % width == 0 ? '\n' : '\t';
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
