// What `tolvs check` finds in the pay cap's data before a run: caps (TNM.TOPE), net pay (NETO.VALOR) and
// deferrals (APLZ) that a run refuses, every one of them instead of the first, each naming its row.
#ifndef TOLVS_PAYROLL_PAY_PAY_LINT_H_
#define TOLVS_PAYROLL_PAY_PAY_LINT_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

struct PayProblem {
  std::string loan;                  // of a deferral; empty otherwise
  std::string field;                 // "TNM.TOPE", "NETO.VALOR", "APLZ.N_PRESTAMO", "APLZ.MES"
  std::optional<std::string> value;  // as stored
  std::string message;               // as the run says it
};

// The rows of payroll type `type` (every type when empty), of the period when `year` is not 0 (else of every
// period).
Status LintPayData(Database& db, const std::string& type, const PayPeriod& period,
                   std::vector<PayProblem>* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PAY_PAY_LINT_H_
