// What the host reads of PostgreSQL's catalog, through its own queries.
#include "payroll/postgres/postgres_catalog.h"

#include <algorithm>

namespace tolvs::payroll::postgres {

// Case does not matter in the table name: the query lowers it, and hands the column names back in
// upper case. A table that is not found gives Ok with no columns, and the names come in no
// promised order, as the query has no ORDER BY.
Status TableColumns(Database& db, std::string_view table, std::vector<std::string>* columns) {
  columns->clear();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT upper(column_name) FROM information_schema.columns WHERE table_schema = "
               "current_schema() AND table_name = lower(?)",
               {Value::Of(table)}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    columns->push_back(rows->Get(0).AsText());
  }
}

// Byte order: the collations "C", "POSIX" and "ucs_basic", C.UTF-8 (code point order), and the default one
// where the database's default is such a libc collation.
Status ColumnsNotInByteOrder(Database& db, std::string_view table, const std::vector<std::string>& columns,
                             std::vector<std::pair<std::string, std::string>>* unordered) {
  unordered->clear();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT upper(a.attname), CASE WHEN co.collname = 'default' THEN d.datcollate ELSE co.collname END, "
      "co.collname IN ('C', 'POSIX', 'ucs_basic', 'C.utf8', 'C.UTF-8') OR (co.collname = 'default' AND "
      "coalesce(to_jsonb(d)->>'datlocprovider', 'c') = 'c' AND d.datcollate IN ('C', 'POSIX', 'C.utf8', "
      "'C.UTF-8')) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid "
      "= c.relnamespace JOIN pg_collation co ON co.oid = a.attcollation JOIN pg_database d ON d.datname = "
      "current_database() WHERE n.nspname = current_schema() AND c.relname = lower(?) AND a.attnum > 0 AND "
      "NOT a.attisdropped",
      {Value::Of(table)}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const std::string column = rows->Get(0).AsText();
    // The boolean counts as true whether the cursor gives it as the text t or as the integer 1.
    const bool bytes = rows->Get(2).AsText() == "t" || rows->Get(2).integer == 1;
    // The query's names are upper case and the comparison is exact, so a name in columns has to be
    // upper case to be found. Numbers and dates are not reported at all: they have no collation,
    // and the join with pg_collation drops them.
    if (!bytes && std::find(columns.begin(), columns.end(), column) != columns.end())
      unordered->emplace_back(column, rows->Get(1).AsText());
  }
}

// Views count as well as tables, since information_schema.tables lists both. When the query fails,
// *any keeps its earlier value.
Status HoldsTables(Database& db, bool* any) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()", {}, &rows));
  bool has_row = false;
  TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
  *any = has_row && rows->Get(0).integer > 0;
  return Status::Ok();
}

}  // namespace tolvs::payroll::postgres
