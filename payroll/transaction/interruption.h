// Interrupting a run: SIGINT or SIGTERM asks the run to stop between loans; it then rolls back like any
// failed run, and the command reports the interruption.
#ifndef TOLVS_PAYROLL_TRANSACTION_INTERRUPTION_H_
#define TOLVS_PAYROLL_TRANSACTION_INTERRUPTION_H_

#include "payroll/backend/status.h"

namespace tolvs::payroll {

// Catches SIGINT and SIGTERM from now on: the first asks the run to stop; another within a second of it is
// the same request (a terminal or `timeout` signals the process and its group); one after that ends the
// process as the signal would.
void CatchInterruptions();
// The signal that asked the run to stop, or 0. This and CheckNotInterrupted may be called on any thread.
int InterruptingSignal();
// Fails once a signal asked the run to stop.
Status CheckNotInterrupted();

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_TRANSACTION_INTERRUPTION_H_
