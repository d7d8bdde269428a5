// An explanation in the words of the employee whose loan it is: each amount in one sentence that says what it
// was worked out on (days, balance, rate, appraisal), without the names of tables or columns. It reads the
// same LoanExplanation as the office's text and JSON and computes nothing of its own.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PLAIN_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PLAIN_H_

#include <ostream>
#include <string>
#include <vector>

#include "host/types.h"
#include "payroll/backend/status.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// An amount as an employee reads it: the shortest text that reads back as the same double, its whole part
// grouped by thousands with commas ("98,500,000", "9,413.36").
std::string GroupedAmount(Real value);

// The sentences of `e`: the period and the total deducted, the installment, then one sentence a part in the
// order the run posts them ("Interest: 30 days on 98,500,000 at 12 % a year, 360-day year: 985,000").
std::vector<std::string> PlainSentences(const LoanExplanation& e);

// The sentences as text, one a line.
void PrintPlainExplanation(const LoanExplanation& e, std::ostream& out);
// The sentences as one JSON object on one line: loan, employee, period and sentences. Text that is not UTF-8
// is refused, naming the loan.
Status PlainExplanationJson(const LoanExplanation& e, std::string* json);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PLAIN_H_
