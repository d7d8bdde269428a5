// The close of one payroll type's period onto its loans, a chunk of loans at a time.
#ifndef TOLVS_PAYROLL_CLOSE_LOAN_BY_LOAN_CLOSE_H_
#define TOLVS_PAYROLL_CLOSE_LOAN_BY_LOAN_CLOSE_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/close_records.h"
#include "payroll/close/period_close.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

// Closes `type`'s `period` (its days `first_day` to `last_day`, as CPR holds them) loan by loan: each loan
// with entries or with what its run did not deduct is checked against its MSP row, its class and what its run
// saw, and its changes are given to `change` (flushed before this returns), counted in `result`. A refusal
// names what the whole period would (a loan without its MSP row, then a class, then a loan against its run,
// then a change); once one is found nothing more is changed.
Status CloseLoanByLoan(Database& db, const std::string& type, const PayPeriod& period, const Value& first_day,
                       const Value& last_day, Changer& change, TypeClose* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_LOAN_BY_LOAN_CLOSE_H_
