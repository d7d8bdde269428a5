#include "payroll/period/loan_result.h"

#include <cmath>

#include "host/real_text.h"

namespace tolvs::payroll {

Status CheckPostedAmounts(const LoanResult& r) {
  for (const TabNEntry& entry : r.output.entries) {
    if (!std::isfinite(entry.Valor)) {
      return Status::Error("loan '" + r.loan + "': the module posted " + RealToText(entry.Valor) +
                           " under concept '" + std::string(entry.Concepto.trimmed()) +
                           "', which is not an amount");
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
