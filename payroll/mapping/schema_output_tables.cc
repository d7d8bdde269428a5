// The tables the host writes: a run's entries, the closed periods with each value a close changed, and what
// a run saw of each loan and wrote to it.
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll::schema_tables {

// Describes the records that let a period be run, closed, run again and reopened without losing
// earlier values. A run writes its entries to TAB_N, what it read to LIQ_PRE and what it changed
// on the loans to LIQ_VAL. A close compares the loans with LIQ_PRE, applies the entries, and
// records itself in CIE with each changed value in CIE_VAL. Undoing goes the other way: a reopen
// restores from CIE_VAL and drops the CIE row, after which a rerun can restore from LIQ_VAL.
// Payroll type, year, month and period start every key and tie the tables together.
std::vector<TableSpec> OutputTables() {
  // CIE_VAL needs SECUENCIA because one close can change a value twice, as when capital and then a
  // prepayment lower a balance from 100 to 80 to 70. Restoring backwards finds 70, puts back 80,
  // then 100; forwards, the first check would expect 80 and refuse. LIQ_VAL is keyed by column
  // instead, so it holds one change per loan and column. The .0 in ANTES keeps the stored type:
  // "0.0" goes back as a real, "0" as an integer. TAB_N cuts concepts to 4 bytes, so a longer
  // class code differs from SLD.CONCEPTO, which keeps it whole.
  return {
      {"TAB_N",
       "Payroll entries written by a run: for each loan up to four, in the order interest, capital, "
       "insurance, "
       "late interest. A rerun of a period replaces them.",
       {T("TIPO_NOMINA", 4, "Payroll type of the period.", "", "M"),
        I("ANO", "Year of the period.", "year", "2024"), I("MES", "Month of the period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        I("SECUENCIA",
          "Number of the entry within the type's period, from 1, in loan order; a run of some loans "
          "continues after the period's last.",
          "", "1"),
        T("EMPLEADO", 30, "Employee of the loan.", "", "E-1001"),
        T("N_PRESTAMO", 20, "Loan number.", "", "P-0001"),
        T("CONCEPTO", 10,
          "Concept as the module posts it: the class's code cut to its first 4 bytes, so at most 4 bytes "
          "whatever the class stores; empty for late interest under a blank CMP.CPTO_IM.",
          "", "I01"),
        R("VALOR", "Amount, as computed (late interest keeps its decimals).", "currency units", "985000")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "SECUENCIA"},
       // One loan's entries of every period (statement, explain) without reading the whole table.
       {{"N_PRESTAMO"}}},
      {"CIE",
       "Closed periods: one row per payroll type and period that `tolvs close` applied to the loans. A run "
       "refuses a closed period; `tolvs reopen` undoes the close from CIE_VAL and removes the row.",
       {T("TIPO_NOMINA", 4, "Payroll type of the closed period (TNM.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the closed period.", "year", "2024"),
        I("MES", "Month of the closed period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        T("F_CIERRE", 20, "When the period was closed, in UTC.", "ISO 8601 time", "2024-04-02T17:45:10Z"),
        I("PRESTAMOS", "Loans with entries of the type's period that the close went through.", "loans",
          "412"),
        I("ENTRADAS", "Entries of the type's period (TAB_N rows) when it was closed.", "entries", "1530"),
        R("CAPITAL", "Capital applied: the sum of the loans' capital entries taken off their SLD.SALDO.",
          "currency units", "48210000")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO"},
       {}},
      {"CIE_VAL",
       "The values a close changed, each with the value it held before, so that a reopen puts every one "
       "back exactly.",
       {T("TIPO_NOMINA", 4, "Payroll type of the closed period (CIE.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the closed period.", "year", "2024"),
        I("MES", "Month of the closed period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        I("SECUENCIA",
          "Number of the change within the close, from 1; a reopen restores them from the last to the first.",
          "", "1"),
        T("TABLA", 10, "Table of the changed value.", "SLD, MSP or MAM", "SLD"),
        T("N_PRESTAMO", 20, "Loan whose row changed: the key of MSP and MAM, with CONCEPTO the key of SLD.",
          "", "P-0001"),
        T("CONCEPTO", 10, "SLD.CONCEPTO of a changed balance; blank for MSP and MAM.", "", "K01"),
        T("COLUMNA", 40, "Column of the changed value.", "SALDO, TRANSCURRIDO, F_ULT_INT, GEN_CUOTA or CUOTA",
          "SALDO"),
        T("ANTES", 40,
          "The value before the close, as text: a real in the shortest form that reads back as the same "
          "double (a whole one with .0, so that a reopen tells it from an integer), an integer in digits, a "
          "date as YYYY-MM-DD, text as stored; NULL when it was NULL.",
          "", "79800000.25"),
        T("DESPUES", 40,
          "The value the close left, written as ANTES is but a whole real without .0. A reopen refuses to "
          "restore a row that holds another value now.",
          "", "78359808.25")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "SECUENCIA"},
       // One loan's changes of every close (statement, schedule) without reading the whole table.
       {{"N_PRESTAMO"}}},
      {"LIQ_PRE",
       "What a run saw of each loan it computed: one row per loan and run period, written with its entries "
       "and replaced when the period runs again. A close refuses a loan whose class, balance or period is "
       "no longer what its run saw. A database made before runs kept it lacks the table: it runs as before, "
       "and its closes cannot check.",
       {T("TIPO_NOMINA", 4, "Payroll type of the run period.", "", "M"),
        I("ANO", "Year of the run period.", "year", "2024"),
        I("MES", "Month of the run period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        T("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        T("CLASE_PRE", 4, "The loan's class (MSP.CLASE_PRE) when it was run.", "", "VIV"),
        T("CONCEPTO", 10,
          "The concept of the balance the run read (SLD.CONCEPTO, the class's CMP.CPTO_K); NULL when SLD had "
          "no row under it.",
          "", "K01"),
        R("SALDO", "The balance the run started from (SLD.SALDO under CONCEPTO); NULL when SLD had no row.",
          "currency units", "98500000"),
        D("F_INI", "First day of the period as the run read it (CPR.F_INI).", "2024-03-01"),
        D("F_FIN", "Last day of the period as the run read it (CPR.F_FIN).", "2024-03-31"),
        R("CUOTA", "The loan's installment (MSP.CUOTA) before the run; a run that generates one rewrites it.",
          "currency units", "1240000")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "N_PRESTAMO"},
       {}},
      {"LIQ_VAL",
       "What a run wrote to the loans (the installment it generated, any other MSP value the module "
       "rewrote), each with the value before: running the period again first puts back each value the loan "
       "still holds as the run left it, then computes from the data as it is. A database made before runs "
       "kept it lacks the table: its reruns start from the loans as they are.",
       {T("TIPO_NOMINA", 4, "Payroll type of the run period.", "", "M"),
        I("ANO", "Year of the run period.", "year", "2024"),
        I("MES", "Month of the run period.", "1 to 12", "3"),
        PeriodNumber("Period of the month (CPR.PERIODO)."),
        T("N_PRESTAMO", 20, "Loan whose MSP row the run rewrote.", "", "P-0004"),
        T("COLUMNA", 40, "Column of MSP the run changed.", "", "CUOTA"),
        T("ANTES", 40,
          "The value before the run, as text, written as CIE_VAL.ANTES is (a whole real with .0); NULL when "
          "it was NULL.",
          "", "0.0"),
        T("DESPUES", 40,
          "The value the run left, written as CIE_VAL.DESPUES is. A rerun keeps a value that no longer "
          "holds it (changed by hand since) and says so.",
          "", "333874")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO", "N_PRESTAMO", "COLUMNA"},
       {}},
  };
}

}  // namespace tolvs::payroll::schema_tables
