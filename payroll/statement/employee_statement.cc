/*
 * Builds an employee's loan statement in two passes. The first reads the terms and past periods of
 * the loans in one read transaction and keeps the periods within the requested months. The second,
 * begun once that transaction is over, finds for each loan the month to go on from, projects the
 * schedule from there and, when CPR has that month, adds its explanation in plain sentences. The
 * first error ends the work and is returned.
 */
#include "payroll/statement/employee_statement.h"

#include <memory>
#include <utility>

#include "payroll/explain/explanation_plain.h"
#include "payroll/explain/loan_explanation.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_order.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

struct Month {
  int year = 0, month = 0;
  bool in_cpr = false;  // CPR holds the type's period
};

// The loan's next period not closed: the one after its payroll type's last close; with no close yet, the
// type's first CPR period that ends after the day interest was last charged (MSP.F_ULT_INT, else the loan's
// start), or that day's month when CPR has none.
Status NextMonth(Database& db, const StatementTerms& terms, Month* next) {
  std::unique_ptr<Cursor> rows;
  bool has_row = false;
  // In month order by the query, which the search below for the first period ending after a day
  // relies on.
  std::vector<std::pair<int, std::string>> cpr;  // MonthIndex, F_FIN
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT ANO, MES, F_FIN FROM CPR WHERE TIPO_NOMINA = ? ORDER BY ANO, MES",
                                 {Value::Of(terms.type)}, &rows));
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    // The first 10 characters, YYYY-MM-DD, compare as text in date order, whatever time follows
    // them.
    cpr.push_back({MonthIndex(static_cast<int>(rows->Get(0).integer), static_cast<int>(rows->Get(1).integer)),
                   rows->Get(2).AsText().substr(0, 10)});
  }
  rows.reset();
  std::optional<int> index;
  bool found = false;
  std::vector<Value> row;
  Status s;
  if (HasCloseTables(db, &s)) {
    TOLVS_RETURN_IF_ERROR(
        QueryRow(db, "SELECT ANO, MES FROM CIE WHERE TIPO_NOMINA = ? ORDER BY ANO DESC, MES DESC",
                 {Value::Of(terms.type)}, &found, &row));
    // December 2024 is 2024 * 12 + 11 = 24299; one more, 24300, is January 2025, so the year turns
    // by itself.
    if (found) index = MonthIndex(static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)) + 1;
  }
  // Checked whatever HasCloseTables answered: a failure must not pass for a database without
  // closes.
  TOLVS_RETURN_IF_ERROR(s);
  if (!index) {
    TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?",
                                   {Value::Of(terms.loan)}, &found, &row));
    const std::string charged = found && !row[0].is_null() ? row[0].AsText().substr(0, 10) : terms.start;
    for (const auto& [month, last_day] : cpr) {
      // Strictly later: with interest charged to 2024-01-31, the period ending that day is passed
      // over for the next.
      if (last_day > charged) {
        index = month;
        break;
      }
    }
    // 2024-03-15 gives 2024 * 12 + 3 - 1 = 24290. An empty date leaves the index unset, which is
    // refused below.
    if (!index && charged.size() == 10)
      index = std::stoi(charged.substr(0, 4)) * 12 + std::stoi(charged.substr(5, 2)) - 1;
  }
  if (!index) {
    return Status::Error("loan " + QuotedForMessage(terms.loan) +
                         ": no period to start its schedule from (no close, no CPR period, no dates)");
  }
  next->year = *index / 12;
  next->month = *index % 12 + 1;
  for (const auto& period : cpr) next->in_cpr = next->in_cpr || period.first == *index;
  return Status::Ok();
}

// The schedule from the next period and, when CPR holds that period, its explanation in plain words.
Status ReadAhead(Database& db, const StatementRequest& request, LoanStatement* loan) {
  Month next;
  {
    // The block ends this transaction before ScheduleLoan and ExplainLoans start theirs.
    TransactionGuard transaction(db);
    TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
    TOLVS_RETURN_IF_ERROR(NextMonth(db, loan->terms, &next));
  }
  // Zero and negative balances both end here, with success and has_ahead left false.
  if (!(loan->terms.balance > 0)) {
    loan->ahead_note = "no balance left: nothing ahead";
    return Status::Ok();
  }
  ScheduleRequest schedule{loan->terms.loan,    next.year,    next.month,   0,
                           request.module_path, std::nullopt, std::nullopt, std::nullopt};
  TOLVS_RETURN_IF_ERROR(ScheduleLoan(db, schedule, &loan->ahead).Context("the schedule ahead"));
  loan->has_ahead = true;
  if (!next.in_cpr) return Status::Ok();
  ExplainRequest explain{next.year, next.month, loan->terms.type, {loan->terms.loan}, request.module_path};
  return ExplainLoans(db, explain,
                      [&](const LoanExplanation& e) {
                        loan->next_explained = PlainSentences(e);
                        return Status::Ok();
                      })
      .Context("the explanation of the next period");
}

// Both ends are inclusive and a missing one is open: from 24290 to 24292 keeps March, April and
// May 2024.
bool Within(const StatementRequest& request, const StatementPeriod& p) {
  const int index = MonthIndex(p.year, p.month);
  return (!request.from || index >= *request.from) && (!request.to || index <= *request.to);
}

}  // namespace

std::vector<ScheduleEvent> EventsAhead(const Schedule& ahead) {
  std::vector<ScheduleEvent> events;
  for (const SchedulePeriod& p : ahead.periods) events.insert(events.end(), p.events.begin(), p.events.end());
  events.insert(events.end(), ahead.after_end.begin(), ahead.after_end.end());
  return events;
}

Status ReadEmployeeStatement(Database& db, const StatementRequest& request, EmployeeStatement* out) {
  out->employee = request.employee;
  out->loans.clear();
  std::vector<StatementTerms> terms;
  {
    TransactionGuard transaction(db);
    TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
    TOLVS_RETURN_IF_ERROR(ReadLoanTerms(db, request.employee, &terms));
    for (StatementTerms& t : terms) {
      LoanStatement loan;
      loan.terms = std::move(t);
      std::vector<StatementPeriod> periods;
      // Every period is read and only then narrowed to the request: balances are carried from one
      // period to the next, so leaving early periods out of the reading could change the balance
      // shown for a later one.
      TOLVS_RETURN_IF_ERROR(ReadLoanPeriods(db, loan.terms, &periods));
      for (StatementPeriod& p : periods) {
        if (Within(request, p)) loan.periods.push_back(std::move(p));
      }
      out->loans.push_back(std::move(loan));
    }
  }
  for (LoanStatement& loan : out->loans)
    TOLVS_RETURN_IF_ERROR(ReadAhead(db, request, &loan).Context("loan " + QuotedForMessage(loan.terms.loan)));
  return Status::Ok();
}

}  // namespace tolvs::payroll
