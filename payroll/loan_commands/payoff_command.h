// `tolvs payoff`: what settles one loan on a given day, as text or JSON; writes nothing.
#ifndef TOLVS_PAYROLL_LOAN_COMMANDS_PAYOFF_COMMAND_H_
#define TOLVS_PAYROLL_LOAN_COMMANDS_PAYOFF_COMMAND_H_

#include <ostream>
#include <string>

#include "payroll/backend/status.h"
#include "payroll/command/command_support.h"
#include "payroll/schedule/payoff_quote.h"

namespace tolvs::payroll {

// Adds `tolvs payoff` to `app`.
AddedCommand AddPayoffCommand(CLI::App& app);

// Writes the quote as text or JSON ("text", "json"); refuses JSON of a loan number or payroll type that is
// not UTF-8.
Status PrintPayoff(const PayoffQuote& quote, const std::string& format, std::ostream& out);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LOAN_COMMANDS_PAYOFF_COMMAND_H_
