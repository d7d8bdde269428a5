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

namespace tolvs::payroll {
namespace {

// One loan with entries in the period, and its terms and class, which its checks set the entries against.
struct LoanInPeriod {
  const std::string& type;
  const std::string& loan;
  const LoanTerms& terms;
  const LoanClass& loan_class;
  const std::vector<SequencedAmount>* capital_rows;  // nullptr: no entry under the class's capital concept
  const std::vector<SequencedAmount>*
      interest_rows;                             // nullptr: none under its interest concept, or it has none
  const std::vector<ShortfallEntry>* shortfall;  // nullptr: the run deducted every amount it computed
  double recovered;                              // entries under the class's recovery concept
};

// What the close adds to the balance after the capital: the charges the run did not deduct, capitalised,
// less the arrears recovered.
double OwedOf(const LoanInPeriod& l) {
  double owed = 0;
  if (l.shortfall != nullptr) {
    for (const ShortfallEntry& s : *l.shortfall) {
      if (s.part != "K") owed += s.computed - s.deducted;
    }
  }
  return owed - l.recovered;
}

// The interest the period computed: what the run kept of it when it was not deducted whole.
double ComputedInterest(const LoanInPeriod& l) {
  if (l.shortfall != nullptr) {
    for (const ShortfallEntry& s : *l.shortfall) {
      if (s.part == "I") return s.computed;
    }
  }
  return l.interest_rows ? CountedAmount(*l.interest_rows) : 0;
}

// The loan's capital balance (SLD under CMP.CPTO_K) as the closes moved it and as SLD holds it now.
struct CapitalBalance {
  bool closed = false;                  // the type's period is in CIE
  const BalanceChange* mine = nullptr;  // the period's own close's first change; nullptr when it made none
  const BalanceChange* last = nullptr;  // its last change: the capital's, or a prepayment's after it
  const BalanceChange* next = nullptr;  // the change of the next close after it, if any
  double prepaid = 0;                   // the period's prepayments of the loan
  const double* now = nullptr;          // SLD.SALDO; nullptr when SLD has no row
};

const std::vector<SequencedAmount>* RowsOf(const LoanEntries& by_concept, const std::string& code) {
  const auto found = by_concept.find(code);
  return found == by_concept.end() ? nullptr : &found->second;
}

CapitalBalance BalanceOf(const ReconcileInputs& in, const ReconcileRequest& request, const std::string& type,
                         const LoanConcept& key) {
  CapitalBalance balance;
  balance.closed = in.closed.count(type) > 0;
  const auto moves = in.changes.find(key);
  if (moves != in.changes.end()) {
    const std::vector<BalanceChange>& history = moves->second;
    const auto mine = std::find_if(history.begin(), history.end(), [&](const BalanceChange& c) {
      return c.year == request.year && c.month == request.month;
    });
    if (mine != history.end()) {
      balance.mine = &*mine;
      auto last = mine;
      while (std::next(last) != history.end() && std::next(last)->year == request.year &&
             std::next(last)->month == request.month)
        ++last;
      balance.last = &*last;
      if (std::next(last) != history.end()) balance.next = &*std::next(last);
    }
  }
  const auto saldo = in.balances.find(key);
  if (saldo != in.balances.end()) balance.now = &saldo->second;
  const auto prepaid = in.prepaid.find(key.first);
  if (prepaid != in.prepaid.end()) balance.prepaid = prepaid->second;
  return balance;
}

// The same amount under the same concept more than once.
void CheckDuplicates(const std::string& type, const std::string& loan, const LoanEntries& by_concept,
                     ReconcileReport* report) {
  const std::string& period = report->period;
  for (const auto& [code, rows] : by_concept) {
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
  const double deducted = (l.capital_rows ? CountedAmount(*l.capital_rows) : 0) +
                          (l.interest_rows ? CountedAmount(*l.interest_rows) : 0);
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
  if ((!l.interest_rows && ComputedInterest(l) == 0) || generation_c || l.terms.mode != "A" || !days.known ||
      !std::isfinite(rate) || !std::isfinite(l.loan_class.excluded))
    return;
  if (balance.closed ? balance.mine == nullptr : balance.now == nullptr) return;
  const double started = balance.closed ? balance.mine->before : *balance.now;
  const double base = l.terms.day_base != "J" ? 360 : std::chrono::year(days.year).is_leap() ? 366 : 365;
  const double charged = RoundReal(started - l.loan_class.excluded, 0);
  const double share = rate / 100 * days.days / base;
  double usual = RoundReal(charged * share, 0);
  if (!(usual > 0)) usual = 0;
  const double interest = ComputedInterest(l);
  if (interest == usual) return;
  std::vector<FlaggedRow> flagged;
  if (l.interest_rows) AddFlaggedRows(*l.interest_rows, report->period, &flagged);
  char implied[32] = "";
  if (charged * rate > 0)
    std::snprintf(implied, sizeof implied, "%.1f", interest / (charged * rate / 100 / base));
  report->flags.push_back({"warn", "interest-days", l.type, l.loan, l.loan_class.interest, std::move(flagged),
                           "interest " + NumberText(interest) + " is not the " + NumberText(usual) +
                               " of the period's " + NumberText(days.days) + " days at " + NumberText(rate) +
                               "% on " + NumberText(charged) + " (day base " + NumberText(base) + ")" +
                               (implied[0] ? std::string(": about ") + implied + " days" : std::string())});
}

// The balance after the period's close as it stands now: as the next close found it, else SLD.SALDO (NaN
// when SLD has no row). *where begins a message saying which.
double CurrentBalance(const CapitalBalance& balance, std::string* where) {
  if (balance.next != nullptr) {
    *where = "the close of " + PeriodName(balance.next->year, balance.next->month) + " found ";
    return balance.next->before;
  }
  if (balance.now != nullptr) {
    *where = "SLD.SALDO is now ";
    return *balance.now;
  }
  *where = "SLD has no row now, not ";
  return std::nan("");
}

// What does not hold in `line`: the capital and the prepayments not taken off exactly, or the balance changed
// since; empty when it holds.
// A settlement's close also takes off the less than half a unit the module's rounding left of the balance.
std::string BalanceMismatch(const BalanceLine& line, const std::string& where, const std::string& period,
                            bool settlement) {
  // In the order the close applies them: the capital, what is owed, then the prepayments.
  const double after_capital =
      line.owed == 0 ? line.opening - line.capital : line.opening - line.capital + line.owed;
  const double expected = after_capital - line.prepaid;
  const bool rounding_taken_off = settlement && line.closing == 0 && expected > 0 && expected < 0.5;
  if (expected != line.closing && !rounding_taken_off) {
    return "opening " + NumberText(line.opening) + " less capital " + NumberText(line.capital) +
           (line.owed != 0 ? " plus owed " + NumberText(line.owed) : std::string()) +
           (line.prepaid != 0 ? " and less prepaid " + NumberText(line.prepaid) : std::string()) + " is " +
           NumberText(expected) + ", but the close left " + NumberText(line.closing);
  }
  if (!(line.current == line.closing)) {
    return where + (std::isnan(line.current) ? "" : NumberText(line.current) + ", not ") + "the " +
           NumberText(line.closing) + " the close of " + period + " left";
  }
  return "";
}

// The capital balance across the close: taken off by the period's close, and left so since.
void CheckBalance(const LoanInPeriod& l, const CapitalBalance& balance, bool settlement,
                  ReconcileReport* report) {
  double capital = 0;
  if (l.capital_rows != nullptr) {
    for (const SequencedAmount& r : *l.capital_rows) capital += r.amount;
  }
  const double owed = OwedOf(l);
  if (capital == 0 && owed == 0) return;
  const std::string& period = report->period;
  std::vector<FlaggedRow> flagged;
  if (l.capital_rows != nullptr) AddFlaggedRows(*l.capital_rows, period, &flagged);
  const std::string capital_text = "capital " + NumberText(capital) + " is not taken off the balance: ";
  // What is owed without capital deducted shows in the balance once the period is closed.
  if (capital == 0 && (!balance.closed || balance.mine == nullptr)) {
    if (balance.closed) {
      report->flags.push_back({"error", "balance", l.type, l.loan, l.loan_class.capital, std::move(flagged),
                               NumberText(owed) +
                                   " owed of what the run did not deduct is not on the balance: "
                                   "the close of " +
                                   period + " did not move SLD.SALDO under " +
                                   ShownText(l.loan_class.capital_key)});
    }
    return;
  }
  if (!balance.closed) {
    report->flags.push_back({"error", "capital-not-applied", l.type, l.loan, l.loan_class.capital,
                             std::move(flagged),
                             capital_text + period + " of type " + ShownText(l.type) + " is not closed"});
    return;
  }
  if (balance.mine == nullptr) {
    report->flags.push_back({"error", "capital-not-applied", l.type, l.loan, l.loan_class.capital,
                             std::move(flagged),
                             capital_text + "the close of " + period + " did not move SLD.SALDO under " +
                                 ShownText(l.loan_class.capital_key)});
    return;
  }
  BalanceLine line;
  line.type = l.type;
  line.loan = l.loan;
  line.concept_code = l.loan_class.capital_key;
  line.opening = balance.mine->before;
  line.capital = capital;
  line.prepaid = balance.prepaid;
  line.owed = owed;
  line.closing = balance.last->after;
  std::string where;
  line.current = CurrentBalance(balance, &where);
  std::string message = BalanceMismatch(line, where, period, settlement);
  line.holds = message.empty();
  if (!line.holds) {
    report->flags.push_back(
        {"error", "balance", l.type, l.loan, l.loan_class.capital, std::move(flagged), std::move(message)});
  }
  report->balances.push_back(line);
}

}  // namespace

double CountedAmount(const std::vector<SequencedAmount>& rows) {
  std::set<double> amounts;
  for (const SequencedAmount& r : rows) amounts.insert(r.amount);
  double sum = 0;
  for (double a : amounts) sum += a;
  return sum;
}

void AddFlaggedRows(const std::vector<SequencedAmount>& rows, const std::string& period,
                    std::vector<FlaggedRow>* out) {
  for (const SequencedAmount& r : rows) out->push_back({period, r.sequence});
}

void CheckLoansInPeriod(const ReconcileInputs& in, const ReconcileRequest& request, ReconcileReport* report) {
  // The loans with entries, and those the run deducted nothing of.
  PeriodEntries loans = in.now;
  for (const auto& [loan, rows] : in.shortfall) loans[rows.front().type][loan];
  for (const auto& [type, type_loans] : loans) {
    TypePeriod days;
    const auto type_period = in.type_periods.find(type);
    if (type_period != in.type_periods.end()) days = type_period->second;
    for (const auto& [loan, by_concept] : type_loans) {
      CheckDuplicates(type, loan, by_concept, report);
      const auto terms = in.loans.find(loan);
      if (terms == in.loans.end()) continue;
      const auto k = in.classes.find(terms->second.class_code);
      if (k == in.classes.end() || k->second.capital.empty()) continue;
      const LoanClass& loan_class = k->second;
      // The installment and rate the period was run on, where its close or a later run rewrote them.
      LoanTerms run_terms = terms->second;
      const auto later_installment = in.installment_then.find(loan);
      if (later_installment != in.installment_then.end()) run_terms.installment = later_installment->second;
      const auto before = in.installment_before.find(loan);
      if (before != in.installment_before.end()) run_terms.installment = before->second;
      const auto rate = in.rate_then.find(loan);
      if (rate != in.rate_then.end()) run_terms.rate = rate->second;
      const auto shortfall = in.shortfall.find(loan);
      const std::vector<SequencedAmount>* recovered =
          loan_class.recovery.empty() ? nullptr : RowsOf(by_concept, loan_class.recovery);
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
                           shortfall == in.shortfall.end() ? nullptr : &shortfall->second,
                           recovered_amount};
      const CapitalBalance balance = BalanceOf(in, request, type, {loan, loan_class.capital_key});
      // A settlement's installment is the whole balance, which the capital takes.
      if (!in.settlements.contains(loan)) CheckInstallment(l, report);
      CheckInterestDays(l, balance, days, in.generation_c, report);
      CheckBalance(l, balance, in.settlements.contains(loan), report);
    }
  }
}

}  // namespace tolvs::payroll
