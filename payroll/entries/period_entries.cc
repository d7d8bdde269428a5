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
  TOLVS_RETURN_IF_ERROR(CheckPeriod(query.year, query.month, query.period));
  const Value year = Value::Of(int64_t{query.year}), month = Value::Of(int64_t{query.month}),
              number = Value::Of(int64_t{query.period});
  const std::string name = PayPeriod{query.year, query.month, query.period}.Name();
  bool found = false;
  if (!query.type.empty()) {
    TOLVS_RETURN_IF_ERROR(
        Exists(db, "SELECT 1 FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(query.type)}, &found));
    if (!found)
      return Status::Error("unknown payroll type " + ShownText(query.type) + ": it has no row in TNM");
    TOLVS_RETURN_IF_ERROR(
        Exists(db, "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
               {Value::Of(query.type), year, month, number}, &found));
    if (!found) {
      return Status::Error("payroll type " + ShownText(query.type) + " has no period " + name + " in CPR");
    }
  }
  if (query.type.empty()) {
    // Without a type, the period must be some type's: a month no type has in CPR was never a period.
    TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM CPR WHERE ANO = ? AND MES = ? AND PERIODO = ?",
                                 {year, month, number}, &found));
    if (!found) {
      TOLVS_RETURN_IF_ERROR(Exists(db, "SELECT 1 FROM TAB_N WHERE ANO = ? AND MES = ? AND PERIODO = ?",
                                   {year, month, number}, &found));
    }
    if (!found) {
      return Status::Error("no payroll type has the period " + name + " in CPR");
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
    TOLVS_RETURN_IF_ERROR(
        Exists(db, "SELECT 1 FROM TAB_N WHERE N_PRESTAMO = ? AND ANO = ? AND MES = ? AND PERIODO = ?",
               {Value::Of(loan), year, month, number}, &found));
    if (!found) return Status::Error("unknown loan " + ShownText(loan) + ": it has no row in MSP");
  }
  return Status::Ok();
}

namespace {

// How the rows of a query come.
enum class EntryOrder {
  Any,         // as the database reads them fastest
  BySequence,  // by type, then sequence
};

// The selection of `query`: " WHERE ..." with its parameters.
std::string WhereOf(const EntriesQuery& query, std::vector<Value>* params) {
  *params = {Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month}),
             Value::Of(int64_t{query.period})};
  std::string where = " WHERE ANO = ? AND MES = ? AND PERIODO = ?";
  if (!query.type.empty()) {
    where += " AND TIPO_NOMINA = ?";
    params->push_back(Value::Of(query.type));
  }
  if (!query.loans.empty()) {
    where += " AND N_PRESTAMO IN (";
    for (std::size_t i = 0; i < query.loans.size(); ++i) {
      where += i ? ", ?" : "?";
      params->push_back(Value::Of(query.loans[i]));
    }
    where += ")";
  }
  return where;
}

// Calls `each` with every row of `sql`, reading one row into the same EntryRow after the other.
Status EachRowOf(Database& db, const std::string& sql, const std::vector<Value>& params,
                 const EntryVisitor& each) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(
      "SELECT TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR, PERIODO FROM TAB_N" +
          sql,
      params, &cursor));
  // Its text kept from row to row, so that reading a row allocates nothing once the texts fit.
  EntryRow row;
  const auto text = [&](int column, std::string* out) {
    const ValueView v = cursor->View(column);
    if (v.kind == Value::Kind::Text) {
      out->assign(v.text);
    } else {
      *out = v.AsText();
    }
  };
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    text(0, &row.type);
    row.year = cursor->View(1).integer;
    row.month = cursor->View(2).integer;
    row.sequence = cursor->View(3).integer;
    row.period = cursor->View(8).integer;
    text(4, &row.employee);
    text(5, &row.loan);
    text(6, &row.concept_code);
    const ValueView amount_value = cursor->View(7);
    tolvs::Real amount = 0;
    FieldReader reader({});
    reader.Read(amount_value, "TAB_N.VALOR", &amount);
    if (!reader.status().ok()) {
      // Named only when refused: naming each row would cost as much as reading it.
      const std::string entry = EntryName(row);
      FieldReader named(entry);
      named.Read(amount_value, "TAB_N.VALOR", &amount);
      return named.status();
    }
    row.amount = amount;
    TOLVS_RETURN_IF_ERROR(each(row));
  }
}

Status ReadRows(Database& db, const EntriesQuery& query, EntryOrder order, const EntryVisitor& each) {
  std::vector<Value> params;
  const std::string where = WhereOf(query, &params);
  if (order == EntryOrder::Any) return EachRowOf(db, where, params, each);
  // A type at a time, each its own range of the key (TIPO_NOMINA, ANO, MES, PERIODO, SECUENCIA) in sequence
  // order: the same rows in the same order as one query ordered by type and sequence, without sorting the
  // period.
  std::vector<Value> types;
  {
    std::unique_ptr<Cursor> cursor;
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT DISTINCT TIPO_NOMINA FROM TAB_N" + where + " ORDER BY TIPO_NOMINA",
                                   params, &cursor));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
      if (!has_row) break;
      types.push_back(cursor->Get(0));
    }
  }
  for (const Value& t : types) {
    std::vector<Value> type_params = params;
    const std::string of_type = t.is_null() ? " AND TIPO_NOMINA IS NULL" : " AND TIPO_NOMINA = ?";
    if (!t.is_null()) type_params.push_back(t);
    TOLVS_RETURN_IF_ERROR(EachRowOf(db, where + of_type + " ORDER BY SECUENCIA", type_params, each));
  }
  return Status::Ok();
}

}  // namespace

Status EachEntry(Database& db, const EntriesQuery& query, bool by_sequence, const EntryVisitor& each) {
  return ReadRows(db, query, by_sequence ? EntryOrder::BySequence : EntryOrder::Any, each);
}

Status ReadEntries(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows) {
  rows->clear();
  return EachEntry(db, query, true, [rows](const EntryRow& row) {
    rows->push_back(row);
    return Status::Ok();
  });
}

std::string NoEntriesNote(const EntriesQuery& query) {
  std::string what = "no entries";
  for (std::size_t i = 0; i < query.loans.size(); ++i) {
    what += (i == 0 ? " of loan " : ", ") + ShownText(query.loans[i]);
  }
  what += " for period " + PayPeriod{query.year, query.month, query.period}.Name();
  if (!query.type.empty()) what += " of type " + ShownText(query.type);
  return what + ": it has not been run, or its run posted none";
}

}  // namespace tolvs::payroll
