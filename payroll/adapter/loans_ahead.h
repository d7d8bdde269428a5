// Telling the database which loans are computed next, so that a backend that reads pass-through rows ahead
// (Database::expected_loans()) can read theirs together.
#ifndef TOLVS_PAYROLL_ADAPTER_LOANS_AHEAD_H_
#define TOLVS_PAYROLL_ADAPTER_LOANS_AHEAD_H_

#include <vector>

#include "payroll/adapter/loan_row.h"
#include "payroll/backend/database.h"

namespace tolvs::payroll {

// `loans` are computed next on `db`, in this order; nothing when the backend reads nothing ahead.
void ExpectLoans(Database& db, const std::vector<LoanRow>& loans);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_LOANS_AHEAD_H_
