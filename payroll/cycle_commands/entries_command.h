// `tolvs entries`: the entries of a period as a table, CSV or JSON; with --shortfall, what its run computed
// and did not deduct whole (LIQ_FALTA).
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_ENTRIES_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_ENTRIES_COMMAND_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs entries` to `app`.
AddedCommand AddEntriesCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_ENTRIES_COMMAND_H_
