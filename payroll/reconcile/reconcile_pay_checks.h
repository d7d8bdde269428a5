// The checks a reconcile makes of what the pay could not bear: the employees cut in the period, and the
// loans whose overdue part the period's close raised.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_

#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"

namespace tolvs::payroll {

// Flags each employee the run cut by the pay cap (cut, on the employee's first loan cut, naming every loan
// and the amount not deducted) and each loan whose SLD.SALDO_MORA the period's close left higher than it
// found it (overdue-grew).
void CheckPayCuts(const ReconcileInputs& in, ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_
