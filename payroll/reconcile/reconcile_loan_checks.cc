/*
 * Checks one loan's rows for a period and appends what it finds to the report's flags.
 * CheckLoanInPeriod goes through the payroll types the loan has entries of, plus the type of an
 * amount its run could not deduct, and looks for duplicates first because that needs neither terms
 * nor a class. For a loan with both, it restores the installment and rate the period was run on,
 * joins them with the concept rows into one view, and hands that view to the installment, interest
 * and balance checks. Those checks share nothing but the report.
 */
#include "payroll/reconcile/reconcile_loan_checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "host/decimal.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/reconcile/reconcile_balance_check.h"
#include "payroll/reconcile/reconcile_loan_view.h"

namespace tolvs::payroll {
namespace {

// The interest the period computed: what the run kept of it when it was not deducted whole.
double ComputedInterest(const LoanInPeriod& l) {
  // The shortfall entry for part "I" wins over the posted rows: if the run computed 12000 and only
  // 5000 was posted, this returns 12000, so a partial deduction is not mistaken for wrong days.
  if (l.shortfall != nullptr) {
    for (const ShortfallEntry& s : *l.shortfall) {
      if (s.part == "I") return s.computed;
    }
  }
  return l.interest_rows ? CountedAmount(*l.interest_rows) : 0;
}

// Null means the concept has no rows. The pointer refers into the loan's own map, so it is good
// only while that record is unchanged.
const std::vector<SequencedAmount>* RowsOf(const LoanEntries& by_concept, const std::string& code) {
  const auto found = by_concept.find(code);
  return found == by_concept.end() ? nullptr : &found->second;
}

// The same amount under the same concept more than once.
void CheckDuplicates(const std::string& type, const std::string& loan, const LoanEntries& by_concept,
                     ReconcileReport* report) {
  const std::string& period = report->period;
  for (const auto& [code, rows] : by_concept) {
    // Grouping is by exact amount within one concept: rows of 500, 500 and 300 give one flag
    // naming the two rows of 500.
    std::map<double, std::vector<SequencedAmount>> same;
    for (const SequencedAmount& r : rows) same[r.amount].push_back(r);
    for (const auto& [amount, copies] : same) {
      if (copies.size() < 2) continue;
      std::vector<FlaggedRow> flagged;
      AddFlaggedRows(copies, period, &flagged);
      report->flags.push_back({"error", "duplicate", type, loan, code, std::move(flagged),
                               std::to_string(copies.size()) + " entries of " + NumberText(amount) +
                                   " under " + ShownText(code) + " in " + period});
    }
  }
}

// Capital plus interest against the installment.
void CheckInstallment(const LoanInPeriod& l, ReconcileReport* report) {
  const double installment = l.terms.installment;
  // Repeated amounts count once here, so a row posted twice is reported as a duplicate without
  // also pushing the loan above its installment.
  const double deducted = (l.capital_rows ? CountedAmount(*l.capital_rows) : 0) +
                          (l.interest_rows ? CountedAmount(*l.interest_rows) : 0);
  // An installment of 0 also stands for one that was not a number, so there is nothing to compare
  // with.
  if (!(installment > 0 && deducted > installment)) return;
  std::vector<FlaggedRow> flagged;
  if (l.capital_rows) AddFlaggedRows(*l.capital_rows, report->period, &flagged);
  if (l.interest_rows) AddFlaggedRows(*l.interest_rows, report->period, &flagged);
  report->flags.push_back({"warn", "above-installment", l.type, l.loan, l.loan_class.capital,
                           std::move(flagged),
                           "capital and interest " + NumberText(deducted) +
                               " are above the installment MSP.CUOTA " + NumberText(installment)});
}

// The interest of the period's usual days, in mode A on the balance the run started from: CIE_VAL's value
// before the close, or SLD.SALDO while the period is open.
void CheckInterestDays(const LoanInPeriod& l, const CapitalBalance& balance, const TypePeriod& days,
                       bool generation_c, ReconcileReport* report) {
  const double rate = l.terms.rate;
  // With no interest rows the check still goes on if the shortfall holds a computed interest. A
  // rate or excluded balance that was not a number arrives as NaN and stops here, before it can
  // reach the arithmetic.
  if ((!l.interest_rows && ComputedInterest(l) == 0) || generation_c || l.terms.mode != "A" || !days.known ||
      !std::isfinite(rate) || !std::isfinite(l.loan_class.excluded))
    return;
  if (balance.closed ? balance.mine == nullptr : balance.now == nullptr) return;
  const double started = balance.closed ? balance.mine->before : *balance.now;
  // Day base "J" takes the real length of the year of the period's last day, 365 or 366; any other
  // value means 360.
  const double base = l.terms.day_base != "J" ? 360 : std::chrono::year(days.year).is_leap() ? 366 : 365;
  // The excluded part bears no interest. A balance of 1250000 with 50000 excluded charges 1200000;
  // at 24% for 15 days on base 360 the share is 0.01, so the usual interest is 12000.
  const double charged = RoundReal(started - l.loan_class.excluded, 0);
  const double share = rate / 100 * days.days / base;
  double usual = RoundReal(charged * share, 0);
  // A balance below the excluded amount would give negative interest; the expected amount is then
  // 0.
  if (!(usual > 0)) usual = 0;
  const double interest = ComputedInterest(l);
  // The comparison has no tolerance: a difference of one unit is enough to flag.
  if (interest == usual) return;
  std::vector<FlaggedRow> flagged;
  if (l.interest_rows) AddFlaggedRows(*l.interest_rows, report->period, &flagged);
  char implied[32] = "";
  // Solves the same formula for the days: interest of 9600 on 1200000 at 24%, base 360, is 800 a
  // day, hence "12.0". When the product is not positive the division is skipped and the message
  // leaves that ending out.
  if (charged * rate > 0)
    std::snprintf(implied, sizeof implied, "%.1f", interest / (charged * rate / 100 / base));
  report->flags.push_back({"warn", "interest-days", l.type, l.loan, l.loan_class.interest, std::move(flagged),
                           "interest " + NumberText(interest) + " is not the " + NumberText(usual) +
                               " of the period's " + NumberText(days.days) + " days at " + NumberText(rate) +
                               "% on " + NumberText(charged) + " (day base " + NumberText(base) + ")" +
                               (implied[0] ? std::string(": about ") + implied + " days" : std::string())});
}

}  // namespace

// Adds up the distinct amounts only: rows of 100, 100 and 40 give 140. The set also fixes the
// order of addition, so the sum does not depend on the order of the rows.
double CountedAmount(const std::vector<SequencedAmount>& rows) {
  std::set<double> amounts;
  for (const SequencedAmount& r : rows) amounts.insert(r.amount);
  double sum = 0;
  for (double a : amounts) sum += a;
  return sum;
}

// Appends without clearing, which lets a caller gather capital and interest rows in one list.
void AddFlaggedRows(const std::vector<SequencedAmount>& rows, const std::string& period,
                    std::vector<FlaggedRow>* out) {
  for (const SequencedAmount& r : rows) out->push_back({period, r.sequence});
}

void CheckLoanInPeriod(const ReconcilePeriodFacts& facts, const ReconcileLoan& record,
                       const ReconcileRequest& request, ReconcileReport* report) {
  const std::string& loan = record.loan;
  const std::vector<ShortfallEntry>* cut = record.shortfall.empty() ? nullptr : &record.shortfall;
  // The types it has entries of, and the one of what the run did not deduct of it.
  std::map<std::string, const LoanEntries*> types;
  for (const auto& [type, by_concept] : record.now) types[type] = &by_concept;
  static const LoanEntries kNone;
  // emplace leaves a type that already has entries as it is. Otherwise the type gets the empty
  // map, so a loan with nothing posted can still be checked on what its run computed. The map is
  // static because its address is kept.
  if (cut != nullptr) types.emplace(cut->front().type, &kNone);
  for (const auto& [type, entries] : types) {
    const LoanEntries& by_concept = *entries;
    // Stays with known = false when the type has no period facts, which makes the interest check
    // return early.
    TypePeriod days;
    const auto type_period = facts.type_periods.find(type);
    if (type_period != facts.type_periods.end()) days = type_period->second;
    CheckDuplicates(type, loan, by_concept, report);
    if (!record.has_terms) continue;
    const auto k = facts.classes.find(record.terms.class_code);
    if (k == facts.classes.end() || k->second.capital.empty()) continue;
    const LoanClass& loan_class = k->second;
    // The installment and rate the period was run on, where its close or a later run rewrote them.
    LoanTerms run_terms = record.terms;
    // run_terms is a copy, so the record keeps what MSP holds now. The value from the period's
    // close is assigned last and wins: with 90000 in MSP, 95000 before a later run and 100000
    // before the close, the checks use 100000.
    if (record.installment_then) run_terms.installment = *record.installment_then;
    const auto before = facts.installment_before.find(loan);
    if (before != facts.installment_before.end()) run_terms.installment = before->second;
    if (record.rate_then) run_terms.rate = *record.rate_then;
    const std::vector<SequencedAmount>* recovered =
        loan_class.recovery.empty() ? nullptr : RowsOf(by_concept, loan_class.recovery);
    // Every recovery row is added here, equal amounts included, unlike CountedAmount.
    double recovered_amount = 0;
    if (recovered != nullptr) {
      for (const SequencedAmount& r : *recovered) recovered_amount += r.amount;
    }
    const LoanInPeriod l{type,
                         loan,
                         run_terms,
                         loan_class,
                         RowsOf(by_concept, loan_class.capital),
                         loan_class.interest.empty() ? nullptr : RowsOf(by_concept, loan_class.interest),
                         cut,
                         recovered_amount};
    // Balances are keyed by the concept as stored, not as posted, hence capital_key here and
    // capital for the entries.
    const CapitalBalance balance = BalanceOf(facts, record, request, type, loan_class.capital_key);
    // A settlement's installment is the whole balance, which the capital takes.
    const bool settlement = facts.settlements.contains(loan);
    if (!settlement) CheckInstallment(l, report);
    CheckInterestDays(l, balance, days, facts.generation_c, report);
    CheckBalance(l, balance, settlement, report);
  }
}

}  // namespace tolvs::payroll
