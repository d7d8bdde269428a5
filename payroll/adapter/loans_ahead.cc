#include "payroll/adapter/loans_ahead.h"

#include "payroll/backend/expected_loans.h"

namespace tolvs::payroll {

void ExpectLoans(Database& db, const std::vector<LoanRow>& loans) {
  ExpectedLoans* ahead = db.expected_loans();
  if (ahead == nullptr) return;
  // The values the module's statements name the loan by.
  std::vector<ExpectedLoan> keys;
  keys.reserve(loans.size());
  for (const LoanRow& loan : loans)
    keys.push_back({std::string(loan.msp.EMPLEADO.trimmed()), std::string(loan.msp.N_PRESTAMO.trimmed())});
  ahead->ExpectLoans(std::move(keys));
}

}  // namespace tolvs::payroll
