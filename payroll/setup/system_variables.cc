/*
 * One constant table of names and defaults backs both functions, so the list a caller reads and
 * the rows inserted into VSV cannot differ.
 */
#include "payroll/setup/system_variables.h"

namespace tolvs::payroll {
namespace {

// As engine/deduction_run.cc and engine/interest_days.cc pass them to LEERVSV.
constexpr SystemVariable kVariables[] = {
    {"MSP:GenNomina", "N", "Tipo de Generacion a Nomina", "Alfanumerica"},
    {"MSP:DEBUGTOLVU", "0", "Visualiza proceso TOLVU", "Numerica"},
    {"MSPDEBUGINT", "0", "Visualiza en TOLVU los Intereses", "Numerica"},
};

}  // namespace

std::span<const SystemVariable> ModuleSystemVariables() { return kVariables; }

// Returns at the first insert that fails, leaving the earlier ones in the caller's transaction for
// the caller to roll back.
Status WriteSystemVariables(Database& db) {
  for (const SystemVariable& v : kVariables) {
    TOLVS_RETURN_IF_ERROR(
        db.Execute("INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) VALUES (?, ?, ?, ?)",
                   {Value::Of(v.name), Value::Of(v.value), Value::Of(v.description), Value::Of(v.type)})
            .Context("writing system variable " + std::string(v.name)));
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
