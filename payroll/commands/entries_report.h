// Printing the entries of a period: an aligned table, CSV with a header, or JSON.
#ifndef TOLVS_PAYROLL_COMMANDS_ENTRIES_REPORT_H_
#define TOLVS_PAYROLL_COMMANDS_ENTRIES_REPORT_H_

#include <ostream>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct EntryRow {
  std::string type;
  int64_t sequence = 0;
  std::string employee;
  std::string loan;
  std::string concept_code;
  double amount = 0;
};

enum class ReportFormat { Table, Csv, Json };

// The TAB_N rows of a period (of one type when `type` is not empty), by type and sequence.
Status ReadEntries(Database& db, int year, int month, const std::string& type, std::vector<EntryRow>* rows);
void PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMANDS_ENTRIES_REPORT_H_
