/*
 * Writes a loan's explanation as one JSON object, built from left to right on a string stream. The
 * loan writer opens the object and leaves it open; each part then adds a member that starts with
 * its own ", ", followed by the pay members and the reasons, and the closing brace comes last. The
 * facts of a part are made as a run of members by a function for its kind and placed inside the
 * part's object. Facts that do not apply are mostly left out rather than written as zero.
 */
#include "payroll/explain/explanation_json.h"

#include <sstream>

#include "host/day_serial.h"
#include "payroll/explain/explanation_parts.h"
#include "payroll/explain/explanation_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {
namespace {

std::string JsonNumber(Real value) { return NumberText(value); }
// Text read from the trace, rows or variables: anything not UTF-8 is shown escaped.
std::string JsonText(const std::string& text) {
  return JsonString(IsUtf8(text) ? text : EscapedForMessage(text));
}
// An empty date is the bare word null and any other a quoted ISO date, so a reader need not know
// how an empty date is stored.
std::string JsonDay(DaySerial d) {
  return IsEmptyDate(d) ? std::string("null") : "\"" + FormatIsoDate(d) + "\"";
}
std::string JsonBool(bool b) { return std::string(b ? "true" : "false"); }

// The loan, its period, the posted entries and their total, and the installment: the object's first members.
void WriteLoan(const LoanExplanation& e, std::ostream& o) {
  // The brace opened here is not closed in this function: ExplanationJson closes it after the
  // parts, the pay and the reasons. Text added after this call must therefore start with a comma.
  o << "{\"loan\": " << JsonText(e.loan) << ", \"employee\": " << JsonText(e.employee)
    << ", \"class\": " << JsonText(e.loan_class) << ", \"type\": " << JsonText(e.type)
    << ", \"year\": " << e.year << ", \"month\": " << e.month
    << ", \"period\": {\"first\": " << JsonDay(e.period_first) << ", \"last\": " << JsonDay(e.period_last)
    << ", \"day_cap\": " << JsonNumber(e.day_cap) << "}, \"events\": [";
  for (std::size_t i = 0; i < e.events.size(); ++i) o << (i ? ", " : "") << JsonText(e.events[i]);
  o << "], \"left_out\": " << JsonBool(e.left_out) << ", \"entries\": [";
  for (std::size_t i = 0; i < e.entries.size(); ++i) {
    o << (i ? ", " : "") << "{\"concept\": " << JsonText(e.entries[i].concept_code)
      << ", \"amount\": " << JsonNumber(e.entries[i].amount) << "}";
  }
  o << "], \"total\": " << JsonNumber(PostedTotal(e));
  const InstallmentFacts& i = e.installment;
  o << ", \"installment\": {\"amount\": " << JsonNumber(i.used) << ", \"stored\": " << JsonNumber(i.stored)
    << ", \"generated\": " << JsonBool(i.generated);
  // The reason, rate, factor and principal describe a generated installment only, so readers must
  // test "generated" before looking for them.
  if (i.generated) {
    o << ", \"why\": " << JsonText(i.why_generated) << ", \"rate\": " << JsonNumber(i.rate)
      << ", \"factor\": " << JsonNumber(i.factor) << ", \"principal\": " << JsonNumber(i.principal);
  }
  o << ", \"explanation\": " << JsonText(InstallmentLine(i)) << "}";
}

// A part as a member of the object: its concept and amount, then `facts` (members, each after ", "), its
// lines and its reason.
void WritePart(const ExplainedPart& p, const std::string& facts, std::ostream& o) {
  // The late-interest part is named "late interest", with a space, in words; its member name takes
  // an underscore instead. The other parts use their name as it is, so renaming a part also
  // changes the JSON.
  o << ", " << JsonString(p.kind == PartKind::kLateInterest ? "late_interest" : p.name)
    << ": {\"concept\": " << JsonText(p.concept_code) << ", \"posted\": " << JsonNumber(p.posted) << facts
    << ", \"explanation\": [";
  for (std::size_t n = 0; n < p.lines.size(); ++n) o << (n ? ", " : "") << JsonText(p.lines[n]);
  o << "]";
  // A part without a reason has no such member, rather than an empty text.
  if (!p.reason.empty()) o << ", \"reason\": " << JsonText(p.reason);
  o << "}";
}

// Members come in two steps: the last charge and the interest period once interest was computed,
// the balance, rate and days only when it was due. "uncorrected" is the interest before the mode V
// correction; the amount after it is the "posted" that WritePart writes.
std::string InterestFactsJson(const InterestFacts& in) {
  std::ostringstream f;
  f << ", \"computed\": " << JsonBool(in.computed) << ", \"due\": " << JsonBool(in.due)
    << ", \"mode\": " << JsonText(in.mode);
  if (in.computed) {
    f << ", \"last_charged\": " << JsonDay(in.last_charged) << ", \"interest_period\": " << in.period
      << ", \"february_excess\": " << in.excess;
  }
  if (in.due) {
    f << ", \"generation_c\": " << JsonBool(in.generation_c)
      << ", \"stored_balance\": " << JsonNumber(in.stored_balance)
      << ", \"excluded\": " << JsonNumber(in.excluded) << ", \"balance\": " << JsonNumber(in.balance)
      << ", \"rate\": " << JsonNumber(in.rate) << ", \"days\": " << JsonNumber(in.days)
      << ", \"through\": " << JsonDay(in.through) << ", \"day_base\": " << JsonNumber(in.day_base)
      << ", \"fraction\": " << JsonNumber(in.fraction) << ", \"uncorrected\": " << JsonNumber(in.uncorrected)
      << ", \"corrected\": " << JsonBool(in.corrected)
      << ", \"capped_installment\": " << JsonNumber(in.installment_after_cap);
  }
  return f.str();
}

// Every pending row is listed, those that did not count too, with "counted" telling them apart.
// Adding up value less applied over all rows can therefore differ from "pending_total".
std::string CapitalFactsJson(const CapitalFacts& k) {
  std::ostringstream f;
  f << ", \"installment\": " << JsonNumber(k.installment) << ", \"interest\": " << JsonNumber(k.interest)
    << ", \"before_caps\": " << JsonNumber(k.before_caps) << ", \"balance\": " << JsonNumber(k.balance)
    << ", \"balance_cap\": " << JsonBool(k.balance_cap) << ", \"pending\": [";
  for (std::size_t n = 0; n < k.pending.size(); ++n) {
    const PendingRow& r = k.pending[n];
    f << (n ? ", " : "") << "{\"date\": " << JsonDay(r.date) << ", \"value\": " << JsonNumber(r.value)
      << ", \"applied\": " << JsonNumber(r.applied) << ", \"reference\": " << JsonText(r.reference)
      << ", \"counted\": " << JsonBool(r.counted) << "}";
  }
  f << "], \"pending_total\": " << JsonNumber(k.pending_total)
    << ", \"pending_cap\": " << JsonBool(k.pending_cap);
  return f.str();
}

std::string InsuranceFactsJson(const InsuranceFacts& s) {
  std::ostringstream f;
  f << ", \"computed\": " << JsonBool(s.computed) << ", \"fixed\": " << JsonBool(s.fixed);
  // The fixed amount, the minimum and the traced calculation are tested apart from one another,
  // each bringing its own members, so a reader should look for a member's presence and not expect
  // exactly one group.
  if (s.fixed) f << ", \"fixed_amount\": " << JsonNumber(s.fixed_amount);
  if (s.below_minimum) {
    f << ", \"loan_value\": " << JsonNumber(s.loan_value) << ", \"minimum\": " << JsonNumber(s.minimum);
  }
  if (s.traced) {
    // The factors, rates and appraisal value are held as text and written as JSON strings, which
    // keeps their digits as they stand; the balance and day base are JSON numbers.
    f << ", \"days\": " << s.days << ", \"day_base\": " << JsonNumber(s.day_base)
      << ", \"life_factor\": " << JsonText(s.life_factor)
      << ", \"property_factor\": " << JsonText(s.property_factor)
      << ", \"life_rate\": " << JsonText(s.life_rate) << ", \"property_rate\": " << JsonText(s.property_rate)
      << ", \"balance\": " << JsonNumber(s.balance) << ", \"appraisal_code\": " << JsonText(s.appraisal_code)
      << ", \"appraisal_date\": " << JsonDay(s.appraisal_date)
      << ", \"appraisal_value\": " << JsonText(s.appraisal_value);
  }
  return f.str();
}

std::string LateInterestFactsJson(const LateInterestFacts& m) {
  std::ostringstream f;
  f << ", \"currency\": " << JsonBool(m.currency) << ", \"rate_type\": " << JsonText(m.rate_type);
  // With a currency the rate comes from a table row and its points, else from the loan class, so
  // "table_rate" and "class_rate" are not both present.
  if (m.currency) {
    f << ", \"currency_code\": " << JsonText(m.currency_code) << ", \"row_date\": " << JsonDay(m.row_date)
      << ", \"table_rate\": " << JsonNumber(m.table_rate)
      << ", \"points\": " << JsonNumber(m.spread ? m.points : 0);
  } else {
    f << ", \"class_rate\": " << JsonNumber(m.class_rate);
  }
  // "base_rate" is the rate before conversion to a monthly equivalent; without a conversion the
  // member is absent and "rate" stands alone.
  if (m.converted) f << ", \"base_rate\": " << JsonNumber(m.base_rate);
  f << ", \"rate\": " << JsonNumber(m.rate) << ", \"charged\": " << JsonBool(m.charged)
    << ", \"overdue\": " << JsonNumber(m.overdue);
  if (m.charged) {
    f << ", \"rounded_rate\": " << JsonNumber(m.rounded_rate)
      << ", \"month_fraction\": " << JsonNumber(m.month_fraction)
      << ", \"fraction_times\": " << m.fraction_times << ", \"amount\": " << JsonNumber(m.amount);
  }
  return f.str();
}

// The members of the part of `kind` that hold its facts.
std::string FactsJson(const LoanExplanation& e, PartKind kind) {
  switch (kind) {
    case PartKind::kInterest:
      return InterestFactsJson(e.interest);
    case PartKind::kCapital:
      return CapitalFactsJson(e.capital);
    case PartKind::kInsurance:
      return InsuranceFactsJson(e.insurance);
    case PartKind::kLateInterest:
      return LateInterestFactsJson(e.late);
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; a value that
  // matches none adds no facts.
  return std::string();
}

}  // namespace

Status ExplanationJson(const LoanExplanation& e, std::string* json) {
  // These four texts identify the loan. JsonText would write them escaped, and they would no
  // longer match the stored keys, so they are refused instead; other text is escaped and goes
  // through. The check precedes all writing, and *json is left untouched on a refusal.
  for (const std::string* text : {&e.loan, &e.employee, &e.type, &e.loan_class}) {
    if (!IsUtf8(*text)) {
      return Status::Error("loan " + QuotedForMessage(e.loan) + ": " + EscapedForMessage(*text) +
                           " is not UTF-8 text; JSON carries only UTF-8");
    }
  }
  // A loan left out of the run has no parts, so its object lacks the part members but still
  // carries the pay and the reasons.
  const std::vector<ExplainedPart> parts = e.left_out ? std::vector<ExplainedPart>() : ExplainedParts(e);
  std::ostringstream o;
  WriteLoan(e, o);
  for (const ExplainedPart& p : parts) WritePart(p, FactsJson(e, p.kind), o);
  // No separator is written before PayJson's text, so any comma it needs must be its own.
  o << PayJson(e.pay);
  o << ", \"reasons\": [";
  const std::vector<std::string> reasons = ReasonsOf(e, parts);
  for (std::size_t n = 0; n < reasons.size(); ++n) o << (n ? ", " : "") << JsonText(reasons[n]);
  // Closes the reasons and then the object that WriteLoan opened.
  o << "]}";
  *json = o.str();
  return Status::Ok();
}

}  // namespace tolvs::payroll
