/*
 * Replaces what an earlier run of the period left in the database with the results of the present
 * one. ClearPeriod comes first: it deletes the old rows, finds out which of the optional tables
 * exist and sets where each type's numbering starts. Write then takes one loan at a time,
 * collecting rows in one queue per table and handing a queue over when it reaches kRowsPerBatch
 * rows, while Flush sends what is left. Prepare can build a loan's update ahead of Write. The
 * insert methods share values_ as scratch space, each clearing it before use.
 */
#include "payroll/period/period_writer.h"

#include <memory>
#include <optional>

#include "host/day_serial.h"
#include "payroll/mapping/loan_rewrite.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// Keeps the schema's column order, which the values of each inserted row have to follow.
std::vector<std::string> ColumnNames(const TableSpec& table) {
  std::vector<std::string> names;
  for (const ColumnSpec& c : table.columns) names.emplace_back(c.name);
  return names;
}

// The installments that the period's earlier run saw of the loans `condition` selects.
Status ReadEarlierInstallments(Database& db, const std::string& condition,
                               const std::vector<Value>& selection, std::map<std::string, Real>* out) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT N_PRESTAMO, CUOTA FROM " + std::string(kRunSeenTable) + condition, selection, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    const ValueView installment = rows->View(1);
    // An installment that is NULL or text gets no map entry, and Write then keeps the one the
    // present run saw.
    if (installment.kind == Value::Kind::Real) (*out)[rows->View(0).AsText()] = installment.real;
    if (installment.kind == Value::Kind::Integer)
      (*out)[rows->View(0).AsText()] = static_cast<Real>(installment.integer);
  }
}

// What names a loan's entries in a failure to write them.
std::string EntriesContext(std::string_view loan) {
  return "loan " + QuotedForMessage(loan) + ": writing its entries";
}

}  // namespace

PeriodWriter::PeriodWriter(Database& db, const PeriodPlan& plan)
    : db_(db),
      plan_(plan),
      binder_(PayrollTable("TAB_N").columns),
      columns_(ColumnNames(PayrollTable("TAB_N"))),
      shortfall_columns_(ColumnNames(PayrollTable(kShortfallTable))) {
  queued_.reserve(kRowsPerBatch);
  values_.reserve(kRowsPerBatch * columns_.size());
  // The period's first and last day are formatted once per type here, so that Write need not do it
  // for each loan.
  for (const auto& [type, rows] : plan_.types)
    days_[type] = {FormatIsoDate(rows.period.F_Ini), FormatIsoDate(rows.period.F_Fin)};
}

Status PeriodWriter::ClearPeriod(long* replaced) {
  *replaced = 0;
  const Value year = Value::Of(int64_t{plan_.year});
  const Value month = Value::Of(int64_t{plan_.month});
  const Value number = Value::Of(int64_t{plan_.number});
  // Each selection holds the values for the placeholders of `condition`, in the same order. A
  // whole period of two types gives two selections of four values; a run of three named loans
  // gives three of five, the loan last. A named list without loans selects nothing, so nothing is
  // deleted.
  std::vector<std::vector<Value>> selections;
  if (!plan_.named) {
    for (const auto& [type, rows] : plan_.types) selections.push_back({Value::Of(type), year, month, number});
  } else {
    for (const LoanRow& loan : *plan_.named) {
      selections.push_back({Value::Of(loan.msp.TIPO_NOMINA.trimmed()), year, month, number,
                            Value::Of(loan.msp.N_PRESTAMO.trimmed())});
    }
  }
  const std::string condition =
      std::string(" WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?") +
      (plan_.named ? " AND N_PRESTAMO = ?" : "");
  const std::string where = " FROM TAB_N" + condition;
  // Prepare and Write go by the keeps_ flags settled here, so neither may be called before
  // ClearPeriod.
  TOLVS_RETURN_IF_ERROR(KeepsRunSeen(db_, &keeps_seen_));
  if (keeps_seen_) seen_queued_.reserve(kRowsPerBatch);
  TOLVS_RETURN_IF_ERROR(KeepsRunWrites(db_, &keeps_writes_));
  std::vector<std::string> shortfall_present;
  TOLVS_RETURN_IF_ERROR(db_.TableColumns(kShortfallTable, &shortfall_present));
  keeps_shortfall_ = !shortfall_present.empty();
  for (const std::vector<Value>& selection : selections) {
    if (keeps_shortfall_)
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("DELETE FROM " + std::string(kShortfallTable) + condition, selection));
    if (keeps_writes_)
      TOLVS_RETURN_IF_ERROR(RestoreEarlierWrites(db_, condition, selection, &restored_, &kept_));
    if (keeps_seen_) {
      // The installments have to be read before the next statement deletes the rows that hold
      // them. Write puts them back into the new rows.
      TOLVS_RETURN_IF_ERROR(ReadEarlierInstallments(db_, condition, selection, &earlier_installments_));
      TOLVS_RETURN_IF_ERROR(db_.Execute("DELETE FROM " + std::string(kRunSeenTable) + condition, selection));
    }
    // PostgreSQL deletes and counts the entries in one statement, one pass over them instead of two.
    const bool counts_deleting = db_.Backend() == "postgresql";
    // This cursor is released before the separate DELETE below runs on the same table.
    std::unique_ptr<Cursor> count;
    TOLVS_RETURN_IF_ERROR(
        db_.Query(counts_deleting ? "WITH gone AS (DELETE" + where + " RETURNING 1) SELECT count(*) FROM gone"
                                  : "SELECT count(*)" + where,
                  selection, &count));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(count->Next(&has_row));
    // Adds up over all selections, so *replaced ends as the number of entries deleted for the
    // whole run.
    if (has_row) *replaced += static_cast<long>(count->Get(0).integer);
    count.reset();
    if (!counts_deleting) TOLVS_RETURN_IF_ERROR(db_.Execute("DELETE" + where, selection));
  }
  for (const auto& [type, rows] : plan_.types) {
    // A whole period's entries were all deleted above, under the run's lock: its entries start from 1.
    if (!plan_.named) {
      sequence_[type] = 0;
      continue;
    }
    // Other loans of the type may still have entries, so numbering goes on after the highest one
    // left once the deletes are done. If 1 to 10 existed and the named loan held 9 and 10, the
    // next is 9; if it held 3 and 4, the next is 11 and the gap stays.
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(
        db_.Query("SELECT COALESCE(MAX(SECUENCIA), 0) FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? "
                  "AND MES = ? AND PERIODO = ?",
                  {Value::Of(type), year, month, number}, &cursor));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    sequence_[type] = has_row ? static_cast<Long>(cursor->Get(0).integer) : 0;
  }
  return Status::Ok();
}

// Needs r.output.rewrite to be set, since it is dereferenced unchecked; Prepare and Write both
// test it first.
LoanResult::PreparedRewrite PeriodWriter::PreparedOf(const LoanResult& r) const {
  LoanResult::PreparedRewrite prepared;
  prepared.rewrite = RewriteOf(*r.output.rewrite, r.loan, r.type, r.seen.employee);
  prepared.context = "loan " + QuotedForMessage(r.loan) + ": rewriting the loan";
  // Without the table, or without the values the loan had before, run_writes stays empty and Write
  // queues only the update.
  if (keeps_writes_ && r.rewritten_from) {
    AppendRunWrites(r.type, plan_.period(), r.loan, *r.rewritten_from, *r.output.rewrite,
                    &prepared.run_writes);
  }
  return prepared;
}

// Leaves alone a result that failed, has no rewrite or is already prepared. Write builds whatever
// was not prepared, so calling this is optional.
void PeriodWriter::Prepare(LoanResult* r) const {
  if (r->status.ok() && r->output.rewrite && !r->prepared) r->prepared = PreparedOf(*r);
}

Status PeriodWriter::Write(const LoanResult& r) {
  TabNRow row;
  row.TIPO_NOMINA = r.type;
  row.ANO = plan_.year;
  row.MES = plan_.month;
  row.PERIODO = plan_.number;
  // A reference, so the count carries over to the type's next loan. After a whole period was
  // cleared, a loan with three entries takes 1 to 3 and the next loan starts at 4: the order of
  // the Write calls decides SECUENCIA.
  Long& sequence = sequence_[r.type];
  bool named = false;  // the loan's entries in the batch have their context
  for (const TabNEntry& entry : r.output.entries) {
    // Marks the batch position from which rows belong to this loan, so that a failed insert can
    // name it. Insert clears these marks, which is why `named` is reset after it: a loan split
    // over two batches is marked in both.
    if (!named) contexts_.From(queued_.size(), r.loan, &EntriesContext);
    named = true;
    row.SECUENCIA = ++sequence;
    row.EMPLEADO = entry.EMPLEADO.view();
    row.N_PRESTAMO = entry.N_PRESTAMO.view();
    row.CONCEPTO = entry.Concepto.view();
    row.VALOR = entry.Valor;
    queued_.push_back(row);
    if (queued_.size() >= kRowsPerBatch) {
      TOLVS_RETURN_IF_ERROR(Insert());
      named = false;
    }
  }
  if (keeps_seen_) {
    const auto& [first_day, last_day] = days_[r.type];
    seen_queued_.push_back(
        {r.type, plan_.year, plan_.month, plan_.number, r.loan, r.seen, first_day, last_day});
    const auto earlier = earlier_installments_.find(r.loan);
    // A repeated run keeps the installment the earlier run saw. If that was 150 and the loan now
    // shows 120, the new row still says 150, and so will the row of the run after it.
    if (earlier != earlier_installments_.end()) seen_queued_.back().seen.installment = earlier->second;
    if (seen_queued_.size() >= kRowsPerBatch) {
      TOLVS_RETURN_IF_ERROR(InsertSeen("loan " + QuotedForMessage(r.loan) + ": keeping what its run saw"));
    }
  }
  if (keeps_shortfall_ && !r.shortfall.empty()) {
    // The queue is a flat list of values, eleven to a part, so its limit is counted in rows times
    // columns. It is tested after the loan's last part, so a batch can run somewhat over
    // kRowsPerBatch.
    for (const ShortfallPart& part : r.shortfall) {
      // In the schema's column order.
      for (Value v : {Value::Of(r.type), Value::Of(int64_t{plan_.year}), Value::Of(int64_t{plan_.month}),
                      Value::Of(int64_t{plan_.number}), Value::Of(r.loan), Value::Of(r.seen.employee),
                      Value::Of(part.part), Value::Of(part.concept_code), Value::Of(part.computed),
                      Value::Of(part.deducted), Value::Of(part.reason)})
        shortfall_queued_.push_back(std::move(v));
    }
    if (shortfall_queued_.size() >= kRowsPerBatch * shortfall_columns_.size())
      TOLVS_RETURN_IF_ERROR(
          InsertShortfall("loan " + QuotedForMessage(r.loan) + ": keeping what was not deducted"));
  }
  if (r.output.rewrite) {
    std::optional<LoanResult::PreparedRewrite> made;
    // `made` owns an update built on the spot and keeps the reference valid to the end of the
    // block; a prepared one is used without copying.
    const LoanResult::PreparedRewrite& prepared = r.prepared ? *r.prepared : made.emplace(PreparedOf(r));
    TOLVS_RETURN_IF_ERROR(
        db_.UpdateQueued(*prepared.rewrite.update, prepared.rewrite.values, prepared.context));
    if (!prepared.run_writes.empty()) {
      writes_queued_.insert(writes_queued_.end(), prepared.run_writes.begin(), prepared.run_writes.end());
      if (writes_queued_.size() >= kRowsPerBatch)
        TOLVS_RETURN_IF_ERROR(
            InsertWrites("loan " + QuotedForMessage(r.loan) + ": keeping what the run wrote to it"));
    }
  }
  return Status::Ok();
}

// Must follow the last Write, since partly filled batches are handed over only here. The inserts
// go through the database's own queue, so db_.Flush comes after all four.
Status PeriodWriter::Flush() {
  TOLVS_RETURN_IF_ERROR(Insert());
  TOLVS_RETURN_IF_ERROR(InsertSeen("keeping what the run saw of the last loans"));
  TOLVS_RETURN_IF_ERROR(InsertWrites("keeping what the run wrote to the last loans"));
  TOLVS_RETURN_IF_ERROR(InsertShortfall("keeping what the last loans did not deduct"));
  return db_.Flush();
}

// The queue is emptied even when the insert fails, so the rows are not offered again; the caller
// has to stop on the status.
Status PeriodWriter::InsertSeen(const std::string& context) {
  if (seen_queued_.empty()) return Status::Ok();
  values_.clear();
  for (const RunSeenRow& row : seen_queued_) seen_binder_.AppendViews(row, &values_);
  const Status s = db_.BulkInsertQueued(kRunSeenTable, seen_binder_.columns(), values_, context);
  seen_queued_.clear();
  return s;
}

Status PeriodWriter::InsertWrites(const std::string& context) {
  if (writes_queued_.empty()) return Status::Ok();
  values_.clear();
  for (const RunWriteRow& row : writes_queued_) AppendRunWriteViews(row, &values_);
  const Status s = db_.BulkInsertQueued(kRunWritesTable, RunWriteColumns(), values_, context);
  writes_queued_.clear();
  return s;
}

Status PeriodWriter::InsertShortfall(const std::string& context) {
  if (shortfall_queued_.empty()) return Status::Ok();
  values_.clear();
  // These are views of the queued values, so the queue may be cleared only after the insert call.
  for (const Value& v : shortfall_queued_) values_.push_back(ValueView::Of(v));
  const Status s = db_.BulkInsertQueued(kShortfallTable, shortfall_columns_, values_, context);
  shortfall_queued_.clear();
  return s;
}

// Takes contexts_ instead of a single text, because one batch can hold the entries of many loans.
// Rows and marks are cleared together, as the marks are positions in queued_.
Status PeriodWriter::Insert() {
  if (queued_.empty()) return Status::Ok();
  values_.clear();
  for (const TabNRow& row : queued_) binder_.AppendViews(row, &values_);
  const Status s = db_.BulkInsertQueued("TAB_N", columns_, values_, contexts_);
  queued_.clear();
  contexts_.Clear();
  return s;
}

}  // namespace tolvs::payroll
