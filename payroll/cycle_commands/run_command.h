// The commands that call the module: `tolvs run` (a period) and `tolvs simulate` (one loan on supplied
// values).
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_RUN_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_RUN_COMMAND_H_

#include <string>

#include "payroll/run/period_run.h"
#include "payroll/schedule/simulation.h"

namespace CLI {
class App;
}

namespace tolvs::payroll {

// Runs the period on the database at `db_path` and prints its summary; answers the exit status.
int RunCommand(const std::string& db_path, RunOptions& options);
// Adds `tolvs simulate` to `app`, its options read into *db_path and *options.
CLI::App* AddSimulateCommand(CLI::App& app, std::string* db_path, SimulationOptions* options);
// Adds the options that describe a loan on supplied values (--installments, --amount, --class, --rate,
// --interest-period, --term, --day-base, --type) to `command`; `stored_too`: they may also replace a stored
// loan's values, and --installments and --amount are required.
void AddLoanOptions(CLI::App* command, LoanOptions* options, bool stored_too);
// Simulates one loan and prints its entries and its generated installment; answers the exit status.
int SimulateCommand(const std::string& db_path, const SimulationOptions& options);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_RUN_COMMAND_H_
