// What an explanation says of the loan as a whole, in its text and its JSON alike: the installment, the total
// posted, and why the loan posted nothing or less than its installment; and the text form itself.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_TEXT_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_TEXT_H_

#include <ostream>
#include <string>
#include <vector>

#include "host/types.h"
#include "payroll/explain/explanation_parts.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// The installment the run deducts from: MSP.CUOTA, or how it was generated.
std::string InstallmentLine(const InstallmentFacts& i);
// The sum of the amounts the call posted.
Real PostedTotal(const LoanExplanation& e);
// Why the loan posted nothing or less than its installment, from its `parts` (ExplainedParts(e)), then what
// its data lacks and the stops the call went past; empty when it posted something and interest and capital
// make up the installment.
std::vector<std::string> ReasonsOf(const LoanExplanation& e, const std::vector<ExplainedPart>& parts);

// Why the loan posted nothing, or less than its installment (interest and capital); empty when neither.
std::vector<std::string> ExplanationReasons(const LoanExplanation& e);
// The explanation as text, a paragraph per part.
void PrintExplanation(const LoanExplanation& e, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_TEXT_H_
