// `tolvs periods`: the payroll calendar, every CPR period with its state; `tolvs periods add`: new periods at
// the end of a payroll type's calendar, and the months' currency rates with them.
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_PERIODS_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_PERIODS_COMMAND_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs periods` and its subcommand `add` to `app`.
AddedCommand AddPeriodsCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_PERIODS_COMMAND_H_
