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

Status ApplyPeriodEvents(Database& db, const std::string& type, int year, int month, TypeClose* result,
                         CloseRecorder* record) {
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, type, year, month, &prepayments));
  if (prepayments.empty()) return Status::Ok();
  const std::string where = TypePeriod(type, year, month);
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
  return Status::Ok();
}

}  // namespace tolvs::payroll
