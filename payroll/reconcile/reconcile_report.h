// The report of `tolvs reconcile` as it is printed: aligned tables, CSV, or one JSON object.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_REPORT_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_REPORT_H_

#include <functional>
#include <ostream>
#include <string>

#include "payroll/backend/status.h"
#include "payroll/entries/entries_report.h"
#include "payroll/reconcile/reconcile_checks.h"

namespace tolvs::payroll {

// The balance lines and flags of a report in report order (balance lines by type, loan and concept; flags by
// type, loan, concept and check), read as often as a printer needs them. A failure stops the reading and is
// its outcome.
class ReconcileLineSource {
 public:
  virtual ~ReconcileLineSource() = default;
  virtual Status EachBalance(const std::function<Status(const BalanceLine&)>& each) = 0;
  virtual Status EachFlag(const std::function<Status(const ReconcileFlag&)>& each) = 0;
};

// As PrintReconcile below, the report's balance lines and flags read from `lines` (its own are not looked
// at). Tables and JSON read them twice (to measure or check, then to print), CSV once; one line is held at a
// time.
Status PrintReconcile(const ReconcileReport& report, ReconcileLineSource& lines, ReportFormat format,
                      std::ostream& out, CsvCells cells = CsvCells::AsStored);

// The report as aligned tables, as CSV (three tables, each with its header, a blank line between them), or
// as one JSON object. JSON text must be UTF-8: text that is not is refused, naming the field, and nothing is
// printed. `cells` says how CSV writes stored text.
Status PrintReconcile(const ReconcileReport& report, ReportFormat format, std::ostream& out,
                      CsvCells cells = CsvCells::AsStored);

// The flags counted: "1 error, 3 warnings".
std::string FlagCounts(const ReconcileReport& report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_REPORT_H_
