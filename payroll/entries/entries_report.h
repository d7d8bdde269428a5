// Printing the entries of a period (period_entries.h): an aligned table, CSV with a header, or JSON.
#ifndef TOLVS_PAYROLL_ENTRIES_ENTRIES_REPORT_H_
#define TOLVS_PAYROLL_ENTRIES_ENTRIES_REPORT_H_

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/entries/period_entries.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {

enum class ReportFormat { Table, Csv, Json };

// CSV and JSON write each amount in the shortest form that reads back as the same double: fixed notation from
// 1e-7 to below 1e21 (41139, 12970.5, 0.30000000000000004), an exponent outside it (1.7976931348623157e+308);
// -0 is 0. The table keeps the trace's REAL text, shows text as messages do (control bytes and bytes outside
// UTF-8 characters as \xNN) and aligns its columns by characters, not bytes. JSON text
// must be UTF-8: text that is not is refused, naming the entry and the field, and nothing is printed; control
// characters are escaped. `cells` says how CSV writes stored text.
Status PrintEntries(const std::vector<EntryRow>& rows, ReportFormat format, std::ostream& out,
                    CsvCells cells = CsvCells::AsStored);

// Reads the entries to print as EachEntry reads them: by type and sequence, or in any order when
// `by_sequence` is false. A report reads them more than once, and expects the same rows each time (read them
// in one transaction that sees one state of the database).
using EntrySource = std::function<Status(bool by_sequence, const EntryVisitor& each)>;

// Prints as the overload above prints the rows `source` reads, holding one row at a time: a first pass, in
// any order, checks the rows (and measures the table's columns), the second prints them by type and
// sequence. What is refused is refused as the rows in order would be: the first amount that does not read,
// else JSON's first text that is not UTF-8; nothing is printed then. `checked` is called with the number of
// entries once they passed, before anything is printed.
Status PrintEntries(const EntrySource& source, ReportFormat format, std::ostream& out, CsvCells cells,
                    const std::function<void(long count)>& checked);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ENTRIES_ENTRIES_REPORT_H_
