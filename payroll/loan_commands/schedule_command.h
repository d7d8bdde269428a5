// `tolvs schedule`: one loan's future, period by period, as the module and the close would make it.
#ifndef TOLVS_PAYROLL_LOAN_COMMANDS_SCHEDULE_COMMAND_H_
#define TOLVS_PAYROLL_LOAN_COMMANDS_SCHEDULE_COMMAND_H_

#include <CLI/CLI.hpp>
#include <string>

#include "payroll/schedule/loan_schedule.h"

namespace tolvs::payroll {

struct ScheduleCommand {
  CLI::App* command = nullptr;
  std::string db;
  std::string from;  // YYYY-MM
  std::string format = "table";
  std::string chart;  // an SVG file to write, when given
  // A prepayment not recorded, to show its effect: its amount, its month (YYYY-MM) and what it keeps.
  std::string prepay, in, keep;
  std::string pay;  // the employee's net pay per period, when given
  LoanOptions new_loan;
  ScheduleRequest request;
};

// Adds the subcommand `schedule` to `app`, its options kept in *command.
void AddScheduleCommand(CLI::App& app, ScheduleCommand* command);
// Runs it when it was given and answers its exit status; -1 when it was not.
int RunScheduleCommand(ScheduleCommand& command);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_COMMANDS_SCHEDULE_COMMAND_H_
