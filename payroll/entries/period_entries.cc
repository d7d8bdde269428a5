#include "payroll/entries/period_entries.h"

#include <memory>
#include <utility>

#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

Status Exists(Database& db, const std::string& sql, const std::vector<Value>& params, bool* found) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  return cursor->Next(found);
}

}  // namespace

std::string EntryName(const EntryRow& r) {
  return "TAB_N entry " + EscapedText(r.type) + " " + std::to_string(r.sequence) + " (loan " +
         ShownText(r.loan) + ")";
}

Status CheckEntriesQuery(Database& db, const EntriesQuery& query) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(query.year, query.month));
  const Value year = Value::Of(int64_t{query.year}), month = Value::Of(int64_t{query.month});
  bool found = false;
  if (!query.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        Exists(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(query.type)}, &found));
    if (!found)
      return Status::Error("unknown payroll type " + ShownText(query.type) + ": it has no row in TNM");
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
                                 {Value::Of(query.type), year, month}, &found));
    if (!found) {
      return Status::Error("payroll type " + ShownText(query.type) + " has no period " +
                           PeriodName(query.year, query.month) + " in CPR");
    }
  }
  if (query.type.empty()) {
    // Without a type, the period must be some type's: a month no type has in CPR was never a period.
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM CPR WHERE ANO = ? AND MES = ?", {year, month}, &found));
    if (!found) {
      TOLVS_RETURN_IF_ERROR(
          Exists(db, "SELECT 1 FROM TAB_N WHERE ANO = ? AND MES = ?", {year, month}, &found));
    }
    if (!found) {
      return Status::Error("no payroll type has the period " + PeriodName(query.year, query.month) +
                           " in CPR");
    }
  }
  for (const std::string& loan : query.loans) {
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT TIPO_NOMINA FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &cursor));
    TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
    if (found) {
      const std::string loan_type = cursor->Get(0).AsText();
      if (!query.type.empty() && loan_type != query.type) {
        return Status::Error("loan " + ShownText(loan) + " is of payroll type " + ShownText(loan_type) +
                             ", not " + ShownText(query.type));
      }
      continue;
    }
    // A loan removed from MSP after the run still shows the entries the run made for it.
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM TAB_N WHERE N_PRESTAMO = ? AND ANO = ? AND MES = ?",
                                 {Value::Of(loan), year, month}, &found));
    if (!found) return Status::Error("unknown loan " + ShownText(loan) + ": it has no row in MSP");
  }
  return Status::Ok();
}

Status ReadEntries(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows) {
  rows->clear();
  std::unique_ptr<Cursor> cursor;
  std::vector<Value> params{Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month})};
  std::string sql =
      "SELECT TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE ANO = "
      "? "
      "AND MES = ?";
  if (!query.type.empty()) {
    sql += " AND TIPO_NOMINA = ?";
    params.push_back(Value::Of(query.type));
  }
  if (!query.loans.empty()) {
    sql += " AND N_PRESTAMO IN (";
    for (std::size_t i = 0; i < query.loans.size(); ++i) {
      sql += i ? ", ?" : "?";
      params.push_back(Value::Of(query.loans[i]));
    }
    sql += ")";
  }
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY TIPO_NOMINA, SECUENCIA", params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    EntryRow row;
    row.type = cursor->Get(0).AsText();
    row.year = cursor->Get(1).integer;
    row.month = cursor->Get(2).integer;
    row.sequence = cursor->Get(3).integer;
    row.employee = cursor->Get(4).AsText();
    row.loan = cursor->Get(5).AsText();
    row.concept_code = cursor->Get(6).AsText();
    const std::string entry = EntryName(row);
    FieldReader reader(entry);
    tolvs::Real amount = 0;
    reader.Read(cursor->View(7), "TAB_N.VALOR", &amount);
    TOLVS_RETURN_IF_ERROR(reader.status());
    row.amount = amount;
    rows->push_back(std::move(row));
  }
}

std::string NoEntriesNote(const EntriesQuery& query) {
  std::string what = "no entries";
  for (std::size_t i = 0; i < query.loans.size(); ++i) {
    what += (i == 0 ? " of loan " : ", ") + ShownText(query.loans[i]);
  }
  what += " for period " + PeriodName(query.year, query.month);
  if (!query.type.empty()) what += " of type " + ShownText(query.type);
  return what + ": it has not been run, or its run posted none";
}

}  // namespace tolvs::payroll
