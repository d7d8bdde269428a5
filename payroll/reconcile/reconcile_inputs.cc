/*
 * Reads what a reconcile needs to know of the whole period before it goes through the loans one by
 * one. ReadReconcilePeriodFacts runs the readers in turn, each filling its own part of
 * ReconcilePeriodFacts, and the first failure ends the read with the facts only partly filled. The
 * tables of shortfalls, closes and events are looked for first, and a database without one leaves
 * that part empty instead of failing. ReconcileLoan, the other type served here, holds a single
 * loan's data and is emptied by Clear.
 */
#include "payroll/reconcile/reconcile_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "host/day_serial.h"
#include "host/number_text.h"
#include "host/text.h"
#include "payroll/mapping/schema.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_plan.h"
#include "payroll/reconcile/reconcile_loan_stream.h"
#include "payroll/reconcile/reconcile_statements.h"
#include "payroll/reconcile/reconcile_values.h"

namespace tolvs::payroll {
namespace {

Status ReadClasses(Database& db, std::map<std::string, LoanClass>* classes) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CMP", &columns));
  // CPTO_REC is optional in CMP: the query is told whether to read it, and column 4 may be fetched
  // only when it is there.
  const bool recovers = std::any_of(columns.begin(), columns.end(),
                                    [](const std::string& c) { return UpperTrimmed(c) == "CPTO_REC"; });
  return EachRow(db, ClassesRead(recovers), [&](Cursor& c) {
    LoanClass& k = (*classes)[std::string(RTrim(c.Get(0).AsText()))];
    k.capital_key = std::string(RTrim(c.Get(1).AsText()));
    k.capital = Posted(k.capital_key);
    k.interest = Posted(c.Get(2).AsText());
    // NaN keeps an amount that does not read apart from a real 0.
    if (!NumberValue(c.Get(3), &k.excluded)) k.excluded = std::nan("");
    if (recovers) k.recovery = Posted(c.Get(4).AsText());
    return Status::Ok();
  });
}

// What the runs of both periods did not deduct whole (LIQ_FALTA), read a loan at a time: every row is
// checked, and the cuts of the period's employees summed.
Status ReadShortfalls(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                      ReconcilePeriodFacts* facts) {
  bool keeps = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &keeps));
  if (!keeps) return Status::Ok();
  for (const EntriesQuery* period : {&now, &then}) {
    LoanOrderedRows rows(kShortfallTable);
    TOLVS_RETURN_IF_ERROR(rows.Open(db, ShortfallByLoan(db, *period)));
    std::vector<ShortfallEntry> loan_rows;
    while (rows.has_row()) {
      // A copy, since taking the loan's rows moves `rows` on to the next loan.
      const std::string loan = rows.loan();
      TOLVS_RETURN_IF_ERROR(TakeShortfallRows(rows, *period, loan, &loan_rows));
      // The other period's rows are read for their checks alone; its cuts stay out of the sums.
      if (period == &now) facts->cuts.AddLoan(loan_rows);
    }
  }
  facts->cuts.Finish();
  return Status::Ok();
}

Status ReadGenerationC(Database& db, bool* generation_c) {
  return EachRow(db, GenerationRead(), [&](Cursor& c) {
    // With several rows the last one decides; with none the caller's value stands.
    const std::string value = Posted(c.Get(0).AsText());
    *generation_c = value == "C" || value == "c";
    return Status::Ok();
  });
}

// Every payroll type with the period in CPR and its row in TNM; a type whose days do not read is not known.
Status ReadTypePeriods(Database& db, const EntriesQuery& period, std::map<std::string, TypePeriod>* periods) {
  return EachRow(db, TypePeriodsRead(period), [&](Cursor& c) {
    const auto first = ParseIsoDate(c.Get(1).AsText().substr(0, 10));
    const auto last = ParseIsoDate(c.Get(2).AsText().substr(0, 10));
    double cap = 0;
    // The entry is made before the dates are tested, so a type that does not read is still in the
    // map, just not known.
    TypePeriod& p = (*periods)[c.Get(0).AsText()];
    if (!first || !last || !NumberValue(c.Get(3), &cap)) return Status::Ok();
    // Both end days count: 1 to 31 January is 31 days, and a cap of 30 makes it 30, while 1 to 28
    // February stays 28 under the same cap.
    p.days = static_cast<double>(TruncToLong(static_cast<Real>(*last - *first + 1)));
    if (cap < p.days) p.days = static_cast<double>(TruncToLong(cap));
    // A period that runs across the new year takes the year of its last day.
    p.year = static_cast<int>(ToCivil(*last).year());
    p.known = true;
    return Status::Ok();
  });
}

// The closes: which types of the period are closed, and the installments the period's close rewrote.
Status ReadCloses(Database& db, const EntriesQuery& period, ReconcilePeriodFacts* facts) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CIE", &columns));
  // Without the table no type counts as closed, and CheckBalance then treats the period as open.
  if (columns.empty()) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(EachRow(db, ClosedTypesRead(period), [&](Cursor& c) {
    facts->closed.insert(c.Get(0).AsText());
    return Status::Ok();
  }));
  return EachRow(db, InstallmentsBeforeCloseRead(period), [&](Cursor& c) {
    double before = 0;
    const Status read =
        Number(c.Get(1), "CIE_VAL MSP.CUOTA of loan " + ShownText(c.Get(0).AsText()), &before);
    // A value that does not read stops the whole reconcile here, unlike the excluded amount in
    // ReadClasses.
    if (read.ok()) facts->installment_before[c.Get(0).AsText()] = before;
    return read;
  });
}

// The loans whose prepayment a close between the two periods applied: one recorded for the earlier period or
// a later one before the other, with the latest such month.
Status ReadPrepaidBetween(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                          std::map<std::string, std::string>* out) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  if (columns.empty()) return Status::Ok();
  return EachRow(db, PrepaidBetweenRead(now, then), [&](Cursor& c) {
    (*out)[c.Get(0).AsText()] =
        PeriodName(static_cast<int>(c.Get(1).integer), static_cast<int>(c.Get(2).integer));
    return Status::Ok();
  });
}

}  // namespace

// The same object is filled again for loan after loan, so a field added to the struct must be
// reset here too, or one loan's value could show up in the next. Pointers BalanceOf took into
// `balances` and `changes` are dead after this.
void ReconcileLoan::Clear() {
  loan.clear();
  now.clear();
  then.clear();
  has_terms = false;
  terms = LoanTerms();
  balances.clear();
  changes.clear();
  overdue.clear();
  rate_then.reset();
  installment_then.reset();
  shortfall.clear();
  cut_then = false;
}

// Expects `facts` freshly made: the sums and sets are added to, not replaced.
Status ReadReconcilePeriodFacts(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                                ReconcilePeriodFacts* facts) {
  TOLVS_RETURN_IF_ERROR(ReadShortfalls(db, now, then, facts));
  TOLVS_RETURN_IF_ERROR(ReadClasses(db, &facts->classes));
  TOLVS_RETURN_IF_ERROR(ReadGenerationC(db, &facts->generation_c));
  TOLVS_RETURN_IF_ERROR(ReadTypePeriods(db, now, &facts->type_periods));
  TOLVS_RETURN_IF_ERROR(ReadCloses(db, now, facts));
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, now.type, {now.year, now.month, now.period}, &prepayments));
  // Several prepayments of one loan add up, 100 and 50 to 150, and BalanceOf takes the sum as one
  // amount.
  for (const Prepayment& p : prepayments) facts->prepaid[p.loan] += p.amount;
  TOLVS_RETURN_IF_ERROR(ReadPrepaidBetween(db, now, then, &facts->prepaid_between));
  RunEvents events;
  TOLVS_RETURN_IF_ERROR(ReadRunEvents(db, now.type, {now.year, now.month, now.period}, &events));
  facts->settlements = std::move(events.settlements);
  facts->settled = std::move(events.settled);
  return Status::Ok();
}

}  // namespace tolvs::payroll
