#include "payroll/close/prepayment_record.h"

#include <cmath>
#include <optional>
#include <vector>

#include "host/text.h"
#include "payroll/close/close_inputs.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The loan's entries of the period under its capital concept as posted, added up.
Status PeriodCapital(Database& db, const std::string& type, const PayPeriod& period, const std::string& loan,
                     const std::string& capital_code, double* capital) {
  std::vector<LoanFacts> loans;
  long entries = 0;
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, type, period, &loans, &entries));
  *capital = 0;
  for (const LoanFacts& facts : loans) {
    if (facts.loan != loan) continue;
    for (const Entry& e : facts.entries) {
      if (!capital_code.empty() && e.concept_code == capital_code) *capital += e.amount;
    }
  }
  return Status::Ok();
}

}  // namespace

Status RecordPrepayment(Database& db, const PrepaymentRequest& request, PrepaymentRecorded* recorded) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  const std::string loan_name = "loan " + QuotedForMessage(request.loan);
  if (!std::isfinite(request.amount) || !(request.amount > 0)) {
    return Status::Error("--amount " + NumberText(request.amount) + " for " + loan_name +
                         " is not a prepayment: it takes an amount above 0");
  }
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT TIPO_NOMINA, CLASE_PRE FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(request.loan)}, &found, &row));
  if (!found) return Status::Error("unknown " + loan_name + ": it has no row in MSP");
  recorded->type = std::string(RTrim(row[0].AsText()));
  const std::string class_code(RTrim(row[1].AsText()));
  const std::string where = loan_name + ", " + TypePeriod(recorded->type, request.pay_period());

  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
               PeriodKey(recorded->type, request.pay_period()), &found, &row));
  if (!found) return Status::Error(where + ": the period is not in CPR");
  Status s;
  if (HasCloseTables(db, &s)) {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, recorded->type, request.pay_period(), &at));
    if (at) {
      return Status::Error(where + " was closed at " + *at +
                           "; a prepayment is recorded for a period not yet closed");
    }
  }
  TOLVS_RETURN_IF_ERROR(s);

  ClassCodes codes;
  TOLVS_RETURN_IF_ERROR(ReadClassCodes(db, class_code, &codes));
  if (!codes.found)
    return Status::Error(where + ": its class " + QuotedForMessage(class_code) + " has no row in CMP");
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                                 {Value::Of(request.loan), Value::Of(codes.capital_stored)}, &found, &row));
  if (!found) {
    return Status::Error(where + ": SLD has no balance under the class's capital concept " +
                         QuotedForMessage(codes.capital_stored));
  }
  TOLVS_RETURN_IF_ERROR(NumberOf(row[0], where + ": SLD.SALDO", &recorded->balance));
  TOLVS_RETURN_IF_ERROR(PeriodCapital(db, recorded->type, request.pay_period(), request.loan, codes.capital,
                                      &recorded->capital));
  const double left = recorded->balance - recorded->capital;
  if (request.amount > left) {
    return Status::Error(where + ": the prepayment of " + NumberText(request.amount) +
                         " is above the balance of " + NumberText(left) +
                         " after the period's capital (SLD.SALDO " + NumberText(recorded->balance) +
                         " less " + NumberText(recorded->capital) + ")");
  }

  TOLVS_RETURN_IF_ERROR(CreateEventsTable(db));
  const std::vector<Value> key = {Value::Of(request.loan), Value::Of(int64_t{request.year}),
                                  Value::Of(int64_t{request.month}), Value::Of(kPrepaymentEvent)};
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT VALOR FROM EVT WHERE N_PRESTAMO = ? AND ANO = ? AND MES = ? AND "
                                 "CLASE_EVT = ?",
                                 key, &found, &row));
  if (found) {
    return Status::Error(where + ": a prepayment of " + row[0].AsText() +
                         " is recorded for the period already; one a period is applied");
  }
  std::vector<Value> values = key;
  values.push_back(Value::Of(request.amount));
  values.push_back(Value::Of(request.keep_term ? kKeepTerm : kKeepInstallment));
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES (?, ?, ?, ?, ?, ?)",
      values));
  return transaction.Commit().Context("committing the prepayment");
}

}  // namespace tolvs::payroll
