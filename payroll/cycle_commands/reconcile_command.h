// `tolvs reconcile`: a period's entries set against another period's and against its close, with the checks
// of payroll/period/reconcile_checks.h; the report printed as tables, CSV or JSON, and exit 1 under --fail-on
// when there is a flag of that severity.
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_RECONCILE_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_RECONCILE_COMMAND_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs reconcile` to `app`.
AddedCommand AddReconcileCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_RECONCILE_COMMAND_H_
