// The payroll database's tables: names, columns with their kinds and text sizes, keys and indexes. One
// description serves creating a database, checking one, reading rows and copying between backends.
#ifndef TOLVS_PAYROLL_MAPPING_SCHEMA_H_
#define TOLVS_PAYROLL_MAPPING_SCHEMA_H_

#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

enum class ColumnKind {
  Text,      // text of at most `size` bytes (UTF-8), trailing spaces aside
  Real,      // REAL
  Integer,   // LONG
  Date,      // ISO YYYY-MM-DD text on SQLite, DATE on PostgreSQL; NULL or empty is no date
  Decimal2,  // an exact decimal with 2 places: decimal text on SQLite, NUMERIC(18,2) on PostgreSQL
};

// A column and what it means: the meaning, unit and example are what docs/columns.md shows (see
// ColumnReference), so the reference changes with the schema.
struct ColumnSpec {
  const char* name;
  ColumnKind kind;
  int size = 0;              // bytes, for text columns
  const char* meaning = "";  // what the module or the host makes of the value
  const char* unit = "";     // its unit, or the codes it takes; "" when neither fits
  const char* example = "";  // a value as stored
  // A key, or text that rows are looked up by (the host's lookups, the module's statements). Those lookups
  // drop trailing spaces, so a stored value with them would be taken for another row's: it is refused.
  bool keyed = false;
  // Added to a table after databases were made without it: CheckSchema lets it be missing, and readers of a
  // database that lacks it read it as NULL (see ReadableColumns).
  bool later = false;
  // The value a row written without the column takes (DEFAULT), or nullptr for none.
  const char* default_value = nullptr;
};

struct TableSpec {
  const char* name;
  const char* meaning;  // what a row is
  std::vector<ColumnSpec> columns;
  std::vector<const char*> key;                   // primary key columns; empty when the table has none
  std::vector<std::vector<const char*>> indexes;  // further indexes
  const ColumnSpec* Find(std::string_view column) const;
};

// Every table of the payroll database, in an order that creating and copying can follow.
const std::vector<TableSpec>& PayrollTables();
const TableSpec& PayrollTable(std::string_view name);

// The statements that create the schema on `backend` ("sqlite" or "postgresql"). On PostgreSQL, where
// VARCHAR(n) counts characters, each text column also refuses a value of more than n bytes, trailing spaces
// aside, as the host's reading does (a database made before these checks lacks them; reading still refuses).
std::vector<std::string> SchemaStatements(std::string_view backend);
std::vector<std::string> TableStatements(const TableSpec& table, std::string_view backend);
Status CreateSchema(Database& db);
// The tables of closed periods (CIE, CIE_VAL), which a database made before periods were closed lacks:
// CheckSchema lets them be missing (no period is closed then), and CreateCloseTables makes them.
bool AddedByClose(std::string_view table);
// What a run saw of each loan (LIQ_PRE), which a database made before runs kept it lacks: CheckSchema lets
// it be missing, a run then keeps nothing, and a close cannot check the loans against their run.
extern const char kRunSeenTable[];
// What a run wrote to the loans (LIQ_VAL), which a database made before runs kept it lacks: CheckSchema lets
// it be missing, and a rerun then starts from the loans as they are.
extern const char kRunWritesTable[];
// What the pay cap reads and writes (NETO net pay, APLZ deferrals, LIQ_FALTA what a run could not deduct),
// which a database made before the cap lacks: CheckSchema lets them be missing, and a run then caps nothing.
extern const char kNetPayTable[];
extern const char kDeferralTable[];
extern const char kShortfallTable[];
bool AddedForPay(std::string_view table);
bool AddedLater(std::string_view table);  // a close's tables, the run's, or the pay cap's
// Creates the pay cap's tables where they are missing, inside the caller's transaction (the columns added to
// TNM and CMP come with `tolvs init` and `tolvs copy`; an older database reads them as NULL).
Status CreatePayTables(Database& db);
// Adds to `table` the columns added later that `db` lacks, inside the caller's transaction: NULL in every
// row, which reads as a database without them did (no cap, no order, no recovery).
Status CreateLaterColumns(Database& db, const TableSpec& table);
// The loan events a close applies (EVT). It stands apart from PayrollTables: only the commands that record an
// event write it, each event checked against its loan and period, so import and export do not take it;
// `tolvs copy` copies it and the column reference shows it. A database without it has no events, and
// CreateEventsTable makes it, inside the caller's transaction.
extern const char kEventsTable[];
const TableSpec& EventsTable();
Status CreateEventsTable(Database& db);
// The column that numbers a type's periods within their month (1, 2, ...): every table keyed by period has
// it, after MES.
extern const char kPeriodNumberColumn[];
// Gives every table keyed by period that lacks it (a database made when a month had one period) the period
// number, 1 in every row, and its place in the key, in one transaction; `upgraded` gets the tables changed.
// Rows written by an older program without the column read as period 1 (its default).
Status AddPeriodNumbers(Database& db, std::vector<std::string>* upgraded);
// Refuses a database that lacks a table or a column, naming the first one missing.
Status CheckSchema(Database& db);
// Creates CIE and CIE_VAL where they are missing, inside the caller's transaction.
Status CreateCloseTables(Database& db);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_SCHEMA_H_
