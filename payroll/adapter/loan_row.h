// A loan as the run reads it, and what one call of the module for it leaves behind.
#ifndef TOLVS_PAYROLL_ADAPTER_LOAN_ROW_H_
#define TOLVS_PAYROLL_ADAPTER_LOAN_ROW_H_

#include <optional>
#include <string>
#include <vector>

#include "host/host_data.h"
#include "host/records.h"
#include "payroll/adapter/stop_record.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// A loan: its MSP row, its loan request, and its balance under its class's capital concept when SLD has one,
// read together in one query.
struct LoanRow {
  MspRecord msp;
  MamRecord mam;
  bool has_balance = false;
  std::string balance_concept;
  Amount outstanding = 0;
  Amount overdue = 0;
};

// What one call of the module left for the run to write: the entries in the order they were appended, the
// loan's record when the module rewrote it, trace lines (trailing spaces removed), the stops it went past,
// and the first data error of the call (a stored value a field cannot hold, a failed read of the host's own).
struct LoanOutput {
  std::vector<TabNEntry> entries;
  std::optional<MspRecord> rewrite;
  std::vector<std::string> trace;
  std::vector<StopRecord> stops;
  Status data_error;
  // The pass-through tables whose last statement of the call ran and yielded no row at all.
  std::vector<Table> without_rows;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_LOAN_ROW_H_
