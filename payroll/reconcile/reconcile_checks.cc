#include "payroll/reconcile/reconcile_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "payroll/entries/period_entries.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/reconcile/reconcile_inputs.h"
#include "payroll/reconcile/reconcile_loan_checks.h"
#include "payroll/reconcile/reconcile_pay_checks.h"

namespace tolvs::payroll {
namespace {

// A share as a percentage with one decimal: "12.5%".
std::string Share(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100);
  return text;
}

// A loan with entries only in the period named `where`, which are `rows`, and none in `other`.
void FlagAbsent(const std::string& type, const std::string& loan, const LoanEntries& rows,
                const std::string& where, const std::string& other, ReconcileReport* report) {
  std::vector<FlaggedRow> flagged;
  for (const auto& [code, entries] : rows) AddFlaggedRows(entries, where, &flagged);
  std::sort(flagged.begin(), flagged.end(),
            [](const FlaggedRow& x, const FlaggedRow& y) { return x.sequence < y.sequence; });
  report->flags.push_back(
      {"warn", "absent", type, loan, "", std::move(flagged), "entries in " + where + ", none in " + other});
}

// A loan's amount under each concept it has in both periods, set against `threshold` (a share) of the
// amount then; a concept with nothing then is flagged when it has anything now.
void FlagMoved(const std::string& type, const std::string& loan, const LoanEntries& now,
               const LoanEntries& then, double threshold, ReconcileReport* report) {
  const std::string& period = report->period;
  const std::string& against = report->against;
  for (const auto& [code, rows] : now) {
    const auto before = then.find(code);
    if (before == then.end()) continue;
    const double amount = CountedAmount(rows), then_amount = CountedAmount(before->second);
    const double moved = std::fabs(amount - then_amount);
    if (then_amount == 0 ? amount == 0 : moved <= threshold * std::fabs(then_amount)) continue;
    std::vector<FlaggedRow> flagged;
    AddFlaggedRows(before->second, against, &flagged);
    AddFlaggedRows(rows, period, &flagged);
    report->flags.push_back(
        {"warn", "moved", type, loan, code, std::move(flagged),
         NumberText(then_amount) + " in " + against + ", " + NumberText(amount) + " in " + period +
             (then_amount == 0 ? std::string() : ": moved " + Share(moved / std::fabs(then_amount))) +
             ", more than " + Share(threshold)});
  }
}

// Loans and amounts between the two periods, for every payroll type with entries in either; a loan either
// run did not deduct whole is flagged as cut instead. A loan settled before the period has no entries in it
// by design: its entries of before are not flagged.
void ComparePeriods(const ReconcileInputs& in, double threshold, ReconcileReport* report) {
  const PeriodEntries& now = in.now;
  const PeriodEntries& then = in.then;
  const std::set<std::string>& settled = in.settled;
  const std::map<std::string, std::string>& prepaid_between = in.prepaid_between;
  std::set<std::string> types;
  for (const auto& [type, rows] : now) types.insert(type);
  for (const auto& [type, rows] : then) types.insert(type);
  const std::map<std::string, LoanEntries> no_loans;
  for (const std::string& type : types) {
    const auto now_type = now.find(type), then_type = then.find(type);
    const auto& now_loans = now_type == now.end() ? no_loans : now_type->second;
    const auto& then_loans = then_type == then.end() ? no_loans : then_type->second;
    std::set<std::string> numbers;
    for (const auto& [loan, rows] : now_loans) numbers.insert(loan);
    for (const auto& [loan, rows] : then_loans) numbers.insert(loan);
    for (const std::string& loan : numbers) {
      if (in.shortfall.count(loan) > 0 || in.shortfall_then.count(loan) > 0) continue;
      const auto a = now_loans.find(loan), b = then_loans.find(loan);
      if (a == now_loans.end()) {
        if (settled.contains(loan)) continue;
        FlagAbsent(type, loan, b->second, report->against, report->period, report);
      } else if (b == then_loans.end()) {
        FlagAbsent(type, loan, a->second, report->period, report->against, report);
      } else if (prepaid_between.count(loan) == 0) {
        // A prepayment applied between them moves the amounts as it should (the balance and, keeping the
        // term, the installment): it is not an edit to flag.
        FlagMoved(type, loan, a->second, b->second, threshold, report);
      }
    }
  }
}

// Flags by type, loan, concept and check, balance lines by type, loan and concept; then the flags counted.
void SortAndCount(ReconcileReport* report) {
  std::sort(report->flags.begin(), report->flags.end(), [](const ReconcileFlag& x, const ReconcileFlag& y) {
    return std::tie(x.type, x.loan, x.concept_code, x.check) <
           std::tie(y.type, y.loan, y.concept_code, y.check);
  });
  std::sort(report->balances.begin(), report->balances.end(), [](const BalanceLine& x, const BalanceLine& y) {
    return std::tie(x.type, x.loan, x.concept_code) < std::tie(y.type, y.loan, y.concept_code);
  });
  for (const ReconcileFlag& f : report->flags) ++(f.severity == "error" ? report->errors : report->warnings);
}

// Whether `query`'s month is a period of its payroll type in CPR (of any type, when it names none).
Status IsPeriod(Database& db, const EntriesQuery& query, bool* found) {
  std::vector<Value> params{Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month})};
  std::string sql = "SELECT 1 FROM CPR WHERE ANO = ? AND MES = ?";
  if (!query.type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(query.type));
  }
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  return cursor->Next(found);
}

}  // namespace

Status Reconcile(Database& db, const ReconcileRequest& request, ReconcileReport* report) {
  *report = ReconcileReport();
  int then_year = request.against_year, then_month = request.against_month;
  if (then_year == 0) {
    then_year = request.month == 1 ? request.year - 1 : request.year;
    then_month = request.month == 1 ? 12 : request.month - 1;
  }
  if (then_year == request.year && then_month == request.month)
    return Status::Error("--against names the period itself, " + PeriodName(request.year, request.month));
  if (!(request.threshold >= 0) || !std::isfinite(request.threshold))
    return Status::Error("--threshold must be a share of 0 or more, such as 0.5 for 50%");
  const EntriesQuery now_query{request.year, request.month, request.type, {}};
  const EntriesQuery then_query{then_year, then_month, request.type, {}};
  TOLVS_RETURN_IF_ERROR(CheckEntriesQuery(db, now_query));
  // The month before a payroll's first period is no period: there is nothing to set the period against,
  // which is no failure. A period named by --against must be one.
  bool compared = true;
  if (request.against_year == 0) TOLVS_RETURN_IF_ERROR(IsPeriod(db, then_query, &compared));
  if (compared) TOLVS_RETURN_IF_ERROR(CheckEntriesQuery(db, then_query));
  report->period = PeriodName(request.year, request.month);
  if (compared) report->against = PeriodName(then_year, then_month);

  ReconcileInputs in;
  TOLVS_RETURN_IF_ERROR(ReadReconcileInputs(db, now_query, then_query, &in));
  for (auto& [key, c] : in.concept_totals) report->concepts.push_back(std::move(c));
  report->closed_types.assign(in.closed.begin(), in.closed.end());
  CheckLoansInPeriod(in, request, report);
  CheckPayCuts(in, report);
  if (compared) ComparePeriods(in, request.threshold, report);
  SortAndCount(report);
  return Status::Ok();
}

}  // namespace tolvs::payroll
