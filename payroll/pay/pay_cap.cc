#include "payroll/pay/pay_cap.h"

#include <algorithm>

#include "host/decimal.h"

namespace tolvs::payroll {
namespace {

// The capacity is counted in exact decimals: an amount is taken whole when it fits to the last digit, and
// the cut one is the capacity left exactly (0.1 + 0.2 of 0.3 leaves 0, not a remainder of binary rounding).
Decimal Minus(const Decimal& a, const Decimal& b) { return a + -b; }
bool Below(const Decimal& a, const Decimal& b) { return Minus(a, b).Sign() < 0; }
const Decimal& Least(const Decimal& a, const Decimal& b) { return Below(b, a) ? b : a; }

}  // namespace

bool TakenBefore(const LoanDue& a, const LoanDue& b) {
  if (a.priority.has_value() != b.priority.has_value()) return a.priority.has_value();
  if (a.priority != b.priority) return *a.priority < *b.priority;
  if (a.start != b.start) return a.start < b.start;
  return a.loan < b.loan;
}

Amount ApplyPayCap(std::optional<Amount> capacity, std::vector<LoanDue>& loans) {
  std::stable_sort(loans.begin(), loans.end(), TakenBefore);
  const Amount start = std::max<Amount>(capacity.value_or(0), 0);
  // An amount far below what is left (by a margin far above the rounding of doubles) is taken in doubles;
  // near the boundary what is left is made exact, the capacity less every amount taken, in decimals.
  const double margin = 1e-6 * std::max<Amount>(1, start);
  std::vector<Amount> taken;
  taken.reserve(loans.size() * kDueParts);
  // What is left exactly is folded from the amounts taken so far: each call folds only those taken since
  // the last, in the order they were taken, so it is the same as folding them all again.
  Decimal left_exact = Decimal::FromReal(start);
  std::size_t folded = 0;
  const auto exact_left = [&] {
    for (; folded < taken.size(); ++folded) left_exact = Minus(left_exact, Decimal::FromReal(taken[folded]));
    return left_exact;
  };
  double left_about = start;
  bool exhausted = false;
  for (LoanDue& due : loans) {
    due.deducted = {};
    due.recovered = 0;
    due.reason = CutReason::None;
    if (due.deferred) {
      const bool any = std::any_of(due.computed.begin(), due.computed.end(), [](Amount a) { return a != 0; });
      if (any) due.reason = CutReason::Deferral;
      continue;
    }
    if (!capacity) {
      due.deducted = due.computed;
      continue;
    }
    for (int part = 0; part < kDueParts; ++part) {
      const Amount wanted = due.computed[part];
      // A negative amount (an interest the module corrected below 0) is passed as computed: it frees no
      // capacity and is not cut.
      if (wanted <= 0) {
        due.deducted[part] = wanted;
        continue;
      }
      if (!exhausted && left_about - wanted > margin) {
        due.deducted[part] = wanted;
        taken.push_back(wanted);
        left_about -= wanted;
        continue;
      }
      due.reason = CutReason::Cap;
      if (exhausted) continue;  // deducted 0
      const Decimal left = exact_left(), whole = Decimal::FromReal(wanted);
      if (!Below(left, whole)) {
        due.reason = CutReason::None;
        due.deducted[part] = wanted;
        taken.push_back(wanted);
        left_about = Minus(left, whole).ToReal();
        continue;
      }
      // The first amount that does not fit takes what is left; the rest are not taken.
      due.deducted[part] = left.ToReal();
      taken.push_back(due.deducted[part]);
      exhausted = true;
    }
  }
  if (!capacity) return 0;
  const Decimal zero;
  Decimal left = exact_left();
  for (LoanDue& due : loans) {
    if (due.deferred || !due.recovers || !Below(zero, left)) continue;
    const Decimal room = Minus(Decimal::FromReal(due.balance),
                               Decimal::FromReal(due.deducted[static_cast<int>(DuePart::Capital)]));
    const Decimal owed = Least(Decimal::FromReal(due.overdue), room);
    if (!Below(zero, owed)) continue;
    const Decimal recovered = Least(owed, left);
    due.recovered = recovered.ToReal();
    left = Minus(left, recovered);
  }
  return left.ToReal();
}

}  // namespace tolvs::payroll
