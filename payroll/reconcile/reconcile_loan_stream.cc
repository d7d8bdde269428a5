/*
 * Merges several reads, all sorted by loan number, into one record per loan. Open puts each read
 * on its first row; Next then picks the smallest loan number among the current rows, and the Take
 * methods consume that loan's rows, leaving each read on a later loan or at its end. A read that
 * was not opened has no current row and so behaves as an empty one. The merge depends on the order
 * of the rows, which Advance checks, and an error from any step ends the call at once.
 */
#include "payroll/reconcile/reconcile_loan_stream.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/mapping/stored_value_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/reconcile/reconcile_values.h"

namespace tolvs::payroll {
namespace {

// Text is assigned into the existing string, which can reuse its storage; this matters because it
// runs for every row.
void AssignText(const ValueView& v, std::string* out) {
  if (v.kind == Value::Kind::Text) {
    out->assign(v.text);
  } else {
    *out = v.AsText();
  }
}

// How a CIE_VAL row is named in a refusal: "CIE_VAL row 12 of 2024-03 (loan 'P-0001')".
std::string ChangeRowName(const Cursor& c, int sequence_column, int year, int month) {
  // The sequence column is a parameter because the two CIE_VAL reads place it differently; both
  // have the loan in column 0.
  return "CIE_VAL row " + std::to_string(c.View(sequence_column).integer) + " of " + PeriodName(year, month) +
         " (loan " + ShownText(c.View(0).AsText()) + ")";
}

}  // namespace

Status LoanOrderedRows::Open(Database& db, const ReconcileStatement& statement) {
  TOLVS_RETURN_IF_ERROR(db.Query(statement.sql, statement.params, &cursor_));
  TOLVS_RETURN_IF_ERROR(cursor_->Next(&has_row_));
  if (has_row_) AssignText(cursor_->View(0), &loan_);
  return Status::Ok();
}

Status LoanOrderedRows::Advance() {
  TOLVS_RETURN_IF_ERROR(cursor_->Next(&has_row_));
  // At the end loan_ keeps its last value, so at() tests has_row_ before comparing.
  if (!has_row_) return Status::Ok();
  // The swap must come before the assignment: it saves the previous loan number for the comparison
  // below and hands its old buffer to the new one.
  before_.swap(loan_);
  AssignText(cursor_->View(0), &loan_);
  // std::string compares byte by byte, so "P-10" comes before "P-9". Equal numbers pass, being
  // further rows of the same loan.
  if (loan_ < before_) {
    return Status::Error(table_ + " rows came out of the byte order of N_PRESTAMO: loan " + ShownText(loan_) +
                         " after " + ShownText(before_));
  }
  return Status::Ok();
}

Status TakeShortfallRows(LoanOrderedRows& rows, const EntriesQuery& period, const std::string& loan,
                         std::vector<ShortfallEntry>* out) {
  out->clear();
  ShortfallQuery query;
  query.year = period.year;
  query.month = period.month;
  query.period = period.period;
  while (rows.at(loan)) {
    // Column 0 is the loan number, so the shortfall's own columns start at 1. The entry is
    // appended before it is read, so after an error *out can end in an incomplete one.
    TOLVS_RETURN_IF_ERROR(ShortfallOfRow(rows.row(), 1, query, &out->emplace_back()));
    TOLVS_RETURN_IF_ERROR(rows.Advance());
  }
  // The checks rely on this order: they take the type from the front entry and the first entry of
  // part "I".
  std::sort(out->begin(), out->end(), ShortfallBefore);
  return Status::Ok();
}

Status ReconcileLoanStream::Open(Database& db) {
  TOLVS_RETURN_IF_ERROR(entries_now_.Open(db, EntriesByLoan(db, now_)));
  TOLVS_RETURN_IF_ERROR(entries_then_.Open(db, EntriesByLoan(db, then_)));
  TOLVS_RETURN_IF_ERROR(terms_.Open(db, TermsByLoan(db)));
  TOLVS_RETURN_IF_ERROR(balances_.Open(db, BalancesByLoan(db)));
  // A read skipped here keeps has_row_ false, so Next and the Take methods need no test of these
  // switches.
  if (closes_) TOLVS_RETURN_IF_ERROR(changes_.Open(db, BalanceChangesByLoan(db)));
  if (overdue_) TOLVS_RETURN_IF_ERROR(overdue_changes_.Open(db, OverdueChangesByLoan(db, now_)));
  if (run_writes_) TOLVS_RETURN_IF_ERROR(later_run_writes_.Open(db, LaterRunWritesByLoan(db, now_)));
  bool keeps_shortfall = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &keeps_shortfall));
  if (keeps_shortfall) {
    TOLVS_RETURN_IF_ERROR(shortfall_now_.Open(db, ShortfallByLoan(db, now_)));
    TOLVS_RETURN_IF_ERROR(shortfall_then_.Open(db, ShortfallByLoan(db, then_)));
  }
  return Status::Ok();
}

Status ReconcileLoanStream::TakeEntries(LoanOrderedRows& rows, const EntriesQuery& period,
                                        const std::string& loan, std::map<std::string, LoanEntries>* out) {
  std::string type, concept_code;
  while (rows.at(loan)) {
    const Cursor& c = rows.row();
    AssignText(c.View(1), &type);
    AssignText(c.View(3), &concept_code);
    const int64_t sequence = c.View(2).integer;
    tolvs::Real amount = 0;
    // The first reader has no row name, which spares building one for every entry. Only when the
    // value is refused is it read again with a named reader, to get an error that says which entry
    // it was.
    FieldReader reader({});
    reader.Read(c.View(4), "TAB_N.VALOR", &amount);
    if (!reader.status().ok()) {
      EntryRow named;
      named.type = type;
      named.year = period.year;
      named.month = period.month;
      named.sequence = sequence;
      named.loan = loan;
      FieldReader refusal(EntryName(named));
      refusal.Read(c.View(4), "TAB_N.VALOR", &amount);
      return refusal.status();
    }
    (*out)[type][Posted(concept_code)].push_back({sequence, static_cast<double>(amount)});
    // Advancing comes last because it moves the cursor off the row whose columns were just read.
    TOLVS_RETURN_IF_ERROR(rows.Advance());
  }
  return Status::Ok();
}

Status ReconcileLoanStream::TakeTerms(ReconcileLoan* l) {
  while (terms_.at(l->loan)) {
    const Cursor& c = terms_.row();
    LoanTerms& terms = l->terms;
    l->has_terms = true;
    terms.class_code = std::string(RTrim(c.Get(1).AsText()));
    // Unlike balances, terms that are not numbers are not refused. An installment of 0 turns off
    // the above-installment check and a NaN rate the interest check, while the loan's other checks
    // still run.
    if (!NumberValue(c.Get(2), &terms.installment)) terms.installment = 0;
    if (!NumberValue(c.Get(3), &terms.rate)) terms.rate = std::nan("");
    terms.mode = std::string(RTrim(c.Get(4).AsText()));
    terms.day_base = std::string(RTrim(c.Get(5).AsText()));
    TOLVS_RETURN_IF_ERROR(terms_.Advance());
  }
  return Status::Ok();
}

Status ReconcileLoanStream::TakeBalances(ReconcileLoan* l) {
  while (balances_.at(l->loan)) {
    const Cursor& c = balances_.row();
    double saldo = 0;
    TOLVS_RETURN_IF_ERROR(Number(c.Get(2), "SLD.SALDO of loan " + ShownText(l->loan), &saldo));
    // Keys drop trailing spaces so that they match the class's stored concept; if two rows share a
    // key, the later one stays.
    l->balances[std::string(RTrim(c.Get(1).AsText()))] = saldo;
    TOLVS_RETURN_IF_ERROR(balances_.Advance());
  }
  return Status::Ok();
}

Status ReconcileLoanStream::TakeChanges(ReconcileLoan* l) {
  while (changes_.at(l->loan)) {
    const Cursor& c = changes_.row();
    BalanceChange change;
    change.year = static_cast<int>(c.View(2).integer);
    change.month = static_cast<int>(c.View(3).integer);
    change.period = static_cast<int>(c.View(7).integer);
    const std::string what = ChangeRowName(c, 6, change.year, change.month);
    // Both values are read before the period is compared, so a bad number is refused even in a
    // change too old to be kept.
    TOLVS_RETURN_IF_ERROR(Number(c.Get(4), what + ": ANTES", &change.before));
    TOLVS_RETURN_IF_ERROR(Number(c.Get(5), what + ": DESPUES", &change.after));
    // For period 2 of 2024-03, a change of period 1 of that month is dropped and one of 2024-04 is
    // kept.
    if (PayPeriod{change.year, change.month, change.period} >= PayPeriod{now_.year, now_.month, now_.period})
      l->changes[std::string(RTrim(c.Get(1).AsText()))].push_back(change);
    TOLVS_RETURN_IF_ERROR(changes_.Advance());
  }
  return Status::Ok();
}

Status ReconcileLoanStream::TakeOverdue(ReconcileLoan* l) {
  while (overdue_changes_.at(l->loan)) {
    const Cursor& c = overdue_changes_.row();
    const std::string what = ChangeRowName(c, 4, now_.year, now_.month);
    OverdueChange change;
    change.type = c.Get(5).AsText();
    TOLVS_RETURN_IF_ERROR(Number(c.Get(2), what + ": ANTES", &change.before));
    TOLVS_RETURN_IF_ERROR(Number(c.Get(3), what + ": DESPUES", &change.after));
    // Only the first change of a concept sets the type and the value before; later ones just move
    // the value after. Changes 100 to 80 and then 80 to 50 end as 100 to 50. This needs the rows
    // in the order of the close.
    const auto [at, added] = l->overdue.emplace(std::string(RTrim(c.Get(1).AsText())), change);
    if (!added) at->second.after = change.after;
    TOLVS_RETURN_IF_ERROR(overdue_changes_.Advance());
  }
  return Status::Ok();
}

// The earliest later run's value before, of each column; one that is no number is not kept.
Status ReconcileLoanStream::TakeLaterRunWrites(ReconcileLoan* l) {
  while (later_run_writes_.at(l->loan)) {
    const Cursor& c = later_run_writes_.row();
    const std::string column(RTrim(c.Get(1).AsText()));
    Value before;
    TOLVS_RETURN_IF_ERROR(
        FromStoredText(c.Get(2), "MSP", column, &before)
            .Context(std::string(kRunWritesTable) + " MSP." + column + " of loan " + ShownText(l->loan)));
    double value = 0;
    std::optional<double>& kept = column == "I" ? l->rate_then : l->installment_then;
    // The first number seen stays, which is the earliest run's as long as the rows come oldest
    // first. A value that is not a number leaves the place free for the next row.
    if (!kept && NumberValue(before, &value)) kept = value;
    TOLVS_RETURN_IF_ERROR(later_run_writes_.Advance());
  }
  return Status::Ok();
}

// The earlier period's rows pass by as the loans do: those of a loan no other read has are not kept.
Status ReconcileLoanStream::TakeCutThen(ReconcileLoan* l) {
  // Next does not consider this read when it picks a loan, so it can lag behind. Without this skip
  // it would stay on a smaller loan number and never match again. With rows for P-01 and P-03,
  // loan P-02 passes over P-01 and leaves P-03 waiting.
  while (shortfall_then_.has_row() && shortfall_then_.loan() < l->loan)
    TOLVS_RETURN_IF_ERROR(shortfall_then_.Advance());
  while (shortfall_then_.at(l->loan)) {
    l->cut_then = true;
    TOLVS_RETURN_IF_ERROR(shortfall_then_.Advance());
  }
  return Status::Ok();
}

Status ReconcileLoanStream::Next(ReconcileLoan* l, bool* has_loan) {
  l->Clear();
  // shortfall_then_ is left out on purpose: a loan found only there would come out as a record
  // with no other rows.
  const LoanOrderedRows* reads[] = {&entries_now_,      &entries_then_, &terms_,
                                    &balances_,         &changes_,      &overdue_changes_,
                                    &later_run_writes_, &shortfall_now_};
  const std::string* first = nullptr;
  for (const LoanOrderedRows* r : reads) {
    // If the entries stand at P-02 and the terms at P-01, P-01 comes first and the entries add
    // nothing to it.
    if (r->has_row() && (first == nullptr || r->loan() < *first)) first = &r->loan();
  }
  *has_loan = first != nullptr;
  if (!*has_loan) return Status::Ok();
  // The number is copied because first points into one of the reads, whose loan_ changes as soon
  // as that read advances.
  l->loan = *first;
  // Each read picked from above must use up its rows of this loan, or the next call would choose
  // the same loan again.
  TOLVS_RETURN_IF_ERROR(TakeEntries(entries_now_, now_, l->loan, &l->now));
  TOLVS_RETURN_IF_ERROR(TakeEntries(entries_then_, then_, l->loan, &l->then));
  TOLVS_RETURN_IF_ERROR(TakeTerms(l));
  TOLVS_RETURN_IF_ERROR(TakeBalances(l));
  TOLVS_RETURN_IF_ERROR(TakeChanges(l));
  TOLVS_RETURN_IF_ERROR(TakeOverdue(l));
  TOLVS_RETURN_IF_ERROR(TakeLaterRunWrites(l));
  TOLVS_RETURN_IF_ERROR(TakeShortfallRows(shortfall_now_, now_, l->loan, &l->shortfall));
  return TakeCutThen(l);
}

}  // namespace tolvs::payroll
