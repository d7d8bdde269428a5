// One loan with entries in the period as its checks see it: its entries under its class's concepts, the
// terms the period was run on, and its capital balance as the closes moved it and as SLD holds it now.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_VIEW_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_VIEW_H_

#include <string>
#include <vector>

#include "payroll/period/period_shortfall.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_inputs.h"

namespace tolvs::payroll {

struct LoanInPeriod {
  const std::string& type;
  const std::string& loan;
  const LoanTerms& terms;
  const LoanClass& loan_class;
  const std::vector<SequencedAmount>* capital_rows;  // nullptr: no entry under the class's capital concept
  const std::vector<SequencedAmount>*
      interest_rows;                             // nullptr: none under its interest concept, or it has none
  const std::vector<ShortfallEntry>* shortfall;  // nullptr: the run deducted every amount it computed
  double recovered;                              // entries under the class's recovery concept
};

// The loan's capital balance (SLD under CMP.CPTO_K) as the closes moved it and as SLD holds it now.
struct CapitalBalance {
  bool closed = false;                  // the type's period is in CIE
  const BalanceChange* mine = nullptr;  // the period's own close's first change; nullptr when it made none
  const BalanceChange* last = nullptr;  // its last change: the capital's, or a prepayment's after it
  const BalanceChange* next = nullptr;  // the change of the next close after it, if any
  double prepaid = 0;                   // the period's prepayments of the loan
  const double* now = nullptr;          // SLD.SALDO; nullptr when SLD has no row
};

// A loan's amount under a concept, an amount posted twice counted once: the duplicate flag names the rest.
double CountedAmount(const std::vector<SequencedAmount>& rows);

// Appends `rows`, entries of `period` (YYYY-MM), to the rows behind a flag.
void AddFlaggedRows(const std::vector<SequencedAmount>& rows, const std::string& period,
                    std::vector<FlaggedRow>* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_LOAN_VIEW_H_
