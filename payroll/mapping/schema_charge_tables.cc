// The tables a loan's amounts are read from besides its own row: pending amounts, rates, appraisals, system
// and concept variables, and balances.
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll::schema_tables {

// Builds a new list of table descriptions on each call, with no shared state and no order to
// respect towards the other schema functions. The tables meet through plain column values. The
// class's insurance concept and the loan's guarantee lead through CPTVAR to an appraisal code, and
// that code with the loan number leads to a DCPT row. The class's currency code leads to an MNDC
// rate, which is charged on the overdue part in SLD. LIB then limits the capital taken from the
// SLD balance. Renaming a column here therefore affects the texts and lookups of other tables too.
std::vector<TableSpec> ChargeTables() {
  // Each entry gives name, purpose, columns, key columns and index column lists, in that order.
  // LIB, MNDC and DCPT leave the key empty and instead index the lookup columns with the date
  // last, which suits reading in date order, the month's earliest rate and the latest appraisal.
  // Worked numbers: a pending row of 4500000 with 500000 applied adds 4000000. A life factor of 3
  // on a 360-day year gives 3 / 360000, kept as 0.00000833 a day; on a balance of 79800000 for 30
  // days that is 19942.02, before the property part is added and the sum rounded.
  return {
      {"LIB",
       "Pending amounts of a loan: the capital part is cut so that capital plus pending amounts stay within "
       "the "
       "balance.",
       {KT("EMPLEADO", 30, "Employee (MSP.EMPLEADO).", "", "E-1003"),
        KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0003"),
        D("FECHA", "Date of the pending amount; rows are added in date order.", "2024-01-15"),
        R("VALOR", "Amount; a row counts only when it is above 0.", "currency units", "4500000"),
        R("APLICADO", "Part already applied: a counted row adds VALOR - APLICADO, with its sign.",
          "currency units", "500000"),
        T("REFERENCIA", 30,
          "Reference of the pending amount. A blank one (empty, only spaces, or starting with a byte below a "
          "space) leaves the row out, whatever its amounts.",
          "", "EMB-2024-01")},
       {},
       {{"EMPLEADO", "N_PRESTAMO", "FECHA"}}},
      {"MNDC",
       "Rates of currencies and indexes by date, for late interest under CMP.TIPINT_IM Moneda.",
       {KT("ORIGEN", 10, "Currency or index code (CMP.MONEDAINTM).", "", "UVR"),
        D("FECHA",
          "Date of the rate. The earliest row of the payroll month gives the month's rate; a month without a "
          "row "
          "gives no late interest (an earlier month's rate is not carried forward).",
          "2024-03-01"),
        R("TASA", "Rate, read as a quarterly rate charged in advance (see CMP.TIPINT_IM).",
          "percent per year", "8.5"),
        R("TASA_PROY", "Projected rate; no run reads it.", "percent per year", "8.7")},
       {},
       {{"ORIGEN", "FECHA"}}},
      {"DCPT",
       "Appraisals of collateral, for the property part of the insurance.",
       {KT("CNSDCP", 20,
           "Appraisal code, matched with the loan's: the value of the CPTVAR variable CAVA + MSP.GARANTIA of "
           "the "
           "class's insurance concept, cut to 20 bytes.",
           "", "HIPOTECA"),
        KT("CNSMSPS", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        D("FCH_TRAMITE", "Date of the appraisal: the row of the latest date of the code and loan is used.",
          "2023-08-01"),
        {"VALOR_AVALUO", K::Decimal2, 0,
         "Appraised value, exact. The property part is the Fct_Seg_Inm daily rate x this x MSP.AMORTIZACION.",
         "currency units, 2 decimal places", "165400000.50"}},
       {},
       {{"CNSDCP", "CNSMSPS", "FCH_TRAMITE"}}},
      {"VSV",
       "System variables. The module reads three, by NOMBRE (letter case counts); an empty VALOR, or no row, "
       "reads as the variable's default.",
       {KT("NOMBRE", 40, "Variable name.", "MSP:GenNomina, MSP:DEBUGTOLVU, MSPDEBUGINT", "MSP:GenNomina"),
        T("VALOR", 100,
          "Value. MSP:GenNomina (default N), its first 4 bytes: C (either letter case, trailing spaces "
          "aside) is "
          "generation type C: the installment rests on SLD.SALDO with MSP.CUOTAS_AJUSTE taken off the count, "
          "interest is charged every period for MSP.PER_I days on SLD.SALDO as it is, MSP.BASE_DIAS J counts "
          "365, and interest mode V gets no correction. MSP:DEBUGTOLVU (default 0): a number; when the low 8 "
          "bits of its "
          "whole part are not 0 the run writes its trace lines (1 on; 0, blank, text that is not a number, "
          "or "
          "256 off); the insurance lines are written whatever it holds. MSPDEBUGINT (default 0), its first 4 "
          "bytes: S (either letter case) writes the interest line \"Intereses No Generados\" of a loan whose "
          "period carries no interest, even with the trace off.",
          "", "N"),
        T("DESCRIPCION", 100, "Description, for people; the run does not read it.", "",
          "Tipo de Generacion a Nomina"),
        T("TIPO", 40, "Value type, for people; the run does not read it.", "Alfanumerica, Numerica",
          "Alfanumerica")},
       {"NOMBRE"},
       {}},
      {"CPTVAR",
       "Variables of a payroll concept: the insurance factors and appraisal codes of an insurance concept "
       "(CMP.CPTO_S).",
       {KT("CONCEPTO", 10, "Concept code as the class stores it (CMP.CPTO_S), not cut to 4 bytes.", "",
           "S01"),
        KT("VARIABLE", 40, "Variable name (letter case counts).",
           "Fct_Seg_Vida, Fct_Seg_Inm, CAVA + MSP.GARANTIA", "Fct_Seg_Vida"),
        T("VALOR", 100,
          "Value. Fct_Seg_Vida: life-insurance factor per 1000 currency units a year; the daily rate, factor "
          "/ "
          "(360 or 365 x 1000) kept to 8 decimal places, x SLD.SALDO x MSP.AMORTIZACION is the life part. "
          "Fct_Seg_Inm: property factor per 1000 a year, its daily rate x DCPT.VALOR_AVALUO x "
          "MSP.AMORTIZACION "
          "the property part. A factor that is not a number reads as 0; the insurance is the two parts "
          "added, "
          "rounded to a whole unit. CAVA + MSP.GARANTIA: the loan's appraisal code (DCPT.CNSDCP), cut to 20 "
          "bytes.",
          "", "3")},
       {"CONCEPTO", "VARIABLE"},
       {}},
      {"SLD",
       "Balances of a loan under its capital concept.",
       {KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0001"),
        KT("CONCEPTO", 10, "Capital concept as the class stores it (CMP.CPTO_K), not cut to 4 bytes.", "",
           "K01"),
        R("SALDO",
          "Outstanding balance: it caps the capital part and bears the interest and the life insurance; the "
          "principal of a generated installment under generation type C. No row: 0.",
          "currency units", "79800000"),
        R("SALDO_MORA",
          "Overdue part, on which late interest is charged: one month of the rate, SALDO_MORA x f, with f "
          "the late-interest rate / 1200 rounded to 6 places (see CMP.TASA_IM), not rounded further. 0 or "
          "less: no late interest.",
          "currency units", "1500000")},
       {"N_PRESTAMO", "CONCEPTO"},
       {}},
  };
}

}  // namespace tolvs::payroll::schema_tables
