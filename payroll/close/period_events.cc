#include "payroll/close/period_events.h"

#include <vector>

#include "host/text.h"
#include "payroll/close/close_inputs.h"
#include "payroll/close/close_records.h"
#include "payroll/close/level_installment.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_order.h"

namespace tolvs::payroll {

namespace {

// After the capital and the prepayments: a settled loan is one whose balance the close left at 0 (the run
// asked the module for an installment that takes the whole balance). One that kept part of it (pending
// amounts, a part of the balance the class excludes from interest, a loan left out of the run) is named,
// and later runs compute it as before.
Status CountSettlements(Database& db, const std::string& type, int year, int month, TypeClose* result) {
  RunEvents events;
  TOLVS_RETURN_IF_ERROR(ReadRunEvents(db, type, year, month, &events));
  for (const std::string& loan : events.settlements) {
    const std::string name = "loan " + QuotedForMessage(loan);
    bool found = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                   "SELECT SLD.SALDO, CMP.CPTO_K FROM MSP JOIN CMP ON CMP.CLASE_PRE = "
                                   "MSP.CLASE_PRE LEFT JOIN SLD ON SLD.N_PRESTAMO = MSP.N_PRESTAMO AND "
                                   "SLD.CONCEPTO = CMP.CPTO_K WHERE MSP.N_PRESTAMO = ?",
                                   {Value::Of(loan)}, &found, &row));
    double saldo = 0;
    if (found) TOLVS_RETURN_IF_ERROR(NumberOf(row[0], name + ": SLD.SALDO", &saldo));
    if (found && !(saldo > 0)) {
      ++result->settled;
      continue;
    }
    result->unsettled.push_back(
        name + ": the settlement left " + NumberText(saldo) + " of the balance (SLD.SALDO under " +
        QuotedForMessage(found ? std::string(RTrim(row[1].AsText())) : std::string()) +
        "): the loan is not settled, and later runs compute it with its installment");
  }
  return Status::Ok();
}

}  // namespace

Status ApplyPeriodEvents(Database& db, const std::string& type, int year, int month, TypeClose* result) {
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, type, year, month, &prepayments));
  const std::string where = TypePeriod(type, year, month);
  Changer change(db, result);
  const Target& balance = *FindTarget("SLD", "SALDO");
  const Target& installment = *FindTarget("MSP", "CUOTA");
  for (const Prepayment& p : prepayments) {
    const std::string name =
        where + ": the prepayment of " + NumberText(p.amount) + " on loan " + QuotedForMessage(p.loan);
    bool found = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db,
                 "SELECT CLASE_PRE, CUOTA, I, PER_I, BASE_DIAS, PLAZO, TRANSCURRIDO, AMORTIZACION FROM MSP "
                 "WHERE N_PRESTAMO = ?",
                 {Value::Of(p.loan)}, &found, &row));
    const Value installment_before = row[1];
    const InstallmentTerms terms{row[2], row[3], row[4], row[5], row[6], row[7]};
    ClassCodes codes;
    TOLVS_RETURN_IF_ERROR(ReadClassCodes(db, std::string(RTrim(row[0].AsText())), &codes));
    if (!codes.found)
      return Status::Error(name + ": its class " + QuotedForMessage(row[0].AsText()) + " has no row in CMP");
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db, balance.select, KeyOf(balance, p.loan, codes.capital_stored), &found, &row));
    if (!found) {
      return Status::Error(name + ": SLD has no balance under the class's capital concept " +
                           QuotedForMessage(codes.capital_stored));
    }
    double saldo = 0;
    TOLVS_RETURN_IF_ERROR(NumberOf(row[0], name + ": SLD.SALDO", &saldo));
    if (p.amount > saldo) {
      return Status::Error(name + " is above the balance of " + NumberText(saldo) +
                           " the period's capital left (SLD.SALDO under " +
                           QuotedForMessage(codes.capital_stored) + "); nothing was applied");
    }
    const double left = saldo - p.amount;
    TOLVS_RETURN_IF_ERROR(change.Set(balance, p.loan, codes.capital_stored, row[0], Value::Of(left)));
    // The term kept: the new balance spread over the installments the close leaves. A loan paid off keeps
    // its installment, having nothing left to spread.
    if (p.keep_term && left > 0) {
      double level = 0;
      TOLVS_RETURN_IF_ERROR(LevelInstallment(terms, left, name, &level));
      TOLVS_RETURN_IF_ERROR(change.Set(installment, p.loan, "", installment_before, Value::Of(level)));
    }
    ++result->prepayments;
    result->prepaid += p.amount;
  }
  return CountSettlements(db, type, year, month, result);
}

}  // namespace tolvs::payroll
