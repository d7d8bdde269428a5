// `tolvs discard`: an open period's run undone, in one transaction: its entries (TAB_N), what it saw of the
// loans (LIQ_PRE), and what it wrote to them (LIQ_VAL), each value put back where the loan still holds what
// the run left. A closed period is refused: its close applied the entries, and a reopen comes first.
#ifndef TOLVS_PAYROLL_CLOSE_PERIOD_DISCARD_H_
#define TOLVS_PAYROLL_CLOSE_PERIOD_DISCARD_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/close/period_close.h"

namespace tolvs::payroll {

struct DiscardedType {
  std::string type;
  long entries = 0;   // TAB_N rows removed
  long restored = 0;  // loan values put back
};

struct DiscardResult {
  std::vector<DiscardedType> types;  // the types whose period had entries, in key order
  std::vector<std::string> kept;     // values changed since the run, kept: loan, field, both values
};

// Discards the run of the period for `request.type` (every type with entries in the period when empty);
// refuses a closed period, and a period without entries.
Status DiscardPeriod(Database& db, const CloseRequest& request, DiscardResult* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_PERIOD_DISCARD_H_
