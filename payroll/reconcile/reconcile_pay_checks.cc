/*
 * Appends a warning to the report for each concept whose overdue amount the loan's recorded change
 * left higher, so one loan can add several.
 */
#include "payroll/reconcile/reconcile_pay_checks.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
void CheckOverdue(const ReconcileLoan& loan, ReconcileReport* report) {
  for (const auto& [concept_code, change] : loan.overdue) {
    // The negated greater-than also passes over a NaN, which compares false. A change from 100 to
    // 100 or 80 is skipped; 100 to 120 is flagged.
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
