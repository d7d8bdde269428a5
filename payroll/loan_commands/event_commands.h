// `tolvs settle` and `tolvs rate`: a loan's final settlement and a dated rate change, recorded for the run of
// their period to apply (settlement_record.h, rate_change_record.h).
#ifndef TOLVS_PAYROLL_LOAN_COMMANDS_EVENT_COMMANDS_H_
#define TOLVS_PAYROLL_LOAN_COMMANDS_EVENT_COMMANDS_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs settle` to `app`.
AddedCommand AddSettleCommand(CLI::App& app);
// Adds `tolvs rate` to `app`.
AddedCommand AddRateCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_COMMANDS_EVENT_COMMANDS_H_
