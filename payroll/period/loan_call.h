// One call of the module for one loan: the records positioned, the host bound to the thread, the entry
// called, and what the call left taken from the host.
#ifndef TOLVS_PAYROLL_PERIOD_LOAN_CALL_H_
#define TOLVS_PAYROLL_PERIOD_LOAN_CALL_H_

#include <map>
#include <string>

#include "host/types.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/period/loan_result.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// The globals of a call: the period, and for a run on supplied values (mode P) the installments and the
// amount to use, with the installment generated.
struct CallSettings {
  int year = 0;
  int month = 0;
  int period = 1;  // CPR.PERIODO within the month
  bool supplied_values = false;
  Long installments = 0;
  Real amount = 0;
};

// Calls `entry` for `loan` on `host`, with the period rows of the loan's payroll type from `plan`, and notes
// what its data lacks (NotDeducted). A stop
// that ends the run, an exception out of the module and a data error of the call come back as the result's
// status.
LoanResult CallModule(PayrollHost& host, ModuleEntry entry, const LoanRow& loan, const PeriodPlan& plan,
                      const CallSettings& settings);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LOAN_CALL_H_
