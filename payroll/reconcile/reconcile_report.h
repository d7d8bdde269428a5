// The report of `tolvs reconcile` as it is printed: aligned tables, CSV, or one JSON object.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_REPORT_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_REPORT_H_

#include <ostream>
#include <string>

#include "payroll/backend/status.h"
#include "payroll/entries/entries_report.h"
#include "payroll/reconcile/reconcile_checks.h"

namespace tolvs::payroll {

// The report as aligned tables, as CSV (three tables, each with its header, a blank line between them), or
// as one JSON object. JSON text must be UTF-8: text that is not is refused, naming the field, and nothing is
// printed. `cells` says how CSV writes stored text.
Status PrintReconcile(const ReconcileReport& report, ReportFormat format, std::ostream& out,
                      CsvCells cells = CsvCells::AsStored);

// The flags counted: "1 error, 3 warnings".
std::string FlagCounts(const ReconcileReport& report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_REPORT_H_
