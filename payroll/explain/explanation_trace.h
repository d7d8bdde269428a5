// The module's trace of one loan's call read back into the facts of its explanation: each line by the labels
// of the routine that writes it, the value of a label being the text up to the next one.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_TRACE_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_TRACE_H_

#include <string>
#include <vector>

#include "payroll/backend/status.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// Reads `trace` (the call's trace lines, trailing spaces removed) into the traced facts of `out`, leaving the
// rest as they are; a line no routine writes is passed over. Also decides what follows from which lines
// were written: generation type C (interest due with no days line) and the last day interest runs to. A
// value that does not read as its label says (a number, a whole number, a date "dd.mm.yyyy") is an error
// naming the line.
Status ReadExplanationTrace(const std::vector<std::string>& trace, LoanExplanation* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_TRACE_H_
