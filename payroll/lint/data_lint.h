// A lint of the payroll data before a run: what the run would refuse, and what it would compute wrong or
// silently leave out, by loan and field, all at once instead of stopping at the first.
#ifndef TOLVS_PAYROLL_LINT_DATA_LINT_H_
#define TOLVS_PAYROLL_LINT_DATA_LINT_H_

#include <optional>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct Finding {
  bool error = false;                // the run refuses it, or computes a wrong amount; else a warning
  std::string loan;                  // MSP.N_PRESTAMO as stored; empty for what is of no one loan
  std::string class_code;            // the loan's class, or the class a finding of no loan is of
  std::string field;                 // "MSP.PLAZO"
  std::optional<std::string> value;  // as stored; nothing for NULL, or a missing row
  // What is wrong, the field first; a finding of no loan names its class or payroll type first.
  std::string message;
};

struct LintRequest {
  int year = 0;  // 0: no period, and so no checks of CPR or of the month's currency rates
  int month = 0;
  std::string type;  // empty: every payroll type of the loans
  int period = 1;    // CPR.PERIODO within the month
};

// Looks at every loan of the request's type(s), read as a run reads them, and at what the run would look up
// for them: the payroll types' TNM rows (and CPR rows of the period), the loan classes and their concept
// codes, balances, pending amounts, appraisals and currency rates; and, in every table, keys and looked-up
// text that end in spaces. Findings come sorted by loan (those of no loan first), each once.
Status LintPayroll(Database& db, const LintRequest& request, std::vector<Finding>* findings);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LINT_DATA_LINT_H_
