// The commands of the monthly cycle after a run: `tolvs close` (a run period applied to the loans and
// locked), `tolvs reopen` (the close undone exactly) and `tolvs discard` (an open period's run undone).
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_CLOSE_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_CLOSE_COMMAND_H_

#include <CLI/CLI.hpp>
#include <string>

#include "payroll/close/period_close.h"

namespace tolvs::payroll {

struct CloseCommands {
  CLI::App* close = nullptr;
  CLI::App* reopen = nullptr;
  CLI::App* discard = nullptr;
  std::string db;
  CloseRequest request;
};

// Adds the subcommands `close`, `reopen` and `discard` to `app`, their options kept in *commands.
void AddCloseCommands(CLI::App& app, CloseCommands* commands);
// Runs the one of them that was given and answers its exit status; -1 when neither was.
int RunCloseCommands(const CloseCommands& commands);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_CLOSE_COMMAND_H_
