/*
 * Runs the lint from start to end: it refuses a bad period or schema, opens a read transaction,
 * runs the checks one after another and puts their findings in order. The checks add to the
 * caller's vector through a thin wrapper, and pass on what they learn about types and classes in a
 * shared lookup structure. A problem in the data becomes a finding and the lint goes on, while an
 * error status from a check ends it at once.
 */
#include "payroll/lint/data_lint.h"

#include <algorithm>
#include <tuple>

#include "host/text.h"
#include "payroll/adapter/host_reads.h"
#include "payroll/lint/lint_checks.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// Whether MSP:GenNomina is C, by its first 4 bytes: a generated installment then rests on the balance.
Status ReadGenerationType(HostReads& reads, bool* generation_c) {
  const std::string* value = nullptr;
  TOLVS_RETURN_IF_ERROR(reads.SystemVariable("MSP:GenNomina", &value));
  *generation_c = EqualsFolded(value->substr(0, std::min<std::size_t>(value->size(), 4)), "C");
  return Status::Ok();
}

// By loan (those of no loan first), class, field and message, each finding once.
void SortFindings(std::vector<Finding>& findings) {
  // An empty loan compares less than any other text, which brings the findings of no loan to the
  // front.
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.loan, a.class_code, a.field, a.message) <
           std::tie(b.loan, b.class_code, b.field, b.message);
  });
  // unique drops only neighbours, so the sort has to come first. Findings that differ just in
  // value or severity are both kept.
  findings.erase(std::unique(findings.begin(), findings.end(),
                             [](const Finding& a, const Finding& b) {
                               return a.error == b.error && a.loan == b.loan &&
                                      a.class_code == b.class_code && a.field == b.field &&
                                      a.value == b.value && a.message == b.message;
                             }),
                 findings.end());
}

// The checks in turn, those of the loans after the types and classes they look up; then the findings sorted.
Status RunChecks(Database& db, const LintRequest& request, std::vector<Finding>* out) {
  LintFindings findings(out);
  HostReads reads(db);
  LintLookups lookups;
  // Filled before LintLoans, which takes the lookups as const and decides by this flag whether a
  // generated installment is checked against the balance or the principal.
  TOLVS_RETURN_IF_ERROR(ReadGenerationType(reads, &lookups.generation_c));
  TOLVS_RETURN_IF_ERROR(LintTypes(db, request, findings, &lookups));
  TOLVS_RETURN_IF_ERROR(LintClasses(db, request, findings, &lookups));
  TOLVS_RETURN_IF_ERROR(LintLoans(db, request, lookups, reads, findings));
  TOLVS_RETURN_IF_ERROR(LintTrailingSpaces(db, findings));
  TOLVS_RETURN_IF_ERROR(LintBlankDates(db, findings));
  TOLVS_RETURN_IF_ERROR(LintOrphanRows(db, findings));
  TOLVS_RETURN_IF_ERROR(LintPeriodNumbers(db, findings));
  // Reached only when every check succeeded; after an error the vector holds unsorted findings
  // from the checks made so far.
  SortFindings(*out);
  return Status::Ok();
}

}  // namespace

void LintFindings::Add(bool error, std::string loan, std::string class_code, std::string field,
                       std::optional<std::string> value, std::string message) {
  // The order must follow Finding's members: loan, class and field are all strings, so swapping
  // two would still compile.
  findings_.push_back({error, std::move(loan), std::move(class_code), std::move(field), std::move(value),
                       std::move(message)});
}

void LintFindings::AddRefusals(const std::vector<FieldReader::Refusal>& refusals, const std::string& loan,
                               const std::string& class_code, const std::string& subject) {
  for (const FieldReader::Refusal& r : refusals)
    Add(true, loan, class_code, r.field, r.value, subject + r.message);
}

Status LintPayroll(Database& db, const LintRequest& request, std::vector<Finding>* findings) {
  // Cleared before anything can fail, so an early error leaves no findings of a previous call.
  findings->clear();
  // Year 0 means no period was asked for, so the month is not looked at either.
  if (request.year != 0) TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  // The guard stays in scope until RunChecks returns, so the checks' queries run within one read
  // transaction.
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  return RunChecks(db, request, findings);
}

}  // namespace tolvs::payroll
