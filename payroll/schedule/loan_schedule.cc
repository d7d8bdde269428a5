/*
 * Projects a loan by calling the module month after month on one scratch database, where each
 * month starts from what the previous close left. ScheduleLoan first checks the request, asking
 * the payroll database about closes and the copy about caps and events. Its loop then prepares the
 * month's rows before projecting it, because the call reads them. The loop ends at the payoff, or
 * later while late interest is still charged, or at the limit of periods. Events outside the
 * projected months are sorted into their own lists at the end.
 */
#include "payroll/schedule/loan_schedule.h"

#include <cmath>
#include <memory>
#include <optional>

#include "host/real_text.h"
#include "host/records.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/pay/pay_terms.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/future_period.h"
#include "payroll/schedule/schedule_period.h"
#include "payroll/schedule/schedule_scratch.h"

namespace tolvs::payroll {

Status CheckNewLoanOptions(const LoanOptions& options) {
  TOLVS_RETURN_IF_ERROR(CheckLoanOptions(options));
  // A term left out passes, as there is then nothing to disagree with the installments.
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
  // The schedule makes up one period a month; a type paid several times a month would be projected wrong.
  bool several = false;
  std::vector<Value> any;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND PERIODO > 1 LIMIT 1",
                                 {Value::Of(type)}, &several, &any));
  if (several) {
    return Status::Error(
        "payroll type " + QuotedForMessage(type) +
        " has several periods a month (CPR.PERIODO above 1); a schedule projects one period a "
        "month, so it is not made for this type");
  }
  Status s;
  // A false answer has two meanings, told apart by `s`: Ok when the database has no tables of
  // closes, so nothing is closed, and an error when the question itself failed.
  if (!HasCloseTables(db, &s)) return s;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(
      db, "SELECT ANO, MES, F_CIERRE FROM CIE WHERE TIPO_NOMINA = ? ORDER BY ANO DESC, MES DESC LIMIT 1",
      {Value::Of(type)}, &found, &row));
  if (!found) return Status::Ok();
  const int closed_year = static_cast<int>(row[0].integer), closed_month = static_cast<int>(row[1].integer);
  // Only the latest close counts. With a type closed through 2025-12 (24312), 2025-12 and anything
  // before it is refused, and 2026-01 (24313) passes.
  if (year * 12 + month > closed_year * 12 + closed_month) return Status::Ok();
  // The month after a December close is January of the next year; the message offers it as the
  // earliest --from.
  const int next_year = closed_month == 12 ? closed_year + 1 : closed_year,
            next_month = closed_month == 12 ? 1 : closed_month + 1;
  return Status::Error("--from " + PeriodName(year, month) + ": payroll type " + QuotedForMessage(type) +
                       " is closed through " + PeriodName(closed_year, closed_month) + " (closed at " +
                       row[2].AsText() + "), so the loan's next open period is " +
                       PeriodName(next_year, next_month) + ": give --from " +
                       PeriodName(next_year, next_month) + " or later");
}

// "--prepay V --in YYYY-MM for loan 'N'", for messages.
std::string ProposedName(const std::string& loan, const ProposedPrepayment& p) {
  // An infinite or NaN amount goes through RealToText, so that the message refusing it can still
  // show it.
  return "--prepay " + (std::isfinite(p.amount) ? NumberText(p.amount) : RealToText(p.amount)) + " --in " +
         PeriodName(p.year, p.month) + " for loan " + QuotedForMessage(loan);
}

// Refuses a proposed prepayment that no period of the schedule can apply: an amount not above 0, a closed
// month, one before the first period or after the last one asked for.
Status CheckProposedMonth(Database& db, const ScheduleRequest& request, const std::string& type) {
  const ProposedPrepayment& p = *request.prepay;
  const std::string what = ProposedName(request.loan, p);
  // Infinity is above 0, so the comparison alone would let it through.
  if (!std::isfinite(p.amount) || !(p.amount > 0))
    return Status::Error(what + " is not a prepayment: it takes an amount above 0");
  TOLVS_RETURN_IF_ERROR(CheckPeriod(p.year, p.month));
  Status s;
  if (HasCloseTables(db, &s)) {
    std::optional<std::string> at;
    TOLVS_RETURN_IF_ERROR(ClosedAt(db, type, PayPeriod{p.year, p.month, 1}, &at));
    if (at) {
      return Status::Error(what + ": " + TypePeriod(type, PayPeriod{p.year, p.month, 1}) + " was closed at " +
                           *at + "; a prepayment applies in a period not yet closed");
    }
  }
  // This stays outside the block above: when HasCloseTables fails it returns false, and its error
  // would otherwise be lost.
  TOLVS_RETURN_IF_ERROR(s);
  // Months as single numbers, so that a span across a year's end is plain addition.
  const int in = p.year * 12 + p.month, first = request.year * 12 + request.month;
  if (in < first) {
    return Status::Error(what + " is before the schedule's first period " +
                         PeriodName(request.year, request.month) + " (--from)");
  }
  // With no count asked for, the end is not known yet; a prepayment that comes too late is then
  // refused by ScheduleLoan, during its loop or after it.
  if (request.periods > 0 && in >= first + request.periods) {
    // From 2025-11 (24311), 3 periods end at 24313. Taking 1 off before dividing gives 24312 / 12
    // = 2026 and remainder 0, so month 1; without that, a December would come out as month 0 of
    // the next year.
    const int last = first + request.periods - 1;
    return Status::Error(what + " is after the schedule's last period " +
                         PeriodName((last - 1) / 12, (last - 1) % 12 + 1) + " (--periods " +
                         std::to_string(request.periods) + ")");
  }
  return Status::Ok();
}

// Refuses a net pay that is not a finite number above 0, and one for a loan whose type has no cap: it would
// change nothing.
Status CheckNetPay(Database& scratch, const ScheduleRequest& request, const std::string& type) {
  const double pay = *request.net_pay;
  if (!std::isfinite(pay) || !(pay > 0)) {
    return Status::Error("--pay " + (std::isfinite(pay) ? NumberText(pay) : RealToText(pay)) + " for loan " +
                         QuotedForMessage(request.loan) + " is not a net pay: it takes an amount above 0");
  }
  TypeCap cap;
  // The cap is read for the schedule's first period only.
  TOLVS_RETURN_IF_ERROR(ReadTypeCap(scratch, type, PayPeriod{request.year, request.month, 1}, &cap));
  if (!cap.percent) {
    return Status::Error("payroll type " + QuotedForMessage(type) +
                         " has no cap (TNM.TOPE is NULL): --pay projects nothing");
  }
  return Status::Ok();
}

}  // namespace

// *schedule is filled as the work goes on, so after a refusal it holds a partial result; use it
// only when the status is Ok.
Status ScheduleLoan(Database& db, const ScheduleRequest& request, Schedule* schedule) {
  *schedule = Schedule();
  schedule->loan = request.loan;
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  if (request.periods < 0 || request.periods > kMostScheduledPeriods) {
    return Status::Error("invalid number of periods " + std::to_string(request.periods) + ": it is 1 to " +
                         std::to_string(kMostScheduledPeriods));
  }
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  // The module has to stay loaded for the whole loop, since its entry is called in every period.
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(request.module_path.empty() ? DefaultModulePath() : request.module_path, "TOLVS@F"));
  std::unique_ptr<Database> scratch;
  MspRecord new_loan;
  // This also finds the loan's payroll type, which every check below needs.
  TOLVS_RETURN_IF_ERROR(
      MakeScratch(db, request.loan, request.new_loan, &scratch, &schedule->type, &new_loan));
  TOLVS_RETURN_IF_ERROR(CheckFirstPeriodOpen(db, schedule->type, request.year, request.month));
  if (request.net_pay) {
    TOLVS_RETURN_IF_ERROR(CheckNetPay(*scratch, request, schedule->type));
    schedule->net_pay = true;
  }
  if (request.prepay) {
    TOLVS_RETURN_IF_ERROR(CheckProposedMonth(db, request, schedule->type));
    // The prepayment goes into EVT before the events are read, so the list below includes it and
    // its period shows it like any other event.
    TOLVS_RETURN_IF_ERROR(AddProposedPrepayment(*scratch, request.loan, *request.prepay));
  }
  std::vector<ScheduleEvent> events;
  TOLVS_RETURN_IF_ERROR(ReadScheduleEvents(*scratch, request.loan, &events));
  // Kind and month are enough to pick out the proposed prepayment, because a month that already
  // holds a recorded one is refused.
  const auto proposed = [&](const ScheduleEvent& e) {
    return request.prepay && e.kind == kPrepaymentEvent && e.year == request.prepay->year &&
           e.month == request.prepay->month;
  };
  for (ScheduleEvent& e : events) e.recorded = !proposed(e);
  bool proposed_applied = false;
  const int most = request.periods > 0 ? request.periods : kMostScheduledPeriods;
  int year = request.year, month = request.month;
  for (int n = 0; n < most; ++n) {
    // The period is added before it is worked out and filled in place. The reference holds until
    // the next emplace_back, which comes only in the next turn of the loop.
    SchedulePeriod& period = schedule->periods.emplace_back();
    period.year = year;
    period.month = month;
    TOLVS_RETURN_IF_ERROR(EnsurePeriod(*scratch, schedule->type, year, month, &period.made_up));
    // A new loan's start depends on the first period's days, so its rows go in once that period is
    // sure to have a CPR row.
    if (n == 0 && request.new_loan)
      TOLVS_RETURN_IF_ERROR(InsertNewLoan(*scratch, new_loan, schedule->type, year, month));
    TOLVS_RETURN_IF_ERROR(EnsureRate(*scratch, year, month, &period.rate_carried));
    if (request.net_pay) {
      TOLVS_RETURN_IF_ERROR(PutNetPay(*scratch, request.loan, schedule->type, year, month, *request.net_pay));
    }
    for (const ScheduleEvent& e : events) {
      if (e.year == year && e.month == month) period.events.push_back(e);
    }
    const bool proposed_here =
        request.prepay && request.prepay->year == year && request.prepay->month == month;
    // The loop can go on after the payoff for the sake of late interest; a prepayment due in such
    // a month has no balance left to reduce.
    if (proposed_here && schedule->paid) {
      return Status::Error(ProposedName(request.loan, *request.prepay) +
                           " is after the schedule's end: the loan is paid in " +
                           PeriodName(schedule->paid_year, schedule->paid_month) + " without it");
    }
    // The status is held back so that a failure in the proposed month can be explained by its
    // amount. With an opening balance of 1000 and capital of 100, a prepayment of 950 is above the
    // 900 left and gets its own message.
    const Status projected = ProjectPeriod(*scratch, module.entry(), request.loan, schedule->type, &period);
    if (!projected.ok() && proposed_here && request.prepay->amount > period.opening - period.capital) {
      return Status::Error(ProposedName(request.loan, *request.prepay) + " is above the balance of " +
                           NumberText(period.opening - period.capital) + " that period's capital leaves (" +
                           NumberText(period.opening) + " less " + NumberText(period.capital) + ")");
    }
    TOLVS_RETURN_IF_ERROR(projected.Context("period " + PeriodName(year, month)));
    proposed_applied = proposed_applied || proposed_here;
    // `paid` is tested before this period's closing balance, so the payoff month itself takes the
    // other branch and this one sees only the months after it.
    if (schedule->paid) {
      if (period.late_interest <= 0) {
        // The overdue part is no longer charged: the schedule ends with the last period that deducts.
        schedule->late_after_payoff = LateAfterPayoff::kEnds;
        schedule->late_end_year = year;
        schedule->late_end_month = month;
        // A last month that posted nothing is dropped, while one with some other entry is kept.
        // Events of a dropped month end up in after_end, since `last` is taken afterwards.
        if (period.total == 0) schedule->periods.pop_back();
        break;
      }
    } else if (period.closing <= 0) {
      schedule->paid = true;
      schedule->paid_year = year;
      schedule->paid_month = month;
      // Leaving here keeps late_after_payoff at kNone.
      if (period.late_interest <= 0) break;
      schedule->late_after_payoff = LateAfterPayoff::kDoesNotEnd;  // unless a later period charges none
    }
    if (++month > 12) {
      month = 1;
      // December 9999 is the last month that a four-digit year can name.
      if (++year > 9999) break;
    }
  }
  // Taken only after the loop, because adding periods can move the vector's elements.
  const SchedulePeriod* last = schedule->periods.empty() ? nullptr : &schedule->periods.back();
  // The loop ended before reaching the proposed month: for example, the loan was paid in May and
  // the prepayment was meant for August.
  if (request.prepay && !proposed_applied) {
    return Status::Error(
        ProposedName(request.loan, *request.prepay) + " is after the schedule's end: " +
        (schedule->paid
             ? "the loan is paid in " + PeriodName(schedule->paid_year, schedule->paid_month) + " without it"
         : last != nullptr ? "its last period is " + PeriodName(last->year, last->month)
                           : "it has no period"));
  }
  const int first = request.year * 12 + request.month;
  for (const ScheduleEvent& e : events) {
    const int at = e.year * 12 + e.month;
    // Compared with the last period kept, which may be earlier than the last one asked for.
    if (last != nullptr && at > last->year * 12 + last->month) schedule->after_end.push_back(e);
    // Events from the first period on are already in their period or in after_end.
    if (at >= first) continue;
    // Before the first period: applied already when its period is closed, else skipped with the period.
    Status s;
    // Closes are looked up in the payroll database. An event of a closed month is left out of both
    // lists, as the loan's balance already reflects it.
    std::optional<std::string> closed;
    if (HasCloseTables(db, &s))
      TOLVS_RETURN_IF_ERROR(ClosedAt(db, schedule->type, PayPeriod{e.year, e.month, 1}, &closed));
    TOLVS_RETURN_IF_ERROR(s);
    if (!closed) schedule->before_start.push_back(e);
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
