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

// The TAB_N rows of a period (of one type when `type` is not empty), by type and sequence. An amount that is
// not a finite number is refused, naming the entry.
Status ReadEntries(Database& db, int year, int month, const std::string& type, std::vector<EntryRow>* rows);

// A JSON string of UTF-8 `text` (a byte that begins no character is written as U+FFFD). Control characters
// (C0, DEL and C1) are escaped, the common ones by their short forms.
std::string JsonString(std::string_view text);

// CSV and JSON write each amount in the shortest form that reads back as the same double: fixed notation from
// 1e-7 to below 1e21 (41139, 12970.5, 0.30000000000000004), an exponent outside it (1.7976931348623157e+308);
// -0 is 0. The table keeps the trace's REAL text. JSON text must be UTF-8: text that is not is refused,
// naming the entry and the field, and nothing is printed; control characters are escaped.
Status PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMANDS_ENTRIES_REPORT_H_
