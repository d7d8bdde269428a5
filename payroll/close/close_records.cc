/*
 * Applies the value changes of a close and keeps a before-and-after row for each in CIE_VAL.
 * Changer::Set notes a change and holds it under its table row; Changer::Flush then sends each
 * held row as one UPDATE, which UpdateOf supplies from the bits of the columns set. CloseRecorder
 * collects the notes as one flat list of values and inserts them in batches, so its own Flush has
 * to follow the last Add. A target's place in kTargets ties these together, being both its bit in
 * a row's set and its index in the row's new values.
 */
#include "payroll/close/close_records.h"

#include <algorithm>
#include <array>

#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// The order here decides the bit of each target and the order of columns in a joint UPDATE:
// SLD.SALDO is bit 0 and SLD.SALDO_MORA bit 1, so a row with both changed has set 3.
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

// The match is exact, letter case included. The pointer given is into kTargets itself, which
// IndexOf relies on.
const Target* FindTarget(std::string_view table, std::string_view column) {
  for (const Target& t : kTargets) {
    if (table == t.table && column == t.column) return &t;
  }
  return nullptr;
}

// The values come in the order of the WHERE clause of the target's statements; for `update` the
// new value goes in front of them.
std::vector<Value> KeyOf(const Target& target, const std::string& loan, const std::string& concept_code) {
  if (target.by_concept) return {Value::Of(loan), Value::Of(concept_code)};
  return {Value::Of(loan)};
}

namespace {

// CloseRecorder::Add pushes its values in exactly this order, and the length is the width of one
// row in its flat list.
constexpr std::array<const char*, 11> kColumns = {"TIPO_NOMINA", "ANO",   "MES",        "PERIODO",
                                                  "SECUENCIA",   "TABLA", "N_PRESTAMO", "CONCEPTO",
                                                  "COLUMNA",     "ANTES", "DESPUES"};

// The masks and each row's array of new values are sized by kTargetCount, so a target added to the
// table alone must not compile.
static_assert(std::size(kTargets) == Changer::kTargetCount);

// The update of one row that sets the targets of `set` (bit i: kTargets[i]; all of one table), by mask.
const RowUpdate& UpdateOf(unsigned set) {
  // Built once, on the first call, for all 64 masks of six targets. Mask 0 and masks that mix
  // tables keep an empty statement.
  static const std::array<RowUpdate, 1u << Changer::kTargetCount> updates = [] {
    std::array<RowUpdate, 1u << Changer::kTargetCount> out;
    for (unsigned mask = 1; mask < out.size(); ++mask) {
      RowUpdate& u = out[mask];
      const Target* first = nullptr;
      std::string columns;
      for (std::size_t i = 0; i < Changer::kTargetCount; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        if (first == nullptr) first = &kTargets[i];
        // Mask 5, for instance, joins SLD.SALDO with MSP.TRANSCURRIDO. Set never produces one,
        // because the table is part of a held row's key.
        if (std::string_view(first->table) != kTargets[i].table) {
          u = RowUpdate{};  // targets of two tables: no row has them
          break;
        }
        u.set.emplace_back(kTargets[i].column);
        columns += (columns.empty() ? "" : ", ") + std::string(kTargets[i].column) + " = ?";
      }
      if (u.set.empty()) continue;
      u.table = first->table;
      u.key = {"N_PRESTAMO"};
      if (first->by_concept) u.key.emplace_back("CONCEPTO");
      // Mask 3 gives "UPDATE SLD SET SALDO = ?, SALDO_MORA = ? WHERE N_PRESTAMO = ? AND CONCEPTO =
      // ?". Columns run from the lowest bit up, and Write binds its values in the same order.
      u.sql = "UPDATE " + u.table + " SET " + columns + " WHERE N_PRESTAMO = ?" +
              (first->by_concept ? " AND CONCEPTO = ?" : "");
    }
    return out;
  }();
  return updates[set];
}

// Works by pointer distance, so `target` must be an element of kTargets and not a copy of one.
std::size_t IndexOf(const Target& target) { return static_cast<std::size_t>(&target - kTargets); }

}  // namespace

// Setting the same column of a row twice leaves two notes and counts two changes, but only the
// last value is written. If the recorder fails, the change is neither counted nor held.
Status Changer::Set(const Target& target, const std::string& loan, const std::string& concept_code,
                    const Value& before, const Value& after) {
  const ClosedValue change{target.table, loan, concept_code, target.column, before, after};
  if (record_ != nullptr) TOLVS_RETURN_IF_ERROR(record_->Add(change));
  // With a recorder its keep() decides alone, and the changer's own keep_ is not looked at.
  if (record_ != nullptr ? record_->keep() : keep_) result_->changes.push_back(change);
  ++result_->changed;
  // The row's key: its table, then its loan (its length in front, so that no loan and concept read as
  // another's) and its concept.
  key_.assign(target.table);
  key_ += '\0';
  // Loan "A1" with concept "2" gives "2:A12" and loan "A" with concept "12" gives "1:A12"; without
  // the length both would be "A12".
  key_ += std::to_string(loan.size());
  key_ += ':';
  key_ += loan;
  if (target.by_concept) key_ += concept_code;
  // The map holds a place and not a pointer, since rows_ may move its elements as it grows.
  const auto [place, added] = row_of_.try_emplace(key_, rows_.size());
  if (added) {
    ChangedRow& row = rows_.emplace_back();
    row.loan = loan;
    if (target.by_concept) row.concept_code = concept_code;
  }
  ChangedRow& row = rows_[place->second];
  const std::size_t i = IndexOf(target);
  row.set |= 1u << i;
  row.after[i] = after;
  return Status::Ok();
}

std::string Changer::Name(const Target& target, const ChangedRow& row, const Value& after) const {
  const Value shown = StoredText(after);
  return (where_.empty() ? "" : where_ + ": ") + "loan " + QuotedForMessage(row.loan) + ": " + target.table +
         "." + target.column +
         (target.by_concept ? " under concept " + QuotedForMessage(row.concept_code) : "") + " set to " +
         (shown.is_null() ? "NULL" : QuotedForMessage(shown.AsText()));
}

Status Changer::Write(const ChangedRow& row) {
  const RowUpdate& update = UpdateOf(row.set);
  const bool by_concept = update.key.size() == 2;
  params_.clear();
  std::vector<std::size_t> targets;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    if ((row.set & (1u << i)) == 0) continue;
    targets.push_back(i);
    params_.push_back(row.after[i]);
  }
  params_.push_back(Value::Of(row.loan));
  if (by_concept) params_.push_back(Value::Of(row.concept_code));
  // SQLite runs a statement at once, so its failure is named here, the row's columns then set one by one
  // to find the value refused (a failed statement changes nothing); a server tells of one later, so each
  // row goes with the names of its values.
  if (db_.Backend() == "sqlite") {
    const Status whole = db_.Execute(update.sql, params_);
    if (whole.ok()) return whole;
    std::string names;
    for (const std::size_t i : targets) {
      std::vector<Value> one = {row.after[i], Value::Of(row.loan)};
      if (by_concept) one.push_back(Value::Of(row.concept_code));
      // With a single column the whole statement was already this update, so its failure is
      // reused. With several, a column that passes here is really written, though Write still
      // returns an error.
      const Status alone = targets.size() == 1 ? whole : db_.Execute(kTargets[i].update, one);
      if (!alone.ok()) return alone.Context(Name(kTargets[i], row, row.after[i]));
      names += (names.empty() ? "" : "; ") + Name(kTargets[i], row, row.after[i]);
    }
    return whole.Context(names);  // refused only with its other columns
  }
  if (targets.size() == 1)
    return db_.UpdateQueued(update, params_, Name(kTargets[targets[0]], row, row.after[targets[0]]));
  // One context for each column set, in the order of the values bound.
  std::vector<std::string> contexts;
  for (const std::size_t i : targets) contexts.push_back(Name(kTargets[i], row, row.after[i]));
  return db_.UpdateColumnsQueued(update, params_, contexts);
}

Status Changer::Flush() {
  // The rows that set the same columns go one after another, in the order their first was changed.
  std::vector<unsigned> sets;
  // Rows with sets 1, 3, 1 go out as 1, 1, 3.
  for (const ChangedRow& row : rows_) {
    if (std::find(sets.begin(), sets.end(), row.set) == sets.end()) sets.push_back(row.set);
  }
  for (const unsigned set : sets) {
    for (const ChangedRow& row : rows_) {
      if (row.set == set) TOLVS_RETURN_IF_ERROR(Write(row));
    }
  }
  // Both are emptied together, as row_of_ holds places in rows_. A failed Write returns earlier
  // and leaves the rows held.
  rows_.clear();
  row_of_.clear();
  return Status::Ok();
}

Status CloseRecorder::Add(const ClosedValue& c) {
  // The sequence goes up before use, so the first row is 1, and it runs on across batches: the
  // second batch starts at 4097.
  for (Value& v : std::vector<Value>{
           Value::Of(type_), Value::Of(int64_t{period_.year}), Value::Of(int64_t{period_.month}),
           Value::Of(int64_t{period_.number}), Value::Of(++sequence_), Value::Of(c.table), Value::Of(c.loan),
           Value::Of(c.concept_code), Value::Of(c.column), KeptText(c.before), StoredText(c.after)})
    values_.push_back(std::move(v));
  // 4096 rows of 11 columns make 45056 values, at which the batch is sent.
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
  // The recorder has already written these rows; going on would insert them a second time.
  if (changes_recorded) return Status::Ok();
  // `keep` has no effect here, because Add does not read it.
  CloseRecorder record(db, period, close.type, false);
  for (const ClosedValue& c : close.changes) TOLVS_RETURN_IF_ERROR(record.Add(c));
  // Sends the last batch, which Add leaves held while it is short of 4096 rows.
  return record.Flush();
}

}  // namespace tolvs::payroll
