// The loan events the host records and a run or close applies: payments received outside the payroll, final
// settlements and dated rate changes.
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll::schema_tables {

// Describes one table in which prepayments, final settlements and rate changes share the same
// columns, so CLASE_EVT decides how VALOR and MANTIENE are read. A row acts at the run or at the
// close of its period, depending on its kind: a rate change in the run, a prepayment at the close,
// a settlement in both. The values such an event changes are kept in LIQ_VAL and CIE_VAL, which is
// how a rerun or reopen can take it back.
std::vector<TableSpec> EventTables() {
  // The key holds the kind, so a loan can have a prepayment and a rate change in one month but not
  // two prepayments. It has no PERIODO column, only year and month. Order matters at a close: with
  // a balance of 79800000, capital of 985000 and a prepayment of 1000000, the capital leaves
  // 78815000 and the prepayment 77815000. Only then does PLAZO compute the new installment, so
  // that it rests on what is really left. At 12 percent, 30 days and a 360-day base, the rate per
  // period is 12 x 30 / 36000 = 0.01.
  return {
      {"EVT",
       "Loan events recorded with `tolvs prepay`, `tolvs settle` and `tolvs rate`, each applied by the run "
       "or the close of its period and undone by its rerun, discard or reopen (through LIQ_VAL and "
       "CIE_VAL). A database made before events were recorded lacks the table; the first command that "
       "records one creates it.",
       {KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        I("ANO",
          "Year of the period of the loan's payroll type the event applies in (from which, for a rate "
          "change).",
          "year", "2024"),
        I("MES", "Month of that period.", "1 to 12", "3"),
        KT("CLASE_EVT", 4,
           "Kind of event. PREP: a prepayment, a payment received outside the payroll. LIQF: a final "
           "settlement: the period's run asks the module for an installment that takes the whole balance, "
           "the close leaves the balance at 0 when all of it was deducted, and later runs leave the loan "
           "out. TASA: a rate change: from the period on the run uses the new MSP.I, which it writes with "
           "the value before kept in LIQ_VAL.",
           "PREP, LIQF or TASA", "PREP"),
        R("VALOR",
          "PREP: the amount of the prepayment, taken off the loan's balance (SLD.SALDO under the class's "
          "CMP.CPTO_K) at the period's close, after the period's capital; above 0 and not above that "
          "balance. TASA: the new MSP.I, percent a year, 0 or above. LIQF: NULL.",
          "currency units, or percent a year", "1000000"),
        T("MANTIENE", 10,
          "What the prepayment or rate change keeps. CUOTA: the installment, so the loan is paid earlier "
          "or later. PLAZO: the term; MSP.CUOTA becomes the level installment of the balance over the "
          "installments left ((PLAZO - TRANSCURRIDO) / AMORTIZACION, at I x PER_I / (day base x 100) a "
          "period): after the period's close for a prepayment, in the period's run for a rate change. "
          "LIQF: NULL.",
          "CUOTA or PLAZO", "PLAZO")},
       {"N_PRESTAMO", "ANO", "MES", "CLASE_EVT"},
       {}},
  };
}

}  // namespace tolvs::payroll::schema_tables
