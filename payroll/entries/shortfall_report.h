// What a period's run computed and did not deduct whole (LIQ_FALTA), read back and printed as a table, CSV
// or JSON, as the entries are: `tolvs entries --shortfall`.
#ifndef TOLVS_PAYROLL_ENTRIES_SHORTFALL_REPORT_H_
#define TOLVS_PAYROLL_ENTRIES_SHORTFALL_REPORT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/entries/entries_report.h"
#include "payroll/entries/period_entries.h"

namespace tolvs::payroll {

// One LIQ_FALTA row.
struct ShortfallRow {
  std::string type;
  int64_t year = 0;
  int64_t month = 0;
  int64_t period = 1;
  std::string employee;
  std::string loan;
  std::string part;  // IM, S, I or K
  std::string concept_code;
  double computed = 0;
  double deducted = 0;
  std::string reason;  // TOPE or APLZ
};

// The rows of the query's period (its type and loans when given), by type, loan and part in the order a loan
// posts them (I, K, S, IM). None in a database made before the pay cap.
Status ReadShortfall(Database& db, const EntriesQuery& query, std::vector<ShortfallRow>* rows);

// CSV columns: type, year, month, period, employee, loan, part, concept, computed, deducted, reason.
Status PrintShortfall(const std::vector<ShortfallRow>& rows, ReportFormat format, std::ostream& out,
                      CsvCells cells = CsvCells::AsStored);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ENTRIES_SHORTFALL_REPORT_H_
