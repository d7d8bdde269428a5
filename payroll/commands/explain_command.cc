#include "payroll/commands/explain_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "payroll/commands/command_support.h"
#include "payroll/commands/entries_report.h"
#include "payroll/commands/report_text.h"
#include "payroll/commands/run_command.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

std::string N(Real value) { return RealToText(value); }
std::string Day(DaySerial date) { return IsEmptyDate(date) ? std::string("(no date)") : FormatIsoDate(date); }
std::string Q(const std::string& text) { return "'" + text + "'"; }

// One part of the deduction: what it posted, how, and why it posted less than it might or nothing.
struct Part {
  std::string name;
  std::string concept_code;
  Real posted = 0;
  std::vector<std::string> lines;
  std::string reason;
};

Part InterestPart(const LoanExplanation& e) {
  const InterestFacts& in = e.interest;
  Part p{"interest", in.concept_code, in.posted, {}, {}};
  if (!in.computed) {
    p.reason = in.concept_code.empty() ? "the loan class has no interest concept (CMP.CPTO_I is blank)"
                                       : "MSP.MODO_INT is " + Q(in.mode) + ", neither A nor V: no interest";
    return p;
  }
  const std::string last = Day(in.last_charged) +
                           (in.from_start ? " (MSP.F_INICIO: no MSP.F_ULT_INT stored)" : " (MSP.F_ULT_INT)");
  if (!in.due) {
    const DaySerial next = in.last_charged + in.period;
    p.reason = "no interest this period: last charged " + last + " plus MSP.PER_I " +
               std::to_string(in.period) + " days is " + Day(next) + ", after the period's last day " +
               Day(e.period_last) +
               (in.excess > 0 ? " plus " + std::to_string(in.excess) + " February excess day" +
                                    (in.excess == 1 ? "" : "s") + " (" + Day(e.period_last + in.excess) + ")"
                              : std::string());
    return p;
  }
  if (in.generation_c) {
    p.lines.push_back("balance " + N(in.balance) + ": the balance service with option 6 under the capital " +
                      "concept (MSP:GenNomina is C), as it comes");
    p.lines.push_back("days " + N(in.days) + ": the stored interest period MSP.PER_I (MSP:GenNomina is C)");
  } else {
    p.lines.push_back("balance " + N(in.balance) + ": SLD.SALDO " + N(in.stored_balance) + " of loan " +
                      e.loan + " under " + Q(e.capital.concept_code) + " less CMP.SALDO_EXCLUIDO " +
                      N(in.excluded) + ", rounded to a whole unit");
    std::string why_end;
    if (in.through == e.period_last) {
      why_end = "the period's last day (CPR.F_FIN)";
    } else if (in.through < e.period_last) {
      why_end = "the period " + Day(e.period_first) + " to " + Day(e.period_last) +
                " counts at most TNM.DIAS_MAX " + N(e.day_cap) + " days";
    } else {
      why_end = "the period's last day";
    }
    p.lines.push_back("days " + N(in.days) + ": after " + last + " through " + Day(in.through) + ", " +
                      why_end);
    p.lines.push_back(
        "interest is due: last charged plus MSP.PER_I " + std::to_string(in.period) + " days" +
        (in.stored_period == 0 ? " (the capped period days: MSP.PER_I is 0)" : std::string()) + " is " +
        Day(in.last_charged + in.period) + ", not after the period's last day " + Day(e.period_last) +
        (in.excess > 0
             ? " plus " + std::to_string(in.excess) + " February excess day" + (in.excess == 1 ? "" : "s")
             : std::string()));
  }
  std::string base;
  if (in.base_letter != "J") {
    base = "MSP.BASE_DIAS is " + Q(in.base_letter) + ", not J";
  } else if (in.generation_c) {
    base = "MSP.BASE_DIAS is J under MSP:GenNomina C";
  } else {
    base = "MSP.BASE_DIAS is J: the days of the calendar year of " + Day(e.period_last);
  }
  p.lines.push_back("rate " + N(in.rate) + " % a year (MSP.I) for " + N(in.days) + " days of a " +
                    N(in.day_base) + "-day year (" + base + "): fraction " + N(in.fraction) + " = " +
                    N(in.rate) + " / 100 x " + N(in.days) + " / " + N(in.day_base));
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

Part CapitalPart(const LoanExplanation& e) {
  const CapitalFacts& k = e.capital;
  const InterestFacts& in = e.interest;
  Part p{"capital", k.concept_code, k.posted, {}, {}};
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
    rows += (rows.empty() ? "" : "; ") + Day(r.date) + " value " + N(r.value) + " applied " + N(r.applied) +
            " reference " + Q(r.reference) +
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

Part InsurancePart(const LoanExplanation& e) {
  const InsuranceFacts& s = e.insurance;
  Part p{"insurance", s.concept_code, s.posted, {}, {}};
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
                                 ", FCH_TRAMITE " + Day(s.appraisal_date) + ", the latest"
                           : "no DCPT row for appraisal code " + Q(s.appraisal_code) +
                                 " (CPTVAR CAVA... of the " + "concept): the row buffer stays empty"));
    p.lines.push_back("insurance = ROUND(" + s.life_rate + " x balance " + N(s.balance) + " x " +
                      std::to_string(s.days) + " days (MSP.AMORTIZACION) + " + s.property_rate + " x " +
                      s.appraisal_value + " x " + std::to_string(s.days) + ") = " + N(s.posted));
    if (!(s.posted > 0)) p.reason = "the insurance came to " + N(s.posted) + ", not above 0: nothing posted";
  }
  return p;
}

Part LatePart(const LoanExplanation& e) {
  const LateInterestFacts& m = e.late;
  Part p{"late interest", m.concept_code, m.posted, {}, {}};
  if (!m.currency) {
    p.lines.push_back("rate " + N(m.rate) + " % a year: the class rate CMP.TASA_IM (CMP.TIPINT_IM is " +
                      Q(m.rate_type) + ", not Moneda)");
  } else {
    p.lines.push_back(m.row_found
                          ? "table rate " + N(m.table_rate) + ": MNDC row of " + Q(m.currency_code) +
                                " dated " + Day(m.row_date) + ", the first of " +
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
    p.reason = "the late-interest rate is " + N(m.rate) + ": nothing charged";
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

std::vector<Part> Parts(const LoanExplanation& e) {
  return {InterestPart(e), CapitalPart(e), InsurancePart(e), LatePart(e)};
}

Real Total(const LoanExplanation& e) {
  Real total = 0;
  for (const PostedAmount& a : e.entries) total += a.amount;
  return total;
}

std::vector<std::string> Reasons(const LoanExplanation& e, const std::vector<Part>& parts) {
  std::vector<std::string> reasons;
  const bool nothing = e.entries.empty();
  const bool short_of_installment = parts[0].posted + parts[1].posted < e.installment.used;
  if (!nothing && !short_of_installment) return reasons;
  // Short of the installment, only what the installment is made of counts: the capital part, and interest
  // that was due and came to nothing (a class without interest, or a period without it, leaves the whole
  // installment to the capital part).
  const bool interest_short = e.interest.due && !(e.interest.posted > 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].reason.empty()) continue;
    if (!nothing && (i >= 2 || (i == 0 && !interest_short))) continue;
    reasons.push_back(parts[i].name + ": " + parts[i].reason);
  }
  if (reasons.empty() && short_of_installment) {
    reasons.push_back("interest and capital " + N(parts[0].posted + parts[1].posted) +
                      " make up less than the installment " + N(e.installment.used));
  }
  for (const std::string& r : e.not_deducted) reasons.push_back(r);
  for (const std::string& s : e.stops) reasons.push_back("went past a stop: " + s);
  return reasons;
}

std::string InstallmentLine(const InstallmentFacts& i) {
  if (!i.generated) return "installment " + N(i.used) + " (MSP.CUOTA)";
  return "installment " + N(i.used) + " generated (" + i.why_generated + "): ROUND(principal " +
         N(i.principal) + " x factor " + N(i.factor) + "), the level installment at " + N(i.rate) +
         " a period over (MSP.PLAZO " + std::to_string(i.term) + " - MSP.TRANSCURRIDO " +
         std::to_string(i.elapsed) + ") / MSP.AMORTIZACION " + std::to_string(i.amortization) +
         " installments";
}

std::string Num(Real v) { return NumberText(v); }

}  // namespace

std::vector<std::string> ExplanationReasons(const LoanExplanation& e) { return Reasons(e, Parts(e)); }

void PrintExplanation(const LoanExplanation& e, std::ostream& out) {
  const std::vector<Part> parts = Parts(e);
  out << "loan " << e.loan << ", employee " << e.employee << ", class " << e.loan_class << ", payroll type "
      << e.type << ", period " << PeriodName(e.year, e.month) << " (" << Day(e.period_first) << " to "
      << Day(e.period_last) << ", TNM.DIAS_MAX " << N(e.day_cap) << ")\n";
  out << "posted:";
  for (const PostedAmount& a : e.entries)
    out << " " << (a.concept_code.empty() ? "(none)" : a.concept_code) << " " << N(a.amount);
  out << (e.entries.empty() ? " nothing" : "") << ", total " << N(Total(e)) << "\n";
  out << InstallmentLine(e.installment) << "\n";
  for (const Part& p : parts) {
    out << p.name << (p.concept_code.empty() ? "" : " " + p.concept_code) << ": "
        << (p.posted > 0 ? N(p.posted) : std::string("nothing")) << "\n";
    for (const std::string& line : p.lines) out << "  " << line << "\n";
    if (!p.reason.empty()) out << "  why: " << p.reason << "\n";
  }
  const std::vector<std::string> reasons = Reasons(e, parts);
  if (!reasons.empty()) {
    out << (e.entries.empty() ? "nothing posted" : "less than the installment") << ", because:\n";
    for (const std::string& r : reasons) out << "  " << r << "\n";
  } else {
    // A run lists these for every loan; they belong here whatever the loan posted.
    for (const std::string& r : e.not_deducted) out << "not deducted: " << r << "\n";
    for (const std::string& stop : e.stops) out << "went past a stop: " << stop << "\n";
  }
}

Status ExplanationJson(const LoanExplanation& e, std::string* json) {
  for (const std::string* text : {&e.loan, &e.employee, &e.type, &e.loan_class}) {
    if (!IsUtf8(*text)) {
      return Status::Error("loan " + QuotedForMessage(e.loan) + ": " + EscapedForMessage(*text) +
                           " is not UTF-8 text; JSON carries only UTF-8");
    }
  }
  // Text read from the trace, rows or variables: anything not UTF-8 is shown escaped.
  const auto S = [](const std::string& text) {
    return JsonString(IsUtf8(text) ? text : EscapedForMessage(text));
  };
  const auto D = [](DaySerial d) {
    return IsEmptyDate(d) ? std::string("null") : "\"" + FormatIsoDate(d) + "\"";
  };
  const auto B = [](bool b) { return std::string(b ? "true" : "false"); };
  const std::vector<Part> parts = Parts(e);
  std::ostringstream o;
  o << "{\"loan\": " << S(e.loan) << ", \"employee\": " << S(e.employee) << ", \"class\": " << S(e.loan_class)
    << ", \"type\": " << S(e.type) << ", \"year\": " << e.year << ", \"month\": " << e.month
    << ", \"period\": {\"first\": " << D(e.period_first) << ", \"last\": " << D(e.period_last)
    << ", \"day_cap\": " << Num(e.day_cap) << "}, \"entries\": [";
  for (std::size_t i = 0; i < e.entries.size(); ++i) {
    o << (i ? ", " : "") << "{\"concept\": " << S(e.entries[i].concept_code)
      << ", \"amount\": " << Num(e.entries[i].amount) << "}";
  }
  o << "], \"total\": " << Num(Total(e));
  const InstallmentFacts& i = e.installment;
  o << ", \"installment\": {\"amount\": " << Num(i.used) << ", \"stored\": " << Num(i.stored)
    << ", \"generated\": " << B(i.generated);
  if (i.generated) {
    o << ", \"why\": " << S(i.why_generated) << ", \"rate\": " << Num(i.rate)
      << ", \"factor\": " << Num(i.factor) << ", \"principal\": " << Num(i.principal);
  }
  o << ", \"explanation\": " << S(InstallmentLine(i)) << "}";
  const auto part = [&](const Part& p, const std::string& facts) {
    o << ", " << JsonString(p.name == "late interest" ? "late_interest" : p.name)
      << ": {\"concept\": " << S(p.concept_code) << ", \"posted\": " << Num(p.posted) << facts
      << ", \"explanation\": [";
    for (std::size_t n = 0; n < p.lines.size(); ++n) o << (n ? ", " : "") << S(p.lines[n]);
    o << "]";
    if (!p.reason.empty()) o << ", \"reason\": " << S(p.reason);
    o << "}";
  };
  const InterestFacts& in = e.interest;
  std::ostringstream f;
  f << ", \"computed\": " << B(in.computed) << ", \"due\": " << B(in.due) << ", \"mode\": " << S(in.mode);
  if (in.computed) {
    f << ", \"last_charged\": " << D(in.last_charged) << ", \"interest_period\": " << in.period
      << ", \"february_excess\": " << in.excess;
  }
  if (in.due) {
    f << ", \"generation_c\": " << B(in.generation_c) << ", \"stored_balance\": " << Num(in.stored_balance)
      << ", \"excluded\": " << Num(in.excluded) << ", \"balance\": " << Num(in.balance)
      << ", \"rate\": " << Num(in.rate) << ", \"days\": " << Num(in.days)
      << ", \"through\": " << D(in.through) << ", \"day_base\": " << Num(in.day_base)
      << ", \"fraction\": " << Num(in.fraction) << ", \"uncorrected\": " << Num(in.uncorrected)
      << ", \"corrected\": " << B(in.corrected)
      << ", \"capped_installment\": " << Num(in.installment_after_cap);
  }
  part(parts[0], f.str());
  const CapitalFacts& k = e.capital;
  f.str("");
  f << ", \"installment\": " << Num(k.installment) << ", \"interest\": " << Num(k.interest)
    << ", \"before_caps\": " << Num(k.before_caps) << ", \"balance\": " << Num(k.balance)
    << ", \"balance_cap\": " << B(k.balance_cap) << ", \"pending\": [";
  for (std::size_t n = 0; n < k.pending.size(); ++n) {
    const PendingRow& r = k.pending[n];
    f << (n ? ", " : "") << "{\"date\": " << D(r.date) << ", \"value\": " << Num(r.value)
      << ", \"applied\": " << Num(r.applied) << ", \"reference\": " << S(r.reference)
      << ", \"counted\": " << B(r.counted) << "}";
  }
  f << "], \"pending_total\": " << Num(k.pending_total) << ", \"pending_cap\": " << B(k.pending_cap);
  part(parts[1], f.str());
  const InsuranceFacts& s = e.insurance;
  f.str("");
  f << ", \"computed\": " << B(s.computed) << ", \"fixed\": " << B(s.fixed);
  if (s.fixed) f << ", \"fixed_amount\": " << Num(s.fixed_amount);
  if (s.below_minimum) f << ", \"loan_value\": " << Num(s.loan_value) << ", \"minimum\": " << Num(s.minimum);
  if (s.traced) {
    f << ", \"days\": " << s.days << ", \"day_base\": " << Num(s.day_base)
      << ", \"life_factor\": " << S(s.life_factor) << ", \"property_factor\": " << S(s.property_factor)
      << ", \"life_rate\": " << S(s.life_rate) << ", \"property_rate\": " << S(s.property_rate)
      << ", \"balance\": " << Num(s.balance) << ", \"appraisal_code\": " << S(s.appraisal_code)
      << ", \"appraisal_date\": " << D(s.appraisal_date) << ", \"appraisal_value\": " << S(s.appraisal_value);
  }
  part(parts[2], f.str());
  const LateInterestFacts& m = e.late;
  f.str("");
  f << ", \"currency\": " << B(m.currency) << ", \"rate_type\": " << S(m.rate_type);
  if (m.currency) {
    f << ", \"currency_code\": " << S(m.currency_code) << ", \"row_date\": " << D(m.row_date)
      << ", \"table_rate\": " << Num(m.table_rate) << ", \"points\": " << Num(m.spread ? m.points : 0);
  } else {
    f << ", \"class_rate\": " << Num(m.class_rate);
  }
  if (m.converted) f << ", \"base_rate\": " << Num(m.base_rate);
  f << ", \"rate\": " << Num(m.rate) << ", \"charged\": " << B(m.charged)
    << ", \"overdue\": " << Num(m.overdue);
  if (m.charged) {
    f << ", \"rounded_rate\": " << Num(m.rounded_rate) << ", \"month_fraction\": " << Num(m.month_fraction)
      << ", \"fraction_times\": " << m.fraction_times << ", \"amount\": " << Num(m.amount);
  }
  part(parts[3], f.str());
  o << ", \"reasons\": [";
  const std::vector<std::string> reasons = Reasons(e, parts);
  for (std::size_t n = 0; n < reasons.size(); ++n) o << (n ? ", " : "") << S(reasons[n]);
  o << "]}";
  *json = o.str();
  return Status::Ok();
}

namespace {

int ExplainCommand(const std::string& db_path, const ExplainRequest& request, const std::string& format) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(db_path, &db);
  std::ostringstream out;
  if (s.ok()) {
    s = ExplainLoans(*db, request, [&](const LoanExplanation& e) {
      if (format == "json") {
        std::string json;
        TOLVS_RETURN_IF_ERROR(ExplanationJson(e, &json));
        out << json << "\n";
      } else {
        PrintExplanation(e, out);
      }
      return Status::Ok();
    });
  }
  if (!s.ok()) return Fail(s.Context("nothing was explained"));
  std::cout << out.str();
  return kDone;
}

}  // namespace

AddedCommand AddExplainCommand(CLI::App& app) {
  struct Options {
    std::string db;
    std::string loan;
    std::string format = "text";
    ExplainRequest request;
  };
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "explain",
      "Explain one loan's deduction of a period: every amount with its rule and inputs; writes nothing");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->request.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->request.month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  c->add_option("--loan", o->loan, "The loan (MSP.N_PRESTAMO)")->required();
  c->add_option("--format", o->format, "text or json")->check(CLI::IsMember({"text", "json"}));
  c->add_option("--module", o->request.module_path, "The module to load (default: libtolvs.so beside tolvs)");
  return {c, [o] {
            o->request.loans = {o->loan};
            return ExplainCommand(o->db, o->request, o->format);
          }};
}

Status WriteExplanations(Database& db, const ExplainRequest& request, const std::string& path, long* loans) {
  *loans = 0;
  std::ofstream file(path, std::ios::trunc);
  if (!file) return Status::Error("cannot write the explanations to " + EscapedForMessage(path));
  const Status explained = ExplainLoans(db, request, [&](const LoanExplanation& e) {
    std::string json;
    TOLVS_RETURN_IF_ERROR(ExplanationJson(e, &json));
    file << json << '\n';
    ++*loans;
    return file ? Status::Ok() : Status::Error("cannot write the explanations to " + EscapedForMessage(path));
  });
  if (!explained.ok()) return explained;
  file.close();
  if (!file) return Status::Error("cannot write the explanations to " + EscapedForMessage(path));
  return Status::Ok();
}

int RunExplained(const std::string& db_path, RunOptions& options, const std::string& explain_path) {
  const std::string partial = explain_path + ".partial";
  std::error_code ec;
  {
    std::unique_ptr<Database> db;
    Status s = OpenPayroll(db_path, &db);
    ExplainRequest request{options.year, options.month, options.type, options.loans, options.module_path};
    long loans = 0;
    if (s.ok()) s = WriteExplanations(*db, request, partial, &loans);
    if (!s.ok()) {
      std::filesystem::remove(partial, ec);
      return Fail(s.Context("nothing was run"));
    }
  }
  const int status = RunCommand(db_path, options);
  if (status == kDone) std::filesystem::rename(partial, explain_path, ec);
  if (status == kDone && !ec) return kDone;
  const std::string why = ec.message();
  std::filesystem::remove(partial, ec);
  if (status != kDone) return status;
  return Fail(Status::Error("the period committed, but its explanations could not be put at " +
                            EscapedForMessage(explain_path) + ": " + why));
}

}  // namespace tolvs::payroll
