/*
 * Turns the table descriptions into SQL and checks a database against them. TableStatements is the
 * one source of CREATE TABLE text: a new schema, and the close, pay and event tables added to an
 * older database, pass through it, so both ways give the same tables. A table is taken as absent
 * when TableColumns reports no columns. CreateSchema opens its own transaction; the functions here
 * that add to an existing database run in the caller's.
 */
#include "payroll/mapping/schema.h"

#include <algorithm>
#include <stdexcept>

#include "payroll/backend/text_collations.h"
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll {
namespace {

using K = ColumnKind;

// Any backend name but postgresql gets the SQLite types.
std::string TypeName(const ColumnSpec& c, std::string_view backend) {
  const bool pg = backend == "postgresql";
  switch (c.kind) {
    case K::Text:
      // Byte order, as on SQLite, for keys compared and sorted by the run.
      return pg ? "VARCHAR(" + std::to_string(c.size) + ") COLLATE \"C\"" : "TEXT";
    case K::Real:
      return pg ? "DOUBLE PRECISION" : "REAL";
    case K::Integer:
      return "INTEGER";
    case K::Date:
      return pg ? "DATE" : "TEXT";
    case K::Decimal2:
      // SQLite has no exact decimal type, and REAL would round an amount such as 0.10, so the text
      // is kept.
      return pg ? "NUMERIC(18,2)" : "TEXT";
  }
  return "TEXT";
}

std::string Join(const std::vector<const char*>& names) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

}  // namespace

// The match is exact, case included. The pointer leads into this table's own columns, so it lasts
// only while they are left as they are.
const ColumnSpec* TableSpec::Find(std::string_view column) const {
  for (const ColumnSpec& c : columns) {
    if (column == c.name) return &c;
  }
  return nullptr;
}

const std::vector<TableSpec>& PayrollTables() {
  // What a loan refers to comes before the loans, what the host writes after what it reads.
  static const std::vector<TableSpec> tables = [] {
    std::vector<TableSpec> all;
    for (std::vector<TableSpec> (*part)() : {schema_tables::LoanTables, schema_tables::ChargeTables,
                                             schema_tables::OutputTables, schema_tables::PayTables}) {
      const std::vector<TableSpec> part_tables = part();
      all.insert(all.end(), part_tables.begin(), part_tables.end());
    }
    return all;
  }();
  return tables;
}

const TableSpec& PayrollTable(std::string_view name) {
  for (const TableSpec& t : PayrollTables()) {
    if (name == t.name) return t;
  }
  // An unknown name is an error in the program, not in the data, hence an exception and not a
  // Status.
  throw std::logic_error("no payroll table " + std::string(name));
}

bool AddedByClose(std::string_view table) { return table == "CIE" || table == "CIE_VAL"; }

const char kRunSeenTable[] = "LIQ_PRE";
const char kRunWritesTable[] = "LIQ_VAL";

const char kNetPayTable[] = "NETO";
const char kDeferralTable[] = "APLZ";
const char kShortfallTable[] = "LIQ_FALTA";

bool AddedForPay(std::string_view table) {
  return table == kNetPayTable || table == kDeferralTable || table == kShortfallTable;
}

bool AddedLater(std::string_view table) {
  return AddedByClose(table) || table == kRunSeenTable || table == kRunWritesTable || AddedForPay(table);
}

const char kEventsTable[] = "EVT";

const TableSpec& EventsTable() {
  static const TableSpec table = schema_tables::EventTables().front();
  return table;
}

std::vector<std::string> TableStatements(const TableSpec& t, std::string_view backend) {
  std::vector<std::string> out;
  {
    std::string sql = "CREATE TABLE " + std::string(t.name) + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnSpec& c = t.columns[i];
      // SQLite accepts NULL in most primary key columns unless NOT NULL is spelled out, so key
      // columns state it on both backends.
      const bool key = std::find_if(t.key.begin(), t.key.end(), [&](const char* k) {
                         return std::string_view(k) == c.name;
                       }) != t.key.end();
      sql += (i ? ", " : "") + std::string(c.name) + " " + TypeName(c, backend) + (key ? " NOT NULL" : "");
      // The default goes into the SQL as written, so a text default must bring its own quotes.
      if (c.default_value != nullptr) sql += std::string(" DEFAULT ") + c.default_value;
      // VARCHAR(n) counts characters; the host counts bytes, trailing spaces aside.
      if (c.kind == K::Text && backend == "postgresql") {
        // With size 10, ten ñ fit VARCHAR(10) but are 20 bytes in UTF-8, and the check refuses
        // them. A NULL passes, since SQL rejects a row only when a check is false.
        sql += " CONSTRAINT " + std::string(t.name) + "_" + c.name + "_BYTES CHECK (octet_length(rtrim(" +
               c.name + ", ' ')) <= " + std::to_string(c.size) + ")";
      }
    }
    if (!t.key.empty()) sql += ", PRIMARY KEY (" + Join(t.key) + ")";
    out.push_back(sql + ")");
    // Indexes are numbered by position, T_I1, T_I2 and so on, so putting one in front of another
    // changes the names that follow.
    int n = 0;
    for (const auto& index : t.indexes) {
      out.push_back("CREATE INDEX " + std::string(t.name) + "_I" + std::to_string(++n) + " ON " + t.name +
                    " (" + Join(index) + ")");
    }
  }
  return out;
}

std::vector<std::string> SchemaStatements(std::string_view backend) {
  std::vector<std::string> out;
  for (const TableSpec& t : PayrollTables()) {
    for (std::string& sql : TableStatements(t, backend)) out.push_back(std::move(sql));
  }
  return out;
}

Status CreateSchema(Database& db) {
  // One transaction holds the whole schema, and both SQLite and PostgreSQL undo CREATE TABLE on
  // rollback, so a failed statement leaves no partial schema. The error returned is that
  // statement's.
  TOLVS_RETURN_IF_ERROR(db.Begin(false));
  for (const std::string& sql : SchemaStatements(db.Backend())) {
    Status s = db.Execute(sql);
    if (!s.ok()) {
      db.Rollback();
      return s;
    }
  }
  return db.Commit();
}

Status CheckSchema(Database& db) {
  std::vector<std::string> columns;
  for (const TableSpec& t : PayrollTables()) {
    TOLVS_RETURN_IF_ERROR(db.TableColumns(t.name, &columns));
    // The tables added later are passed over before the error below can name them.
    if (columns.empty() && AddedLater(t.name)) continue;
    if (columns.empty())
      return Status::Error("not a payroll database: it has no table " + std::string(t.name));
    for (const ColumnSpec& c : t.columns) {
      if (c.later) continue;
      if (std::find(columns.begin(), columns.end(), c.name) == columns.end()) {
        // Tested first because a database without this column is an older payroll database, not a
        // foreign one, and the message says how it is brought up to date.
        if (std::string_view(c.name) == kPeriodNumberColumn) {
          return Status::Error("table " + std::string(t.name) + " has no column " + c.name +
                               ": the database was made when a month had one period; the tolvs commands add "
                               "it when they open the database");
        }
        return Status::Error("not a payroll database: table " + std::string(t.name) + " has no column " +
                             c.name);
      }
    }
    // Runs page and number loans by their keys in byte order, and a worker finds its loans by bytes.
    std::vector<std::string> keyed;
    for (const ColumnSpec& c : t.columns) {
      if (c.keyed) keyed.emplace_back(c.name);
    }
    TextCollations* collations = db.text_collations();
    // Without collation support there is nothing to ask, but the remaining tables still need their
    // column check, so the loop goes on.
    if (collations == nullptr) continue;
    std::vector<std::pair<std::string, std::string>> unordered;
    TOLVS_RETURN_IF_ERROR(collations->ColumnsNotInByteOrder(t.name, keyed, &unordered));
    if (!unordered.empty()) {
      const auto& [column, collation] = unordered.front();
      return Status::Error(
          "table " + std::string(t.name) + ": column " + column + " compares text by the collation \"" +
          collation +
          "\", not byte for byte; loans are read, numbered and shared out in the byte order of their keys, "
          "so the key and lookup columns need COLLATE \"C\" (as tolvs init and tolvs copy make them)");
    }
  }
  return Status::Ok();
}

Status CreateCloseTables(Database& db) {
  std::vector<std::string> columns;
  for (const TableSpec& t : PayrollTables()) {
    if (!AddedByClose(t.name)) continue;
    TOLVS_RETURN_IF_ERROR(db.TableColumns(t.name, &columns));
    // Each table is tested on its own, so a database holding CIE but not CIE_VAL gets just the
    // second, and a repeated call changes nothing.
    if (!columns.empty()) continue;
    for (const std::string& sql : TableStatements(t, db.Backend()))
      TOLVS_RETURN_IF_ERROR(db.Execute(sql).Context("creating table " + std::string(t.name)));
  }
  return Status::Ok();
}

Status CreatePayTables(Database& db) {
  std::vector<std::string> columns;
  for (const TableSpec& t : PayrollTables()) {
    if (!AddedForPay(t.name)) continue;
    TOLVS_RETURN_IF_ERROR(db.TableColumns(t.name, &columns));
    // An error below returns at once and leaves the tables created before it for the caller to
    // roll back.
    if (!columns.empty()) continue;
    for (const std::string& sql : TableStatements(t, db.Backend()))
      TOLVS_RETURN_IF_ERROR(db.Execute(sql).Context("creating table " + std::string(t.name)));
  }
  return Status::Ok();
}

Status CreateLaterColumns(Database& db, const TableSpec& table) {
  std::vector<std::string> present;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(table.name, &present));
  // An absent table is left absent; CREATE TABLE from the same description would bring these
  // columns with it.
  if (present.empty()) return Status::Ok();
  for (const ColumnSpec& c : table.columns) {
    if (!c.later || std::find(present.begin(), present.end(), c.name) != present.end()) continue;
    std::string sql =
        "ALTER TABLE " + std::string(table.name) + " ADD COLUMN " + c.name + " " + TypeName(c, db.Backend());
    // The same limit that TableStatements puts on a new table; the two texts must change together,
    // or upgraded and fresh databases would differ.
    if (c.kind == K::Text && db.Backend() == "postgresql") {
      sql += " CONSTRAINT " + std::string(table.name) + "_" + c.name + "_BYTES CHECK (octet_length(rtrim(" +
             c.name + ", ' ')) <= " + std::to_string(c.size) + ")";
    }
    TOLVS_RETURN_IF_ERROR(db.Execute(sql).Context("adding column " + std::string(table.name) + "." + c.name));
  }
  return Status::Ok();
}

Status CreateEventsTable(Database& db) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  // Any column at all counts as the table being there; its columns are not compared with the
  // description.
  if (!columns.empty()) return Status::Ok();
  for (const std::string& sql : TableStatements(EventsTable(), db.Backend()))
    TOLVS_RETURN_IF_ERROR(db.Execute(sql).Context("creating table " + std::string(kEventsTable)));
  return Status::Ok();
}

}  // namespace tolvs::payroll
