#include "payroll/schedule/loan_schedule.h"

#include <memory>

#include "host/records.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"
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

namespace {

// Refuses a first period that `type` has closed, or one before its latest close: the close has moved the loan
// past it, and a projection from there would charge no days of interest and take the whole installment as
// capital (or, from a month before the type's periods, make up one period of every day since), which no run
// does.
Status CheckFirstPeriodOpen(Database& db, const std::string& type, int year, int month) {
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db, "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? ORDER BY ANO DESC, MES DESC LIMIT 1",
      {Value::Of(type)}, &found, &row));
  if (!found) return Status::Ok();
  const int closed_year = static_cast<int>(row[0].integer), closed_month = static_cast<int>(row[1].integer);
  if (year * 12 + month > closed_year * 12 + closed_month) return Status::Ok();
  const int next_year = closed_month == 12 ? closed_year + 1 : closed_year,
            next_month = closed_month == 12 ? 1 : closed_month + 1;
  return Status::Error("--from " + PeriodName(year, month) + ": payroll type " + QuotedForMessage(type) +
                       " is closed through " + PeriodName(closed_year, closed_month) + " (closed at " +
                       row[2].AsText() + "), so the loan's next open period is " +
                       PeriodName(next_year, next_month) + ": give --from " +
                       PeriodName(next_year, next_month) + " or later");
}

}  // namespace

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
  TOLVS_RETURN_IF_ERROR(CheckFirstPeriodOpen(db, schedule->type, request.year, request.month));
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
    if (schedule->paid) {
      if (period.late_interest <= 0) {
        // The overdue part is no longer charged: the schedule ends with the last period that deducts.
        schedule->late_after_payoff = LateAfterPayoff::kEnds;
        schedule->late_end_year = year;
        schedule->late_end_month = month;
        if (period.total == 0) schedule->periods.pop_back();
        break;
      }
    } else if (period.closing <= 0) {
      schedule->paid = true;
      schedule->paid_year = year;
      schedule->paid_month = month;
      if (period.late_interest <= 0) break;
      schedule->late_after_payoff = LateAfterPayoff::kDoesNotEnd;  // unless a later period charges none
    }
    if (++month > 12) {
      month = 1;
      if (++year > 9999) break;
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
