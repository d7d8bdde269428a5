/*
 * Checks a prepayment against the balance the period's capital is to leave, then stores it as one
 * EVT row without touching the loan. RecordPrepayment makes its checks and its insert inside one
 * transaction, so the balance, the entries and the duplicate check belong to the same state of the
 * data. PeriodCapital supplies the part of the balance that the period's entries already claim.
 */
#include "payroll/close/prepayment_record.h"

#include <cmath>
#include <vector>

#include "payroll/close/close_inputs.h"
#include "payroll/close/event_record_checks.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The loan's entries of the period under its capital concept as posted, added up.
Status PeriodCapital(Database& db, const std::string& type, const PayPeriod& period, const std::string& loan,
                     const std::string& capital_code, double* capital) {
  // The entries are read for the whole payroll type and narrowed to the one loan here; a loan
  // without entries leaves the sum at 0.
  std::vector<LoanFacts> loans;
  long entries = 0;
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, type, period, &loans, &entries));
  *capital = 0;
  for (const LoanFacts& facts : loans) {
    if (facts.loan != loan) continue;
    for (const Entry& e : facts.entries) {
      // An empty capital code matches nothing; without this test it would add up entries whose own
      // concept is empty.
      if (!capital_code.empty() && e.concept_code == capital_code) *capital += e.amount;
    }
  }
  return Status::Ok();
}

}  // namespace

Status RecordPrepayment(Database& db, const PrepaymentRequest& request, PrepaymentRecorded* recorded) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  const std::string loan_name = "loan " + QuotedForMessage(request.loan);
  // Infinity and NaN are both refused by isfinite, before any comparison with the balance.
  if (!std::isfinite(request.amount) || !(request.amount > 0)) {
    return Status::Error("--amount " + NumberText(request.amount) + " for " + loan_name +
                         " is not a prepayment: it takes an amount above 0");
  }
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginWriteAlone());
  EventLoan at;
  TOLVS_RETURN_IF_ERROR(CheckEventPeriod(db, request.loan, request.pay_period(), "a prepayment", &at));
  recorded->type = at.type;
  const std::string& where = at.where;

  ClassCodes codes;
  TOLVS_RETURN_IF_ERROR(ReadEventBalance(db, request.loan, at, "", &codes, &recorded->balance));
  TOLVS_RETURN_IF_ERROR(PeriodCapital(db, recorded->type, request.pay_period(), request.loan, codes.capital,
                                      &recorded->capital));
  const double left = recorded->balance - recorded->capital;
  // An amount equal to what is left passes and pays the loan off. With a balance of 1000 and
  // capital of 100, 900 is recorded and 901 is refused.
  if (request.amount > left) {
    return Status::Error(where + ": the prepayment of " + NumberText(request.amount) +
                         " is above the balance of " + NumberText(left) +
                         " after the period's capital (SLD.SALDO " + NumberText(recorded->balance) +
                         " less " + NumberText(recorded->capital) + ")");
  }

  // Has to come before the lookup below, which would fail on a database without EVT.
  TOLVS_RETURN_IF_ERROR(CreateEventsTable(db));
  bool found = false;
  std::vector<Value> row;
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
  // The lookup key doubles as the first four values of the insert, so its order has to match both
  // the WHERE clause and the column list.
  std::vector<Value> values = key;
  values.push_back(Value::Of(request.amount));
  values.push_back(Value::Of(request.keep_term ? kKeepTerm : kKeepInstallment));
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES (?, ?, ?, ?, ?, ?)",
      values));
  return transaction.Commit().Context("committing the prepayment");
}

}  // namespace tolvs::payroll
