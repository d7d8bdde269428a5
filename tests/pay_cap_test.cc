// One employee's period under a cap: the order across loans and within a loan, a cut in the middle of an
// amount, no capacity, no cap, recovery of arrears and deferral.
#include "payroll/pay/pay_cap.h"

#include <gtest/gtest.h>

#include <sstream>

#include "payroll/pay/pay_close.h"

namespace tolvs {
namespace {

using payroll::CutReason;
using payroll::LoanDue;

// A loan computing late interest, insurance, interest and capital, in that order.
LoanDue Loan(const char* loan, std::optional<long> priority, DaySerial start,
             std::array<Amount, 4> computed) {
  LoanDue due;
  due.loan = loan;
  due.priority = priority;
  due.start = start;
  due.computed = computed;
  return due;
}

// "B 10 20 30 15 cap | A 0 0 0 0 cap": each loan in the order taken, its deducted parts, its reason and,
// when it recovered, "+R" and the amount.
std::string Decided(const std::vector<LoanDue>& loans) {
  std::ostringstream out;
  for (const LoanDue& due : loans) {
    out << (out.tellp() > 0 ? " | " : "") << due.loan;
    for (Amount a : due.deducted) out << " " << a;
    out << (due.reason == CutReason::Cap ? " cap" : due.reason == CutReason::Deferral ? " deferred" : "");
    if (due.recovered != 0) out << " +R " << due.recovered;
  }
  return out.str();
}

TEST(PayCap, AmountsAreTakenInOrderUntilTheCapacityRunsOut) {
  const auto overdue = [](LoanDue due, Amount owed, Amount balance) {
    due.overdue = owed;
    due.balance = balance;
    due.recovers = true;
    return due;
  };
  struct Case {
    const char* what;
    std::optional<Amount> capacity;
    std::vector<LoanDue> loans;
    const char* decided;
    Amount left;
  };
  const Case cases[] = {
      {"loans by priority, none last, then start date, then number; the cut in the middle of the capital",
       100,
       {Loan("C", std::nullopt, 1, {0, 0, 10, 10}), Loan("A", 2, 5, {0, 5, 10, 40}),
        Loan("B", 1, 9, {1, 4, 10, 20}), Loan("A0", 2, 5, {0, 0, 0, 30})},
       "B 1 4 10 20 | A 0 5 10 40 | A0 0 0 0 10 cap | C 0 0 0 0 cap",
       0},
      {"within a loan late interest, insurance, interest, capital; the interest cut, the capital not taken",
       20,
       {Loan("L", 1, 1, {2.5, 7.5, 30, 50})},
       "L 2.5 7.5 10 0 cap",
       0},
      {"no capacity: nothing is deducted", 0, {Loan("L", 1, 1, {1, 2, 3, 4})}, "L 0 0 0 0 cap", 0},
      {"no cap: every amount as computed, and no recovery",
       std::nullopt,
       {overdue(Loan("L", 1, 1, {1, 2, 3, 4}), 500, 1000)},
       "L 1 2 3 4",
       0},
      {"a deferral takes no capacity and deducts nothing",
       50,
       {Loan("D", 1, 1, {0, 5, 10, 20}), Loan("E", 2, 1, {0, 5, 10, 20})},
       "D 0 0 0 0 deferred | E 0 5 10 20",
       15},
      {"what is left recovers arrears in loan order, within the balance less the capital deducted",
       1000,
       {overdue(Loan("F", 1, 1, {0, 0, 100, 400}), 500, 700),
        overdue(Loan("G", 2, 1, {0, 0, 0, 100}), 900, 5000), Loan("H", 3, 1, {0, 0, 0, 0})},
       "F 0 0 100 400 +R 300 | G 0 0 0 100 +R 100 | H 0 0 0 0",
       0},
      {"an amount equal to what is left is taken whole, and the next is not",
       30,
       {Loan("L", 1, 1, {0, 0, 30, 1})},
       "L 0 0 30 0 cap",
       0},
  };
  for (const Case& c : cases) {
    std::vector<LoanDue> loans = c.loans;
    for (LoanDue& due : loans) due.deferred = due.loan == std::string("D");
    const Amount left = payroll::ApplyPayCap(c.capacity, loans);
    EXPECT_EQ(Decided(loans), c.decided) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
  }
}

// Counted in binary, 0.3 less 0.1 leaves 0.19999999999999998: 0.2 would be cut by a remainder of rounding.
TEST(PayCap, TheCapacityIsCountedInExactDecimals) {
  std::vector<LoanDue> fits = {Loan("L", 1, 1, {0, 0, 0.1, 0.2})};
  EXPECT_EQ(payroll::ApplyPayCap(0.3, fits), 0);
  EXPECT_EQ(fits[0].deducted[3], 0.2);
  EXPECT_EQ(fits[0].reason, CutReason::None);
  std::vector<LoanDue> cut = {Loan("L", 1, 1, {0, 0, 0.1, 0.25})};
  EXPECT_EQ(payroll::ApplyPayCap(0.3, cut), 0);
  EXPECT_EQ(cut[0].deducted[3], 0.2);
  EXPECT_EQ(cut[0].reason, CutReason::Cap);
}

// What the close owes of a decided loan: cut charges capitalised, everything cut overdue, recovery off both;
// a deferral capitalises its charges without making them overdue and holds the term.
TEST(PayCap, TheCloseOwesWhatWasCutAndTakesOffWhatWasRecovered) {
  struct Case {
    const char* what;
    LoanDue due;
    std::array<Amount, 4> deducted;
    Amount recovered;
    Amount balance, overdue;
    bool term_advances, interest_moves;
  };
  const auto deferred = [](LoanDue due) {
    due.deferred = true;
    return due;
  };
  const Case cases[] = {
      {"nothing cut", Loan("L", 1, 1, {1, 2, 3, 4}), {1, 2, 3, 4}, 0, 0, 0, true, true},
      {"capital cut: overdue only", Loan("L", 1, 1, {1, 2, 3, 4}), {1, 2, 3, 1.5}, 0, 0, 2.5, true, true},
      {"interest cut and capital not taken",
       Loan("L", 1, 1, {1, 2, 30, 4}),
       {1, 2, 10, 0},
       0,
       20,
       24,
       true,
       true},
      {"nothing taken", Loan("L", 1, 1, {0.5, 2, 3, 4}), {0, 0, 0, 0}, 0, 5.5, 9.5, true, true},
      {"recovery lowers both", Loan("L", 1, 1, {0, 0, 3, 4}), {0, 0, 3, 4}, 7, -7, -7, true, true},
      {"no interest computed: F_ULT_INT stays",
       Loan("L", 1, 1, {0, 0, 0, 4}),
       {0, 0, 0, 4},
       0,
       0,
       0,
       true,
       false},
      {"deferral", deferred(Loan("L", 1, 1, {1, 2, 3, 4})), {0, 0, 0, 0}, 0, 6, 0, false, true},
      {"a deferral's charge deducted all the same is not owed again",
       deferred(Loan("L", 1, 1, {1, 2, 3, 4})),
       {1, 0, 0, 0},
       0,
       5,
       0,
       false,
       true},
  };
  for (const Case& c : cases) {
    LoanDue due = c.due;
    due.deducted = c.deducted;
    due.recovered = c.recovered;
    const payroll::OwedChange owed = payroll::OwedByClose(due);
    EXPECT_EQ(owed.balance, c.balance) << c.what;
    EXPECT_EQ(owed.overdue, c.overdue) << c.what;
    EXPECT_EQ(owed.term_advances, c.term_advances) << c.what;
    EXPECT_EQ(owed.interest_moves, c.interest_moves) << c.what;
  }
}

}  // namespace
}  // namespace tolvs
