// `tolvs journal`: a period's entries as a balanced accounting journal (journal_postings.h), from a map of
// concept codes to accounts (account_map.h), printed as a ledger or as CSV (journal_text.h).
#ifndef TOLVS_PAYROLL_CYCLE_COMMANDS_JOURNAL_COMMAND_H_
#define TOLVS_PAYROLL_CYCLE_COMMANDS_JOURNAL_COMMAND_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs journal` to `app`.
AddedCommand AddJournalCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CYCLE_COMMANDS_JOURNAL_COMMAND_H_
