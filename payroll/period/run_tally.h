// The summary of a run: loans and entries counted, totals per concept, and the stops it met.
#ifndef TOLVS_PAYROLL_PERIOD_RUN_TALLY_H_
#define TOLVS_PAYROLL_PERIOD_RUN_TALLY_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/types.h"
#include "payroll/adapter/stop_record.h"
#include "payroll/backend/status.h"
#include "payroll/period/loan_result.h"

namespace tolvs::payroll {

struct ConceptSummary {
  long entries = 0;
  Real total = 0;
};

struct RunResult {
  long loans = 0;
  long entries = 0;
  std::map<std::string, ConceptSummary> concepts;  // by concept code as posted
  long entries_without_concept = 0;
  std::vector<StopRecord> stops;       // stops the run continued past
  std::optional<StopRecord> ended_at;  // the stop that ended the run
  double seconds = 0;
};

// Counts computed loans into a RunResult.
class RunTally {
 public:
  explicit RunTally(RunResult* result) : result_(result) {}

  // A failed loan: keeps the stop that ended the run, if that is what failed, and answers the loan's status.
  Status Failed(const LoanResult& r);
  // A computed loan: its entries by concept, and the stops it went past.
  void Add(LoanResult& r);
  long loans() const { return result_->loans; }

 private:
  RunResult* result_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_RUN_TALLY_H_
