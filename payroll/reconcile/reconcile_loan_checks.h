// The checks a reconcile makes of each loan within the period: duplicate entries, capital and interest above
// the installment, interest that the period's days do not give, and the capital balance across the close.
// Shared with the checks between the two periods: how a loan's amount under a concept is counted and how its
// entries are named in a flag.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_CHECKS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_CHECKS_H_

#include <string>
#include <vector>

#include "payroll/entries/period_entries.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"

namespace tolvs::payroll {

// A loan's amount under a concept, an amount posted twice counted once: the duplicate flag names the rest.
double CountedAmount(const std::vector<SequencedAmount>& rows);

// Appends `rows`, entries of `period` (YYYY-MM), to the rows behind a flag.
void AddFlaggedRows(const std::vector<SequencedAmount>& rows, const std::string& period,
                    std::vector<FlaggedRow>* out);

// Flags each loan with entries in the period by duplicate, above-installment, interest-days, balance and
// capital-not-applied, and adds the balance line of each loan whose capital the period's close moved. Loans
// without an MSP row, or whose class has no CMP row or no capital concept, are checked for duplicates only.
void CheckLoansInPeriod(const ReconcileInputs& in, const ReconcileRequest& request, ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_CHECKS_H_
