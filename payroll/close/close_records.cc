#include "payroll/close/close_records.h"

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

Status RecordClose(Database& db, int year, int month, const TypeClose& close) {
  TOLVS_RETURN_IF_ERROR(db.Execute(
      "INSERT INTO CIE (TIPO_NOMINA, ANO, MES, F_CIERRE, PRESTAMOS, ENTRADAS, "
      "CAPITAL) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {Value::Of(close.type), Value::Of(int64_t{year}), Value::Of(int64_t{month}), Value::Of(close.closed_at),
       Value::Of(int64_t{close.loans}), Value::Of(int64_t{close.entries}), Value::Of(close.capital)}));
  // Many rows a statement: a round trip per change would be most of a close's time on a server.
  constexpr std::size_t kRowsPerStatement = 50;
  const std::string insert =
      "INSERT INTO CIE_VAL (TIPO_NOMINA, ANO, MES, SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, "
      "DESPUES) VALUES ";
  std::vector<Value> params;
  std::string sql;
  for (std::size_t i = 0; i < close.changes.size(); ++i) {
    const ClosedValue& c = close.changes[i];
    sql += sql.empty() ? insert : ", ";
    sql += "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    for (Value& v : std::vector<Value>{Value::Of(close.type), Value::Of(int64_t{year}),
                                       Value::Of(int64_t{month}), Value::Of(static_cast<int64_t>(i + 1)),
                                       Value::Of(c.table), Value::Of(c.loan), Value::Of(c.concept_code),
                                       Value::Of(c.column), KeptText(c.before), StoredText(c.after)})
      params.push_back(std::move(v));
    if ((i + 1) % kRowsPerStatement == 0 || i + 1 == close.changes.size()) {
      TOLVS_RETURN_IF_ERROR(db.Execute(sql, params));
      sql.clear();
      params.clear();
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
