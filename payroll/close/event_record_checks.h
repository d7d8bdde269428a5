// What recording a loan's event (a prepayment, a settlement) checks before it writes: the loan MSP holds, its
// payroll type's period in CPR and not yet closed, and its balance under its class's capital concept.
#ifndef TOLVS_PAYROLL_CLOSE_EVENT_RECORD_CHECKS_H_
#define TOLVS_PAYROLL_CLOSE_EVENT_RECORD_CHECKS_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/close_inputs.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

// The loan an event is recorded for, as its checks found it.
struct EventLoan {
  std::string type;         // MSP.TIPO_NOMINA, trailing spaces aside
  std::string class_code;   // MSP.CLASE_PRE, trailing spaces aside
  std::string where;        // "loan 'P-1', payroll type 'M', period 2024-03": how every message names it
  bool has_closes = false;  // the database keeps closes (one made before them does not)
};

// Refuses a loan MSP does not hold, a period of its payroll type missing from CPR, and a closed one; `event`
// ("a prepayment") says in the last message what is recorded only for a period not yet closed. Run inside the
// transaction that records the event.
Status CheckEventPeriod(Database& db, const std::string& loan, const PayPeriod& period, const char* event,
                        EventLoan* out);

// The codes of the loan's class and its SLD.SALDO under the capital concept. Refuses a class without its CMP
// row, a loan without that balance row (`missing_balance` ends that message: "" or " to settle") and a
// balance that is not a number.
Status ReadEventBalance(Database& db, const std::string& loan, const EventLoan& at,
                        const std::string& missing_balance, ClassCodes* codes, double* balance);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_EVENT_RECORD_CHECKS_H_
