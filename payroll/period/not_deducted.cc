/*
 * Tests a loan's data, and what its call left in the output, for gaps that make a part of the
 * deduction missing or zero. NotDeductedReasons runs independent tests in a fixed order and gives
 * one fixed text for each that holds; NotDeducted calls it and keeps the texts alone. Neither
 * changes its arguments or reads the database.
 */
#include "payroll/period/not_deducted.h"

#include <algorithm>

#include "host/text.h"

namespace tolvs::payroll {

std::vector<NotDeductedReason> NotDeductedReasons(const LoanRow& loan, const TypeRows& type,
                                                  const ClassFacts& facts, const LoanOutput& output) {
  std::vector<NotDeductedReason> reasons;
  // Without the class's CMP row there are no codes to test, so the result is empty.
  if (!facts.found) return reasons;
  const CmpRecord& cmp = facts.record;
  const bool mode_known = SameText(loan.msp.Modo_Int, "A") || SameText(loan.msp.Modo_Int, "V");
  if (!cmp.CPTO_I.blank() && !mode_known) {
    reasons.push_back({"MSP.MODO_INT", "no interest: MSP.MODO_INT is neither A nor V (letter case counts)"});
  }
  // mode_known keeps this apart from the reason above: a loan gets at most one of the two.
  if (!cmp.CPTO_I.blank() && mode_known && !(type.type.Dias_Max > 0)) {
    reasons.push_back(
        {"TNM.DIAS_MAX", "no interest: the payroll type has no day cap (TNM.DIAS_MAX is empty or 0)"});
  }
  if (!cmp.CPTO_K.blank() && !loan.has_balance) {
    reasons.push_back(
        {"SLD.SALDO", "balance taken as 0: no row in SLD under the class's capital concept (CMP.CPTO_K)"});
  }
  if (facts.property_insured && std::find(output.without_rows.begin(), output.without_rows.end(),
                                          Table::DCPT) != output.without_rows.end()) {
    reasons.push_back(
        {"DCPT.CNSDCP", "no property insurance: no appraisal row in DCPT for the loan's appraisal code"});
  }
  // With nothing overdue, a missing rate is not reported.
  if (facts.no_currency_rate && loan.overdue > 0) {
    reasons.push_back(
        {"CMP.MONEDAINTM",
         "no late interest: MNDC has no rate of the class's currency (CMP.MONEDAINTM) in the month"});
  }
  return reasons;
}

std::vector<std::string> NotDeducted(const LoanRow& loan, const TypeRows& type, const ClassFacts& facts,
                                     const LoanOutput& output) {
  std::vector<std::string> texts;
  for (NotDeductedReason& r : NotDeductedReasons(loan, type, facts, output))
    texts.push_back(std::move(r.text));
  return texts;
}

}  // namespace tolvs::payroll
