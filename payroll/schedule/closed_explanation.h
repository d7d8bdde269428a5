// A loan's deduction explained in any period, closed ones included. A closed period is explained as it was
// before its close: on a scratch copy of the loan's rows (an SQLite database in memory) with the type's
// closes from the latest down to that period's reopened, each change put back from its CIE_VAL record, so
// the explanation is the one given between the run and the close, and nothing reaches the payroll database.
#ifndef TOLVS_PAYROLL_SCHEDULE_CLOSED_EXPLANATION_H_
#define TOLVS_PAYROLL_SCHEDULE_CLOSED_EXPLANATION_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/explain/loan_explanation.h"

namespace tolvs::payroll {

// Explains the loans of `request` as ExplainLoans does, except that a named loan whose payroll type has the
// period closed is explained as before the close; *notes gets one line for each such loan, saying so and
// when the period was closed. Without named loans, a closed period is refused as ExplainLoans refuses it.
// Refuses what the reopen on the copy refuses (a record that no longer matches the loan's rows, naming it).
Status ExplainAnyPeriod(Database& db, const ExplainRequest& request, const ExplanationSink& sink,
                        std::vector<std::string>* notes);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_CLOSED_EXPLANATION_H_
