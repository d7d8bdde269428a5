// Reopening a closed period: the exact undo of its close.
#ifndef TOLVS_PAYROLL_CLOSE_PERIOD_REOPEN_H_
#define TOLVS_PAYROLL_CLOSE_PERIOD_REOPEN_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/period_close.h"

namespace tolvs::payroll {

// Puts back every value the close of the period changed, from the last change to the first, and removes
// its record, in one transaction. Refuses a period that is not closed, one with a later period of the type
// closed, and a changed row that holds another value than the close left (naming it), with nothing restored.
Status ReopenPeriod(Database& db, const CloseRequest& request, CloseResult* result);

// The reopen of one type's closed period inside the caller's write transaction, into *reopen: every change
// put back from the last to the first and the period's CIE and CIE_VAL rows removed. Refuses what
// ReopenPeriod refuses for the type; the caller rolls back then.
Status PutBackClose(Database& db, const std::string& type, const PayPeriod& period, TypeClose* reopen);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_PERIOD_REOPEN_H_
