// Recording a final settlement: kept in EVT for the run of its period to ask the module for an installment
// that takes the whole balance, and for the close to leave the loan settled (period_events.h).
#ifndef TOLVS_PAYROLL_CLOSE_SETTLEMENT_RECORD_H_
#define TOLVS_PAYROLL_CLOSE_SETTLEMENT_RECORD_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

struct SettlementRequest {
  std::string loan;
  int year = 0;
  int month = 0;
  PayPeriod pay_period() const { return {year, month, 1}; }  // events apply in a month\'s first period
};

struct SettlementRecorded {
  std::string type;    // the loan's payroll type, whose period settles it
  double balance = 0;  // SLD.SALDO under the class's capital concept now
};

// Records the settlement in one transaction, creating EVT where it is missing. Refuses, writing nothing: a
// loan MSP does not hold, a period of the loan's payroll type missing from CPR or closed, a loan settled
// already, a loan without a balance above 0 to settle, and a second settlement of the loan while one is
// still to be applied.
Status RecordSettlement(Database& db, const SettlementRequest& request, SettlementRecorded* recorded);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_SETTLEMENT_RECORD_H_
