// An explanation in words, part by part: for interest, capital, insurance and late interest, what the part
// posted, the lines that show how it came to that, and why it posted less than it might or nothing. The text
// and the JSON of an explanation show the same words.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PARTS_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PARTS_H_

#include <string>
#include <vector>

#include "host/types.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// The parts of a deduction, each posted under a concept of its own.
enum class PartKind { kInterest, kCapital, kInsurance, kLateInterest };

// One part of the deduction: what it posted, how, and why it posted less than it might or nothing.
struct ExplainedPart {
  PartKind kind = PartKind::kInterest;
  std::string name;          // "interest", "capital", "insurance", "late interest"
  std::string concept_code;  // CMP.CPTO_I, CMP.CPTO_K, CMP.CPTO_S or CMP.CPTO_IM
  Real posted = 0;
  std::vector<std::string> lines;  // how the amount came about, an input or a step a line
  std::string reason;              // why it posted less than it might, or nothing; empty when neither
};

// The parts of `e` in the order the run posts them: interest, capital, insurance, late interest.
std::vector<ExplainedPart> ExplainedParts(const LoanExplanation& e);
// The part of `kind` among `parts` (ExplainedParts), or an empty part when there is none.
const ExplainedPart& PartOf(const std::vector<ExplainedPart>& parts, PartKind kind);
// A day as the words show it: yyyy-mm-dd, or "(no date)".
std::string DayInWords(DaySerial date);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PARTS_H_
