// What a close applies of one loan's capped period beyond its deducted capital: what was cut is owed, and
// what was recovered is paid. Pure: the close reads the run's decision (LoanDue) and writes these through its
// own change records, so a reopen puts every value back.
#ifndef TOLVS_PAYROLL_PAY_PAY_CLOSE_H_
#define TOLVS_PAYROLL_PAY_PAY_CLOSE_H_

#include "payroll/pay/pay_cap.h"

namespace tolvs::payroll {

struct OwedChange {
  // Added to SLD.SALDO of the capital row, besides the capital deducted that the close takes off as it does
  // without a cap: interest, insurance and late interest cut or deferred are capitalised; recovery is paid.
  Amount balance = 0;
  // Added to SLD.SALDO_MORA: everything cut (capital too), less what was recovered. A deferral is not
  // overdue.
  Amount overdue = 0;
  // MSP.TRANSCURRIDO moves as without a cap when the loan computed capital; a deferred loan's term waits, so
  // it runs one installment longer.
  bool term_advances = false;
  // MSP.F_ULT_INT moves as usual when the loan computed interest: the period's interest was charged, whether
  // paid, owed or deferred.
  bool interest_moves = false;
};

OwedChange OwedByClose(const LoanDue& due);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PAY_PAY_CLOSE_H_
