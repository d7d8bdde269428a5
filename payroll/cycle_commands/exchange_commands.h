// `tolvs import`, `tolvs export` and `tolvs template`: a payroll table in and out as CSV, and the header and
// an example row of one to fill in a spreadsheet.
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_EXCHANGE_COMMANDS_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_EXCHANGE_COMMANDS_H_

#include <vector>

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds the three commands to `app`, in the order import, export, template.
std::vector<AddedCommand> AddExchangeCommands(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_EXCHANGE_COMMANDS_H_
