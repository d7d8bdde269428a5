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
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"
#include "payroll/reconcile/reconcile_inputs.h"
#include "payroll/reconcile/reconcile_loan_checks.h"
#include "payroll/reconcile/reconcile_loan_stream.h"
#include "payroll/reconcile/reconcile_loan_view.h"
#include "payroll/reconcile/reconcile_pay_checks.h"
#include "payroll/reconcile/reconcile_statements.h"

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

// The loan's amounts between the two periods, under every payroll type it has entries of in either; a loan
// either run did not deduct whole is flagged as cut instead. A loan settled before the period has no entries
// in it by design: its entries of before are not flagged.
void CompareLoan(const ReconcilePeriodFacts& facts, const ReconcileLoan& l, double threshold,
                 ReconcileReport* report) {
  const std::string& loan = l.loan;
  if (!l.shortfall.empty() || l.cut_then) return;
  std::set<std::string> types;
  for (const auto& [type, rows] : l.now) types.insert(type);
  for (const auto& [type, rows] : l.then) types.insert(type);
  for (const std::string& type : types) {
    const auto a = l.now.find(type), b = l.then.find(type);
    if (a == l.now.end()) {
      if (facts.settled.contains(loan)) continue;
      FlagAbsent(type, loan, b->second, report->against, report->period, report);
    } else if (b == l.then.end()) {
      FlagAbsent(type, loan, a->second, report->period, report->against, report);
    } else if (facts.prepaid_between.count(loan) == 0) {
      // A prepayment applied between them moves the amounts as it should (the balance and, keeping the
      // term, the installment): it is not an edit to flag.
      FlagMoved(type, loan, a->second, b->second, threshold, report);
    }
  }
}

// The entries and totals of both periods by type and concept as stored, each summed in entry order.
Status ReadConceptTotals(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                         std::map<std::pair<std::string, std::string>, ConceptTotals>* totals) {
  for (const EntriesQuery* period : {&now, &then}) {
    TOLVS_RETURN_IF_ERROR(EachEntry(db, *period, true, [&](const EntryRow& r) {
      ConceptTotals& c = (*totals)[{r.type, r.concept_code}];
      c.type = r.type;
      c.concept_code = r.concept_code;
      if (period == &then) {
        ++c.then_entries;
        c.then_total += r.amount;
      } else {
        ++c.entries;
        c.total += r.amount;
      }
      return Status::Ok();
    }));
  }
  return Status::Ok();
}

// One loan's lines to `lines`, its flags by type, concept and check (in the order made where they tie), and
// counted.
Status Emit(ReconcileReport& loan, ReconcileReport* report, ReconcileLines& lines) {
  std::stable_sort(loan.flags.begin(), loan.flags.end(), [](const ReconcileFlag& x, const ReconcileFlag& y) {
    return std::tie(x.type, x.concept_code, x.check) < std::tie(y.type, y.concept_code, y.check);
  });
  std::stable_sort(loan.balances.begin(), loan.balances.end(),
                   [](const BalanceLine& x, const BalanceLine& y) {
                     return std::tie(x.type, x.concept_code) < std::tie(y.type, y.concept_code);
                   });
  for (BalanceLine& b : loan.balances) TOLVS_RETURN_IF_ERROR(lines.AddBalance(std::move(b)));
  for (ReconcileFlag& f : loan.flags) {
    ++(f.severity == "error" ? report->errors : report->warnings);
    TOLVS_RETURN_IF_ERROR(lines.AddFlag(std::move(f)));
  }
  loan.flags.clear();
  loan.balances.clear();
  return Status::Ok();
}

// The lines kept, in report order: by type, loan, concept and check.
class KeptLines : public ReconcileLines {
 public:
  explicit KeptLines(ReconcileReport* report) : report_(report) {}
  Status AddBalance(BalanceLine line) override {
    report_->balances.push_back(std::move(line));
    return Status::Ok();
  }
  Status AddFlag(ReconcileFlag flag) override {
    report_->flags.push_back(std::move(flag));
    return Status::Ok();
  }
  void Sort() {
    std::stable_sort(report_->flags.begin(), report_->flags.end(),
                     [](const ReconcileFlag& x, const ReconcileFlag& y) {
                       return std::tie(x.type, x.loan, x.concept_code, x.check) <
                              std::tie(y.type, y.loan, y.concept_code, y.check);
                     });
    std::stable_sort(
        report_->balances.begin(), report_->balances.end(), [](const BalanceLine& x, const BalanceLine& y) {
          return std::tie(x.type, x.loan, x.concept_code) < std::tie(y.type, y.loan, y.concept_code);
        });
  }

 private:
  ReconcileReport* report_;
};

// The last period number CPR holds for `period`'s month (of `type`, or of any type); 1 when it holds none.
Status LastPeriodOfMonth(Database& db, const std::string& type, PayPeriod* period) {
  std::vector<Value> params{Value::Of(int64_t{period->year}), Value::Of(int64_t{period->month})};
  std::string sql = "SELECT MAX(PERIODO) FROM CPR WHERE ANO = ? AND MES = ?";
  if (!type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(type));
  }
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, sql, params, &found, &row));
  if (found && row[0].kind == Value::Kind::Integer) period->number = static_cast<int>(row[0].integer);
  return Status::Ok();
}

// Whether `query`'s month is a period of its payroll type in CPR (of any type, when it names none).
Status IsPeriod(Database& db, const EntriesQuery& query, bool* found) {
  const ReconcileStatement statement = PeriodInCpr(query);
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(statement.sql, statement.params, &cursor));
  return cursor->Next(found);
}

}  // namespace

Status Reconcile(Database& db, const ReconcileRequest& request, ReconcileReport* report,
                 ReconcileLines& lines) {
  *report = ReconcileReport();
  const PayPeriod now{request.year, request.month, request.period};
  PayPeriod then{request.against_year, request.against_month, request.against_period};
  if (then.year == 0) {
    // The period before: the month's one before it, or the last period of the month before.
    then = request.period > 1 ? PayPeriod{request.year, request.month, request.period - 1}
                              : PayPeriod{request.month == 1 ? request.year - 1 : request.year,
                                          request.month == 1 ? 12 : request.month - 1, 1};
    if (request.period == 1) TOLVS_RETURN_IF_ERROR(LastPeriodOfMonth(db, request.type, &then));
  }
  if (then == now) return Status::Error("--against names the period itself, " + now.Name());
  const int then_year = then.year, then_month = then.month;
  if (!(request.threshold >= 0) || !std::isfinite(request.threshold))
    return Status::Error("--threshold must be a share of 0 or more, such as 0.5 for 50%");
  const EntriesQuery now_query{request.year, request.month, request.type, {}, request.period};
  const EntriesQuery then_query{then_year, then_month, request.type, {}, then.number};
  TOLVS_RETURN_IF_ERROR(CheckEntriesQuery(db, now_query));
  // The month before a payroll's first period is no period: there is nothing to set the period against,
  // which is no failure. A period named by --against must be one.
  bool compared = true;
  if (request.against_year == 0) TOLVS_RETURN_IF_ERROR(IsPeriod(db, then_query, &compared));
  if (compared) TOLVS_RETURN_IF_ERROR(CheckEntriesQuery(db, then_query));
  report->period = now.Name();
  if (compared) report->against = then.Name();

  std::map<std::pair<std::string, std::string>, ConceptTotals> totals;
  TOLVS_RETURN_IF_ERROR(ReadConceptTotals(db, now_query, then_query, &totals));
  for (auto& [key, c] : totals) report->concepts.push_back(std::move(c));
  ReconcilePeriodFacts facts;
  TOLVS_RETURN_IF_ERROR(ReadReconcilePeriodFacts(db, now_query, then_query, &facts));
  report->closed_types.assign(facts.closed.begin(), facts.closed.end());
  std::vector<std::string> close_columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CIE", &close_columns));
  std::vector<std::string> run_write_columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kRunWritesTable, &run_write_columns));
  ReconcileLoanStream stream(now_query, then_query, !close_columns.empty(), !facts.closed.empty(),
                             !run_write_columns.empty());
  TOLVS_RETURN_IF_ERROR(stream.Open(db));

  // Each loan's flags are made into `loan`, then given to `lines`; the cut flags, made of the whole period,
  // go with their loan's.
  ReconcileReport loan;
  loan.period = report->period;
  loan.against = report->against;
  const EmployeeCuts& cuts = facts.cuts;
  std::size_t next_cut = 0;
  ReconcileLoan l;
  while (true) {
    bool has_loan = false;
    TOLVS_RETURN_IF_ERROR(stream.Next(&l, &has_loan));
    // A loan cut whole with no row in any read by loan (no MSP row left) has its cut flag all the same.
    while (next_cut < cuts.size() && (!has_loan || cuts.loan(next_cut) < l.loan)) {
      loan.flags.push_back(cuts.Flag(next_cut++));
      if (next_cut == cuts.size() || cuts.loan(next_cut) != loan.flags.back().loan)
        TOLVS_RETURN_IF_ERROR(Emit(loan, report, lines));
    }
    if (!has_loan) break;
    if (!l.now.empty() || !l.shortfall.empty()) CheckLoanInPeriod(facts, l, request, &loan);
    while (next_cut < cuts.size() && cuts.loan(next_cut) == l.loan)
      loan.flags.push_back(cuts.Flag(next_cut++));
    CheckOverdue(l, &loan);
    if (compared) CompareLoan(facts, l, request.threshold, &loan);
    TOLVS_RETURN_IF_ERROR(Emit(loan, report, lines));
  }
  return Status::Ok();
}

Status Reconcile(Database& db, const ReconcileRequest& request, ReconcileReport* report) {
  ReconcileReport made;
  KeptLines kept(&made);
  TOLVS_RETURN_IF_ERROR(Reconcile(db, request, &made, kept));
  kept.Sort();
  *report = std::move(made);
  return Status::Ok();
}

}  // namespace tolvs::payroll
