// What one call of the module for one loan leaves for the run to write, and its form between processes.
#ifndef TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_
#define TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_

#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct LoanResult {
  std::string loan;  // N_PRESTAMO
  std::string type;  // TIPO_NOMINA
  Status status;     // a failure of the loan: the run ends with it
  std::optional<StopRecord> ended_at;
  std::vector<TabNEntry> entries;
  std::optional<std::vector<Value>> rewrite;  // the MSP values to store when the module rewrote the loan
  std::vector<std::string> trace;
  std::vector<StopRecord> stops;
};

// Appends `result` to `out` / reads one from `in` at `*at`; false when `in` is cut short.
void Encode(const LoanResult& result, std::string* out);
bool Decode(const std::string& in, std::size_t* at, LoanResult* result);

// Whole frames (a 4-byte length, then the bytes) over a pipe; false when the other end is gone.
bool WriteFrame(int fd, const std::string& bytes);
bool ReadFrame(int fd, std::string* bytes);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_
