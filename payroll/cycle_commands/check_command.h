// `tolvs check`: the lint of the payroll data before a run (LintPayroll), one line or JSON object a finding.
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_CHECK_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_CHECK_COMMAND_H_

#include <string>

namespace CLI {
class App;
}

namespace tolvs::payroll {

struct CheckArgs {
  std::string db_path;
  int year = 0;  // 0 with month 0: no period
  int month = 0;
  int period = 1;  // CPR.PERIODO
  std::string type;
  std::string format = "text";  // text or json
};

// Adds `tolvs check` to `app`, its options read into *args.
CLI::App* AddCheckCommand(CLI::App& app, CheckArgs* args);
// Prints the findings; answers 0 when there is no error (warnings do not fail), 1 when there is one or the
// data could not be read, 2 for bad usage.
int CheckCommand(const CheckArgs& args);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_CHECK_COMMAND_H_
