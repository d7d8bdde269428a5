/*
 * Puts the facts gathered for one loan into words, leaving the facts unchanged. PrintExplanation
 * builds the parts once and hands the same list to ReasonsOf, so its paragraphs and its closing
 * reasons agree; ExplanationReasons builds a list of its own for a caller that wants the reasons
 * alone. The facts must be complete beforehand, since posted amounts are compared with the
 * installment as they stand.
 */
#include "payroll/explain/explanation_text.h"

#include <ostream>

#include "host/real_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// The test against the stored installment is exact, so `used` must already hold the stored value
// wherever the trace's 15 digits agree with it (UseStoredValue); otherwise a rounded digit would
// read as an event.
std::string InstallmentLine(const InstallmentFacts& i) {
  // An event of the period (a settlement, a rate change keeping the term) asks for another installment than
  // the one stored.
  if (!i.generated && i.used != i.stored)
    return "installment " + RealToText(i.used) + " for the period's event (MSP.CUOTA holds " +
           RealToText(i.stored) + ")";
  if (!i.generated) return "installment " + RealToText(i.used) + " (MSP.CUOTA)";
  // The count of installments is written as a formula and not worked out: term 36, elapsed 12 and
  // amortization 2 stand for 12 installments, and an amortization of 0 divides nothing here.
  return "installment " + RealToText(i.used) + " generated (" + i.why_generated + "): ROUND(principal " +
         RealToText(i.principal) + " x factor " + RealToText(i.factor) + "), the level installment at " +
         RealToText(i.rate) + " a period over (MSP.PLAZO " + std::to_string(i.term) + " - MSP.TRANSCURRIDO " +
         std::to_string(i.elapsed) + ") / MSP.AMORTIZACION " + std::to_string(i.amortization) +
         " installments";
}

// Adds every entry, including one that no part took, so it can differ from the sum over the parts.
Real PostedTotal(const LoanExplanation& e) {
  Real total = 0;
  for (const PostedAmount& a : e.entries) total += a.amount;
  return total;
}

std::vector<std::string> ReasonsOf(const LoanExplanation& e, const std::vector<ExplainedPart>& parts) {
  std::vector<std::string> reasons;
  const bool nothing = e.entries.empty();
  // Insurance and late interest stay out of the comparison: with an installment of 100, interest
  // 30, capital 50 and insurance 25, the total is 105 but the loan is still short, as 80 < 100.
  const Real interest_and_capital =
      PartOf(parts, PartKind::kInterest).posted + PartOf(parts, PartKind::kCapital).posted;
  const bool short_of_installment = interest_and_capital < e.installment.used;
  if (!nothing && !short_of_installment) return reasons;
  // Short of the installment, only what the installment is made of counts: the capital part, and interest
  // that was due and came to nothing (a class without interest, or a period without it, leaves the whole
  // installment to the capital part).
  const bool interest_short = e.interest.due && !(e.interest.posted > 0);
  for (const ExplainedPart& p : parts) {
    if (p.reason.empty()) continue;
    const bool of_installment =
        p.kind == PartKind::kCapital || (p.kind == PartKind::kInterest && interest_short);
    if (!nothing && !of_installment) continue;
    reasons.push_back(p.name + ": " + p.reason);
  }
  // Must come before the two loops below, whose lines would fill the list and hide that no part
  // explained the shortfall.
  if (reasons.empty() && short_of_installment) {
    reasons.push_back("interest and capital " + RealToText(interest_and_capital) +
                      " make up less than the installment " + RealToText(e.installment.used));
  }
  for (const std::string& r : e.not_deducted) reasons.push_back(r);
  for (const std::string& s : e.stops) reasons.push_back("went past a stop: " + s);
  return reasons;
}

std::vector<std::string> ExplanationReasons(const LoanExplanation& e) {
  return ReasonsOf(e, ExplainedParts(e));
}

void PrintExplanation(const LoanExplanation& e, std::ostream& out) {
  const std::vector<ExplainedPart> parts = ExplainedParts(e);
  out << "loan " << e.loan << ", employee " << e.employee << ", class " << e.loan_class << ", payroll type "
      << e.type << ", period " << PayPeriod{e.year, e.month, e.period}.Name() << " ("
      << DayInWords(e.period_first) << " to " << DayInWords(e.period_last) << ", TNM.DIAS_MAX "
      << RealToText(e.day_cap) << ")\n";
  for (const std::string& event : e.events) out << "event: " << event << "\n";
  // Explain stops before the call for such a loan, so the facts below are unset; the events
  // printed above say why.
  if (e.left_out) return;
  out << "posted:";
  for (const PostedAmount& a : e.entries)
    out << " " << (a.concept_code.empty() ? "(none)" : a.concept_code) << " " << RealToText(a.amount);
  out << (e.entries.empty() ? " nothing" : "") << ", total " << RealToText(PostedTotal(e)) << "\n";
  out << InstallmentLine(e.installment) << "\n";
  for (const ExplainedPart& p : parts) {
    out << p.name << (p.concept_code.empty() ? "" : " " + p.concept_code) << ": "
        << (p.posted > 0 ? RealToText(p.posted) : std::string("nothing")) << "\n";
    for (const std::string& line : p.lines) out << "  " << line << "\n";
    if (!p.reason.empty()) out << "  why: " << p.reason << "\n";
  }
  for (const std::string& line : PayLines(e.pay)) out << line << "\n";
  const std::vector<std::string> reasons = ReasonsOf(e, parts);
  // A list that is not empty already ends with `not_deducted` and `stops`, so only the other
  // branch prints them itself.
  if (!reasons.empty()) {
    out << (e.entries.empty() ? "nothing posted" : "less than the installment") << ", because:\n";
    for (const std::string& r : reasons) out << "  " << r << "\n";
  } else {
    // A run lists these for every loan; they belong here whatever the loan posted.
    for (const std::string& r : e.not_deducted) out << "not deducted: " << r << "\n";
    for (const std::string& stop : e.stops) out << "went past a stop: " << stop << "\n";
  }
}

}  // namespace tolvs::payroll
