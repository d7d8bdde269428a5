/*
 * Looks up what must hold before an event of a loan is recorded, and stops at the first check that
 * fails. CheckEventPeriod runs first and fills the EventLoan; ReadEventBalance then takes the
 * class code and the message prefix from it to find the capital balance.
 */
#include "payroll/close/event_record_checks.h"

#include <optional>
#include <vector>

#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_order.h"

namespace tolvs::payroll {

Status CheckEventPeriod(Database& db, const std::string& loan, const PayPeriod& period, const char* event,
                        EventLoan* out) {
  const std::string loan_name = "loan " + QuotedForMessage(loan);
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT TIPO_NOMINA, CLASE_PRE FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(loan)}, &found, &row));
  if (!found) return Status::Error("unknown " + loan_name + ": it has no row in MSP");
  out->type = std::string(RTrim(row[0].AsText()));
  out->class_code = std::string(RTrim(row[1].AsText()));
  // Set before the period is checked, so that the refusals below can name loan, type and period.
  out->where = loan_name + ", " + TypePeriod(out->type, period);

  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
               PeriodKey(out->type, period), &found, &row));
  if (!found) return Status::Error(out->where + ": the period is not in CPR");
  Status s;
  out->has_closes = HasCloseTables(db, &s);
  // The answer of HasCloseTables counts only if its status is good, so that comes before
  // has_closes is used.
  TOLVS_RETURN_IF_ERROR(s);
  // Without the close tables there is no recorded close to ask for, and the period passes as open.
  if (!out->has_closes) return Status::Ok();
  std::optional<std::string> at;
  TOLVS_RETURN_IF_ERROR(ClosedAt(db, out->type, period, &at));
  if (at) {
    return Status::Error(out->where + " was closed at " + *at + "; " + event +
                         " is recorded for a period not yet closed");
  }
  return Status::Ok();
}

Status ReadEventBalance(Database& db, const std::string& loan, const EventLoan& at,
                        const std::string& missing_balance, ClassCodes* codes, double* balance) {
  TOLVS_RETURN_IF_ERROR(ReadClassCodes(db, at.class_code, codes));
  if (!codes->found)
    return Status::Error(at.where + ": its class " + QuotedForMessage(at.class_code) + " has no row in CMP");
  bool found = false;
  std::vector<Value> row;
  // SLD is keyed by the code as stored; codes->capital is the posted form, cut to 4 bytes, and
  // could miss the row.
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                                 {Value::Of(loan), Value::Of(codes->capital_stored)}, &found, &row));
  if (!found) {
    return Status::Error(at.where + ": SLD has no balance under the class's capital concept " +
                         QuotedForMessage(codes->capital_stored) + missing_balance);
  }
  // A NULL balance reads as 0 and is not refused.
  return NumberOf(row[0], at.where + ": SLD.SALDO", balance);
}

}  // namespace tolvs::payroll
