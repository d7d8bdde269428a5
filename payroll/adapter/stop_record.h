// Stop messages: what the module shows when a pass-through statement failed, and what the run does then.
#ifndef TOLVS_PAYROLL_ADAPTER_STOP_RECORD_H_
#define TOLVS_PAYROLL_ADAPTER_STOP_RECORD_H_

#include <string>

namespace tolvs::payroll {

// At a stop message: end the run (it rolls back) or note the stop and go on.
enum class OnStop { End, Continue };

// A stop message shown during the run, with the loan, the last statement it handed over, and what went to
// the clipboard.
struct StopRecord {
  std::string loan;
  std::string message;
  std::string statement;
  std::string clipboard;
};

// Thrown from StopWithMessage when stops end the run; caught where the run calls the module.
struct RunEndedAtStop {
  StopRecord stop;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_STOP_RECORD_H_
