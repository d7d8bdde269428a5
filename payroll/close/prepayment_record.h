// Recording a prepayment: a payment received outside the payroll, kept in EVT for the close of its period to
// apply after the period's capital (period_events.h).
#ifndef TOLVS_PAYROLL_CLOSE_PREPAYMENT_RECORD_H_
#define TOLVS_PAYROLL_CLOSE_PREPAYMENT_RECORD_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

struct PrepaymentRequest {
  std::string loan;
  double amount = 0;  // currency units
  int year = 0;
  int month = 0;
  PayPeriod pay_period() const { return {year, month, 1}; }  // events apply in a month\'s first period
  bool keep_term = false;  // else the installment is kept and the loan is paid earlier
};

struct PrepaymentRecorded {
  std::string type;    // the loan's payroll type, whose period closes it
  double balance = 0;  // SLD.SALDO under the class's capital concept now
  double capital = 0;  // the period's capital entries of the loan, when the period was run
};

// Records the prepayment in one transaction, creating EVT where it is missing. Refuses, writing nothing: a
// loan MSP does not hold, an amount that is not above 0, a period of the loan's payroll type missing from CPR
// or closed, a second prepayment of the loan in the period, and an amount above the balance less the
// period's capital (the close checks it again against the balance it finds).
Status RecordPrepayment(Database& db, const PrepaymentRequest& request, PrepaymentRecorded* recorded);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_PREPAYMENT_RECORD_H_
