// What a run saw of each loan it computed, kept in LIQ_PRE beside the loan's entries: the loan's class, its
// balance under the class's capital concept, the period's first and last days, and its installment before
// the call. A close compares them with what the loans hold then, and refuses a loan that changed since its
// run (applying the entries to other values would post money the run never computed).
#ifndef TOLVS_PAYROLL_PERIOD_RUN_SEEN_H_
#define TOLVS_PAYROLL_PERIOD_RUN_SEEN_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"
#include "payroll/period/loan_result.h"

namespace tolvs::payroll {

// A row of LIQ_PRE.
struct RunSeenRow {
  std::string type;  // TIPO_NOMINA
  int64_t year = 0;
  int64_t month = 0;
  int64_t period = 1;  // PERIODO
  std::string loan;    // N_PRESTAMO
  LoanSeen seen;
  std::string first_day, last_day;  // CPR.F_INI and CPR.F_FIN as YYYY-MM-DD
};

// Rows as the values of LIQ_PRE's columns, in the schema's order; the views last while the row lives
// unchanged.
class RunSeenBinder {
 public:
  RunSeenBinder();  // a column it has no value for is a logic error
  const std::vector<std::string>& columns() const { return columns_; }
  void AppendViews(const RunSeenRow& row, std::vector<ValueView>* out) const;

 private:
  std::vector<std::string> columns_;
  std::vector<ValueView (*)(const RunSeenRow&)> views_;
};

// Whether the database has LIQ_PRE (one made before runs kept it has not).
Status KeepsRunSeen(Database& db, bool* keeps);

// The rows of a payroll type's period, by loan number; a value of the wrong kind is refused, naming its row
// and column.
Status ReadRunSeen(Database& db, const std::string& type, const PayPeriod& period,
                   std::map<std::string, RunSeenRow>* rows);
// Whether the period has any row.
Status HasRunSeen(Database& db, const std::string& type, const PayPeriod& period, bool* any);
// The rows of the period's loans `loans` (a thousand or so at a time), as ReadRunSeen reads them; `range`,
// when given, is the first and the last of them as N_PRESTAMO compares (a bound for the server's plan).
Status ReadRunSeenOf(Database& db, const std::string& type, const PayPeriod& period,
                     const std::vector<std::string>& loans,
                     const std::optional<std::pair<std::string, std::string>>& range,
                     std::map<std::string, RunSeenRow>* rows);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_RUN_SEEN_H_
