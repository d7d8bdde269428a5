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
// asked the module for an installment that takes the whole balance). The module charges interest on the
// balance rounded to a whole unit, and its capital stops there: less than half a unit left of a balance with
// a fraction is the settlement's rounding, and the close takes it off too. One that kept more (pending
// amounts, a part of the balance the class excludes from interest, a loan left out of the run) is named, and
// later runs compute it as before.
Status ApplySettlements(Database& db, const std::string& type, const PayPeriod& period, Changer& change,
                        TypeClose* result) {
  RunEvents events;
  TOLVS_RETURN_IF_ERROR(ReadRunEvents(db, type, period, &events));
  const Target& balance = *FindTarget("SLD", "SALDO");
  for (const std::string& loan : events.settlements) {
    const std::string name = "loan " + QuotedForMessage(loan);
    bool found = false;
    std::vector<Value> row;
    TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                   "SELECT SLD.SALDO, CMP.CPTO_K FROM MSP JOIN CMP ON CMP.CLASE_PRE = "
                                   "MSP.CLASE_PRE JOIN SLD ON SLD.N_PRESTAMO = MSP.N_PRESTAMO AND "
                                   "SLD.CONCEPTO = CMP.CPTO_K WHERE MSP.N_PRESTAMO = ?",
                                   {Value::Of(loan)}, &found, &row));
    double saldo = 0;
    if (found) TOLVS_RETURN_IF_ERROR(NumberOf(row[0], name + ": SLD.SALDO", &saldo));
    const std::string concept_code = found ? std::string(RTrim(row[1].AsText())) : std::string();
    if (found && saldo > 0 && saldo < 0.5)
      TOLVS_RETURN_IF_ERROR(change.Set(balance, loan, concept_code, row[0], Value::Of(0.0)));
    if (found && saldo < 0.5) {
      ++result->settled;
      continue;
    }
    result->unsettled.push_back(name + ": the settlement left " + NumberText(saldo) +
                                " of the balance (SLD.SALDO under " + QuotedForMessage(concept_code) +
                                "): the loan is not settled, and later runs compute it with its installment");
  }
  return change.Flush();
}

}  // namespace

Status ApplyPeriodEvents(Database& db, const std::string& type, const PayPeriod& period, TypeClose* result,
                         CloseRecorder* record) {
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, type, period, &prepayments));
  const std::string where = TypePeriod(type, period);
  Changer change(db, result, record, where);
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
    TOLVS_RETURN_IF_ERROR(change.Flush());  // a later prepayment of the loan reads this balance
    ++result->prepayments;
    result->prepaid += p.amount;
  }
  return ApplySettlements(db, type, period, change, result);
}

}  // namespace tolvs::payroll
