// The loan events of a period as EVT records them: what a close applies, a journal posts and a reconcile
// takes into account.
#ifndef TOLVS_PAYROLL_PERIOD_LOAN_EVENTS_H_
#define TOLVS_PAYROLL_PERIOD_LOAN_EVENTS_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// EVT.CLASE_EVT of a prepayment, and EVT.MANTIENE's two values.
inline constexpr const char* kPrepaymentEvent = "PREP";
inline constexpr const char* kKeepInstallment = "CUOTA";
inline constexpr const char* kKeepTerm = "PLAZO";

struct Prepayment {
  std::string type;  // the loan's payroll type now (MSP.TIPO_NOMINA)
  std::string employee;
  std::string loan;
  double amount = 0;       // EVT.VALOR, in currency units
  bool keep_term = false;  // EVT.MANTIENE is PLAZO: the installment is generated again after the close
};

// The prepayments recorded for the period, of loans of payroll type `type` (every type when empty), by loan.
// A database without EVT has none. An amount that is not a positive number and a MANTIENE that is neither
// CUOTA nor PLAZO are refused, naming the loan and the value.
Status ReadPrepayments(Database& db, const std::string& type, int year, int month,
                       std::vector<Prepayment>* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LOAN_EVENTS_H_
