// The checks a reconcile makes of what the pay could not bear: the employees cut in the period, and the
// loans whose overdue part the period's close raised.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_

#include <vector>

#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"

namespace tolvs::payroll {

// A cut flag for each employee the run cut by the pay cap, on the employee's first loan cut, naming every
// loan and the amount not deducted; by that loan.
std::vector<ReconcileFlag> CutFlags(const ReconcilePeriodFacts& facts);

// Flags the loan by overdue-grew for each concept whose SLD.SALDO_MORA the period's close left higher than
// it found it.
void CheckOverdue(const ReconcileLoan& loan, ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_
