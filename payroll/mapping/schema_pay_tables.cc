// The tables of the pay cap: what an employee's pay can bear, the deferrals approved, and what a run
// computed and could not deduct.
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll::schema_tables {

// Describes the limits on what a period may deduct and the record of what fell short. NETO with
// the type's TOPE gives an employee's capacity, which the loans use up in order of class priority,
// start date and loan number. A loan listed in APLZ is still computed but stands outside that
// capacity, leaving more for the employee's other loans. Any part then deducted only partly or not
// at all goes to LIQ_FALTA with its reason, so the computed amount is not lost when TAB_N holds a
// smaller one.
std::vector<TableSpec> PayTables() {
  // Net pay of 4200000 under a TOPE of 50 lets loans take at most 2100000. A NETO row of 0 and no
  // row are opposites: the first leaves no capacity, the second means no cap. APLZ has only key
  // columns, since the presence of a row is itself the approval. In LIQ_FALTA the shortfall is not
  // stored but follows from two columns: 985000 computed less 412000 deducted leaves 573000. PARTE
  // is in the key because one loan can fall short in several parts at once, and a missing row
  // means nothing was held back from that part.
  return {
      {"NETO",
       "Net pay: what each employee earns in a period, before loan deductions. With TNM.TOPE it gives the "
       "most the period's loan deductions may take. A database made before the cap lacks the table: its runs "
       "cap nothing.",
       {KT("TIPO_NOMINA", 4, "Payroll type of the period (TNM.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the period.", "year", "2024"), I("MES", "Month of the period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        KT("EMPLEADO", 30, "Employee (MSP.EMPLEADO).", "", "E-1001"),
        R("VALOR", "Net pay of the period before loan deductions; 0 or more.", "currency units", "4200000")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "EMPLEADO"},
       {}},
      {"APLZ",
       "Approved deferrals: the loan is computed in the period but nothing of it is deducted, and it takes "
       "none of the employee's capacity. The loan must be of the type, and the period in CPR.",
       {KT("TIPO_NOMINA", 4, "Payroll type of the period (TNM.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the period.", "year", "2024"), I("MES", "Month of the period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        KT("N_PRESTAMO", 20, "Loan deferred (MSP.N_PRESTAMO).", "", "P-0001")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "N_PRESTAMO"},
       {}},
      {"LIQ_FALTA",
       "What a run computed and did not deduct whole: one row per loan and part, written with the period's "
       "entries and replaced when the period runs again. A part deducted whole has no row.",
       {T("TIPO_NOMINA", 4, "Payroll type of the run period.", "", "M"),
        I("ANO", "Year of the run period.", "year", "2024"),
        I("MES", "Month of the run period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        T("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        T("EMPLEADO", 30, "Employee of the loan.", "", "E-1001"),
        T("PARTE", 2, "Part of the loan's deduction.", "IM late interest, S insurance, I interest, K capital",
          "K"),
        T("CONCEPTO", 10, "Concept the part is posted under (4 bytes, as in TAB_N).", "", "K01"),
        R("CALCULADO", "What the module computed of the part.", "currency units", "985000"),
        R("DEDUCIDO", "What TAB_N holds of it: 0 when it was cut whole.", "currency units", "412000"),
        T("MOTIVO", 4, "Why it was not deducted whole.",
          "TOPE the employee's cap (TNM.TOPE), APLZ a deferral", "TOPE")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "N_PRESTAMO", "PARTE"},
       {}},
  };
}

}  // namespace tolvs::payroll::schema_tables
