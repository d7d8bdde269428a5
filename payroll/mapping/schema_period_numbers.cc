// Numbering the periods of a database made when a month had one period: each table keyed by period gets its
// PERIODO column (1 in every row) and its place in the primary key.
#include <algorithm>
#include <memory>

#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

const char kPeriodNumberColumn[] = "PERIODO";

namespace {

bool Holds(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// A name from the catalog as a quoted SQL identifier.
std::string QuotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string KeyList(const TableSpec& t) {
  std::string out;
  for (const char* k : t.key) out += (out.empty() ? "" : ", ") + std::string(k);
  return out;
}

// PostgreSQL alters the table in place: the column with its default fills every row, and the key is made
// again with it.
Status NumberOnPostgres(Database& db, const TableSpec& t) {
  TOLVS_RETURN_IF_ERROR(db.Execute("ALTER TABLE " + std::string(t.name) + " ADD COLUMN " +
                                   kPeriodNumberColumn + " INTEGER NOT NULL DEFAULT 1"));
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT conname FROM pg_constraint WHERE contype = 'p' AND conrelid = "
                                 "to_regclass(lower(?))",
                                 {Value::Of(std::string(t.name))}, &found, &row));
  std::string sql = "ALTER TABLE " + std::string(t.name) + " ";
  if (found) {
    sql += "DROP CONSTRAINT " + QuotedIdentifier(row[0].AsText()) + ", ";
  }
  TOLVS_RETURN_IF_ERROR(db.Execute(sql + "ADD PRIMARY KEY (" + KeyList(t) + ")"));
  // The table's further indexes, which a database of that time may lack, come with it.
  for (const std::string& statement : TableStatements(t, db.Backend())) {
    if (statement.rfind("CREATE INDEX ", 0) == 0)
      TOLVS_RETURN_IF_ERROR(db.Execute("CREATE INDEX IF NOT EXISTS " + statement.substr(13)));
  }
  return Status::Ok();
}

// SQLite cannot change a primary key: the table is made again under its name, with its indexes, and its rows
// copied into it.
Status NumberOnSqlite(Database& db, const TableSpec& t, const std::vector<std::string>& present) {
  const std::string old = std::string(t.name) + "_BEFORE_PERIODO";
  TOLVS_RETURN_IF_ERROR(db.Execute("ALTER TABLE " + std::string(t.name) + " RENAME TO " + old));
  // The old table's own indexes keep their names; the new table makes them again.
  std::vector<std::string> indexes;
  {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                 {Value::Of(old)}, &rows));
    bool has = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has));
      if (!has) break;
      indexes.push_back(rows->Get(0).AsText());
    }
  }
  for (const std::string& index : indexes) {
    TOLVS_RETURN_IF_ERROR(db.Execute("DROP INDEX " + QuotedIdentifier(index)));
  }
  for (const std::string& sql : TableStatements(t, db.Backend())) TOLVS_RETURN_IF_ERROR(db.Execute(sql));
  std::string columns;
  for (const std::string& c : present) columns += (columns.empty() ? "" : ", ") + c;
  TOLVS_RETURN_IF_ERROR(db.Execute("INSERT INTO " + std::string(t.name) + " (" + columns + ") SELECT " +
                                   columns + " FROM " + old));
  return db.Execute("DROP TABLE " + old);
}

std::vector<const TableSpec*> PeriodTables() {
  std::vector<const TableSpec*> out;
  for (const TableSpec& t : PayrollTables()) {
    if (t.Find(kPeriodNumberColumn) != nullptr) out.push_back(&t);
  }
  return out;
}

// The tables that lack the period number, with their columns; refuses a table holding a column the schema
// does not describe, which a rebuild would lose.
Status Unnumbered(Database& db, std::vector<std::pair<const TableSpec*, std::vector<std::string>>>* out) {
  out->clear();
  for (const TableSpec* t : PeriodTables()) {
    std::vector<std::string> present;
    TOLVS_RETURN_IF_ERROR(db.TableColumns(t->name, &present));
    if (present.empty() || Holds(present, kPeriodNumberColumn)) continue;
    for (const std::string& c : present) {
      if (t->Find(c) == nullptr) {
        return Status::Error("table " + std::string(t->name) + " has a column " + c +
                             " that the payroll schema does not describe; numbering its periods would lose "
                             "it: move it to a table of its own first");
      }
    }
    out->emplace_back(t, std::move(present));
  }
  return Status::Ok();
}

}  // namespace

Status AddPeriodNumbers(Database& db, std::vector<std::string>* upgraded) {
  upgraded->clear();
  std::vector<std::pair<const TableSpec*, std::vector<std::string>>> tables;
  TOLVS_RETURN_IF_ERROR(Unnumbered(db, &tables));
  if (tables.empty()) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(db.Begin(true));
  // Another program may have numbered them since the look above; the look inside the write lock decides.
  Status s = Unnumbered(db, &tables);
  for (std::size_t i = 0; s.ok() && i < tables.size(); ++i) {
    const auto& [t, present] = tables[i];
    s = (db.Backend() == "postgresql" ? NumberOnPostgres(db, *t) : NumberOnSqlite(db, *t, present))
            .Context("numbering the periods of table " + std::string(t->name));
  }
  if (s.ok()) s = db.Commit();
  if (!s.ok()) {
    db.Rollback();
    return s;
  }
  for (const auto& [t, present] : tables) upgraded->emplace_back(t->name);
  return Status::Ok();
}

}  // namespace tolvs::payroll
