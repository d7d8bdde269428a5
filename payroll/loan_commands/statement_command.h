// `tolvs statement`: one employee's loans as the employee reads them (HTML, JSON or CSV), or with
// --certificate the interest and insurance of a year's closed periods.
#ifndef TOLVS_PAYROLL_LOAN_COMMANDS_STATEMENT_COMMAND_H_
#define TOLVS_PAYROLL_LOAN_COMMANDS_STATEMENT_COMMAND_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs statement` to `app`.
AddedCommand AddStatementCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_COMMANDS_STATEMENT_COMMAND_H_
