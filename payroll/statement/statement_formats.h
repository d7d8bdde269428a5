// The employee's statement written out: one self-contained, printable HTML page (no script, nothing fetched),
// JSON with the same figures as numbers, and CSV of one row a loan and period.
#ifndef TOLVS_PAYROLL_STATEMENT_STATEMENT_FORMATS_H_
#define TOLVS_PAYROLL_STATEMENT_STATEMENT_FORMATS_H_

#include <string>

#include "payroll/backend/status.h"
#include "payroll/statement/employee_statement.h"

namespace tolvs::payroll {

// Stored text in HTML: its markup characters escaped; in text that is not UTF-8, each byte outside ASCII
// written as \xNN.
std::string HtmlText(const std::string& text);

// The page: per loan its terms, its deductions by period and kind with the balance after each close, the
// next period explained, and the schedule ahead with its chart; a page break between loans when printed.
// Refuses what the chart refuses (a loan number or payroll type that is not UTF-8).
Status StatementHtml(const EmployeeStatement& s, std::string* html);
// Refuses stored text that is not UTF-8, naming the loan.
Status StatementJson(const EmployeeStatement& s, std::string* json);
// Rows of employee, loan, period, type, state (closed, run or ahead) and the amounts by kind.
Status StatementCsv(const EmployeeStatement& s, std::string* csv);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_STATEMENT_STATEMENT_FORMATS_H_
