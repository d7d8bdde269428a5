/*
 * Turns parsed CSV records into stored rows of one table. The header is resolved first into
 * places, the table column of each cell, and every later record is read through them. Each row is
 * then converted, given its defaults, checked across columns, compared with the keys of earlier
 * lines and of the table, and inserted. Rows are stored as they are read, so a refusal can come
 * after earlier rows went in: the work must run in a write transaction, which the file route opens
 * and commits only on success.
 */
#include "payroll/exchange/table_import.h"

#include <map>
#include <optional>

#include "host/text.h"
#include "payroll/exchange/column_cells.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/row_statements.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The column of `table` each cell of the header names, by its place in the description.
Status ReadHeader(const TableSpec& table, const CsvRecord& header, const std::string& name,
                  std::vector<std::size_t>* places) {
  const std::string at = name + ": line " + std::to_string(header.line) + " (the header): ";
  std::vector<bool> named(table.columns.size(), false);
  for (const CsvCell& cell : header.cells) {
    std::string given(cell.text);
    // A cell of spaces alone makes find_first_not_of return npos, and erase then removes the whole
    // text, so a blank name goes through the same lookup as any other.
    given.erase(0, given.find_first_not_of(' '));
    std::optional<std::size_t> place;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (UpperTrimmed(given) == table.columns[i].name) place = i;
    }
    if (!place) {
      std::string columns;
      for (const ColumnSpec& c : table.columns)
        columns += (columns.empty() ? "" : ", ") + std::string(c.name);
      return Status::Error(at + QuotedForMessage(cell.text) + " is not a column of " + table.name +
                           "; its columns are " + columns);
    }
    if (named[*place]) return Status::Error(at + "column " + table.columns[*place].name + " is named twice");
    named[*place] = true;
    // Cell i of a record belongs to column places[i]: over columns A, B a header "B,A" gives 1, 0.
    // The refusal of a repeated name keeps two cells from writing the same column.
    places->push_back(*place);
  }
  for (const char* key : table.key) {
    // Find returns a pointer into table.columns, so subtracting data() gives the column's index;
    // KeyOf gets its places the same way.
    const ColumnSpec* c = table.Find(key);
    // A key column with a default (the period of the month) takes it when the file leaves it out.
    if (!named[static_cast<std::size_t>(c - table.columns.data())] && c->default_value == nullptr) {
      return Status::Error(at + "the key column " + std::string(key) + " of " + table.name + " is missing");
    }
  }
  return Status::Ok();
}

// The places of the key's columns, and the statements that find and remove a row by them.
struct KeyStatements {
  std::vector<std::size_t> places;
  std::string count, remove;
};

// Refuses a row whose values are each sound but disagree with one another, as a run would refuse it later:
// a CPR period whose first day F_INI is after its last day F_FIN. Dates are ISO text here, so they compare
// as text.
Status CheckAcrossColumns(const TableSpec& table, const std::vector<Value>& row) {
  if (std::string_view(table.name) != "CPR") return Status::Ok();
  const Value* first = nullptr;
  const Value* last = nullptr;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (std::string_view(table.columns[i].name) == "F_INI") first = &row[i];
    if (std::string_view(table.columns[i].name) == "F_FIN") last = &row[i];
  }
  // The check needs both days; a missing or null one leaves nothing to compare and the row passes.
  if (first == nullptr || last == nullptr || first->is_null() || last->is_null()) return Status::Ok();
  // Equal days pass, as a period of one day: '2024-02-01' to '2024-02-01' is accepted,
  // '2024-02-02' to '2024-02-01' is refused.
  if (first->text <= last->text) return Status::Ok();
  return Status::Error("column F_FIN: the period's last day '" + last->text +
                       "' is before its first day F_INI '" + first->text + "'");
}

// A key of A and B gives "A = ? AND B = ?", so values must be bound in the order of places. A
// table without a key leaves the condition empty, and neither statement may then be run;
// ImportRecords tests places first.
KeyStatements KeyOf(const TableSpec& table) {
  KeyStatements k;
  std::string where;
  for (const char* key : table.key) {
    k.places.push_back(static_cast<std::size_t>(table.Find(key) - table.columns.data()));
    where += (where.empty() ? "" : " AND ") + std::string(key) + " = ?";
  }
  k.count = "SELECT COUNT(*) FROM " + std::string(table.name) + " WHERE " + where;
  k.remove = "DELETE FROM " + std::string(table.name) + " WHERE " + where;
  return k;
}

// "TIPO_NOMINA 'M', ANO 2024, MES 3": a row's key as messages show it.
std::string KeyText(const TableSpec& table, const KeyStatements& key, const std::vector<Value>& row) {
  std::string out;
  for (std::size_t i = 0; i < key.places.size(); ++i) {
    const Value& v = row[key.places[i]];
    out += (out.empty() ? "" : ", ") + std::string(table.key[i]) + " " +
           (v.kind == Value::Kind::Text ? QuotedForMessage(v.text) : v.AsText());
  }
  return out;
}

}  // namespace

Status ImportRecords(Database& db, const TableSpec& table, const std::vector<CsvRecord>& records,
                     const std::string& name, bool replace, ImportCounts* counts) {
  *counts = {};
  if (records.empty()) return Status::Error(name + ": the file is empty; it needs a header of column names");
  std::vector<std::size_t> places;
  TOLVS_RETURN_IF_ERROR(ReadHeader(table, records.front(), name, &places));
  if (AddedByClose(table.name)) TOLVS_RETURN_IF_ERROR(CreateCloseTables(db));
  // A database made before the pay cap gains its tables and columns, empty: they read as before.
  if (AddedForPay(table.name)) TOLVS_RETURN_IF_ERROR(CreatePayTables(db));
  // The table and its columns must exist before the first count or insert below, since those
  // statements name them.
  TOLVS_RETURN_IF_ERROR(CreateLaterColumns(db, table));
  const KeyStatements key = KeyOf(table);
  const std::string insert = InsertRowStatement(table);
  std::map<std::vector<std::string>, int> lines_of_keys;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    const std::string at = name + ": line " + std::to_string(record.line);
    if (record.cells.size() != places.size()) {
      return Status::Error(at + ": " + std::to_string(record.cells.size()) +
                           " fields, where the header has " + std::to_string(places.size()));
    }
    // The row has a value for every column of the table, not only those in the header, because the
    // insert takes them all; the ones the header leaves out stay null unless a default fills them.
    std::vector<Value> row(table.columns.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
      const ColumnSpec& column = table.columns[places[i]];
      TOLVS_RETURN_IF_ERROR(
          CellValue(table, column, record.cells[i], &row[places[i]]).Context(at + ", column " + column.name));
    }
    // Runs over all columns, so a default serves both a column left out and a cell that converted
    // to null. It must come before the key check, which refuses nulls. Only integer columns take
    // their default here.
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const ColumnSpec& column = table.columns[i];
      if (row[i].is_null() && column.default_value != nullptr && column.kind == ColumnKind::Integer)
        row[i] = Value::Of(int64_t{std::stoll(column.default_value)});
    }
    TOLVS_RETURN_IF_ERROR(CheckAcrossColumns(table, row).Context(at));
    if (key.places.empty()) {
      TOLVS_RETURN_IF_ERROR(db.Execute(insert, row).Context(at));
      ++counts->added;
      continue;
    }
    std::vector<Value> key_values;
    std::vector<std::string> key_texts;
    for (std::size_t place : key.places) {
      if (row[place].is_null()) {
        return Status::Error(at + ", column " + table.columns[place].name + ": the key column of " +
                             table.name + " needs a value");
      }
      key_values.push_back(row[place]);
      key_texts.push_back(row[place].AsText());
    }
    // emplace keeps the entry already there, so for a repeated key `earlier` gives the line that
    // first held it. This test comes before the table is asked: with `replace`, a repeat would
    // otherwise delete the row the earlier line has just stored.
    const auto [earlier, first] = lines_of_keys.emplace(key_texts, record.line);
    if (!first) {
      return Status::Error(at + ": the row " + KeyText(table, key, row) + " is on line " +
                           std::to_string(earlier->second) + " too");
    }
    bool found = false;
    std::vector<Value> held;
    TOLVS_RETURN_IF_ERROR(QueryRow(db, key.count, key_values, &found, &held).Context(at));
    if (found && held[0].integer > 0) {
      if (!replace) {
        return Status::Error(at + ": " + table.name + " already holds the row " + KeyText(table, key, row) +
                             "; --replace replaces it");
      }
      // The old row is deleted and the new one inserted whole, so nothing of the old row is kept:
      // a column the file leaves out becomes null or its default.
      TOLVS_RETURN_IF_ERROR(db.Execute(key.remove, key_values).Context(at));
      ++counts->replaced;
    } else {
      ++counts->added;
    }
    TOLVS_RETURN_IF_ERROR(db.Execute(insert, row).Context(at));
  }
  return Status::Ok();
}

Status ImportTableFile(Database& db, const TableSpec& table, const std::string& path, bool replace,
                       ImportCounts* counts) {
  // The file is read and parsed before the transaction begins, so a malformed file is refused
  // without opening a write. A failed import returns ahead of Commit.
  std::vector<CsvRecord> records;
  TOLVS_RETURN_IF_ERROR(ReadCsvFile(path, &records));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWrite());
  TOLVS_RETURN_IF_ERROR(ImportRecords(db, table, records, path, replace, counts));
  return transaction.Commit();
}

}  // namespace tolvs::payroll
