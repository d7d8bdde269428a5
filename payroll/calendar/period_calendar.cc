/*
 * Works out what has become of each payroll period by joining several tables in memory. Entry
 * counts, shortfall marks and close dates are first gathered into containers keyed by type, year,
 * month and period; the walk over CPR then looks up each of its periods there and settles its
 * state, so the CPR query has to come last. An empty type widens the queries to all types, and a
 * type without periods is looked up in TNM at the end.
 */
#include "payroll/calendar/period_calendar.h"

#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

using PeriodKeyTuple = std::tuple<std::string, int64_t, int64_t, int64_t>;

// Runs `sql` (an optional type parameter) and hands each row to `take`.
template <typename Take>
Status EachRow(Database& db, const std::string& sql, const std::string& type, Take take) {
  std::unique_ptr<Cursor> rows;
  // Follows the same test as Where(): an empty type binds nothing because the SQL then has no
  // placeholder, so a query passed in has to build its condition with Where().
  const std::vector<Value> params = type.empty() ? std::vector<Value>{} : std::vector<Value>{Value::Of(type)};
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    take(*rows);
  }
}

std::string Where(const std::string& type) { return type.empty() ? "" : " WHERE TIPO_NOMINA = ?"; }

// Relies on the query selecting TIPO_NOMINA, ANO, MES and PERIODO first and in that order; with
// another order the keys of two tables would not match.
PeriodKeyTuple KeyOf(const Cursor& row) {
  return {row.Get(0).AsText(), row.Get(1).integer, row.Get(2).integer, row.Get(3).integer};
}

// A stored date as YYYY-MM-DD: PostgreSQL's DATE and SQLite's text alike.
std::string DayText(const Value& v) { return v.is_null() ? "" : v.AsText().substr(0, 10); }

// A type with CPR periods passes without a look at TNM, so only an empty calendar costs the extra
// query. An empty type passes too, even when CPR holds nothing.
Status CheckTypeKnown(Database& db, const std::string& type, bool has_periods) {
  if (type.empty() || has_periods) return Status::Ok();
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT TIPO_NOMINA FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &found, &row));
  if (!found) return Status::Error("payroll type " + QuotedForMessage(type) + " has no row in TNM");
  return Status::Ok();
}

}  // namespace

const char* StateName(PeriodState state) {
  switch (state) {
    case PeriodState::Open:
      return "open";
    case PeriodState::Run:
      return "run";
    case PeriodState::Closed:
      return "closed";
  }
  return "open";
}

Status ReadCalendar(Database& db, const std::string& type, std::vector<CalendarPeriod>* periods) {
  periods->clear();
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  std::map<PeriodKeyTuple, std::pair<long, long>> entries;
  TOLVS_RETURN_IF_ERROR(EachRow(
      db,
      "SELECT TIPO_NOMINA, ANO, MES, PERIODO, COUNT(*), COUNT(DISTINCT N_PRESTAMO) FROM TAB_N" + Where(type) +
          " GROUP BY TIPO_NOMINA, ANO, MES, PERIODO",
      type, [&](const Cursor& row) {
        // Rows first, distinct loans second: three entries over two loans give {3, 2}, which the
        // CPR walk unpacks into p.entries and p.loans.
        entries[KeyOf(row)] = {static_cast<long>(row.Get(4).integer), static_cast<long>(row.Get(5).integer)};
      }));
  // A run whose every amount was cut or deferred left no entries, only what it did not deduct.
  std::set<PeriodKeyTuple> cut_whole;
  std::vector<std::string> shortfall_columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kShortfallTable, &shortfall_columns));
  // No columns means the database has no shortfall table; the query is then left out, since it
  // would fail.
  if (!shortfall_columns.empty()) {
    TOLVS_RETURN_IF_ERROR(EachRow(
        db,
        "SELECT DISTINCT TIPO_NOMINA, ANO, MES, PERIODO FROM " + std::string(kShortfallTable) + Where(type),
        type, [&](const Cursor& row) { cut_whole.insert(KeyOf(row)); }));
  }
  std::map<PeriodKeyTuple, std::string> closed;
  Status s;
  if (HasCloseTables(db, &s)) {
    TOLVS_RETURN_IF_ERROR(
        EachRow(db, "SELECT TIPO_NOMINA, ANO, MES, PERIODO, F_CIERRE FROM CIE" + Where(type), type,
                [&](const Cursor& row) { closed[KeyOf(row)] = row.Get(4).AsText(); }));
  }
  // Stands outside the if because HasCloseTables reports its own failure through s: a failed look
  // would otherwise pass for a database without closes, and closed periods would show as run or
  // open.
  TOLVS_RETURN_IF_ERROR(s);
  TOLVS_RETURN_IF_ERROR(EachRow(db,
                                "SELECT TIPO_NOMINA, ANO, MES, PERIODO, F_INI, F_FIN FROM CPR" + Where(type) +
                                    " ORDER BY TIPO_NOMINA, ANO, MES, PERIODO",
                                type, [&](const Cursor& row) {
                                  CalendarPeriod p;
                                  p.type = row.Get(0).AsText();
                                  p.year = static_cast<int>(row.Get(1).integer);
                                  p.month = static_cast<int>(row.Get(2).integer);
                                  p.period = static_cast<int>(row.Get(3).integer);
                                  p.first_day = DayText(row.Get(4));
                                  p.last_day = DayText(row.Get(5));
                                  const PeriodKeyTuple key = KeyOf(row);
                                  if (const auto e = entries.find(key); e != entries.end())
                                    std::tie(p.entries, p.loans) = e->second;
                                  // A closed period can have entries as well, so closing is tested
                                  // first; the counts are kept either way. A period with 0 entries
                                  // that is in cut_whole still counts as run.
                                  if (const auto c = closed.find(key); c != closed.end()) {
                                    p.state = PeriodState::Closed;
                                    p.closed_at = c->second;
                                  } else if (p.entries > 0 || cut_whole.contains(key)) {
                                    p.state = PeriodState::Run;
                                  }
                                  periods->push_back(std::move(p));
                                }));
  return CheckTypeKnown(db, type, !periods->empty());
}

}  // namespace tolvs::payroll
