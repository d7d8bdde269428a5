// One period of a schedule, worked out on its scratch copy: the call a run makes for the loan, its entries
// and its rewrite of MSP stored through the run's own PeriodWriter, and the close of the period.
#ifndef TOLVS_PAYROLL_SCHEDULE_SCHEDULE_PERIOD_H_
#define TOLVS_PAYROLL_SCHEDULE_SCHEDULE_PERIOD_H_

#include <string>

#include "host/records.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/loan_result.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/loan_schedule.h"

namespace tolvs::payroll {

// A call's entries summed by the class's concepts, as posted (each code cut to 4 bytes).
struct PostedParts {
  double capital = 0, interest = 0, insurance = 0, late_interest = 0;
  double total = 0;              // every entry
  bool interest_posted = false;  // an entry under the interest concept
};
PostedParts SumPosted(const CmpRecord& cmp, const LoanResult& r);

// The call a run makes for `row` in the period (year, month) of `plan`, made on `scratch` with the module's
// trace on, so that its days can be read back. Refuses a call that fails, one a stop message ended, and an
// amount that is not a finite number.
Status CallTraced(Database& scratch, ModuleEntry entry, const LoanRow& row, const PeriodPlan& plan, int year,
                  int month, LoanResult* r);

// Runs and closes the period (out->year, out->month) of `loan`, of payroll type `type`, on `scratch`, whose
// CPR row for it exists. `out` gets the amounts posted by concept, the balance under the class's capital
// concept before and after, the days of interest the module counted (read from its trace, as an explanation
// reads them; 0 when it posted no interest) and the installments left after the close. Refuses a class
// without a CMP row, a call that fails or is ended by a stop message, an amount that is not a finite number,
// a trace line that does not read as its labels say, and whatever the writer or the close refuses; the
// entries and rewrite of a period that fails are rolled back.
Status ProjectPeriod(Database& scratch, ModuleEntry entry, const std::string& loan, const std::string& type,
                     SchedulePeriod* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_SCHEDULE_PERIOD_H_
