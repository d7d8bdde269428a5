/*
 * Checks a loan's capital balance across one period's close by working it out again from the
 * period's entries. BalanceOf first gathers the changes the closes made and the balance held now.
 * CheckBalance then sums the capital, takes the owed part from OwedOf, and either flags a balance
 * the close did not move or fills a BalanceLine. BalanceMismatch tests that line twice: the
 * arithmetic of the close, then whether its result has stood since. The pointers in CapitalBalance
 * lead into the loan's own maps, so the loan must stay unchanged until CheckBalance returns.
 */
#include "payroll/reconcile/reconcile_balance_check.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// The balance after the period's close as it stands now: as the next close found it, else SLD.SALDO (NaN
// when SLD has no row). *where begins a message saying which.
double CurrentBalance(const CapitalBalance& balance, std::string* where) {
  // A later close moves SLD.SALDO by right, so the value it started from is the one to compare:
  // with closes from 500 to 400 and from 400 to 320, the first is held to 400, not to 320.
  if (balance.next != nullptr) {
    *where = "the close of " + PeriodName(balance.next->year, balance.next->month) + " found ";
    return balance.next->before;
  }
  if (balance.now != nullptr) {
    *where = "SLD.SALDO is now ";
    return *balance.now;
  }
  *where = "SLD has no row now, not ";
  // NaN equals nothing, so a missing row cannot pass for a balance that holds, not even one of 0.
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
  // An opening of 100.3 less capital 100 leaves about 0.3, which a settlement may close at 0; a
  // rest of 0.5 or more, or a negative one, is still a mismatch.
  const bool rounding_taken_off = settlement && line.closing == 0 && expected > 0 && expected < 0.5;
  if (expected != line.closing && !rounding_taken_off) {
    return "opening " + NumberText(line.opening) + " less capital " + NumberText(line.capital) +
           (line.owed != 0 ? " plus owed " + NumberText(line.owed) : std::string()) +
           (line.prepaid != 0 ? " and less prepaid " + NumberText(line.prepaid) : std::string()) + " is " +
           NumberText(expected) + ", but the close left " + NumberText(line.closing);
  }
  // Reached only when the close's own arithmetic holds, so a line gives one message at most. A NaN
  // current value ends here too, with its number left out of the text.
  if (!(line.current == line.closing)) {
    return where + (std::isnan(line.current) ? "" : NumberText(line.current) + ", not ") + "the " +
           NumberText(line.closing) + " the close of " + period + " left";
  }
  return "";
}

}  // namespace

CapitalBalance BalanceOf(const ReconcilePeriodFacts& facts, const ReconcileLoan& loan,
                         const ReconcileRequest& request, const std::string& type,
                         const std::string& capital_key) {
  CapitalBalance balance;
  balance.closed = facts.closed.count(type) > 0;
  const auto moves = loan.changes.find(capital_key);
  if (moves != loan.changes.end()) {
    const std::vector<BalanceChange>& history = moves->second;
    const auto mine = std::find_if(history.begin(), history.end(), [&](const BalanceChange& c) {
      return c.year == request.year && c.month == request.month && c.period == request.period;
    });
    if (mine != history.end()) {
      balance.mine = &*mine;
      // A period may change the balance more than once, its changes standing side by side in the
      // history. With 500 to 400, 400 to 390, then a later period's 390 to 300, mine opens at 500,
      // last ends at 390 and next is the third change.
      auto last = mine;
      while (std::next(last) != history.end() && std::next(last)->year == request.year &&
             std::next(last)->month == request.month && std::next(last)->period == request.period)
        ++last;
      balance.last = &*last;
      if (std::next(last) != history.end()) balance.next = &*std::next(last);
    }
  }
  const auto saldo = loan.balances.find(capital_key);
  if (saldo != loan.balances.end()) balance.now = &saldo->second;
  const auto prepaid = facts.prepaid.find(loan.loan);
  if (prepaid != facts.prepaid.end()) balance.prepaid = prepaid->second;
  return balance;
}

// An entry computed at 50 with 30 deducted adds 20, and 5 recovered leaves 15; entries of part "K"
// do not count. The result is negative when more was recovered than went undeducted, and it then
// lowers the expected balance.
double OwedOf(const LoanInPeriod& l) {
  double owed = 0;
  if (l.shortfall != nullptr) {
    for (const ShortfallEntry& s : *l.shortfall) {
      if (s.part != "K") owed += s.computed - s.deducted;
    }
  }
  return owed - l.recovered;
}

void CheckBalance(const LoanInPeriod& l, const CapitalBalance& balance, bool settlement,
                  ReconcileReport* report) {
  double capital = 0;
  if (l.capital_rows != nullptr) {
    for (const SequencedAmount& r : *l.capital_rows) capital += r.amount;
  }
  const double owed = OwedOf(l);
  // A loan with neither gets no line and no flag, even when the period has a prepayment for it.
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
  // This check and the next fire only with capital to apply: without it, both cases have returned
  // above.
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
  // Must come before BalanceMismatch, which opens its message with the text put in `where`.
  line.current = CurrentBalance(balance, &where);
  std::string message = BalanceMismatch(line, where, period, settlement);
  line.holds = message.empty();
  if (!line.holds) {
    report->flags.push_back(
        {"error", "balance", l.type, l.loan, l.loan_class.capital, std::move(flagged), std::move(message)});
  }
  // Kept whether it holds or not; the cases that returned earlier leave no line.
  report->balances.push_back(line);
}

}  // namespace tolvs::payroll
