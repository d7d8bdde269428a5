// The result of computing one loan: what the module's call left, or why the loan failed.
#ifndef TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_
#define TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_

#include <functional>
#include <optional>
#include <string>

#include "payroll/adapter/loan_row.h"
#include "payroll/adapter/stop_record.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct LoanResult {
  std::string loan;                    // N_PRESTAMO as stored
  std::string type;                    // TIPO_NOMINA
  Status status;                       // a failure of the loan: the run ends with it
  std::optional<StopRecord> ended_at;  // the stop message that ended the run
  LoanOutput output;                   // when the status is ok
};

// Refuses an entry whose amount is not a finite number, naming the loan and the concept.
Status CheckPostedAmounts(const LoanResult& result);

// Where computed loans go, in the order they were given; a failure it returns ends the run.
using ResultSink = std::function<Status(LoanResult&)>;

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_
