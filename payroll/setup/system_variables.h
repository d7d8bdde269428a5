// The system variables of a new payroll database: the ones the module reads through LEERVSV, each with the
// default, description and type the module passes, so that a new database can be switched (tracing on, a
// generation type) by changing a row rather than knowing which rows to insert.
#ifndef TOLVS_PAYROLL_SETUP_SYSTEM_VARIABLES_H_
#define TOLVS_PAYROLL_SETUP_SYSTEM_VARIABLES_H_

#include <span>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct SystemVariable {
  const char* name;
  const char* value;
  const char* description;
  const char* type;
};

// MSP:GenNomina, MSP:DEBUGTOLVU and MSPDEBUGINT at the defaults the module reads them with.
std::span<const SystemVariable> ModuleSystemVariables();

// Inserts them into VSV, in the caller's transaction.
Status WriteSystemVariables(Database& db);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SETUP_SYSTEM_VARIABLES_H_
