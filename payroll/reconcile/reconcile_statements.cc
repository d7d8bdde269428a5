/*
 * Builds the SQL and bound values of each read a reconcile makes, and runs none of it. Values are
 * bound by position, so a condition added to the text must push its value at the matching place.
 * The ByLoan statements sort by LoanOrder before anything else, which lets their rows be walked
 * side by side; further sort columns only settle the order within a loan.
 */
#include "payroll/reconcile/reconcile_statements.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "payroll/mapping/schema.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_shortfall.h"

namespace tolvs::payroll {
namespace {

// The order is year, month, period, so a statement using these must test ANO, MES and PERIODO in
// that order, ahead of other parameters.
std::vector<Value> PeriodParams(const EntriesQuery& period) {
  return {Value::Of(int64_t{period.year}), Value::Of(int64_t{period.month}),
          Value::Of(int64_t{period.period})};
}

// N_PRESTAMO compared byte for byte, NULL first: the order the merge of the reads by loan takes them in
// (an empty loan number and NULL both read as empty text).
std::string LoanOrder(Database& db, std::string_view column = "N_PRESTAMO") {
  // PostgreSQL sorts NULL last by default, which would put NULL loans far from the empty ones they
  // are merged with; SQLite already sorts NULL first.
  if (db.Backend() == "postgresql") return std::string(column) + " COLLATE \"C\" NULLS FIRST";
  return std::string(column) + " COLLATE BINARY";
}

}  // namespace

ReconcileStatement PeriodInCpr(const EntriesQuery& period) {
  ReconcileStatement s{"SELECT 1 FROM CPR WHERE ANO = ? AND MES = ? AND PERIODO = ?", PeriodParams(period)};
  // An empty type means all types, so the condition and its value are added together or not at
  // all.
  if (!period.type.empty()) {
    s.sql += " AND TIPO_NOMINA = ?";
    s.params.push_back(Value::Of(period.type));
  }
  return s;
}

ReconcileStatement ClassesRead(bool recovers) {
  // CPTO_REC goes last, so the first four columns keep their positions whether or not it is read.
  return {std::string("SELECT CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO") + (recovers ? ", CPTO_REC" : "") +
              " FROM CMP",
          {}};
}

ReconcileStatement GenerationRead() { return {"SELECT VALOR FROM VSV WHERE NOMBRE = 'MSP:GenNomina'", {}}; }

ReconcileStatement TypePeriodsRead(const EntriesQuery& period) {
  return {
      "SELECT CPR.TIPO_NOMINA, CPR.F_INI, CPR.F_FIN, TNM.DIAS_MAX FROM CPR JOIN TNM ON "
      "TNM.TIPO_NOMINA = CPR.TIPO_NOMINA WHERE CPR.ANO = ? AND CPR.MES = ? AND CPR.PERIODO = ?",
      PeriodParams(period)};
}

ReconcileStatement ClosedTypesRead(const EntriesQuery& period) {
  return {"SELECT TIPO_NOMINA FROM CIE WHERE ANO = ? AND MES = ? AND PERIODO = ?", PeriodParams(period)};
}

ReconcileStatement InstallmentsBeforeCloseRead(const EntriesQuery& period) {
  return {
      "SELECT N_PRESTAMO, ANTES FROM CIE_VAL WHERE TABLA = 'MSP' AND COLUMNA = 'CUOTA' AND ANO = ? AND "
      "MES = ? AND PERIODO = ?",
      PeriodParams(period)};
}

ReconcileStatement PrepaidBetweenRead(const EntriesQuery& now, const EntriesQuery& then) {
  // Months become running numbers so that a range can cross a year: 2023-12 is 24288 and 2024-01
  // is 24289.
  const int64_t a = int64_t{now.year} * 12 + now.month, b = int64_t{then.year} * 12 + then.month;
  // The range takes in the earlier month and leaves out the later: between 2023-12 and 2024-01
  // only prepayments of 2023-12 count, and equal months give none. min and max make the order of
  // the two arguments irrelevant.
  ReconcileStatement s{
      "SELECT EVT.N_PRESTAMO, EVT.ANO, EVT.MES FROM EVT JOIN MSP ON MSP.N_PRESTAMO = EVT.N_PRESTAMO WHERE "
      "EVT.CLASE_EVT = ? AND EVT.ANO * 12 + EVT.MES >= ? AND EVT.ANO * 12 + EVT.MES < ?",
      {Value::Of(kPrepaymentEvent), Value::Of(std::min(a, b)), Value::Of(std::max(a, b))}};
  // The type is matched against the loan's MSP row, and only the one named by `now` is used.
  if (!now.type.empty()) {
    s.sql += " AND MSP.TIPO_NOMINA = ?";
    s.params.push_back(Value::Of(now.type));
  }
  s.sql += " ORDER BY EVT.ANO, EVT.MES";
  return s;
}

ReconcileStatement EntriesByLoan(Database& db, const EntriesQuery& period) {
  ReconcileStatement s{
      "SELECT N_PRESTAMO, TIPO_NOMINA, SECUENCIA, CONCEPTO, VALOR FROM TAB_N WHERE ANO = ? "
      "AND MES = ? AND PERIODO = ?",
      PeriodParams(period)};
  if (!period.type.empty()) {
    s.sql += " AND TIPO_NOMINA = ?";
    s.params.push_back(Value::Of(period.type));
  }
  // Type and sequence make the order of a loan's entries the same on each run.
  s.sql += " ORDER BY " + LoanOrder(db) + ", TIPO_NOMINA, SECUENCIA";
  return s;
}

ReconcileStatement TermsByLoan(Database& db) {
  return {"SELECT N_PRESTAMO, CLASE_PRE, CUOTA, I, MODO_INT, BASE_DIAS FROM MSP ORDER BY " + LoanOrder(db),
          {}};
}

ReconcileStatement BalancesByLoan(Database& db) {
  return {"SELECT N_PRESTAMO, CONCEPTO, SALDO FROM SLD ORDER BY " + LoanOrder(db), {}};
}

// No period is bound: the closes of all periods are read, as CapitalBalance needs the next close's
// change besides the period's own.
ReconcileStatement BalanceChangesByLoan(Database& db) {
  return {
      "SELECT N_PRESTAMO, CONCEPTO, ANO, MES, ANTES, DESPUES, SECUENCIA, PERIODO FROM CIE_VAL WHERE TABLA = "
      "'SLD' "
      "AND COLUMNA = 'SALDO' ORDER BY " +
          LoanOrder(db) + ", ANO, MES, PERIODO, TIPO_NOMINA, SECUENCIA",
      {}};
}

// Year, month and period fold into one number: 2024-05 period 1 is 2429301 and 2024-06 period 1 is
// 2429401. This sorts correctly while periods stay below 100. The strict comparison leaves out the
// period's own run, and the ordering puts the earliest later write of a column first, whose ANTES
// is the value before those runs touched it.
ReconcileStatement LaterRunWritesByLoan(Database& db, const EntriesQuery& period) {
  return {"SELECT N_PRESTAMO, COLUMNA, ANTES FROM " + std::string(kRunWritesTable) +
              " WHERE COLUMNA IN ('I', 'CUOTA') AND ANO * 1200 + MES * 100 + PERIODO > ? ORDER BY " +
              LoanOrder(db) + ", ANO, MES, PERIODO",
          {Value::Of(int64_t{period.year} * 1200 + period.month * 100 + period.period)}};
}

ReconcileStatement ShortfallByLoan(Database& db, const EntriesQuery& period) {
  // N_PRESTAMO is put in front of the shared column list, so those columns start at the second
  // position.
  ReconcileStatement s{std::string("SELECT N_PRESTAMO, ") + kShortfallColumns + " FROM " + kShortfallTable +
                           " WHERE ANO = ? AND MES = ? AND PERIODO = ?",
                       PeriodParams(period)};
  if (!period.type.empty()) {
    s.sql += " AND TIPO_NOMINA = ?";
    s.params.push_back(Value::Of(period.type));
  }
  s.sql += " ORDER BY " + LoanOrder(db);
  return s;
}

// The period is fixed by the conditions, so type and sequence are enough to order a loan's
// changes. A type named in `period` is not applied here; each row carries its TIPO_NOMINA instead.
ReconcileStatement OverdueChangesByLoan(Database& db, const EntriesQuery& period) {
  return {
      "SELECT N_PRESTAMO, CONCEPTO, ANTES, DESPUES, SECUENCIA, TIPO_NOMINA FROM CIE_VAL WHERE TABLA = "
      "'SLD' AND COLUMNA = 'SALDO_MORA' AND ANO = ? AND MES = ? AND PERIODO = ? ORDER BY " +
          LoanOrder(db) + ", TIPO_NOMINA, SECUENCIA",
      PeriodParams(period)};
}

}  // namespace tolvs::payroll
