// A row of TAB_N, the payroll entries a run writes: the module's entry with the period and sequence the host
// gives it.
#ifndef TOLVS_PAYROLL_MAPPING_TAB_N_ROW_H_
#define TOLVS_PAYROLL_MAPPING_TAB_N_ROW_H_

#include "host/records.h"

namespace tolvs::payroll {

struct TabNRow {
  PayrollType TIPO_NOMINA;
  Long ANO = 0;
  Long MES = 0;
  Long PERIODO = 1;    // the period of the month (CPR.PERIODO)
  Long SECUENCIA = 0;  // 1, 2, ... within the payroll type and period
  EmployeeId EMPLEADO;
  LoanNumber N_PRESTAMO;
  ConceptCode CONCEPTO;  // as posted: at most 4 characters
  Amount VALOR = 0;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_MAPPING_TAB_N_ROW_H_
