// `tolvs prepay`: a payment received outside the payroll, recorded for the close of its period to apply
// (prepayment_record.h).
#ifndef TOLVS_PAYROLL_LOAN_COMMANDS_PREPAY_COMMAND_H_
#define TOLVS_PAYROLL_LOAN_COMMANDS_PREPAY_COMMAND_H_

#include "payroll/command/command_support.h"

namespace tolvs::payroll {

// Adds `tolvs prepay` to `app`.
AddedCommand AddPrepayCommand(CLI::App& app);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_COMMANDS_PREPAY_COMMAND_H_
