#include "payroll/reconcile/reconcile_inputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host/day_serial.h"
#include "host/number_text.h"
#include "host/text.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// A concept code as an entry carries it: its first 4 bytes, trailing spaces aside.
std::string Posted(std::string_view code) {
  const std::string_view trimmed = RTrim(code);
  return std::string(RTrim(trimmed.substr(0, std::min<std::size_t>(trimmed.size(), 4))));
}

// A number a column holds, as an integer, a real or text that reads as one.
bool NumberValue(const Value& v, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
    return true;
  }
  if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
    return true;
  }
  if (v.kind != Value::Kind::Text) return false;
  const std::string_view text = RTrim(v.text);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

// As NumberValue, and a value that is not a number refused as `what`.
Status Number(const Value& v, const std::string& what, double* out) {
  if (NumberValue(v, out)) return Status::Ok();
  return Status::Error(what + " holds " + (v.is_null() ? std::string("NULL") : ShownText(v.AsText())) +
                       ", which is not a number");
}

// Calls `row` on each row of `sql`, stopping at the first error.
template <typename Row>
Status EachRow(Database& db, const std::string& sql, const std::vector<Value>& params, Row row) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    TOLVS_RETURN_IF_ERROR(row(*cursor));
  }
}

PeriodEntries ByLoan(const std::vector<EntryRow>& rows) {
  PeriodEntries out;
  for (const EntryRow& r : rows) out[r.type][r.loan][Posted(r.concept_code)].push_back(r);
  return out;
}

std::vector<Value> PeriodParams(const EntriesQuery& period) {
  return {Value::Of(int64_t{period.year}), Value::Of(int64_t{period.month})};
}

Status ReadClasses(Database& db, std::map<std::string, LoanClass>* classes) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CMP", &columns));
  const bool recovers = std::any_of(columns.begin(), columns.end(),
                                    [](const std::string& c) { return UpperTrimmed(c) == "CPTO_REC"; });
  const std::string sql = std::string("SELECT CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO") +
                          (recovers ? ", CPTO_REC" : "") + " FROM CMP";
  return EachRow(db, sql, {}, [&](Cursor& c) {
    LoanClass& k = (*classes)[std::string(RTrim(c.Get(0).AsText()))];
    k.capital_key = std::string(RTrim(c.Get(1).AsText()));
    k.capital = Posted(k.capital_key);
    k.interest = Posted(c.Get(2).AsText());
    if (!NumberValue(c.Get(3), &k.excluded)) k.excluded = std::nan("");
    if (recovers) k.recovery = Posted(c.Get(4).AsText());
    return Status::Ok();
  });
}

// The shortfall of both periods, and how the period's close moved the overdue parts.
Status ReadShortfalls(Database& db, const EntriesQuery& now, const EntriesQuery& then, ReconcileInputs* in) {
  for (const EntriesQuery* period : {&now, &then}) {
    ShortfallQuery query;
    query.year = period->year;
    query.month = period->month;
    query.type = period->type;
    std::vector<ShortfallEntry> rows;
    TOLVS_RETURN_IF_ERROR(ReadShortfall(db, query, &rows));
    for (ShortfallEntry& r : rows) {
      if (period == &then) {
        in->shortfall_then.insert(r.loan);
      } else {
        in->shortfall[r.loan].push_back(std::move(r));
      }
    }
  }
  if (in->closed.empty()) return Status::Ok();
  return EachRow(db,
                 "SELECT N_PRESTAMO, CONCEPTO, ANTES, DESPUES, SECUENCIA, TIPO_NOMINA FROM CIE_VAL WHERE "
                 "TABLA = 'SLD' AND "
                 "COLUMNA = 'SALDO_MORA' AND ANO = ? AND MES = ? ORDER BY TIPO_NOMINA, SECUENCIA",
                 PeriodParams(now), [&](Cursor& c) {
                   const std::string what = "CIE_VAL row " + std::to_string(c.Get(4).integer) + " of " +
                                            PeriodName(now.year, now.month) + " (loan " +
                                            ShownText(c.Get(0).AsText()) + ")";
                   ReconcileInputs::OverdueChange change;
                   change.type = c.Get(5).AsText();
                   Status read = Number(c.Get(2), what + ": ANTES", &change.before);
                   if (read.ok()) read = Number(c.Get(3), what + ": DESPUES", &change.after);
                   if (!read.ok()) return read;
                   const LoanConcept key{c.Get(0).AsText(), std::string(RTrim(c.Get(1).AsText()))};
                   const auto [at, added] = in->overdue_changes.emplace(key, change);
                   if (!added) at->second.after = change.after;
                   return Status::Ok();
                 });
}

Status ReadLoans(Database& db, std::map<std::string, LoanTerms>* loans) {
  return EachRow(db, "SELECT N_PRESTAMO, CLASE_PRE, CUOTA, I, MODO_INT, BASE_DIAS FROM MSP", {},
                 [&](Cursor& c) {
                   LoanTerms& loan = (*loans)[c.Get(0).AsText()];
                   loan.class_code = std::string(RTrim(c.Get(1).AsText()));
                   if (!NumberValue(c.Get(2), &loan.installment)) loan.installment = 0;
                   if (!NumberValue(c.Get(3), &loan.rate)) loan.rate = std::nan("");
                   loan.mode = std::string(RTrim(c.Get(4).AsText()));
                   loan.day_base = std::string(RTrim(c.Get(5).AsText()));
                   return Status::Ok();
                 });
}

Status ReadGenerationC(Database& db, bool* generation_c) {
  return EachRow(db, "SELECT VALOR FROM VSV WHERE NOMBRE = 'MSP:GenNomina'", {}, [&](Cursor& c) {
    const std::string value = Posted(c.Get(0).AsText());
    *generation_c = value == "C" || value == "c";
    return Status::Ok();
  });
}

// Every payroll type with the period in CPR and its row in TNM; a type whose days do not read is not known.
Status ReadTypePeriods(Database& db, const EntriesQuery& period, std::map<std::string, TypePeriod>* periods) {
  return EachRow(db,
                 "SELECT CPR.TIPO_NOMINA, CPR.F_INI, CPR.F_FIN, TNM.DIAS_MAX FROM CPR JOIN TNM ON "
                 "TNM.TIPO_NOMINA = CPR.TIPO_NOMINA WHERE CPR.ANO = ? AND CPR.MES = ?",
                 PeriodParams(period), [&](Cursor& c) {
                   const auto first = ParseIsoDate(c.Get(1).AsText().substr(0, 10));
                   const auto last = ParseIsoDate(c.Get(2).AsText().substr(0, 10));
                   double cap = 0;
                   TypePeriod& p = (*periods)[c.Get(0).AsText()];
                   if (!first || !last || !NumberValue(c.Get(3), &cap)) return Status::Ok();
                   p.days = static_cast<double>(TruncToLong(static_cast<Real>(*last - *first + 1)));
                   if (cap < p.days) p.days = static_cast<double>(TruncToLong(cap));
                   p.year = static_cast<int>(ToCivil(*last).year());
                   p.known = true;
                   return Status::Ok();
                 });
}

// Every SLD.SALDO change any close made, by loan and concept, in close order.
Status ReadBalanceChanges(Database& db, std::map<LoanConcept, std::vector<BalanceChange>>* changes) {
  return EachRow(
      db,
      "SELECT ANO, MES, N_PRESTAMO, CONCEPTO, ANTES, DESPUES, SECUENCIA FROM CIE_VAL WHERE TABLA = "
      "'SLD' AND COLUMNA = 'SALDO' ORDER BY ANO, MES, TIPO_NOMINA, SECUENCIA",
      {}, [&](Cursor& c) {
        BalanceChange change;
        change.year = static_cast<int>(c.Get(0).integer);
        change.month = static_cast<int>(c.Get(1).integer);
        const std::string what = "CIE_VAL row " + std::to_string(c.Get(6).integer) + " of " +
                                 PeriodName(change.year, change.month) + " (loan " +
                                 ShownText(c.Get(2).AsText()) + ")";
        Status read = Number(c.Get(4), what + ": ANTES", &change.before);
        if (read.ok()) read = Number(c.Get(5), what + ": DESPUES", &change.after);
        if (!read.ok()) return read;
        (*changes)[{c.Get(2).AsText(), std::string(RTrim(c.Get(3).AsText()))}].push_back(change);
        return Status::Ok();
      });
}

// The closes: which types of the period are closed, and every balance any close moved.
Status ReadCloses(Database& db, const EntriesQuery& period, ReconcileInputs* in) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CIE", &columns));
  if (columns.empty()) return Status::Ok();
  TOLVS_RETURN_IF_ERROR(EachRow(db, "SELECT TIPO_NOMINA FROM CIE WHERE ANO = ? AND MES = ?",
                                PeriodParams(period), [&](Cursor& c) {
                                  in->closed.insert(c.Get(0).AsText());
                                  return Status::Ok();
                                }));
  TOLVS_RETURN_IF_ERROR(
      EachRow(db,
              "SELECT N_PRESTAMO, ANTES FROM CIE_VAL WHERE TABLA = 'MSP' AND COLUMNA = 'CUOTA' AND ANO = ? "
              "AND MES = ?",
              PeriodParams(period), [&](Cursor& c) {
                double before = 0;
                const Status read =
                    Number(c.Get(1), "CIE_VAL MSP.CUOTA of loan " + ShownText(c.Get(0).AsText()), &before);
                if (read.ok()) in->installment_before[c.Get(0).AsText()] = before;
                return read;
              }));
  return ReadBalanceChanges(db, &in->changes);
}

Status ReadBalances(Database& db, std::map<LoanConcept, double>* balances) {
  return EachRow(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD", {}, [&](Cursor& c) {
    const std::string loan = c.Get(0).AsText();
    double saldo = 0;
    const Status read = Number(c.Get(2), "SLD.SALDO of loan " + ShownText(loan), &saldo);
    if (!read.ok()) return read;
    (*balances)[{loan, std::string(RTrim(c.Get(1).AsText()))}] = saldo;
    return Status::Ok();
  });
}

}  // namespace

Status ReadReconcileInputs(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                           ReconcileInputs* in) {
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, now, &in->now_rows));
  TOLVS_RETURN_IF_ERROR(ReadEntries(db, then, &in->then_rows));
  in->now = ByLoan(in->now_rows);
  in->then = ByLoan(in->then_rows);
  TOLVS_RETURN_IF_ERROR(ReadClasses(db, &in->classes));
  TOLVS_RETURN_IF_ERROR(ReadLoans(db, &in->loans));
  TOLVS_RETURN_IF_ERROR(ReadGenerationC(db, &in->generation_c));
  TOLVS_RETURN_IF_ERROR(ReadTypePeriods(db, now, &in->type_periods));
  TOLVS_RETURN_IF_ERROR(ReadCloses(db, now, in));
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, now.type, now.year, now.month, &prepayments));
  for (const Prepayment& p : prepayments) in->prepaid[p.loan] += p.amount;
  TOLVS_RETURN_IF_ERROR(ReadShortfalls(db, now, then, in));
  return ReadBalances(db, &in->balances);
}

}  // namespace tolvs::payroll
