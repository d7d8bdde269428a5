#include "payroll/explain/explanation_parts.h"

#include <string>
#include <vector>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

std::string N(Real value) { return RealToText(value); }
std::string Q(const std::string& text) { return "'" + text + "'"; }

std::string ExcessDays(Long excess) {
  return " plus " + std::to_string(excess) + " February excess day" + (excess == 1 ? "" : "s");
}

// Why interest was not due this period: its next charge falls after the period's last day (and its February
// excess days). `last` is the last charge as the lines show it.
std::string NotDueReason(const LoanExplanation& e, const std::string& last) {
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
  if (in.generation_c) {
    lines->push_back("balance " + N(in.balance) + ": the balance service with option 6 under the capital " +
                     "concept (MSP:GenNomina is C), as it comes");
    lines->push_back("days " + N(in.days) + ": the stored interest period MSP.PER_I (MSP:GenNomina is C)");
    return;
  }
  lines->push_back("balance " + N(in.balance) + ": SLD.SALDO " + N(in.stored_balance) + " of loan " + e.loan +
                   " under " + Q(e.capital.concept_code) + " less CMP.SALDO_EXCLUIDO " + N(in.excluded) +
                   ", rounded to a whole unit");
  std::string why_end;
  if (in.through == e.period_last) {
    why_end = "the period's last day (CPR.F_FIN)";
  } else if (in.through < e.period_last) {
    why_end = "the period " + DayInWords(e.period_first) + " to " + DayInWords(e.period_last) +
              " counts at most TNM.DIAS_MAX " + N(e.day_cap) + " days";
  } else {
    why_end = "the period's last day";
  }
  lines->push_back("days " + N(in.days) + ": after " + last + " through " + DayInWords(in.through) + ", " +
                   why_end);
  lines->push_back("interest is due: last charged plus MSP.PER_I " + std::to_string(in.period) + " days" +
                   (in.stored_period == 0 ? " (the capped period days: MSP.PER_I is 0)" : std::string()) +
                   " is " + DayInWords(in.last_charged + in.period) + ", not after the period's last day " +
                   DayInWords(e.period_last) + (in.excess > 0 ? ExcessDays(in.excess) : std::string()));
}

// The rate for the days and the year they are counted in.
std::string RateLine(const LoanExplanation& e) {
  const InterestFacts& in = e.interest;
  std::string base;
  if (in.base_letter != "J") {
    base = "MSP.BASE_DIAS is " + Q(in.base_letter) + ", not J";
  } else if (in.generation_c) {
    base = "MSP.BASE_DIAS is J under MSP:GenNomina C";
  } else {
    base = "MSP.BASE_DIAS is J: the days of the calendar year of " + DayInWords(e.period_last);
  }
  return "rate " + N(in.rate) + " % a year (MSP.I) for " + N(in.days) + " days of a " + N(in.day_base) +
         "-day year (" + base + "): fraction " + N(in.fraction) + " = " + N(in.rate) + " / 100 x " +
         N(in.days) + " / " + N(in.day_base);
}

ExplainedPart InterestPart(const LoanExplanation& e) {
  const InterestFacts& in = e.interest;
  ExplainedPart p{"interest", in.concept_code, in.posted, {}, {}};
  if (!in.computed) {
    p.reason = in.concept_code.empty() ? "the loan class has no interest concept (CMP.CPTO_I is blank)"
                                       : "MSP.MODO_INT is " + Q(in.mode) + ", neither A nor V: no interest";
    return p;
  }
  const std::string last = DayInWords(in.last_charged) +
                           (in.from_start ? " (MSP.F_INICIO: no MSP.F_ULT_INT stored)" : " (MSP.F_ULT_INT)");
  if (!in.due) {
    p.reason = NotDueReason(e, last);
    return p;
  }
  AddBalanceAndDays(e, last, &p.lines);
  p.lines.push_back(RateLine(e));
  p.lines.push_back("interest " + N(in.uncorrected) + " = ROUND(" + N(in.balance) + " x " + N(in.fraction) +
                    ") to a whole unit, halves away from zero");
  if (in.corrected) {
    p.lines.push_back("mode V: less ROUND((" + N(in.installment_after_cap) + " - " + N(in.uncorrected) +
                      ") x " + N(in.fraction) + ") = " + N(in.uncorrected - in.posted) +
                      ", the same fraction of the installment less interest: " + N(in.posted));
  } else if (in.mode == "V") {
    p.lines.push_back("mode V: no correction, " + std::string(in.generation_c
                                                                  ? "MSP:GenNomina is C"
                                                                  : "the capped installment is not above 0"));
  }
  if (!(in.posted > 0))
    p.reason = "the interest came to " + N(in.uncorrected) + ", not above 0: nothing posted";
  return p;
}

ExplainedPart CapitalPart(const LoanExplanation& e) {
  const CapitalFacts& k = e.capital;
  const InterestFacts& in = e.interest;
  ExplainedPart p{"capital", k.concept_code, k.posted, {}, {}};
  if (in.due && in.installment_after_cap < e.installment.used) {
    p.lines.push_back("installment " + N(e.installment.used) + " capped at balance plus interest " +
                      N(in.balance) + " + " + N(in.uncorrected) + " = " + N(in.installment_after_cap));
  }
  p.lines.push_back("installment less interest: " + N(in.due ? in.installment_after_cap : k.installment) +
                    " - " + N(k.interest) + " = " + N(k.before_caps));
  p.lines.push_back("balance cap: SLD.SALDO " + N(k.balance) +
                    (k.balance_cap ? " is below " : " is not below ") + N(k.before_caps) +
                    (k.balance_cap ? ": bound, " + N(k.after_balance_cap) : ": not bound"));
  if (k.concept_code.empty()) {
    p.reason = "the loan class has no capital concept (CMP.CPTO_K is blank)";
    return p;
  }
  std::string rows;
  for (const PendingRow& r : k.pending) {
    rows += (rows.empty() ? "" : "; ") + DayInWords(r.date) + " value " + N(r.value) + " applied " +
            N(r.applied) + " reference " + Q(r.reference) +
            (r.counted ? " counts " + N(r.value - r.applied) : ": " + r.why_not);
  }
  p.lines.push_back("pending amounts (LIB rows of employee " + e.employee + " and loan " + e.loan +
                    " by date): " + (rows.empty() ? std::string("none") : rows) + "; total " +
                    N(k.pending_total));
  p.lines.push_back("pending cap: " + N(k.pending_total) + (k.pending_cap ? " is above " : " is not above ") +
                    "balance less capital " + N(k.balance) + " - " + N(k.after_balance_cap) + " = " +
                    N(k.balance - k.after_balance_cap) +
                    (k.pending_cap ? ": bound, balance less pending " + N(k.balance) + " - " +
                                         N(k.pending_total) + " = " + N(k.balance - k.pending_total)
                                   : ": not bound"));
  const Real result = k.pending_cap ? k.balance - k.pending_total : k.after_balance_cap;
  if (!(result > 0)) {
    p.reason = "the capital part came to " + N(result) + ", not above 0: nothing posted";
  } else if (k.pending_cap) {
    p.reason = "the pending amounts " + N(k.pending_total) + " leave " + N(result) + " of the balance " +
               N(k.balance);
  } else if (k.balance_cap) {
    p.reason = "the balance " + N(k.balance) + " is less than the installment less interest";
  } else if (in.due && in.installment_after_cap < e.installment.used) {
    p.reason = "the installment " + N(e.installment.used) + " is more than the balance plus interest " +
               N(in.installment_after_cap) + ": the capital part is the whole balance";
  }
  return p;
}

ExplainedPart InsurancePart(const LoanExplanation& e) {
  const InsuranceFacts& s = e.insurance;
  ExplainedPart p{"insurance", s.concept_code, s.posted, {}, {}};
  if (!s.computed) {
    p.reason = "the loan class has no insurance concept (CMP.CPTO_S is blank)";
  } else if (s.fixed) {
    p.lines.push_back("the fixed amount MSP.VLR_SEGURO " + N(s.fixed_amount) + ", as stored");
  } else if (s.below_minimum) {
    p.reason = "MSP.VALOR " + N(s.loan_value) + " is below the class minimum CMP.VALOR_MIN_SEG " +
               N(s.minimum) + ": not insured";
  } else {
    const std::string base = s.day_base == 365 ? "MSP.BASE_DIAS is J" : "MSP.BASE_DIAS is not J";
    p.lines.push_back("life rate " + s.life_rate + " a day = CPTVAR " + Q(s.concept_code) + " Fct_Seg_Vida " +
                      Q(s.life_factor) + " / (" + N(s.day_base) + " x 1000), " + base + ", cut to 8 places");
    p.lines.push_back("property rate " + s.property_rate + " a day = CPTVAR " + Q(s.concept_code) +
                      " Fct_Seg_Inm " + Q(s.property_factor) + " / (" + N(s.day_base) +
                      " x 1000), cut to 8 places");
    p.lines.push_back("appraisal " + s.appraisal_value + ": " +
                      (s.appraisal_found
                           ? "DCPT row CNSDCP " + Q(s.appraisal_code) + ", CNSMSPS " + Q(e.loan) +
                                 ", FCH_TRAMITE " + DayInWords(s.appraisal_date) + ", the latest"
                           : "no DCPT row for appraisal code " + Q(s.appraisal_code) +
                                 " (CPTVAR CAVA... of the " + "concept): the row buffer stays empty"));
    p.lines.push_back("insurance = ROUND(" + s.life_rate + " x balance " + N(s.balance) + " x " +
                      std::to_string(s.days) + " days (MSP.AMORTIZACION) + " + s.property_rate + " x " +
                      s.appraisal_value + " x " + std::to_string(s.days) + ") = " + N(s.posted));
    if (!(s.posted > 0)) p.reason = "the insurance came to " + N(s.posted) + ", not above 0: nothing posted";
  }
  return p;
}

ExplainedPart LatePart(const LoanExplanation& e) {
  const LateInterestFacts& m = e.late;
  ExplainedPart p{"late interest", m.concept_code, m.posted, {}, {}};
  if (!m.currency) {
    p.lines.push_back("rate " + N(m.rate) + " % a year: the class rate CMP.TASA_IM (CMP.TIPINT_IM is " +
                      Q(m.rate_type) + ", not Moneda)");
  } else {
    p.lines.push_back(m.row_found
                          ? "table rate " + N(m.table_rate) + ": MNDC row of " + Q(m.currency_code) +
                                " dated " + DayInWords(m.row_date) + ", the first of " +
                                PeriodName(e.year, e.month) + " (CMP.MONEDAINTM, CMP.TIPINT_IM Moneda)"
                          : "no MNDC rate of " + Q(m.currency_code) + " above 0 for " +
                                PeriodName(e.year, e.month) + " (CMP.MONEDAINTM, CMP.TIPINT_IM Moneda)");
    if (m.table_rate > 0) {
      p.lines.push_back(m.spread ? "plus CMP.PUNTOS_IM " + N(m.points) + " (CMP.SUMA_PUNTOS S): " +
                                       N(m.table_rate) + " + " + N(m.points) + " = " + N(m.base_rate)
                                 : "no points added (CMP.SUMA_PUNTOS is not S)");
    }
    if (m.converted) {
      p.lines.push_back("converted from quarterly in advance to monthly: (1 / (1 - " + N(m.base_rate) +
                        " / 400))^4 = " + N(m.year_factor) + ", ^(1/12) = " + N(m.month_factor) + ", (" +
                        N(m.month_factor) + " - 1) x 1200 = " + N(m.rate) + " % a year");
    }
  }
  if (!(m.rate > 0)) {
    const bool unusable = m.currency && m.table_rate > 0 && !m.converted;  // the table rate with the points
    const std::string sum = m.spread ? "the table rate plus the points is " : "the table rate is ";
    if (unusable && !(m.base_rate > 0)) {
      p.reason = sum + N(m.base_rate) + ", not above 0: nothing charged";
    } else if (unusable) {
      p.reason = sum + N(m.base_rate) +
                 ": a quarterly rate in advance of 400 or more has no monthly equivalent, nothing charged";
    } else {
      p.reason = "the late-interest rate is " + N(m.rate) + ": nothing charged";
    }
    return p;
  }
  if (!m.charged) {
    p.reason = "the overdue balance SLD.SALDO_MORA is " + N(m.overdue) + ", not above 0: nothing charged";
    return p;
  }
  p.lines.push_back("rate rounded to 4 places " + N(m.rounded_rate) + ", month fraction ROUND(" +
                    N(m.rounded_rate) + " / 1200) to 6 places = " + N(m.month_fraction));
  std::string product = N(m.overdue);
  for (int i = 0; i < m.fraction_times; ++i) product += " x " + N(m.month_fraction);
  p.lines.push_back(m.fraction_times > 0
                        ? "late interest = overdue balance SLD.SALDO_MORA " + product + " = " + N(m.amount) +
                              ", not rounded"
                        : "late interest " + N(m.amount) + " on the overdue balance SLD.SALDO_MORA " +
                              N(m.overdue) + " at the month fraction " + N(m.month_fraction));
  if (!(m.posted > 0))
    p.reason = "the late interest came to " + N(m.posted) + ", not above 0: nothing posted";
  return p;
}

}  // namespace

std::vector<ExplainedPart> ExplainedParts(const LoanExplanation& e) {
  return {InterestPart(e), CapitalPart(e), InsurancePart(e), LatePart(e)};
}

std::string DayInWords(DaySerial date) {
  return IsEmptyDate(date) ? std::string("(no date)") : FormatIsoDate(date);
}

}  // namespace tolvs::payroll
