#include "payroll/close/close_records.h"

#include <array>

#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

constexpr Target kTargets[] = {
    {"SLD", "SALDO", "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
     "UPDATE SLD SET SALDO = ? WHERE N_PRESTAMO = ? AND CONCEPTO = ?", true},
    {"SLD", "SALDO_MORA", "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
     "UPDATE SLD SET SALDO_MORA = ? WHERE N_PRESTAMO = ? AND CONCEPTO = ?", true},
    {"MSP", "TRANSCURRIDO", "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET TRANSCURRIDO = ? WHERE N_PRESTAMO = ?", false},
    {"MSP", "F_ULT_INT", "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET F_ULT_INT = ? WHERE N_PRESTAMO = ?", false},
    {"MSP", "CUOTA", "SELECT CUOTA FROM MSP WHERE N_PRESTAMO = ?",
     "UPDATE MSP SET CUOTA = ? WHERE N_PRESTAMO = ?", false},
    {"MAM", "GEN_CUOTA", "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = ?",
     "UPDATE MAM SET GEN_CUOTA = ? WHERE N_PRESTAMO = ?", false},
};

const Target* FindTarget(std::string_view table, std::string_view column) {
  for (const Target& t : kTargets) {
    if (table == t.table && column == t.column) return &t;
  }
  return nullptr;
}

std::vector<Value> KeyOf(const Target& target, const std::string& loan, const std::string& concept_code) {
  if (target.by_concept) return {Value::Of(loan), Value::Of(concept_code)};
  return {Value::Of(loan)};
}

namespace {

constexpr std::array<const char*, 11> kColumns = {"TIPO_NOMINA", "ANO",   "MES",        "PERIODO",
                                                  "SECUENCIA",   "TABLA", "N_PRESTAMO", "CONCEPTO",
                                                  "COLUMNA",     "ANTES", "DESPUES"};

// Each target's update as a row update, in the order of kTargets.
const std::vector<RowUpdate>& Updates() {
  static const std::vector<RowUpdate> updates = [] {
    std::vector<RowUpdate> out;
    for (const Target& t : kTargets) {
      RowUpdate u{t.update, t.table, {t.column}, {"N_PRESTAMO"}};
      if (t.by_concept) u.key.emplace_back("CONCEPTO");
      out.push_back(std::move(u));
    }
    return out;
  }();
  return updates;
}

std::size_t IndexOf(const Target& target) { return static_cast<std::size_t>(&target - kTargets); }

}  // namespace

Status Changer::Set(const Target& target, const std::string& loan, const std::string& concept_code,
                    const Value& before, const Value& after) {
  const ClosedValue change{target.table, loan, concept_code, target.column, before, after};
  if (record_ != nullptr) TOLVS_RETURN_IF_ERROR(record_->Add(change));
  if (record_ != nullptr ? record_->keep() : keep_) result_->changes.push_back(change);
  ++result_->changed;
  if (held_.empty()) held_.resize(std::size(kTargets));
  std::vector<Value>& params = held_[IndexOf(target)].emplace_back();
  params.push_back(after);
  for (Value& v : KeyOf(target, loan, concept_code)) params.push_back(std::move(v));
  return Status::Ok();
}

std::string Changer::Name(const Target& target, const std::vector<Value>& params) const {
  const Value shown = StoredText(params[0]);
  return (where_.empty() ? "" : where_ + ": ") + "loan " + QuotedForMessage(params[1].text) + ": " +
         target.table + "." + target.column +
         (target.by_concept ? " under concept " + QuotedForMessage(params[2].text) : "") + " set to " +
         (shown.is_null() ? "NULL" : QuotedForMessage(shown.AsText()));
}

Status Changer::Flush() {
  // SQLite runs a queued statement at once, so its failure is named here; a server tells of one later,
  // so each row goes with its name.
  const bool at_once = db_.Backend() == "sqlite";
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Target& target = kTargets[i];
    for (const std::vector<Value>& params : held_[i]) {
      if (at_once) {
        TOLVS_RETURN_IF_ERROR(db_.Execute(target.update, params).Context(Name(target, params)));
      } else {
        TOLVS_RETURN_IF_ERROR(db_.UpdateQueued(Updates()[i], params, Name(target, params)));
      }
    }
    held_[i].clear();
  }
  return Status::Ok();
}

Status CloseRecorder::Add(const ClosedValue& c) {
  for (Value& v : std::vector<Value>{
           Value::Of(type_), Value::Of(int64_t{period_.year}), Value::Of(int64_t{period_.month}),
           Value::Of(int64_t{period_.number}), Value::Of(++sequence_), Value::Of(c.table), Value::Of(c.loan),
           Value::Of(c.concept_code), Value::Of(c.column), KeptText(c.before), StoredText(c.after)})
    values_.push_back(std::move(v));
  return values_.size() >= kRowsHeld * kColumns.size() ? Flush() : Status::Ok();
}

Status CloseRecorder::Flush() {
  if (values_.empty()) return Status::Ok();
  std::vector<ValueView> views;
  views.reserve(values_.size());
  for (const Value& v : values_) views.push_back(ValueView::Of(v));
  const std::vector<std::string> columns(kColumns.begin(), kColumns.end());
  TOLVS_RETURN_IF_ERROR(
      db_.BulkInsertQueued("CIE_VAL", columns, views, "recording the close's changes in CIE_VAL"));
  values_.clear();
  return Status::Ok();
}

Status RecordClose(Database& db, const PayPeriod& period, const TypeClose& close, bool changes_recorded) {
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO CIE (TIPO_NOMINA, ANO, MES, PERIODO, F_CIERRE, PRESTAMOS, ENTRADAS, "
      "CAPITAL) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {Value::Of(close.type), Value::Of(int64_t{period.year}), Value::Of(int64_t{period.month}),
       Value::Of(int64_t{period.number}), Value::Of(close.closed_at), Value::Of(int64_t{close.loans}),
       Value::Of(int64_t{close.entries}), Value::Of(close.capital)}));
  if (changes_recorded) return Status::Ok();
  CloseRecorder record(db, period, close.type, false);
  for (const ClosedValue& c : close.changes) TOLVS_RETURN_IF_ERROR(record.Add(c));
  return record.Flush();
}

}  // namespace tolvs::payroll
