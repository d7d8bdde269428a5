// The loan events of a period as EVT records them: what a run asks of the module, a close applies, a journal
// posts and a reconcile takes into account.
#ifndef TOLVS_PAYROLL_PERIOD_LOAN_EVENTS_H_
#define TOLVS_PAYROLL_PERIOD_LOAN_EVENTS_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

// EVT.CLASE_EVT of a prepayment, a final settlement and a rate change, and EVT.MANTIENE's two values.
inline constexpr const char* kPrepaymentEvent = "PREP";
inline constexpr const char* kSettlementEvent = "LIQF";
inline constexpr const char* kRateEvent = "TASA";
inline constexpr const char* kKeepInstallment = "CUOTA";
inline constexpr const char* kKeepTerm = "PLAZO";

struct Prepayment {
  std::string type;  // the loan's payroll type now (MSP.TIPO_NOMINA)
  std::string employee;
  std::string loan;
  double amount = 0;       // EVT.VALOR, in currency units
  bool keep_term = false;  // EVT.MANTIENE is PLAZO: the installment is generated again after the close
};

// The prepayments recorded for the period, of loans of payroll type `type` (every type when empty), by loan.
// A database without EVT has none, and a period past the first of its month none (its month's events apply
// in the first). An amount that is not a positive number and a MANTIENE that is neither
// CUOTA nor PLAZO are refused, naming the loan and the value.
Status ReadPrepayments(Database& db, const std::string& type, const PayPeriod& period,
                       std::vector<Prepayment>* out);

// A rate change a run applies in its period: MSP.I becomes `rate`; with the term kept MSP.CUOTA becomes the
// level installment of the balance at the new rate over the installments left.
struct RateChange {
  double rate = 0;  // EVT.VALOR, percent a year
  bool keep_term = false;
};

// What the events ask of a period's run, by loan number as stored.
struct RunEvents {
  std::set<std::string> settlements;  // EVT LIQF of the period: the installment takes the balance
  std::map<std::string, RateChange> rate_changes;  // EVT TASA of the period
  std::set<std::string> settled;                   // settled before the period: left out of the run
};

// The events of the period for loans of payroll type `type` (every type when empty), and the loans settled
// before it (SettledLoans). A database without EVT has none. A rate that is not a number of 0 or above and a
// MANTIENE that is neither CUOTA nor PLAZO are refused, naming the loan and the value.
// A month's events apply in its first period: a later period of the month has none, and leaves out the loans
// the first settled.
Status ReadRunEvents(Database& db, const std::string& type, const PayPeriod& period, RunEvents* out);

// The loans of payroll type `type` (every type when empty) settled before the period: a settlement recorded
// for a period of the loan's type that is closed and comes before, and a balance under the class's capital
// concept that is not above 0 (the close took all of it). A reopen of that period makes the loan unsettled.
Status SettledLoans(Database& db, const std::string& type, const PayPeriod& period,
                    std::set<std::string>* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LOAN_EVENTS_H_
