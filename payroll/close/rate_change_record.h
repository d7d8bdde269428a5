// Recording a dated rate change: kept in EVT, one row a loan, for the run of its period to apply (the run
// writes MSP.I with the value before kept, and with the term kept generates the installment again).
#ifndef TOLVS_PAYROLL_CLOSE_RATE_CHANGE_RECORD_H_
#define TOLVS_PAYROLL_CLOSE_RATE_CHANGE_RECORD_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

struct RateChangeRequest {
  std::string loan;        // one loan, or
  std::string loan_class;  // every loan of the class (CMP.CLASE_PRE) that MSP holds now
  int year = 0;            // the first period of the new rate, of each loan's payroll type
  int month = 0;
  PayPeriod pay_period() const { return {year, month, 1}; }  // events apply in a month\'s first period
  double rate = 0;                                           // the new MSP.I, percent a year
  bool keep_term = false;
};

struct RateChangeRecorded {
  std::string loan;
  std::string type;     // its payroll type
  double rate_now = 0;  // MSP.I when recorded
};

// Records the change for each loan in one transaction, creating EVT where it is missing. Refuses, writing
// nothing: a rate that is not a number of 0 or above, a loan MSP does not hold, a class CMP does not hold
// or whose loans MSP holds none of, a period of a loan's payroll type that is closed, and a rate change of a
// loan recorded from the same period already.
Status RecordRateChange(Database& db, const RateChangeRequest& request, std::vector<RateChangeRecorded>* out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_RATE_CHANGE_RECORD_H_
