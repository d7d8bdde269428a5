// Reading the entries of a period and printing them: an aligned table, CSV with a header, or JSON.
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
  int64_t year = 0;
  int64_t month = 0;
  int64_t sequence = 0;
  std::string employee;
  std::string loan;
  std::string concept_code;
  double amount = 0;
};

enum class ReportFormat { Table, Csv, Json };

// Which entries: a period, of one payroll type when `type` is not empty, of these loans when `loans` is not.
struct EntriesQuery {
  int year = 0;
  int month = 0;
  std::string type;
  std::vector<std::string> loans;
};

// Refuses what `tolvs run` would refuse for the same period: a payroll type without its TNM row or without
// the period in CPR, a loan that has no row in MSP (unless the period holds entries of it still) or is of
// another type than the one asked for, and a period outside 1801-01 to 9999-12.
Status CheckEntriesQuery(Database& db, const EntriesQuery& query);

// The TAB_N rows the query selects, by type and sequence. An amount that is not a finite number is refused,
// naming the entry.
Status ReadEntries(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows);

// What an empty answer means, for standard error: "no entries for period 2024-03 of type M: ...".
std::string NoEntriesNote(const EntriesQuery& query);

// CSV and JSON write each amount in the shortest form that reads back as the same double: fixed notation from
// 1e-7 to below 1e21 (41139, 12970.5, 0.30000000000000004), an exponent outside it (1.7976931348623157e+308);
// -0 is 0. The table keeps the trace's REAL text and aligns its columns by characters, not bytes. JSON text
// must be UTF-8: text that is not is refused, naming the entry and the field, and nothing is printed; control
// characters are escaped.
Status PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_COMMANDS_ENTRIES_REPORT_H_
