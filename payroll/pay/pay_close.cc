#include "payroll/pay/pay_close.h"

namespace tolvs::payroll {

OwedChange OwedByClose(const LoanDue& due) {
  OwedChange change;
  const auto computed = [&](DuePart p) { return due.computed[static_cast<int>(p)]; };
  const auto cut = [&](DuePart p) { return computed(p) - due.deducted[static_cast<int>(p)]; };
  change.interest_moves = computed(DuePart::Interest) != 0;
  // A deferred loan deducts nothing, so what is held back of its charges is all of them; what a close finds
  // deducted of them all the same is not owed twice.
  const Amount charges_cut = cut(DuePart::Interest) + cut(DuePart::Insurance) + cut(DuePart::LateInterest);
  if (due.deferred) {
    change.balance = charges_cut;
    return change;
  }
  change.term_advances = computed(DuePart::Capital) != 0;
  change.balance = charges_cut - due.recovered;
  change.overdue = charges_cut + cut(DuePart::Capital) - due.recovered;
  return change;
}

}  // namespace tolvs::payroll
