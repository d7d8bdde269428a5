#include "payroll/period/period_writer.h"

#include <memory>

#include "payroll/mapping/loan_rewrite.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

std::vector<std::string> ColumnNames(const TableSpec& table) {
  std::vector<std::string> names;
  for (const ColumnSpec& c : table.columns) names.emplace_back(c.name);
  return names;
}

}  // namespace

PeriodWriter::PeriodWriter(Database& db, const PeriodPlan& plan)
    : db_(db),
      plan_(plan),
      binder_(PayrollTable("TAB_N").columns),
      columns_(ColumnNames(PayrollTable("TAB_N"))) {
  queued_.reserve(kRowsPerBatch);
  values_.reserve(kRowsPerBatch * columns_.size());
}

Status PeriodWriter::ClearPeriod(long* replaced) {
  *replaced = 0;
  const Value year = Value::Of(int64_t{plan_.year});
  const Value month = Value::Of(int64_t{plan_.month});
  std::vector<std::vector<Value>> selections;
  if (!plan_.named) {
    for (const auto& [type, rows] : plan_.types) selections.push_back({Value::Of(type), year, month});
  } else {
    for (const LoanRow& loan : *plan_.named) {
      selections.push_back(
          {Value::Of(loan.msp.TIPO_NOMINA.trimmed()), year, month, Value::Of(loan.msp.N_PRESTAMO.trimmed())});
    }
  }
  const std::string where = std::string(" FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?") +
                            (plan_.named ? " AND N_PRESTAMO = ?" : "");
  for (const std::vector<Value>& selection : selections) {
    std::unique_ptr<Cursor> count;
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT count(*)" + where, selection, &count));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(count->Next(&has_row));
    if (has_row) *replaced += static_cast<long>(count->Get(0).integer);
    count.reset();
    TOLVS_RETURN_IF_ERROR(db_.Execute("DELETE" + where, selection));
  }
  for (const auto& [type, rows] : plan_.types) {
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(
        db_.Query("SELECT COALESCE(MAX(SECUENCIA), 0) FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? "
                  "AND MES = ?",
                  {Value::Of(type), year, month}, &cursor));
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    sequence_[type] = has_row ? static_cast<Long>(cursor->Get(0).integer) : 0;
  }
  return Status::Ok();
}

Status PeriodWriter::Write(const LoanResult& r) {
  TabNRow row;
  row.TIPO_NOMINA = r.type;
  row.ANO = plan_.year;
  row.MES = plan_.month;
  Long& sequence = sequence_[r.type];
  const std::string context =
      r.output.entries.empty() ? std::string() : "loan " + QuotedForMessage(r.loan) + ": writing its entries";
  bool named = false;  // the loan's entries in the batch have their context
  for (const TabNEntry& entry : r.output.entries) {
    if (!named) contexts_.From(queued_.size(), context);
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
  if (r.output.rewrite) {
    const LoanRewrite rewrite = RewriteOf(*r.output.rewrite, r.loan, r.type);
    TOLVS_RETURN_IF_ERROR(db_.UpdateQueued(*rewrite.update, rewrite.values,
                                           "loan " + QuotedForMessage(r.loan) + ": rewriting the loan"));
  }
  return Status::Ok();
}

Status PeriodWriter::Flush() {
  TOLVS_RETURN_IF_ERROR(Insert());
  return db_.Flush();
}

Status PeriodWriter::Insert() {
  if (queued_.empty()) return Status::Ok();
  values_.clear();
  for (const TabNRow& row : queued_) binder_.AppendViews(row, &values_);
  const Status s = db_.BulkInsertQueued("TAB_N", columns_, values_, contexts_);
  queued_.clear();
  contexts_ = RowContexts();
  return s;
}

}  // namespace tolvs::payroll
