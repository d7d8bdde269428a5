#include "payroll/schedule/payoff_quote.h"

#include <memory>
#include <optional>
#include <vector>

#include "host/day_serial.h"
#include "host/records.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/explain/explanation_trace.h"
#include "payroll/explain/loan_explanation.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/future_period.h"
#include "payroll/schedule/payoff_period.h"
#include "payroll/schedule/schedule_period.h"
#include "payroll/schedule/schedule_scratch.h"

namespace tolvs::payroll {
namespace {

double Number(const Value& v) {
  return v.kind == Value::Kind::Real      ? v.real
         : v.kind == Value::Kind::Integer ? static_cast<double>(v.integer)
                                          : 0;
}

// From the scratch copy: the loan's last interest date (MSP.F_ULT_INT, or MSP.F_INICIO when none is stored,
// 0 when neither is), and its balance and overdue part under its class's capital concept. Refuses a class
// without a CMP row.
Status ReadLoanFacts(Database& scratch, const std::string& loan, PayoffQuote* q) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(scratch,
                                 "SELECT F_ULT_INT, F_INICIO, CLASE_PRE FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(loan)}, &found, &row));
  if (!found) return Status::Error("unknown loan " + QuotedForMessage(loan) + ": it has no row in MSP");
  const std::optional<DaySerial> charged = StoredDay(row[0]), started = StoredDay(row[1]);
  q->last_charged = charged ? *charged : started ? *started : 0;
  const Value class_code = row[2];
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT CPTO_K FROM CMP WHERE CLASE_PRE = ?", {class_code}, &found, &row));
  if (!found) {
    return Status::Error("loan " + QuotedForMessage(loan) + ": its class " +
                         QuotedForMessage(class_code.AsText()) + " has no row in CMP");
  }
  const Value capital = row[0];
  TOLVS_RETURN_IF_ERROR(QueryRow(scratch,
                                 "SELECT SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                                 {Value::Of(loan), capital}, &found, &row));
  if (!found) {
    return Status::Error("loan " + QuotedForMessage(loan) +
                         " has no balance to settle: SLD has no row under its " + "capital concept " +
                         QuotedForMessage(capital.AsText()));
  }
  q->balance = Number(row[0]);
  q->overdue = Number(row[1]);
  if (q->balance <= 0) {
    return Status::Error("loan " + QuotedForMessage(loan) + " has no balance to settle: SLD.SALDO under " +
                         QuotedForMessage(capital.AsText()) + " is " + Value::Of(q->balance).AsText());
  }
  return Status::Ok();
}

struct Charged {
  PostedParts posted;
  LoanExplanation traced;
};

// The call the period's run makes for the loan, over the quote's period, with its trace read back. The loan
// keeps its own installment (stored, or generated as the run would): an installment raised to take the whole
// balance would not change the balance owed, which SLD holds, but would change the interest of interest mode
// V, whose correction takes off the interest of the installment's capital part.
Status Charge(Database& scratch, ModuleEntry entry, const PayoffQuote& q, Charged* out) {
  PeriodPlan plan;
  TOLVS_RETURN_IF_ERROR(MakePlan(scratch, {q.year, q.month, q.type, {q.loan}}, &plan));
  const LoanRow& row = plan.named->front();
  const CmpRecord& cmp = plan.classes.at(std::string(row.msp.CLASE_PRE.trimmed())).record;
  LoanResult r;
  TOLVS_RETURN_IF_ERROR(CallTraced(scratch, entry, row, plan, q.year, q.month, &r));
  out->posted = SumPosted(cmp, r);
  return ReadExplanationTrace(r.output.trace, &out->traced)
      .Context("loan " + QuotedForMessage(q.loan) + ": reading its interest days");
}

// Refuses a day before the loan's last interest date: interest is charged up to that date already.
Status CheckNotCharged(const PayoffQuote& q) {
  if (IsEmptyDate(q.last_charged) || q.date >= q.last_charged) return Status::Ok();
  return Status::Error(
      "--date " + FormatIsoDate(q.date) + " is before the loan's last interest date " +
      FormatIsoDate(q.last_charged) +
      " (MSP.F_ULT_INT, or MSP.F_INICIO when it has none): its interest is charged up to that day");
}

}  // namespace

Status QuotePayoff(Database& db, const PayoffRequest& request, PayoffQuote* q) {
  *q = PayoffQuote();
  q->loan = request.loan;
  q->date = request.date;
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(request.module_path.empty() ? DefaultModulePath() : request.module_path, "TOLVS@F"));
  std::unique_ptr<Database> scratch;
  MspRecord unused;  // only a new loan is made of options
  TOLVS_RETURN_IF_ERROR(MakeScratch(db, request.loan, std::nullopt, &scratch, &q->type, &unused));
  TOLVS_RETURN_IF_ERROR(ReadLoanFacts(*scratch, request.loan, q));
  const std::string of_loan = "loan " + QuotedForMessage(request.loan);
  TOLVS_RETURN_IF_ERROR(CheckAfterCloses(db, q->type, q->date).Context(of_loan));
  TOLVS_RETURN_IF_ERROR(CheckNotCharged(*q).Context(of_loan));
  QuotePeriod period;
  TOLVS_RETURN_IF_ERROR(CutPeriodAt(*scratch, q->type, q->date, &period).Context(of_loan));
  q->year = period.year;
  q->month = period.month;
  q->period_first = period.first;
  q->made_up = period.made_up;
  bool carried = false;  // a month past the currency's last rate takes the last known one, as a schedule does
  TOLVS_RETURN_IF_ERROR(EnsureRate(*scratch, q->year, q->month, &carried));
  Charged charged;
  TOLVS_RETURN_IF_ERROR(Charge(*scratch, module.entry(), *q, &charged));
  // Interest that the module finds not yet due because the loan's interest period (MSP.PER_I) ends after the
  // day is still owed for the days up to it: the period is cut to those days and the call made again.
  if (charged.traced.interest.computed && !charged.traced.interest.due && !IsEmptyDate(q->last_charged) &&
      q->date > q->last_charged) {
    TOLVS_RETURN_IF_ERROR(
        scratch->Execute("UPDATE MSP SET PER_I = ? WHERE N_PRESTAMO = ?",
                         {Value::Of(int64_t{q->date - q->last_charged}), Value::Of(q->loan)}));
    q->interest_cut = true;
    charged = Charged();
    TOLVS_RETURN_IF_ERROR(Charge(*scratch, module.entry(), *q, &charged));
  }
  const InterestFacts& interest = charged.traced.interest;
  if (interest.due) {
    q->interest_days = static_cast<long>(interest.days);
    q->interest_through = interest.through;
  }
  q->interest = charged.posted.interest;
  q->insurance = charged.posted.insurance;
  q->late_interest = charged.posted.late_interest;
  q->total = q->balance + q->interest + q->insurance + q->late_interest;
  return Status::Ok();
}

}  // namespace tolvs::payroll
