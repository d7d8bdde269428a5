/*
 * Turns a finished LoanExplanation into sentences for the employee. PlainSentences sets the order:
 * a heading with the total, the events, the installment, the four parts, then what the pay could
 * not bear. Each part has a helper that tests the facts from "not set up" through "nothing this
 * period" to the full wording, so the first case that fits decides the sentence. The text and JSON
 * writers both take their words from PlainSentences and so cannot differ.
 */
#include "payroll/explain/explanation_plain.h"

#include <cstdlib>
#include <ostream>

#include "host/real_text.h"
#include "payroll/explain/explanation_parts.h"
#include "payroll/explain/explanation_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// Groups the whole part of a decimal text by thousands; text with an exponent is left as it is.
std::string GroupedText(const std::string& text) {
  // Digits in front of an exponent are not a whole amount, so commas there would mislead.
  if (text.find_first_of("eE") != std::string::npos) return text;
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t point = text.find('.');
  if (point == std::string::npos) point = text.size();
  std::string out = text.substr(0, sign);
  for (std::size_t i = sign; i < point; ++i) {
    // A comma goes where the digits left before the point are a multiple of three, but never
    // before the first digit: "-1234567.5" becomes "-1,234,567.5" and "123456" becomes "123,456".
    if (i > sign && (point - i) % 3 == 0) out += ',';
    out += text[i];
  }
  return out + text.substr(point);
}

std::string G(Real value) { return GroupedAmount(value); }
std::string N(Real value) { return RealToText(value); }
// Zero and negative amounts both read as "nothing".
std::string Posted(Real value) { return value > 0 ? G(value) : std::string("nothing"); }

// TakeRecordFacts starts used and stored equal, so a difference without a generated installment
// means used was changed afterwards. "The event above" relies on PlainSentences putting the events
// first.
std::string InstallmentSentence(const InstallmentFacts& i) {
  if (!i.generated && i.used != i.stored)
    return "This period's installment: " + G(i.used) + ", for the event above (your stored installment is " +
           G(i.stored) + ")";
  if (!i.generated) return "Your installment: " + G(i.used);
  // The installments still to come: term 60, elapsed 12 and amortization 3 give 16. The test
  // avoids a division by zero.
  const Long left = i.amortization > 0 ? (i.term - i.elapsed) / i.amortization : 0;
  return "Your installment: " + G(i.used) + ", worked out this period as the equal installment that pays " +
         G(i.principal) + " off in " + std::to_string(left) + " installments";
}

std::string InterestSentence(const LoanExplanation& e) {
  const InterestFacts& in = e.interest;
  if (!in.computed) return "Interest: none; this loan is not set up to charge interest";
  if (!in.due) {
    // The next charge falls one interest period after the last day charged.
    return "Interest: none this period; it is next charged for the days up to " +
           DayInWords(in.last_charged + in.period);
  }
  std::string s = "Interest: " + N(in.days) + " days on " + G(in.balance) + " at " + N(in.rate) +
                  " % a year, " + N(in.day_base) + "-day year";
  // The correction is shown as a difference: 985,000 uncorrected and 980,000 posted reads
  // "985,000, less 5,000", and the sentence then ends in the 980,000 posted.
  if (in.corrected) {
    s += ": " + G(in.uncorrected) + ", less " + G(in.uncorrected - in.posted) +
         " for the part of the installment that repays the balance";
  }
  return s + ": " + Posted(in.posted);
}

std::string CapitalSentence(const LoanExplanation& e) {
  const CapitalFacts& k = e.capital;
  if (k.concept_code.empty()) return "Capital: none; this loan is not set up to repay its balance";
  // Two things can leave no capital: pending amounts that use up the balance, or interest that
  // uses up the installment. The pending cap is tested first.
  if (!(k.posted > 0)) {
    if (k.pending_cap) {
      return "Capital: nothing this period; amounts already pending on the loan (" + G(k.pending_total) +
             ") take up its balance of " + G(k.balance);
    }
    return "Capital: nothing this period; nothing of the installment is left after interest";
  }
  // Must come before the payoff test below, since a loan with amounts held back is not described
  // as paid off.
  if (k.pending_cap) {
    return "Capital: " + G(k.posted) + " off the balance of " + G(k.balance) +
           ", the rest being held for amounts already pending on the loan (" + G(k.pending_total) + ")";
  }
  // The loan is paid off when the balance limited the capital, or when the interest step had
  // already lowered the installment below the one used; the latter figure is consulted only if
  // interest was due.
  const bool whole =
      k.balance_cap || (e.interest.due && e.interest.installment_after_cap < e.installment.used);
  if (whole) return "Capital: " + G(k.posted) + ", the whole balance left, which pays the loan off";
  return "Capital: " + G(k.posted) + ", what is left of the installment after interest, off the balance of " +
         G(k.balance);
}

std::string InsuranceSentence(const LoanExplanation& e) {
  const InsuranceFacts& s = e.insurance;
  if (!s.computed) return "Insurance: none for this loan";
  if (s.fixed) return "Insurance: the fixed amount of " + Posted(s.posted);
  if (s.below_minimum) {
    return "Insurance: none; the loan of " + G(s.loan_value) + " is below the insured minimum of " +
           G(s.minimum);
  }
  // The appraisal is held as text, so it is grouped directly instead of through GroupedAmount.
  const std::string property = s.appraisal_found
                                   ? "property cover on the appraisal of " + GroupedText(s.appraisal_value)
                                   : "no property cover (no appraisal on record)";
  return "Insurance: " + std::to_string(s.days) + " days of life cover on the balance of " + G(s.balance) +
         " and " + property + ": " + Posted(s.posted);
}

std::string LateSentence(const LoanExplanation& e) {
  const LateInterestFacts& m = e.late;
  // No rate and nothing overdue are told apart, and the rate shown is the rounded one.
  if (!(m.rate > 0)) return "Late interest: none";
  if (!m.charged) return "Late interest: none; nothing is overdue";
  return "Late interest: on the overdue amount of " + G(m.overdue) + " at " + N(m.rounded_rate) +
         " % a year: " + Posted(m.posted);
}

}  // namespace

std::string GroupedAmount(Real value) { return GroupedText(RealToText(value)); }

std::vector<std::string> PlainSentences(const LoanExplanation& e) {
  // The total appears only if there are entries; a run without entries says "nothing", not 0.
  const Real total = PostedTotal(e);
  std::vector<std::string> sentences = {"Loan " + e.loan + ", " +
                                        PayPeriod{e.year, e.month, e.period}.Name() + " (" +
                                        DayInWords(e.period_first) + " to " + DayInWords(e.period_last) +
                                        "): " + (e.entries.empty() ? "nothing" : G(total)) + " deducted"};
  // Each event as a sentence of its own, capitalised: "Settlement: the installment takes the whole balance".
  for (std::string event : e.events) {
    // Only the letters a to z are changed, so an event that opens with a multi-byte UTF-8
    // character keeps its bytes.
    if (!event.empty() && event[0] >= 'a' && event[0] <= 'z')
      event[0] = static_cast<char>(event[0] - 'a' + 'A');
    sentences.push_back(event);
  }
  // A loan left out of the run has no amounts to explain, so the heading and events are all it
  // gets.
  if (e.left_out) return sentences;
  for (std::string s : {InstallmentSentence(e.installment), InterestSentence(e), CapitalSentence(e),
                        InsuranceSentence(e), LateSentence(e)})
    sentences.push_back(std::move(s));
  // Last, because these sentences qualify the amounts given above; there are none when the pay
  // bore everything.
  for (std::string& s : PaySentences(e.pay)) sentences.push_back(std::move(s));
  return sentences;
}

void PrintPlainExplanation(const LoanExplanation& e, std::ostream& out) {
  for (const std::string& sentence : PlainSentences(e)) out << sentence << "\n";
}

Status PlainExplanationJson(const LoanExplanation& e, std::string* json) {
  const std::vector<std::string> sentences = PlainSentences(e);
  // All sentences are checked before *json is written, so a refusal leaves the caller's string as
  // it was.
  for (const std::string& s : sentences) {
    if (!IsUtf8(s)) {
      return Status::Error("loan " + QuotedForMessage(e.loan) +
                           ": its number or employee is not UTF-8, which JSON cannot carry");
    }
  }
  *json = "{\"loan\": " + JsonString(e.loan) + ", \"employee\": " + JsonString(e.employee) +
          ", \"period\": \"" + PayPeriod{e.year, e.month, e.period}.Name() + "\", \"sentences\": [";
  for (std::size_t i = 0; i < sentences.size(); ++i) *json += (i ? ", " : "") + JsonString(sentences[i]);
  *json += "]}";
  return Status::Ok();
}

}  // namespace tolvs::payroll
