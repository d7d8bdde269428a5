// The loan events a close applies after the period's own capital: each prepayment recorded for the period
// (EVT) takes its amount off the loan's balance, and one that keeps the term rewrites MSP.CUOTA as the level
// installment of the new balance over the installments left (level_installment.h). Every value goes
// through the close's changer, so the reopen undoes it with the rest of the close. A settlement whose
// capital took the whole balance (but for less than half a unit, the module's rounding, which the close takes
// off) leaves the loan settled: later runs leave it out (SettledLoans), until a reopen of the period.
#ifndef TOLVS_PAYROLL_CLOSE_PERIOD_EVENTS_H_
#define TOLVS_PAYROLL_CLOSE_PERIOD_EVENTS_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/period_close.h"

namespace tolvs::payroll {

// Applies the prepayments of loans of `type` recorded for the period, inside the close's transaction and
// after its capital. Refuses, with the loan named: a class without its CMP row, a balance missing from SLD
// or not a number, an amount above the balance the period's capital left, and a term kept whose installment
// cannot be formed. Changes go to `record` as ApplyClose's do.
Status ApplyPeriodEvents(Database& db, const std::string& type, const PayPeriod& period, TypeClose* result,
                         CloseRecorder* record = nullptr);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_PERIOD_EVENTS_H_
