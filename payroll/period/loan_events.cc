/*
 * Reads the loan events of a period from EVT joined with MSP, either as prepayments or as the
 * settlements and rate changes a run applies. Both readers yield nothing when EVT does not exist,
 * take a month's events in its first period, and check amounts, rates and MANTIENE through
 * EventTerms. SettledLoans works from closed periods and balances instead; ReadRunEvents ends with
 * it, and in later periods goes to it at once. On an error the output may hold the rows read
 * before it, so callers must go by the status.
 */
#include "payroll/period/loan_events.h"

#include <cmath>
#include <memory>

#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

namespace {

// What an event of `what` ("the prepayment of loan 'P-0004' in 2024-03") holds: its VALOR at `at` as a
// number, which is to be above 0 (`above_zero`) or 0 and above, and its MANTIENE at `at` + 1, CUOTA or PLAZO.
Status EventTerms(const Cursor& row, int at, const std::string& what, bool above_zero, double* number,
                  bool* keep_term) {
  const Value value = row.Get(at);
  if (value.kind == Value::Kind::Real) {
    *number = value.real;
  } else if (value.kind == Value::Kind::Integer) {
    *number = static_cast<double>(value.integer);
  }
  // The kind is tested first because NULL or text leaves `number` unset, and the test then stops
  // before reading it. An infinite or NaN value is refused in both modes; 0 passes as a rate but
  // not as an amount.
  if ((value.kind != Value::Kind::Real && value.kind != Value::Kind::Integer) || !std::isfinite(*number) ||
      (above_zero ? !(*number > 0) : *number < 0)) {
    return Status::Error(
        what + " (EVT.VALOR) holds " + (value.is_null() ? "NULL" : QuotedForMessage(value.AsText())) +
        (above_zero ? ", which is not an amount above 0" : ", which is not a rate of 0 or above"));
  }
  // Trailing blanks of a padded column do not count; case does.
  const std::string keep(RTrim(row.Get(at + 1).AsText()));
  if (keep != kKeepInstallment && keep != kKeepTerm) {
    return Status::Error(what + " (EVT.MANTIENE) holds " + QuotedForMessage(keep) + ", which is neither " +
                         kKeepInstallment + " nor " + kKeepTerm);
  }
  *keep_term = keep == kKeepTerm;
  return Status::Ok();
}

}  // namespace

Status ReadPrepayments(Database& db, const std::string& type, const PayPeriod& period,
                       std::vector<Prepayment>* out) {
  out->clear();
  if (period.number > 1) return Status::Ok();
  const int year = period.year, month = period.month;
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  // No columns means that the table does not exist, which is a database without events and not an
  // error.
  if (columns.empty()) return Status::Ok();
  std::vector<Value> params = {Value::Of(kPrepaymentEvent), Value::Of(int64_t{year}),
                               Value::Of(int64_t{month})};
  std::string sql =
      "SELECT MSP.TIPO_NOMINA, MSP.EMPLEADO, EVT.N_PRESTAMO, EVT.VALOR, EVT.MANTIENE FROM EVT JOIN MSP ON "
      "MSP.N_PRESTAMO = EVT.N_PRESTAMO WHERE EVT.CLASE_EVT = ? AND EVT.ANO = ? AND EVT.MES = ?";
  // Placeholders bind by position, so the condition and its parameter are added together, after
  // the three above.
  if (!type.empty()) {
    sql += " AND MSP.TIPO_NOMINA = ?";
    params.push_back(Value::Of(type));
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY EVT.N_PRESTAMO", params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    Prepayment p;
    p.type = std::string(RTrim(rows->Get(0).AsText()));
    p.employee = rows->Get(1).AsText();
    p.loan = rows->Get(2).AsText();
    TOLVS_RETURN_IF_ERROR(EventTerms(
        *rows, 3, "the prepayment of loan " + QuotedForMessage(p.loan) + " in " + PeriodName(year, month),
        true, &p.amount, &p.keep_term));
    out->push_back(std::move(p));
  }
}

Status ReadRunEvents(Database& db, const std::string& type, const PayPeriod& period, RunEvents* out) {
  *out = RunEvents();
  const int year = period.year, month = period.month;
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  if (columns.empty()) return Status::Ok();
  if (period.number > 1) return SettledLoans(db, type, period, &out->settled);
  std::vector<Value> params = {Value::Of(kSettlementEvent), Value::Of(kRateEvent), Value::Of(int64_t{year}),
                               Value::Of(int64_t{month})};
  std::string sql =
      "SELECT EVT.N_PRESTAMO, EVT.CLASE_EVT, EVT.VALOR, EVT.MANTIENE FROM EVT JOIN MSP ON MSP.N_PRESTAMO = "
      "EVT.N_PRESTAMO WHERE EVT.CLASE_EVT IN (?, ?) AND EVT.ANO = ? AND EVT.MES = ?";
  if (!type.empty()) {
    sql += " AND MSP.TIPO_NOMINA = ?";
    params.push_back(Value::Of(type));
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY EVT.N_PRESTAMO", params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    const std::string loan = rows->Get(0).AsText();
    // A settlement carries no terms here: its VALOR and MANTIENE are not looked at and may be
    // NULL.
    if (RTrim(rows->Get(1).AsText()) == kSettlementEvent) {
      out->settlements.insert(loan);
      continue;
    }
    RateChange change;
    TOLVS_RETURN_IF_ERROR(EventTerms(
        *rows, 2, "the rate change of loan " + QuotedForMessage(loan) + " from " + PeriodName(year, month),
        false, &change.rate, &change.keep_term));
    out->rate_changes[loan] = change;
  }
  // Releases the finished cursor before SettledLoans queries the same database.
  rows.reset();
  return SettledLoans(db, type, period, &out->settled);
}

Status SettledLoans(Database& db, const std::string& type, const PayPeriod& period,
                    std::set<std::string>* out) {
  out->clear();
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  Status s;
  // Settlement depends on closed periods, so without the close tables no loan counts as settled;
  // `s` is success unless the look for them failed.
  if (columns.empty() || !HasCloseTables(db, &s)) return s;
  // A settlement is closed with the first period of its month; the later periods of that month come after it.
  std::vector<Value> params = {
      Value::Of(kSettlementEvent),
      Value::Of(int64_t{period.year} * 12 + period.month + (period.number > 1 ? 1 : 0))};
  // EVT.ANO * 12 + EVT.MES numbers the months: for period 1 of 2024-03 the bound is 24291, so
  // 2024-02 (24290) counts and March does not; for period 2 it is 24292 and March counts. The join
  // with CIE keeps settlements whose first period is closed, while the left joins keep loans
  // without a class or balance row, whose NULL balance counts as settled.
  std::string sql =
      "SELECT EVT.N_PRESTAMO FROM EVT JOIN MSP ON MSP.N_PRESTAMO = EVT.N_PRESTAMO JOIN CIE ON "
      "CIE.TIPO_NOMINA = MSP.TIPO_NOMINA AND CIE.ANO = EVT.ANO AND CIE.MES = EVT.MES AND CIE.PERIODO = 1 "
      "LEFT "
      "JOIN CMP ON CMP.CLASE_PRE = MSP.CLASE_PRE LEFT JOIN SLD ON SLD.N_PRESTAMO = EVT.N_PRESTAMO AND "
      "SLD.CONCEPTO = CMP.CPTO_K WHERE EVT.CLASE_EVT = ? AND EVT.ANO * 12 + EVT.MES < ? AND "
      "(SLD.SALDO IS NULL OR SLD.SALDO <= 0)";
  if (!type.empty()) {
    sql += " AND MSP.TIPO_NOMINA = ?";
    params.push_back(Value::Of(type));
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    out->insert(rows->Get(0).AsText());
  }
}

}  // namespace tolvs::payroll
