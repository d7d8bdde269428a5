/*
 * Checks the amounts posted for one loan: the first Valor that is infinite or NaN gives an error
 * with the loan, the amount and the concept; no entries passes.
 */
#include "payroll/period/loan_result.h"

#include <cmath>

#include "host/real_text.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {

Status CheckPostedAmounts(const LoanResult& r) {
  for (const TabNEntry& entry : r.output.entries) {
    if (!std::isfinite(entry.Valor)) {
      return Status::Error("loan " + QuotedForMessage(r.loan) + ": the module posted " +
                           RealToText(entry.Valor) + " under concept '" +
                           std::string(entry.Concepto.trimmed()) + "', which is not an amount");
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
