// The checks a reconcile makes of each loan within the period: duplicate entries, capital and interest above
// the installment, interest that the period's days do not give, and the capital balance across the close.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_CHECKS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_CHECKS_H_

#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"

namespace tolvs::payroll {

// Flags the loan, under each payroll type it has entries of in the period (or amounts its run did not
// deduct whole), by duplicate, above-installment, interest-days, balance and capital-not-applied, and adds
// its balance line when the period's close moved its capital. A loan without an MSP row, or whose class has
// no CMP row or no capital concept, is checked for duplicates only. The flags and lines go to `report`.
void CheckLoanInPeriod(const ReconcilePeriodFacts& facts, const ReconcileLoan& loan,
                       const ReconcileRequest& request, ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_CHECKS_H_
