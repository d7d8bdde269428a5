#include "payroll/close/close_records.h"

#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

constexpr Target kTargets[] = {
    {"SLD", "SALDO", "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
     "UPDATE SLD SET SALDO = ? WHERE N_PRESTAMO = ? AND CONCEPTO = ?", true},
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

}  // namespace tolvs::payroll
