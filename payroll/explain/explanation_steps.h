// What an explanation decides from the loan's records, the facts its trace showed and the rows its call read,
// without calling the module or reading the database: which posted entry belongs to which part, the caps the
// capital part met, and how the late interest was formed. No amount is computed a second time.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_STEPS_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_STEPS_H_

#include <vector>

#include "host/records.h"
#include "host/types.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// The facts the loan's records give before its trace is read: the installment as stored and why the run
// generates one, the stored inputs of the interest, and each part's concept (the insurance's and the late
// interest's from the class as the call left it, `after`; the others from the class as stored, `before`).
void TakeRecordFacts(const LoanRow& row, const CmpRecord& before, const CmpRecord& after,
                     LoanExplanation* out);

// Makes `*traced` the stored value it was traced from when both read the same to the 15 significant digits
// the trace writes, so that what is shown recomputes exactly; a value traced otherwise is left as traced.
void UseStoredValue(Real* traced, Real stored);

// Gives the posted entries to the parts in the order the run posts them (interest when it is due, capital,
// insurance, late interest): a part takes the next entry when that entry's concept is the part's, its first
// 4 bytes as posted.
void AssignEntries(LoanExplanation* out);

// The caps the capital part met: the balance cap on the installment less interest, then the pending amounts
// of `lib` (the LIB rows the call read, in date order) that count and whether they cap what is left. Without
// a capital concept only the balance cap is decided.
void DecideCapitalCaps(const std::vector<LibRow>& lib, CapitalFacts* k);

// How many times the month fraction multiplies the overdue balance in the amount the module traced: 1 or 2,
// or 0 when neither product reproduces it to the 15 digits the trace carries.
int FractionTimes(const LateInterestFacts& m);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_STEPS_H_
