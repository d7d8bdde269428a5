/*
 * Gathers shortfall entries by employee and turns each employee's sums into one flag. AddLoan
 * fills the map, then Finish lines up pointers into it; until then size() is 0 and there is no
 * flag to ask for.
 */
#include "payroll/reconcile/reconcile_cuts.h"

#include <algorithm>

#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"

namespace tolvs::payroll {
namespace {

std::string LoanList(const std::vector<std::string>& loans) {
  std::string out;
  for (std::size_t i = 0; i < loans.size(); ++i) out += (i ? ", " : "") + ShownText(loans[i]);
  return out;
}

}  // namespace

void EmployeeCuts::AddLoan(const std::vector<ShortfallEntry>& rows) {
  bool capped = false;
  for (const ShortfallEntry& s : rows) {
    // Deferred entries are no cut: a loan with nothing else adds no employee.
    if (s.deferred()) continue;
    EmployeeCut& e = by_employee_[s.employee];
    e.type = s.type;
    e.computed += s.computed;
    e.deducted += s.deducted;
    // Lists the loan once, at its first row counted.
    if (!capped) e.loans.push_back(s.loan);
    capped = true;
  }
}

void EmployeeCuts::Finish() {
  order_.clear();
  for (const auto& employee : by_employee_) order_.push_back(&employee);
  // Reconcile merges the flags into its loans in one forward pass, so they must stand in the same
  // byte order.
  std::stable_sort(order_.begin(), order_.end(), [](const auto* x, const auto* y) {
    return x->second.loans.front() < y->second.loans.front();
  });
}

ReconcileFlag EmployeeCuts::Flag(std::size_t i) const {
  const auto& [employee, e] = *order_[i];
  return {"warn",
          "cut",
          e.type,
          e.loans.front(),
          "",
          {},
          "the pay of employee " + ShownText(employee) + " could not bear " +
              NumberText(e.computed - e.deducted) + " of the period's amounts (" + NumberText(e.deducted) +
              " deducted of " + NumberText(e.computed) + " computed) on loan" +
              (e.loans.size() == 1 ? " " : "s ") + LoanList(e.loans)};
}

}  // namespace tolvs::payroll
