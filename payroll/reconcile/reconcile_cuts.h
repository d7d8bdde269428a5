// What the pay cap cut of each employee in a period, summed from LIQ_FALTA a loan at a time in loan order,
// and each employee's cut flag: on the employee's first loan cut, naming every loan cut and the amount not
// deducted. It holds each employee's sums and loan numbers, not the rows.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_CUTS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_CUTS_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "payroll/period/period_shortfall.h"
#include "payroll/reconcile/reconcile_checks.h"

namespace tolvs::payroll {

class EmployeeCuts {
 public:
  // One loan's rows in the order taken (ShortfallBefore); loans come in byte order of their numbers.
  void AddLoan(const std::vector<ShortfallEntry>& rows);
  // Puts the flags in the order of their loans (an employee's first loan cut); no AddLoan after it.
  void Finish();
  std::size_t size() const { return order_.size(); }
  // The loan the i-th flag goes with.
  const std::string& loan(std::size_t i) const { return order_[i]->second.loans.front(); }
  ReconcileFlag Flag(std::size_t i) const;

 private:
  struct EmployeeCut {
    std::string type;                // TIPO_NOMINA of its last row counted
    std::vector<std::string> loans;  // in loan order
    double computed = 0, deducted = 0;
  };
  std::map<std::string, EmployeeCut> by_employee_;
  std::vector<const std::pair<const std::string, EmployeeCut>*> order_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_CUTS_H_
