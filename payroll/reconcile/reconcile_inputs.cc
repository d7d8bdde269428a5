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
#include "payroll/mapping/schema.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/mapping/stored_value_text.h"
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

// The entries of `period` by type, loan and concept as posted, and their totals by type and concept as
// stored, of the period (`then` false) or of the one it is set against.
Status ReadByLoan(Database& db, const EntriesQuery& period, bool then, ReconcileInputs* in) {
  PeriodEntries& out = then ? in->then : in->now;
  return EachEntry(db, period, true, [&](const EntryRow& r) {
    ConceptTotals& c = in->concept_totals[{r.type, r.concept_code}];
    c.type = r.type;
    c.concept_code = r.concept_code;
    if (then) {
      ++c.then_entries;
      c.then_total += r.amount;
    } else {
      ++c.entries;
      c.total += r.amount;
    }
    out[r.type][r.loan][Posted(r.concept_code)].push_back({r.sequence, r.amount});
    return Status::Ok();
  });
}

// Whether `loan` has entries in the period, or amounts its run did not deduct whole: the checks look up
// nothing of any other loan.
bool InPeriod(const ReconcileInputs& in, const std::string& loan) {
  return in.shortfall.count(loan) > 0 || std::any_of(in.now.begin(), in.now.end(), [&](const auto& type) {
           return type.second.count(loan) > 0;
         });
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

// What the runs of both periods did not deduct whole (LIQ_FALTA).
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
  return Status::Ok();
}

// How the period's close moved the overdue parts (SLD.SALDO_MORA).
Status ReadOverdueChanges(Database& db, const EntriesQuery& now, ReconcileInputs* in) {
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

// The terms of the loans with entries in the period, or a shortfall.
Status ReadLoans(Database& db, const ReconcileInputs& now, std::map<std::string, LoanTerms>* loans) {
  return EachRow(db, "SELECT N_PRESTAMO, CLASE_PRE, CUOTA, I, MODO_INT, BASE_DIAS FROM MSP", {},
                 [&](Cursor& c) {
                   std::string number = c.Get(0).AsText();
                   if (!InPeriod(now, number)) return Status::Ok();
                   LoanTerms& loan = (*loans)[std::move(number)];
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

// Every SLD.SALDO change any close made from the period of `from` on to a loan with entries in it, by loan
// and concept, in close order; the others are read (and refused as every change is), not kept.
Status ReadBalanceChanges(Database& db, const EntriesQuery& from, const ReconcileInputs& now,
                          std::map<LoanConcept, std::vector<BalanceChange>>* changes) {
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
        if (change.year < from.year || (change.year == from.year && change.month < from.month) ||
            !InPeriod(now, c.Get(2).AsText()))
          return Status::Ok();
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
                if (read.ok() && InPeriod(*in, c.Get(0).AsText()))
                  in->installment_before[c.Get(0).AsText()] = before;
                return read;
              }));
  return ReadBalanceChanges(db, period, *in, &in->changes);
}

// The earliest later run's value before of MSP.I and MSP.CUOTA, by loan (a database without LIQ_VAL has
// none).
Status ReadLaterRunWrites(Database& db, const EntriesQuery& period, ReconcileInputs* in) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kRunWritesTable, &columns));
  if (columns.empty()) return Status::Ok();
  return EachRow(
      db,
      "SELECT N_PRESTAMO, COLUMNA, ANTES FROM " + std::string(kRunWritesTable) +
          " WHERE COLUMNA IN ('I', 'CUOTA') AND (ANO > ? OR (ANO = ? AND MES > ?)) ORDER BY ANO, MES",
      {Value::Of(int64_t{period.year}), Value::Of(int64_t{period.year}), Value::Of(int64_t{period.month})},
      [&](Cursor& c) {
        const std::string loan = c.Get(0).AsText();
        const std::string column(RTrim(c.Get(1).AsText()));
        Value before;
        TOLVS_RETURN_IF_ERROR(
            FromStoredText(c.Get(2), "MSP", column, &before)
                .Context(std::string(kRunWritesTable) + " MSP." + column + " of loan " + ShownText(loan)));
        double value = 0;
        if (!NumberValue(before, &value)) return Status::Ok();
        (column == "I" ? in->rate_then : in->installment_then).emplace(loan, value);
        return Status::Ok();
      });
}

// SLD.SALDO of the loans with entries in the period; every row's is read, and refused if it is no number.
Status ReadBalances(Database& db, const ReconcileInputs& now, std::map<LoanConcept, double>* balances) {
  return EachRow(db, "SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD", {}, [&](Cursor& c) {
    const std::string loan = c.Get(0).AsText();
    double saldo = 0;
    const Status read = Number(c.Get(2), "SLD.SALDO of loan " + ShownText(loan), &saldo);
    if (!read.ok()) return read;
    if (InPeriod(now, loan)) (*balances)[{loan, std::string(RTrim(c.Get(1).AsText()))}] = saldo;
    return Status::Ok();
  });
}

// The loans whose prepayment a close between the two periods applied: one recorded for the earlier period or
// a later one before the other, with the latest such month.
Status ReadPrepaidBetween(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                          std::map<std::string, std::string>* out) {
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kEventsTable, &columns));
  if (columns.empty()) return Status::Ok();
  const int64_t a = int64_t{now.year} * 12 + now.month, b = int64_t{then.year} * 12 + then.month;
  std::vector<Value> params = {Value::Of(kPrepaymentEvent), Value::Of(std::min(a, b)),
                               Value::Of(std::max(a, b))};
  std::string sql =
      "SELECT EVT.N_PRESTAMO, EVT.ANO, EVT.MES FROM EVT JOIN MSP ON MSP.N_PRESTAMO = EVT.N_PRESTAMO WHERE "
      "EVT.CLASE_EVT = ? AND EVT.ANO * 12 + EVT.MES >= ? AND EVT.ANO * 12 + EVT.MES < ?";
  if (!now.type.empty()) {
    sql += " AND MSP.TIPO_NOMINA = ?";
    params.push_back(Value::Of(now.type));
  }
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql + " ORDER BY EVT.ANO, EVT.MES", params, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    (*out)[rows->Get(0).AsText()] =
        PeriodName(static_cast<int>(rows->Get(1).integer), static_cast<int>(rows->Get(2).integer));
  }
}

}  // namespace

Status ReadReconcileInputs(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                           ReconcileInputs* in) {
  TOLVS_RETURN_IF_ERROR(ReadByLoan(db, now, false, in));
  TOLVS_RETURN_IF_ERROR(ReadByLoan(db, then, true, in));
  TOLVS_RETURN_IF_ERROR(ReadShortfalls(db, now, then, in));
  TOLVS_RETURN_IF_ERROR(ReadClasses(db, &in->classes));
  TOLVS_RETURN_IF_ERROR(ReadLoans(db, *in, &in->loans));
  TOLVS_RETURN_IF_ERROR(ReadGenerationC(db, &in->generation_c));
  TOLVS_RETURN_IF_ERROR(ReadTypePeriods(db, now, &in->type_periods));
  TOLVS_RETURN_IF_ERROR(ReadCloses(db, now, in));
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, now.type, {now.year, now.month, now.period}, &prepayments));
  for (const Prepayment& p : prepayments) in->prepaid[p.loan] += p.amount;
  TOLVS_RETURN_IF_ERROR(ReadPrepaidBetween(db, now, then, &in->prepaid_between));
  RunEvents events;
  TOLVS_RETURN_IF_ERROR(ReadRunEvents(db, now.type, {now.year, now.month, now.period}, &events));
  in->settlements = std::move(events.settlements);
  in->settled = std::move(events.settled);
  TOLVS_RETURN_IF_ERROR(ReadLaterRunWrites(db, now, in));
  TOLVS_RETURN_IF_ERROR(ReadOverdueChanges(db, now, in));
  return ReadBalances(db, *in, &in->balances);
}

}  // namespace tolvs::payroll
