#include "payroll/reconcile/reconcile_pay_checks.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

struct EmployeeCut {
  std::string type;
  std::vector<std::string> loans;  // in loan order
  double computed = 0, deducted = 0;
};

std::string LoanList(const std::vector<std::string>& loans) {
  std::string out;
  for (std::size_t i = 0; i < loans.size(); ++i) out += (i ? ", " : "") + ShownText(loans[i]);
  return out;
}

}  // namespace

std::vector<ReconcileFlag> CutFlags(const ReconcilePeriodFacts& facts) {
  std::map<std::string, EmployeeCut> cut;  // by employee
  for (const auto& [loan, rows] : facts.shortfall) {
    bool capped = false;
    for (const ShortfallEntry& s : rows) {
      if (s.deferred()) continue;
      EmployeeCut& e = cut[s.employee];
      e.type = s.type;
      e.computed += s.computed;
      e.deducted += s.deducted;
      if (!capped) e.loans.push_back(loan);
      capped = true;
    }
  }
  std::vector<ReconcileFlag> flags;
  for (const auto& [employee, e] : cut) {
    flags.push_back({"warn",
                     "cut",
                     e.type,
                     e.loans.front(),
                     "",
                     {},
                     "the pay of employee " + ShownText(employee) + " could not bear " +
                         NumberText(e.computed - e.deducted) + " of the period's amounts (" +
                         NumberText(e.deducted) + " deducted of " + NumberText(e.computed) +
                         " computed) on loan" + (e.loans.size() == 1 ? " " : "s ") + LoanList(e.loans)});
  }
  std::stable_sort(flags.begin(), flags.end(),
                   [](const ReconcileFlag& x, const ReconcileFlag& y) { return x.loan < y.loan; });
  return flags;
}

void CheckOverdue(const ReconcileLoan& loan, ReconcileReport* report) {
  for (const auto& [concept_code, change] : loan.overdue) {
    if (!(change.after > change.before)) continue;
    report->flags.push_back({"warn",
                             "overdue-grew",
                             change.type,
                             loan.loan,
                             "",
                             {},
                             "the close of " + report->period +
                                 " raised the overdue part SLD.SALDO_MORA under " + ShownText(concept_code) +
                                 " from " + NumberText(change.before) + " to " + NumberText(change.after)});
  }
}

}  // namespace tolvs::payroll
