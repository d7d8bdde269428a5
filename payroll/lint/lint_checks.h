// The checks a payroll lint makes (LintPayroll runs them in order and sorts what they find): the payroll
// types and loan classes the loans name, each loan as a run reads it, and keys ending in spaces.
#ifndef TOLVS_PAYROLL_LINT_LINT_CHECKS_H_
#define TOLVS_PAYROLL_LINT_LINT_CHECKS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "payroll/adapter/host_reads.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/lint/data_lint.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// The findings of a lint, in the order the checks make them.
class LintFindings {
 public:
  explicit LintFindings(std::vector<Finding>* findings) : findings_(*findings) {}

  void Add(bool error, std::string loan, std::string class_code, std::string field,
           std::optional<std::string> value, std::string message);
  // Every refusal of a reader, as errors; `subject` leads the message of a finding of no loan.
  void AddRefusals(const std::vector<FieldReader::Refusal>& refusals, const std::string& loan,
                   const std::string& class_code, const std::string& subject);

 private:
  std::vector<Finding>& findings_;
};

// What the checks of the types and classes learn, which the checks of the loans go on from.
struct LintLookups {
  bool generation_c = false;                  // MSP:GenNomina is C: an installment rests on the balance
  std::map<std::string, TypeRows> types;      // the types whose TNM row was found
  std::map<std::string, ClassFacts> classes;  // the classes of the loans
  std::set<std::string> unreadable_classes;   // classes whose row holds what the record cannot
};

// The payroll types of the loans, or the one asked for: a type without a TNM row, its row read as the run
// reads it, and with a period asked for its CPR row, which needs a first day and a last day not before it.
// Every type whose TNM row was found goes into lookups->types.
Status LintTypes(Database& db, const LintRequest& request, LintFindings& findings, LintLookups* lookups);

// The classes of the loans: their CMP rows read as the run reads them, their concept codes (ReviewClasses),
// and the currency rates the module reads for their late interest. Fills lookups->classes and
// lookups->unreadable_classes.
Status LintClasses(Database& db, const LintRequest& request, LintFindings& findings, LintLookups* lookups);

// Every loan of the request's type(s) as the run reads it, and what the run would look up for it: its class,
// the installment it would generate, its pending amounts (LIB), its appraisal (DCPT) and what the call would
// find missing. `reads` answers the concept variables of the appraisals.
Status LintLoans(Database& db, const LintRequest& request, const LintLookups& lookups, HostReads& reads,
                 LintFindings& findings);

// Keys and looked-up text ending in spaces, in every table but MSP (whose loans LintLoans reads): rows the
// lookups would never find, or take for another's.
Status LintTrailingSpaces(Database& db, LintFindings& findings);

// Rows of SLD, LIB and MAM whose loan has no row in MSP, as warnings, one per table and loan.
Status LintOrphanRows(Database& db, LintFindings& findings);
// CPR rows whose period of the month (PERIODO) is not 1 to 9: no command can name them (--period takes 1 to
// 9).
Status LintPeriodNumbers(Database& db, LintFindings& findings);

// Date columns holding blank text (as `sqlite3 .import` stores an empty cell), as warnings: read as no date,
// but not the NULL that a PostgreSQL DATE column would hold.
Status LintBlankDates(Database& db, LintFindings& findings);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_LINT_LINT_CHECKS_H_
