// The capital balance across the period's close: taken off by the close (with what the run did not deduct,
// capitalised, and the period's prepayments), and left so since.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_BALANCE_CHECK_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_BALANCE_CHECK_H_

#include <string>

#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"
#include "payroll/reconcile/reconcile_loan_view.h"

namespace tolvs::payroll {

// The loan's balance under `capital_key` (CMP.CPTO_K) as the closes from the period's on moved it.
CapitalBalance BalanceOf(const ReconcilePeriodFacts& facts, const ReconcileLoan& loan,
                         const ReconcileRequest& request, const std::string& type,
                         const std::string& capital_key);

// What the close adds to the balance after the capital: the charges the run did not deduct, capitalised,
// less the arrears recovered.
double OwedOf(const LoanInPeriod& l);

// Flags balance or capital-not-applied, and adds the balance line of a loan whose capital the period's close
// moved. A settlement's close also takes off the less than half a unit the module's rounding left.
void CheckBalance(const LoanInPeriod& l, const CapitalBalance& balance, bool settlement,
                  ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_BALANCE_CHECK_H_
