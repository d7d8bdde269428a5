// What a close checks before it applies a period's entries: that the period's last day is a date, and that
// each loan still holds what its run saw (LIQ_PRE). Entries applied to another class, balance or period
// than the run computed them on would move money the run never worked out.
#ifndef TOLVS_PAYROLL_CLOSE_CLOSE_GUARD_H_
#define TOLVS_PAYROLL_CLOSE_CLOSE_GUARD_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/close_inputs.h"
#include "payroll/period/run_seen.h"

namespace tolvs::payroll {

// Refuses a CPR.F_FIN that is not a date (YYYY-MM-DD), naming the value; `where` names the period.
Status CheckPeriodEnd(const std::string& where, const Value& last_day);

// The loan as the close finds it now, beside what its run saw.
struct LoanNow {
  const LoanFacts* loan = nullptr;
  const ClassCodes* codes = nullptr;
  const Value* balance = nullptr;  // SLD.SALDO under the class's capital concept; null when SLD has no row
  Value first_day, last_day;       // CPR.F_INI and CPR.F_FIN
};

// Refuses a loan whose class, capital concept, balance or period days are not what its run saw, naming the
// loan, the column, the value the run saw and the value now, and saying to run the period again.
Status CheckAgainstRun(const std::string& where, const LoanNow& now, const RunSeenRow& seen);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_CLOSE_GUARD_H_
