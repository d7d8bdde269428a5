#include "payroll/period/period_order.h"

#include <memory>

#include "host/host_services.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_shortfall.h"

namespace tolvs::payroll {

namespace {

// `text` as one word of a POSIX shell: in single quotes, a quote inside written '\''.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Qualified(const std::string& of, const char* column) {
  return of.empty() ? std::string(column) : of + "." + column;
}

// The period's options of a command line: "--year 2024 --month 3", with " --period 2" past the first.
std::string PeriodOptions(const PayPeriod& p) {
  return "--year " + std::to_string(p.year) + " --month " + std::to_string(p.month) +
         (p.number == 1 ? "" : " --period " + std::to_string(p.number));
}

// Matches a row of CIE or TAB_N to the CPR row `cpr` of its period.
std::string SamePeriodAs(const std::string& table, const std::string& cpr) {
  return table + ".TIPO_NOMINA = " + cpr + ".TIPO_NOMINA AND " + table + ".ANO = " + cpr + ".ANO AND " +
         table + ".MES = " + cpr + ".MES AND " + table + ".PERIODO = " + cpr + ".PERIODO";
}

// Whether the CPR row `cpr` was run: it has entries, or, where the database keeps them, a shortfall (a run
// whose every amount was cut or deferred posts no entry).
Status WasRun(Database& db, const std::string& cpr, std::string* sql) {
  bool shortfall = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &shortfall));
  *sql = "(EXISTS (SELECT 1 FROM TAB_N WHERE " + SamePeriodAs("TAB_N", cpr) + ")";
  if (shortfall) *sql += " OR EXISTS (SELECT 1 FROM LIQ_FALTA WHERE " + SamePeriodAs("LIQ_FALTA", cpr) + ")";
  *sql += ")";
  return Status::Ok();
}

}  // namespace

std::vector<Value> PeriodKey(const std::string& type, const PayPeriod& period) {
  return {Value::Of(type), Value::Of(int64_t{period.year}), Value::Of(int64_t{period.month}),
          Value::Of(int64_t{period.number})};
}

std::string PeriodKeyCondition(const std::string& of) {
  return Qualified(of, "TIPO_NOMINA") + " = ? AND " + Qualified(of, "ANO") + " = ? AND " +
         Qualified(of, "MES") + " = ? AND " + Qualified(of, "PERIODO") + " = ?";
}

std::vector<Value> PeriodValues(const PayPeriod& p) {
  return {Value::Of(int64_t{p.year}), Value::Of(int64_t{p.month}), Value::Of(int64_t{p.number})};
}

std::string PeriodCondition(const std::string& of) {
  return Qualified(of, "ANO") + " = ? AND " + Qualified(of, "MES") + " = ? AND " + Qualified(of, "PERIODO") +
         " = ?";
}

std::string TypePeriod(const std::string& type, const PayPeriod& period) {
  return "payroll type " + QuotedForMessage(type) + ", period " + period.Name();
}

PayPeriod PeriodAt(const Cursor& row, int first) {
  return {static_cast<int>(row.Get(first).integer), static_cast<int>(row.Get(first + 1).integer),
          static_cast<int>(row.Get(first + 2).integer)};
}

PayPeriod PeriodAt(const std::vector<Value>& row, int first) {
  return {static_cast<int>(row[first].integer), static_cast<int>(row[first + 1].integer),
          static_cast<int>(row[first + 2].integer)};
}

std::string PeriodOrdinal(const std::string& of) {
  return "(" + Qualified(of, "ANO") + " * 1200 + " + Qualified(of, "MES") + " * 100 + " +
         Qualified(of, "PERIODO") + ")";
}

int64_t PeriodOrdinalOf(const PayPeriod& p) { return int64_t{p.year} * 1200 + p.month * 100 + p.number; }

namespace {

// The first closed period of the type after `period`: its year, month, period number and time of closing.
Status FirstLaterClosed(Database& db, const std::string& type, const PayPeriod& period, bool* found,
                        std::vector<Value>* row) {
  return QueryRow(db,
                  "SELECT ANO, MES, PERIODO, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND " + PeriodOrdinal() +
                      " > ? ORDER BY ANO, MES, PERIODO LIMIT 1",
                  {Value::Of(type), Value::Of(PeriodOrdinalOf(period))}, found, row);
}

// The first (or, `last`, the last) period of the type in CPR before (`before`) or after `period` that was
// run and, `open`, is not closed: its year, month and period number.
Status RunPeriod(Database& db, const std::string& type, const PayPeriod& period, bool before, bool open,
                 bool last, bool* found, std::vector<Value>* row) {
  std::string was_run;
  TOLVS_RETURN_IF_ERROR(WasRun(db, "CPR", &was_run));
  std::string sql = "SELECT ANO, MES, PERIODO FROM CPR WHERE TIPO_NOMINA = ? AND " + PeriodOrdinal() +
                    (before ? " < ?" : " > ?") + " AND " + was_run;
  if (open) sql += " AND NOT EXISTS (SELECT 1 FROM CIE WHERE " + SamePeriodAs("CIE", "CPR") + ")";
  sql += last ? " ORDER BY ANO DESC, MES DESC, PERIODO DESC LIMIT 1" : " ORDER BY ANO, MES, PERIODO LIMIT 1";
  return QueryRow(db, sql, {Value::Of(type), Value::Of(PeriodOrdinalOf(period))}, found, row);
}

// Whether any period of the type was ever closed.
Status HasCloses(Database& db, const std::string& type, bool* closed) {
  std::vector<Value> row;
  return QueryRow(db, "SELECT 1 FROM CIE WHERE TIPO_NOMINA = ? LIMIT 1", {Value::Of(type)}, closed, &row);
}

}  // namespace

Status ClosedAt(Database& db, const std::string& type, const PayPeriod& period,
                std::optional<std::string>* at) {
  at->reset();
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT F_CIERRE FROM CIE WHERE " + PeriodKeyCondition(),
                                 PeriodKey(type, period), &found, &row));
  if (found) *at = row[0].AsText();
  return Status::Ok();
}

bool HasCloseTables(Database& db, Status* status) {
  std::vector<std::string> columns;
  *status = db.TableColumns("CIE", &columns);
  return status->ok() && !columns.empty();
}

// Refuses a close of the period while an earlier run period of the type is open or a later one closed.
Status CheckCloseOrder(Database& db, const std::string& type, const PayPeriod& period) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(RunPeriod(db, type, period, true, true, false, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, period) + ": the earlier period " + PeriodAt(row, 0).Name() +
                         " was run and is still open; close it first");
  }
  TOLVS_RETURN_IF_ERROR(FirstLaterClosed(db, type, period, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, period) + ": the later period " + PeriodAt(row, 0).Name() +
                         " is already closed (at " + row[3].AsText() + ")");
  }
  // A later period run before this close was computed from the loans as they were before it: its interest
  // would count this period's days again, and its capital start from the old balance.
  TOLVS_RETURN_IF_ERROR(RunPeriod(db, type, period, false, false, false, &found, &row));
  if (found) {
    const PayPeriod later = PeriodAt(row, 0);
    return Status::Error(
        TypePeriod(type, period) + ": the later period " + later.Name() +
        " already has entries, computed from the loans as they were before this close; closed "
        "now, they would charge this period's interest again. Discard that run (tolvs discard "
        "--db FILE " +
        PeriodOptions(later) + " --type " + ShellQuoted(type) + "), close this period, then run " +
        later.Name() + " again");
  }
  return Status::Ok();
}

Status LaterClosed(Database& db, const std::string& type, const PayPeriod& period) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT ANO, MES, PERIODO, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? AND " +
                                     PeriodOrdinal() +
                                     " > ? ORDER BY ANO DESC, MES DESC, PERIODO DESC LIMIT 1",
                                 {Value::Of(type), Value::Of(PeriodOrdinalOf(period))}, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, period) + ": the later period " + PeriodAt(row, 0).Name() +
                         " is closed (at " + row[3].AsText() + "); reopen it first");
  }
  return Status::Ok();
}

Status CheckNotClosed(Database& db, const std::string& type, const PayPeriod& period) {
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  std::optional<std::string> at;
  TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, period, &at));
  if (at) {
    return Status::Error(TypePeriod(type, period) + " was closed at " + *at +
                         "; a closed period is not run again (tolvs reopen undoes the close)");
  }
  // Once a type's periods are closed, they are run and closed in order: a period before a closed one would be
  // computed from loans its close has moved on, and one after an open run period from loans not yet moved.
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(FirstLaterClosed(db, type, period, &found, &row));
  if (found) {
    return Status::Error(TypePeriod(type, period) + ": the later period " + PeriodAt(row, 0).Name() +
                         " is closed (at " + row[3].AsText() +
                         "); a period before a closed one is not run (tolvs reopen undoes the close)");
  }
  bool closed_before = false;
  TOLVS_RETURN_IF_ERROR(HasCloses(db, type, &closed_before));
  if (!closed_before) return Status::Ok();  // never closed: runs go as they always did (OpenRunBefore warns)
  TOLVS_RETURN_IF_ERROR(RunPeriod(db, type, period, true, true, true, &found, &row));
  if (found) {
    return Status::Error(
        TypePeriod(type, period) + ": the earlier period " + PeriodAt(row, 0).Name() +
        " was run and is still open; close it first (tolvs close), so that this period starts "
        "from the loans as its close leaves them");
  }
  return Status::Ok();
}

Status OpenRunBefore(Database& db, const std::string& type, const PayPeriod& period,
                     std::optional<PayPeriod>* open) {
  open->reset();
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  bool closed_before = false;
  TOLVS_RETURN_IF_ERROR(HasCloses(db, type, &closed_before));
  if (closed_before) return Status::Ok();  // CheckNotClosed refuses the run
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(RunPeriod(db, type, period, true, true, true, &found, &row));
  if (found) *open = PeriodAt(row, 0);
  return Status::Ok();
}

std::string OpenRunMessage(const std::string& type, const PayPeriod& period, const PayPeriod& open) {
  return TypePeriod(type, period) + ": the earlier period " + open.Name() +
         " was run and is still open, so this period is computed from the loans as they were before it (its "
         "interest days and capital counted again), and " +
         open.Name() + " cannot be closed after it; close " + open.Name() +
         " first (tolvs close), or discard this run (tolvs discard) unless it is a trial";
}

Status NeverRunBefore(Database& db, const std::string& type, const PayPeriod& period,
                      std::vector<std::string>* months) {
  months->clear();
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  bool found = false;
  std::vector<Value> last;
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT " + PeriodOrdinal() + " FROM CIE WHERE TIPO_NOMINA = ? AND " +
                                     PeriodOrdinal() +
                                     " < ? ORDER BY ANO DESC, MES DESC, PERIODO DESC LIMIT 1",
                                 {Value::Of(type), Value::Of(PeriodOrdinalOf(period))}, &found, &last));
  if (!found) return Status::Ok();
  std::string was_run;
  TOLVS_RETURN_IF_ERROR(WasRun(db, "CPR", &was_run));
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT ANO, MES, PERIODO FROM CPR WHERE TIPO_NOMINA = ? AND " +
                                     PeriodOrdinal() + " > ? AND " + PeriodOrdinal() + " < ? AND NOT " +
                                     was_run + " ORDER BY ANO, MES, PERIODO",
                                 {Value::Of(type), last[0], Value::Of(PeriodOrdinalOf(period))}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    months->push_back(PeriodAt(*rows, 0).Name());
  }
}

std::string GapMessage(const std::string& type, const PayPeriod& period,
                       const std::vector<std::string>& months) {
  std::string named;
  for (std::size_t i = 0; i < months.size(); ++i)
    named += (i == 0 ? "" : i + 1 == months.size() ? " and " : ", ") + months[i];
  return TypePeriod(type, period) + ": " + named + ", after the type's last closed period, " +
         (months.size() == 1 ? "was" : "were") + " never run; run " + (months.size() == 1 ? "it" : "them") +
         " first, or pass --allow-gap when the payroll truly skipped " + (months.size() == 1 ? "it" : "them");
}

}  // namespace tolvs::payroll
