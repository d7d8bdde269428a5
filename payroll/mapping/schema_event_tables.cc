// The loan events the host records and a close applies: payments received outside the payroll.
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll::schema_tables {

std::vector<TableSpec> EventTables() {
  return {
      {"EVT",
       "Loan events recorded with `tolvs prepay`, each applied by the close of its period and undone by its "
       "reopen (through CIE_VAL). A database made before events were recorded lacks the table; the first "
       "`tolvs prepay` creates it.",
       {KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        I("ANO", "Year of the period whose close applies the event, of the loan's payroll type.", "year",
          "2024"),
        I("MES", "Month of that period.", "1 to 12", "3"),
        KT("CLASE_EVT", 4, "Kind of event. PREP: a prepayment, a payment received outside the payroll.",
           "PREP", "PREP"),
        R("VALOR",
          "Amount of the prepayment: taken off the loan's balance (SLD.SALDO under the class's CMP.CPTO_K) "
          "at "
          "the period's close, after the period's capital; above 0 and not above that balance.",
          "currency units", "1000000"),
        T("MANTIENE", 10,
          "What the prepayment keeps. CUOTA: the installment, so the loan is paid earlier. PLAZO: the term; "
          "the close rewrites MSP.CUOTA as the level installment of the new balance over the installments "
          "left ((PLAZO - TRANSCURRIDO) / AMORTIZACION, at I x PER_I / (day base x 100) a period).",
          "CUOTA or PLAZO", "PLAZO")},
       {"N_PRESTAMO", "ANO", "MES", "CLASE_EVT"},
       {}},
  };
}

}  // namespace tolvs::payroll::schema_tables
