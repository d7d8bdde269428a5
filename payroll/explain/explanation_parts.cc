/*
 * Puts into words how each part of a loan's payment came about: interest, capital, insurance and
 * late interest. The amounts and rates were worked out before and arrive in the explanation; the
 * code here mostly chooses the sentences that fit the flags, with only small sums and differences
 * of its own. Each part collects lines that show the calculation, and a reason when something kept
 * the amount down or prevented it. A part function returns as soon as later lines would not apply.
 * The parts do not use one another's results, only the shared explanation, so capital reads the
 * interest facts directly.
 */
#include "payroll/explain/explanation_parts.h"

#include <string>
#include <vector>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// A number as the words show it: the shortest text that reads back as the same double.
std::string Shown(Real value) { return RealToText(value); }
// A code or key as the words show it, in single quotes.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Starts with a space because it is appended to a finished phrase: 1 gives " plus 1 February
// excess day", 2 gives " plus 2 February excess days".
std::string ExcessDays(Long excess) {
  return " plus " + std::to_string(excess) + " February excess day" + (excess == 1 ? "" : "s");
}

// Why interest was not due this period: its next charge falls after the period's last day (and its February
// excess days). `last` is the last charge as the lines show it.
std::string NotDueReason(const LoanExplanation& e, const std::string& last) {
  // The next charge is the last one plus the interest period: 2024-03-01 plus 30 days is
  // 2024-03-31, after a period that ends on 2024-03-30. With excess days the extended end is shown
  // as well: 2023-02-28 plus 2 is 2023-03-02.
  const InterestFacts& in = e.interest;
  const DaySerial next = in.last_charged + in.period;
  return "no interest this period: last charged " + last + " plus MSP.PER_I " + std::to_string(in.period) +
         " days is " + DayInWords(next) + ", after the period's last day " + DayInWords(e.period_last) +
         (in.excess > 0 ? ExcessDays(in.excess) + " (" + DayInWords(e.period_last + in.excess) + ")"
                        : std::string());
}

// The balance interest is charged on and its days: as they come under generation C, else the stored balance
// less the excluded part and the days from the last charge, with why interest is due.
void AddBalanceAndDays(const LoanExplanation& e, const std::string& last, std::vector<std::string>* lines) {
  const InterestFacts& in = e.interest;
  // Generation C takes the balance and the days as given, so it returns before the lines on the
  // excluded part, the day count and the due date, which do not describe it.
  if (in.generation_c) {
    lines->push_back("balance " + Shown(in.balance) +
                     ": the balance service with option 6 under the capital " +
                     "concept (MSP:GenNomina is C), as it comes");
    lines->push_back("days " + Shown(in.days) +
                     ": the stored interest period MSP.PER_I (MSP:GenNomina is C)");
    return;
  }
  lines->push_back("balance " + Shown(in.balance) + ": SLD.SALDO " + Shown(in.stored_balance) + " of loan " +
                   e.loan + " under " + Quoted(e.capital.concept_code) + " less CMP.SALDO_EXCLUIDO " +
                   Shown(in.excluded) + ", rounded to a whole unit");
  std::string why_end;
  // Explains why the count of days stops where it does. An end before the period's last day is put
  // down to the day cap: a period from 2024-01-01 to 2024-01-31 with a cap of 30 ends its count on
  // 2024-01-30.
  if (in.through == e.period_last) {
    why_end = "the period's last day (CPR.F_FIN)";
  } else if (in.through < e.period_last) {
    why_end = "the period " + DayInWords(e.period_first) + " to " + DayInWords(e.period_last) +
              " counts at most TNM.DIAS_MAX " + Shown(e.day_cap) + " days";
  } else {
    why_end = "the period's last day";
  }
  lines->push_back("days " + Shown(in.days) + ": after " + last + " through " + DayInWords(in.through) +
                   ", " + why_end);
  // The period shown is the one used, which differs from the stored one when that is 0; the words
  // in brackets then say where the figure came from.
  lines->push_back("interest is due: last charged plus MSP.PER_I " + std::to_string(in.period) + " days" +
                   (in.stored_period == 0 ? " (the capped period days: MSP.PER_I is 0)" : std::string()) +
                   " is " + DayInWords(in.last_charged + in.period) + ", not after the period's last day " +
                   DayInWords(e.period_last) + (in.excess > 0 ? ExcessDays(in.excess) : std::string()));
}

// The rate for the days and the year they are counted in.
std::string RateLine(const LoanExplanation& e) {
  // Only the explanation of the year's length is chosen here; the fraction itself is taken from
  // the facts. For example, 12 % for 30 days of a 360-day year reads 12 / 100 x 30 / 360 = 0.01.
  const InterestFacts& in = e.interest;
  std::string base;
  if (in.base_letter != "J") {
    base = "MSP.BASE_DIAS is " + Quoted(in.base_letter) + ", not J";
  } else if (in.generation_c) {
    base = "MSP.BASE_DIAS is J under MSP:GenNomina C";
  } else {
    base = "MSP.BASE_DIAS is J: the days of the calendar year of " + DayInWords(e.period_last);
  }
  return "rate " + Shown(in.rate) + " % a year (MSP.I) for " + Shown(in.days) + " days of a " +
         Shown(in.day_base) + "-day year (" + base + "): fraction " + Shown(in.fraction) + " = " +
         Shown(in.rate) + " / 100 x " + Shown(in.days) + " / " + Shown(in.day_base);
}

ExplainedPart InterestPart(const LoanExplanation& e) {
  const InterestFacts& in = e.interest;
  ExplainedPart p{PartKind::kInterest, "interest", in.concept_code, in.posted, {}, {}};
  if (!in.computed) {
    // Interest is not computed for one of two causes. The blank concept is tested first, so the
    // mode is named only when the class does have an interest concept.
    p.reason = in.concept_code.empty()
                   ? "the loan class has no interest concept (CMP.CPTO_I is blank)"
                   : "MSP.MODO_INT is " + Quoted(in.mode) + ", neither A nor V: no interest";
    return p;
  }
  // Built after the test above, as the last charge is meaningful only for computed interest. Both
  // the not-due reason and the lines on days use this text, so they name the same source for the
  // date.
  const std::string last = DayInWords(in.last_charged) +
                           (in.from_start ? " (MSP.F_INICIO: no MSP.F_ULT_INT stored)" : " (MSP.F_ULT_INT)");
  if (!in.due) {
    p.reason = NotDueReason(e, last);
    return p;
  }
  AddBalanceAndDays(e, last, &p.lines);
  p.lines.push_back(RateLine(e));
  p.lines.push_back("interest " + Shown(in.uncorrected) + " = ROUND(" + Shown(in.balance) + " x " +
                    Shown(in.fraction) + ") to a whole unit, halves away from zero");
  // The correction is shown as uncorrected less posted instead of being worked out again. With
  // 10000 of interest, a capped installment of 110000 and a fraction of 0.01, it is ROUND(100000 x
  // 0.01) = 1000, which leaves 9000.
  if (in.corrected) {
    p.lines.push_back("mode V: less ROUND((" + Shown(in.installment_after_cap) + " - " +
                      Shown(in.uncorrected) + ") x " + Shown(in.fraction) +
                      ") = " + Shown(in.uncorrected - in.posted) +
                      ", the same fraction of the installment less interest: " + Shown(in.posted));
  } else if (in.mode == "V") {
    p.lines.push_back("mode V: no correction, " + std::string(in.generation_c
                                                                  ? "MSP:GenNomina is C"
                                                                  : "the capped installment is not above 0"));
  }
  // Written as not above 0, so that zero, a negative amount and a NaN all give a reason. The lines
  // are kept beside it and show how the amount arose.
  if (!(in.posted > 0))
    p.reason = "the interest came to " + Shown(in.uncorrected) + ", not above 0: nothing posted";
  return p;
}

ExplainedPart CapitalPart(const LoanExplanation& e) {
  const CapitalFacts& k = e.capital;
  const InterestFacts& in = e.interest;
  ExplainedPart p{PartKind::kCapital, "capital", k.concept_code, k.posted, {}, {}};
  // The capped installment is looked at only when interest was due; otherwise the plain one from
  // the capital facts is used below. A balance of 50000 with interest of 500 caps an installment
  // of 80000 at 50500.
  if (in.due && in.installment_after_cap < e.installment.used) {
    p.lines.push_back("installment " + Shown(e.installment.used) + " capped at balance plus interest " +
                      Shown(in.balance) + " + " + Shown(in.uncorrected) + " = " +
                      Shown(in.installment_after_cap));
  }
  p.lines.push_back("installment less interest: " + Shown(in.due ? in.installment_after_cap : k.installment) +
                    " - " + Shown(k.interest) + " = " + Shown(k.before_caps));
  p.lines.push_back("balance cap: SLD.SALDO " + Shown(k.balance) +
                    (k.balance_cap ? " is below " : " is not below ") + Shown(k.before_caps) +
                    (k.balance_cap ? ": bound, " + Shown(k.after_balance_cap) : ": not bound"));
  // Returns after the installment and balance lines, so a class without a capital concept still
  // shows those two steps but nothing on pending amounts.
  if (k.concept_code.empty()) {
    p.reason = "the loan class has no capital concept (CMP.CPTO_K is blank)";
    return p;
  }
  std::string rows;
  // A row that counts shows what is left of it, so value 500 with 200 applied counts 300; any
  // other row shows why it does not count.
  for (const PendingRow& r : k.pending) {
    rows += (rows.empty() ? "" : "; ") + DayInWords(r.date) + " value " + Shown(r.value) + " applied " +
            Shown(r.applied) + " reference " + Quoted(r.reference) +
            (r.counted ? " counts " + Shown(r.value - r.applied) : ": " + r.why_not);
  }
  p.lines.push_back("pending amounts (LIB rows of employee " + e.employee + " and loan " + e.loan +
                    " by date): " + (rows.empty() ? std::string("none") : rows) + "; total " +
                    Shown(k.pending_total));
  // Pending amounts bind when they exceed what the balance would keep after the capital. With a
  // balance of 1000 and capital of 300 that is 700, so pending amounts of 800 bind and capital
  // falls to 1000 - 800 = 200.
  p.lines.push_back("pending cap: " + Shown(k.pending_total) +
                    (k.pending_cap ? " is above " : " is not above ") + "balance less capital " +
                    Shown(k.balance) + " - " + Shown(k.after_balance_cap) + " = " +
                    Shown(k.balance - k.after_balance_cap) +
                    (k.pending_cap ? ": bound, balance less pending " + Shown(k.balance) + " - " +
                                         Shown(k.pending_total) + " = " + Shown(k.balance - k.pending_total)
                                   : ": not bound"));
  const Real result = k.pending_cap ? k.balance - k.pending_total : k.after_balance_cap;
  // One reason is given though several caps may have bound. A result not above 0 comes first, then
  // the pending cap, which is applied last and sets the final figure, then the balance cap, and
  // last the cap on the installment. When none bound the reason stays empty.
  if (!(result > 0)) {
    p.reason = "the capital part came to " + Shown(result) + ", not above 0: nothing posted";
  } else if (k.pending_cap) {
    p.reason = "the pending amounts " + Shown(k.pending_total) + " leave " + Shown(result) +
               " of the balance " + Shown(k.balance);
  } else if (k.balance_cap) {
    p.reason = "the balance " + Shown(k.balance) + " is less than the installment less interest";
  } else if (in.due && in.installment_after_cap < e.installment.used) {
    p.reason = "the installment " + Shown(e.installment.used) + " is more than the balance plus interest " +
               Shown(in.installment_after_cap) + ": the capital part is the whole balance";
  }
  return p;
}

ExplainedPart InsurancePart(const LoanExplanation& e) {
  const InsuranceFacts& s = e.insurance;
  ExplainedPart p{PartKind::kInsurance, "insurance", s.concept_code, s.posted, {}, {}};
  // The cases exclude one another and their order matters: a fixed amount is explained as stored,
  // without mention of the class minimum, and the rates are described only when neither the fixed
  // amount nor the minimum settled the matter.
  if (!s.computed) {
    p.reason = "the loan class has no insurance concept (CMP.CPTO_S is blank)";
  } else if (s.fixed) {
    p.lines.push_back("the fixed amount MSP.VLR_SEGURO " + Shown(s.fixed_amount) + ", as stored");
  } else if (s.below_minimum) {
    p.reason = "MSP.VALOR " + Shown(s.loan_value) + " is below the class minimum CMP.VALOR_MIN_SEG " +
               Shown(s.minimum) + ": not insured";
  } else {
    const std::string base = s.day_base == 365 ? "MSP.BASE_DIAS is J" : "MSP.BASE_DIAS is not J";
    // Cut means dropped digits, not rounding: a factor of 5 over 360 x 1000 is 0.0000138888...,
    // which gives 0.00001388 where rounding would give 0.00001389. The rates are already text in
    // the facts, so they are shown with the digits they have there.
    p.lines.push_back("life rate " + s.life_rate + " a day = CPTVAR " + Quoted(s.concept_code) +
                      " Fct_Seg_Vida " + Quoted(s.life_factor) + " / (" + Shown(s.day_base) + " x 1000), " +
                      base + ", cut to 8 places");
    p.lines.push_back("property rate " + s.property_rate + " a day = CPTVAR " + Quoted(s.concept_code) +
                      " Fct_Seg_Inm " + Quoted(s.property_factor) + " / (" + Shown(s.day_base) +
                      " x 1000), cut to 8 places");
    p.lines.push_back("appraisal " + s.appraisal_value + ": " +
                      (s.appraisal_found
                           ? "DCPT row CNSDCP " + Quoted(s.appraisal_code) + ", CNSMSPS " + Quoted(e.loan) +
                                 ", FCH_TRAMITE " + DayInWords(s.appraisal_date) + ", the latest"
                           : "no DCPT row for appraisal code " + Quoted(s.appraisal_code) +
                                 " (CPTVAR CAVA... of the " + "concept): the row buffer stays empty"));
    // Both products are added before the one rounding. With both rates at 0.00001, a balance of
    // 1000000, an appraisal of 2000000 and 30 days, it is ROUND(300 + 600) = 900.
    p.lines.push_back("insurance = ROUND(" + s.life_rate + " x balance " + Shown(s.balance) + " x " +
                      std::to_string(s.days) + " days (MSP.AMORTIZACION) + " + s.property_rate + " x " +
                      s.appraisal_value + " x " + std::to_string(s.days) + ") = " + Shown(s.posted));
    if (!(s.posted > 0))
      p.reason = "the insurance came to " + Shown(s.posted) + ", not above 0: nothing posted";
  }
  return p;
}

ExplainedPart LatePart(const LoanExplanation& e) {
  const LateInterestFacts& m = e.late;
  ExplainedPart p{PartKind::kLateInterest, "late interest", m.concept_code, m.posted, {}, {}};
  // The rate comes either from the loan class, in a single line, or from the currency table, where
  // the row, the points and the conversion each add a line of their own.
  if (!m.currency) {
    p.lines.push_back("rate " + Shown(m.rate) + " % a year: the class rate CMP.TASA_IM (CMP.TIPINT_IM is " +
                      Quoted(m.rate_type) + ", not Moneda)");
  } else {
    p.lines.push_back(m.row_found
                          ? "table rate " + Shown(m.table_rate) + ": MNDC row of " + Quoted(m.currency_code) +
                                " dated " + DayInWords(m.row_date) + ", the first of " +
                                PeriodName(e.year, e.month) + " (CMP.MONEDAINTM, CMP.TIPINT_IM Moneda)"
                          : "no MNDC rate of " + Quoted(m.currency_code) + " above 0 for " +
                                PeriodName(e.year, e.month) + " (CMP.MONEDAINTM, CMP.TIPINT_IM Moneda)");
    // Without a table rate above 0 there is nothing to add points to, so neither wording about
    // points appears.
    if (m.table_rate > 0) {
      p.lines.push_back(m.spread ? "plus CMP.PUNTOS_IM " + Shown(m.points) +
                                       " (CMP.SUMA_PUNTOS S): " + Shown(m.table_rate) + " + " +
                                       Shown(m.points) + " = " + Shown(m.base_rate)
                                 : "no points added (CMP.SUMA_PUNTOS is not S)");
    }
    // For a base rate of 20 the quarter's factor is 1 / 0.95; its fourth power is about 1.22774,
    // the twelfth root of that about 1.017245, and the yearly rate about 20.69 %.
    if (m.converted) {
      p.lines.push_back("converted from quarterly in advance to monthly: (1 / (1 - " + Shown(m.base_rate) +
                        " / 400))^4 = " + Shown(m.year_factor) + ", ^(1/12) = " + Shown(m.month_factor) +
                        ", (" + Shown(m.month_factor) + " - 1) x 1200 = " + Shown(m.rate) + " % a year");
    }
  }
  if (!(m.rate > 0)) {
    // True when a table rate was found yet no conversion took place. The cause is then the base
    // rate itself: not above 0, as with a rate of 5 and points of -6, or 400 and more, where 1 -
    // rate / 400 is zero or negative and the formula has no usable result.
    const bool unusable = m.currency && m.table_rate > 0 && !m.converted;  // the table rate with the points
    const std::string sum = m.spread ? "the table rate plus the points is " : "the table rate is ";
    if (unusable && !(m.base_rate > 0)) {
      p.reason = sum + Shown(m.base_rate) + ", not above 0: nothing charged";
    } else if (unusable) {
      p.reason = sum + Shown(m.base_rate) +
                 ": a quarterly rate in advance of 400 or more has no monthly equivalent, nothing charged";
    } else {
      p.reason = "the late-interest rate is " + Shown(m.rate) + ": nothing charged";
    }
    return p;
  }
  // Comes after the test of the rate, so a loan with neither a rate nor an overdue balance is
  // explained by its rate. The lines on the rate are kept.
  if (!m.charged) {
    p.reason = "the overdue balance SLD.SALDO_MORA is " + Shown(m.overdue) + ", not above 0: nothing charged";
    return p;
  }
  // Two roundings follow each other: 20.6937 / 1200 is 0.01724475, which becomes 0.017245.
  p.lines.push_back("rate rounded to 4 places " + Shown(m.rounded_rate) + ", month fraction ROUND(" +
                    Shown(m.rounded_rate) + " / 1200) to 6 places = " + Shown(m.month_fraction));
  std::string product = Shown(m.overdue);
  // The fraction is written as many times as it was applied: an overdue balance of 1000 with 0.01
  // applied twice reads "1000 x 0.01 x 0.01". When it was applied no times there is no product to
  // show, and the other wording is used.
  for (int i = 0; i < m.fraction_times; ++i) product += " x " + Shown(m.month_fraction);
  p.lines.push_back(m.fraction_times > 0
                        ? "late interest = overdue balance SLD.SALDO_MORA " + product + " = " +
                              Shown(m.amount) + ", not rounded"
                        : "late interest " + Shown(m.amount) + " on the overdue balance SLD.SALDO_MORA " +
                              Shown(m.overdue) + " at the month fraction " + Shown(m.month_fraction));
  if (!(m.posted > 0))
    p.reason = "the late interest came to " + Shown(m.posted) + ", not above 0: nothing posted";
  return p;
}

}  // namespace

// The order of this list is the order in which ExplanationJson writes the members.
std::vector<ExplainedPart> ExplainedParts(const LoanExplanation& e) {
  return {InterestPart(e), CapitalPart(e), InsurancePart(e), LatePart(e)};
}

// The reference points into `parts`, so the vector must outlive it; do not pass a temporary and
// keep the result. A kind that is not in the list, as for a loan left out, gives a shared empty
// part instead of failing.
const ExplainedPart& PartOf(const std::vector<ExplainedPart>& parts, PartKind kind) {
  for (const ExplainedPart& p : parts) {
    if (p.kind == kind) return p;
  }
  static const ExplainedPart kNone{};
  return kNone;
}

// The words stand in for an empty date, so a sentence built from one stays readable.
std::string DayInWords(DaySerial date) {
  return IsEmptyDate(date) ? std::string("(no date)") : FormatIsoDate(date);
}

}  // namespace tolvs::payroll
