#include "payroll/pay/pay_cap.h"

#include <algorithm>

namespace tolvs::payroll {

bool TakenBefore(const LoanDue& a, const LoanDue& b) {
  if (a.priority.has_value() != b.priority.has_value()) return a.priority.has_value();
  if (a.priority != b.priority) return *a.priority < *b.priority;
  if (a.start != b.start) return a.start < b.start;
  return a.loan < b.loan;
}

Amount ApplyPayCap(std::optional<Amount> capacity, std::vector<LoanDue>& loans) {
  std::stable_sort(loans.begin(), loans.end(), TakenBefore);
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
      const Amount taken = std::min(wanted, std::max<Amount>(*capacity, 0));
      due.deducted[part] = taken;
      *capacity -= taken;
      if (taken < wanted) due.reason = CutReason::Cap;
    }
  }
  if (!capacity) return 0;
  for (LoanDue& due : loans) {
    if (due.deferred || !due.recovers || *capacity <= 0) continue;
    const Amount room = due.balance - due.deducted[static_cast<int>(DuePart::Capital)];
    const Amount owed = std::min(due.overdue, room);
    if (owed <= 0) continue;
    due.recovered = std::min(owed, *capacity);
    *capacity -= due.recovered;
  }
  return *capacity;
}

}  // namespace tolvs::payroll
