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

// The loans that lost a part of their deduction for one reason.
struct NotDeductedLoans {
  long count = 0;
  std::vector<std::string> loans;  // the first few, or all when asked for
};

// An employee the cap cut: what the period's loans computed, and what the employee's pay could bear.
struct CutEmployee {
  std::string type;
  std::string employee;
  Amount computed = 0;  // of the loans not deferred
  Amount capacity = 0;  // TNM.TOPE % of NETO.VALOR
  Real percent = 0;     // TNM.TOPE
  Amount net_pay = 0;
};

// What the pay cap and the deferrals did in a run; all zero when no type is capped and nothing deferred.
struct PayCapSummary {
  long employees_capped = 0;           // employees of a capped type with net pay for the period
  long employees_cut = 0;              // of them, those who lost a part of a deduction to the cap
  std::vector<CutEmployee> cut_first;  // the first few of them, or all when asked for
  Amount cut = 0;                      // what the cap kept from being deducted
  long recoveries = 0;                 // loans that recovered arrears
  Amount recovered = 0;
  long loans_deferred = 0;
  Amount deferred = 0;  // what the deferred loans computed
  // Employees of a capped type without net pay for the period (not capped): how many, and the first few.
  long without_net_pay = 0;
  std::vector<std::string> without_net_pay_first;
};

struct RunResult {
  long loans = 0;
  long entries = 0;
  std::map<std::string, ConceptSummary> concepts;  // by concept code as posted
  long entries_without_concept = 0;
  std::vector<StopRecord> stops;       // stops the run continued past
  std::optional<StopRecord> ended_at;  // the stop that ended the run
  long replaced_entries = 0;           // the entries of an earlier run of the period that the run replaced
  std::vector<std::string> warnings;   // of the plan: codes cut, ...
  std::vector<BadInstallment> bad_installments;
  std::map<std::string, NotDeductedLoans> not_deducted;  // by reason
  long settled_left_out = 0;                             // loans settled before the period, not computed
  long settlements = 0;   // loans whose installment took the whole balance (EVT LIQF)
  long rate_changes = 0;  // loans whose rate changed from the period (EVT TASA)
  PayCapSummary pay;
  double seconds = 0;
};

// Counts computed loans into a RunResult.
class RunTally {
 public:
  // `examples`: how many loans to keep per reason of NotDeducted; 0 keeps them all.
  explicit RunTally(RunResult* result, std::size_t examples = 5) : result_(result), examples_(examples) {}

  // A failed loan: keeps the stop that ended the run, if that is what failed, and answers the loan's status.
  Status Failed(const LoanResult& r);
  // A computed loan: its entries by concept, the stops it went past, an installment it generated that is not
  // a positive amount, and what its data lacks.
  void Add(LoanResult& r);
  long loans() const { return result_->loans; }

 private:
  RunResult* result_;
  std::size_t examples_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_RUN_TALLY_H_
