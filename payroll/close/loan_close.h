// One loan's close of a period: what its entries deducted (TAB_N) and what its run kept as not deducted
// (LIQ_FALTA), turned into the values the close moves. All of a close's per-loan arithmetic is here.
//
// The capital deducted lowers SLD.SALDO of the capital row. What was cut of interest, insurance and late
// interest is added to SLD.SALDO (capitalised) and everything cut, capital too, to SLD.SALDO_MORA (overdue);
// arrears recovered (entries under CMP.CPTO_REC) lower both. MSP.TRANSCURRIDO moves by MSP.AMORTIZACION when
// the period computed capital, deducted or not, and MSP.F_ULT_INT to the period's last day when it computed
// interest. A deferred loan deducted nothing: its interest, insurance and late interest are added to
// SLD.SALDO, not to the overdue part, F_ULT_INT moves and the term waits a period. A loan nothing was cut of
// and nothing recovered closes exactly as it did before the pay cap.
#ifndef TOLVS_PAYROLL_CLOSE_LOAN_CLOSE_H_
#define TOLVS_PAYROLL_CLOSE_LOAN_CLOSE_H_

#include <string>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/close/close_inputs.h"
#include "payroll/pay/pay_cap.h"
#include "payroll/period/period_shortfall.h"

namespace tolvs::payroll {

// What a close reads of one loan's period.
struct LoanPeriodTake {
  LoanDue due;                      // computed and deducted by part, recovered, deferred
  bool capital_posted = false;      // an entry under the class's capital concept, whatever its amount
  bool interest_posted = false;     // one under its interest concept
  bool short_or_recovered = false;  // the run kept a shortfall of the loan, or it recovered arrears
};

// What the close moves of the loan.
struct LoanCloseChange {
  bool balance_moves = false;   // SLD.SALDO of the capital row changes
  Amount capital = 0;           // the capital deducted, taken off SALDO
  Amount owed = 0;              // added to SALDO after the capital: charges cut or deferred, less recovery
  bool overdue_moves = false;   // SLD.SALDO_MORA changes
  Amount overdue = 0;           // added to SALDO_MORA: everything cut, less recovery
  bool term_advances = false;   // MSP.TRANSCURRIDO += MSP.AMORTIZACION
  bool interest_moves = false;  // MSP.F_ULT_INT = CPR.F_FIN

  // SALDO after the close, from SALDO before: the capital off first, as a close without a cap does.
  double BalanceAfter(double before) const { return owed == 0 ? before - capital : before - capital + owed; }
  double OverdueAfter(double before) const { return before + overdue; }
};

// The loan's entries and its shortfall rows (`shortfall`, of this loan only) read against its class's codes.
// Refuses a shortfall row whose concept is not the class's code of its part, or whose deducted amount is not
// what the entries hold under that code, naming the loan, the part and both values; `where` names the period.
Status TakeOfLoan(const std::string& where, const LoanFacts& loan, const ClassCodes& codes,
                  const std::vector<ShortfallEntry>& shortfall, LoanPeriodTake* take);

// What the close moves of a loan, from what it read.
LoanCloseChange CloseOfLoan(const LoanPeriodTake& take);

class Changer;     // close_records.h
struct TypeClose;  // period_close.h

// Gives `change` what the close moves of one loan (CloseOfLoan of TakeOfLoan), with the checks those values
// need: the class's codes telling apart what was deducted and what was not, an SLD row under the capital
// concept where the balance or overdue part moves, a recovery not above the overdue part held now; and
// counts it in `result`. `balance_row` is the loan's row of `balances` (SALDO, SALDO_MORA), null when SLD
// has none; `where` names the period.
Status ApplyLoanClose(const std::string& where, const LoanFacts& loan, const ClassCodes& codes,
                      const std::vector<ShortfallEntry>& shortfall, const std::vector<Value>* balance_row,
                      const RowsByKey& balances, const Value& last_day, Changer& change, TypeClose* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_LOAN_CLOSE_H_
