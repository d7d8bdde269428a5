#include "payroll/schedule/loan_schedule.h"

#include <memory>

#include "host/records.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/future_period.h"
#include "payroll/schedule/schedule_period.h"
#include "payroll/schedule/schedule_scratch.h"

namespace tolvs::payroll {

Status CheckNewLoanOptions(const LoanOptions& options) {
  TOLVS_RETURN_IF_ERROR(CheckLoanOptions(options));
  if (options.term && *options.term != kSimulatedAmortization * options.installments) {
    return Status::Error("--term " + std::to_string(*options.term) + " is not --installments " +
                         std::to_string(options.installments) + " of " +
                         std::to_string(kSimulatedAmortization) +
                         " days: each period counts the installments left from the term (give --term " +
                         std::to_string(kSimulatedAmortization * options.installments) + " or leave it out)");
  }
  return Status::Ok();
}

Status ScheduleLoan(Database& db, const ScheduleRequest& request, Schedule* schedule) {
  *schedule = Schedule();
  schedule->loan = request.loan;
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  if (request.periods < 0 || request.periods > kMostScheduledPeriods) {
    return Status::Error("invalid number of periods " + std::to_string(request.periods) + ": it is 1 to " +
                         std::to_string(kMostScheduledPeriods));
  }
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(request.module_path.empty() ? DefaultModulePath() : request.module_path, "TOLVS@F"));
  std::unique_ptr<Database> scratch;
  MspRecord new_loan;
  TOLVS_RETURN_IF_ERROR(
      MakeScratch(db, request.loan, request.new_loan, &scratch, &schedule->type, &new_loan));
  const int most = request.periods > 0 ? request.periods : kMostScheduledPeriods;
  int year = request.year, month = request.month;
  for (int n = 0; n < most; ++n) {
    SchedulePeriod& period = schedule->periods.emplace_back();
    period.year = year;
    period.month = month;
    TOLVS_RETURN_IF_ERROR(EnsurePeriod(*scratch, schedule->type, year, month, &period.made_up));
    if (n == 0 && request.new_loan)
      TOLVS_RETURN_IF_ERROR(InsertNewLoan(*scratch, new_loan, schedule->type, year, month));
    TOLVS_RETURN_IF_ERROR(EnsureRate(*scratch, year, month, &period.rate_carried));
    TOLVS_RETURN_IF_ERROR(ProjectPeriod(*scratch, module.entry(), request.loan, schedule->type, &period)
                              .Context("period " + PeriodName(year, month)));
    if (period.closing <= 0) {
      schedule->paid = true;
      break;
    }
    if (++month > 12) {
      month = 1;
      if (++year > 9999) break;
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
