// `tolvs explain`: one loan's deduction of a period in plain words, every posted amount with the rule that
// made it and every input with where it came from; and the same as JSON lines for `tolvs run --explain`.
#ifndef TOLVS_PAYROLL_LOAN_COMMANDS_EXPLAIN_COMMAND_H_
#define TOLVS_PAYROLL_LOAN_COMMANDS_EXPLAIN_COMMAND_H_

#include <ostream>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/command/command_support.h"
#include "payroll/explain/loan_explanation.h"
#include "payroll/run/output_file.h"

namespace tolvs::payroll {

struct RunOptions;

// Adds `tolvs explain` to `app`.
AddedCommand AddExplainCommand(CLI::App& app);
// Every loan of `request` explained into `file`, one JSON object a line, and the file finished.
Status WriteExplanations(Database& db, const ExplainRequest& request, OutputFile& file, long* loans);
// `tolvs run --explain FILE`: every loan of the run's period explained, in a read transaction just before the
// run, then the run; the file takes its place only when the run committed. Answers the exit status.
int RunExplained(const std::string& db_path, RunOptions& options, const std::string& explain_path);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_COMMANDS_EXPLAIN_COMMAND_H_
