// An explanation as JSON, one object a loan, for `tolvs explain --format json` and `tolvs run --explain`.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_JSON_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_JSON_H_

#include <string>

#include "payroll/backend/status.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// The explanation as one JSON object on one line. Text that is not UTF-8 is refused, naming the loan.
Status ExplanationJson(const LoanExplanation& e, std::string* json);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_JSON_H_
