// The future of one loan, period by period, worked out by the module itself: each period is the call a run
// makes for the loan followed by the close, both on a scratch copy of the loan's rows (an SQLite database in
// memory), so nothing is written to the payroll database.
#ifndef TOLVS_PAYROLL_SCHEDULE_LOAN_SCHEDULE_H_
#define TOLVS_PAYROLL_SCHEDULE_LOAN_SCHEDULE_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/schedule/schedule_events.h"
#include "payroll/schedule/simulation.h"

namespace tolvs::payroll {

// Periods a schedule goes through at most, when no count is asked for.
constexpr int kMostScheduledPeriods = 600;

struct ScheduleRequest {
  std::string loan;
  int year = 0;  // the first period
  int month = 0;
  int periods = 0;          // 0: until paid and no late interest after, at most kMostScheduledPeriods
  std::string module_path;  // empty: libtolvs.so beside the executable
  // A loan MSP does not hold, made of these as `tolvs simulate` makes one: it starts the day before the
  // first period, its balance is the amount, and the first period generates its installment.
  std::optional<LoanOptions> new_loan;
  // A prepayment not recorded, added to the scratch copy's EVT so that its period's close applies it.
  std::optional<ProposedPrepayment> prepay;
  // The employee's net pay per period (NETO.VALOR, currency units), put in every projected period of the
  // scratch copy so that the type's cap (TNM.TOPE) cuts what it cannot bear. The copy holds this loan alone,
  // so the net pay is taken as this loan's alone: the employee's other loans take none of it.
  std::optional<double> net_pay;
};

struct SchedulePeriod {
  int year = 0;
  int month = 0;
  bool made_up = false;       // CPR has no row for it: its days follow the type's last period before it
  bool rate_carried = false;  // past the currency's last MNDC rate: the last known rate is taken
  long interest_days = 0;
  double opening = 0;  // SLD.SALDO under the class's capital concept before the period
  double interest = 0, capital = 0, insurance = 0, late_interest = 0;
  double total = 0;  // every entry of the period
  double closing = 0;
  double installments_left = 0;       // (PLAZO - TRANSCURRIDO) / AMORTIZACION after the close
  double not_deducted = 0;            // what the pay cap kept from being deducted (computed less deducted)
  double overdue = 0;                 // SLD.SALDO_MORA under the class's capital concept after the close
  std::vector<ScheduleEvent> events;  // the loan's events of the period, applied by its run or close
};

// Late interest after the balance is paid: a close leaves the overdue part (SLD.SALDO_MORA) alone, so the
// payroll goes on charging it, and the schedule goes on with it.
enum class LateAfterPayoff {
  kNone,        // the payoff period charged none: the schedule ends there
  kEnds,        // a later period charges none: the schedule ends before it (late_end_*)
  kDoesNotEnd,  // every period projected after the payoff charges it
};

struct Schedule {
  std::string loan;
  std::string type;
  bool net_pay = false;  // projected with a net pay: what was not deducted and the overdue part are shown
  std::vector<SchedulePeriod> periods;
  bool paid = false;                  // the balance reached 0
  int paid_year = 0, paid_month = 0;  // the period it did, when paid
  LateAfterPayoff late_after_payoff = LateAfterPayoff::kNone;
  int late_end_year = 0, late_end_month = 0;  // the first period without late interest, under kEnds
  std::vector<ScheduleEvent> after_end;       // events recorded for periods after the last one projected
  // Events recorded for open periods before the first one: the schedule, starting later, leaves them out
  // with the rest of those periods.
  std::vector<ScheduleEvent> before_start;
};

// The options of a new loan as CheckLoanOptions checks them, and a --term other than its installments of
// kSimulatedAmortization days: a simulation uses the count it is given, a period counts the installments left
// from the term, so only then does the first period post what the simulation does.
Status CheckNewLoanOptions(const LoanOptions& options);
// Projects until the balance is paid and, past that, while the overdue part is charged late interest (up to
// request.periods, or kMostScheduledPeriods). Refuses an unknown loan, a new loan that MSP holds already or
// whose options are wrong, a payroll type without any CPR row, a first period that its type has closed (or
// one before it: the loan's next open period is the month after the type's latest close), and whatever a run
// or a close of a period would refuse. A proposed prepayment (request.prepay) is refused, naming the loan and
// the value, when its amount is not above 0, its month is closed, before the first period, after the last
// one asked for or after the month the loan is paid in without it, when EVT holds a prepayment of the loan
// for that month already, and when the amount is above the balance that month's capital leaves. A net pay
// (request.net_pay) is refused when it is not a finite number above 0 and when the loan's type has no cap.
Status ScheduleLoan(Database& db, const ScheduleRequest& request, Schedule* schedule);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_LOAN_SCHEDULE_H_
