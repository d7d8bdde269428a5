// The check a reconcile makes of what the pay could not bear a loan at a time: the loans whose overdue part
// the period's close raised (the employees cut are EmployeeCuts').
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_

#include <vector>

#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"

namespace tolvs::payroll {

// Flags the loan by overdue-grew for each concept whose SLD.SALDO_MORA the period's close left higher than
// it found it.
void CheckOverdue(const ReconcileLoan& loan, ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_PAY_CHECKS_H_
