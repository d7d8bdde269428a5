// The tables of payroll types and periods, loan classes, loans and loan requests.
#include "payroll/mapping/schema_tables.h"

namespace tolvs::payroll::schema_tables {

// Describes the tables that decide which loans a run takes, for which days, and under which terms.
// A payroll type selects its periods in CPR and its loans in MSP; each loan's class then leads to
// a CMP row, whose concept codes switch capital, interest and insurance on or off and point to the
// balances and factors kept in other tables. MAM can force a new installment for one loan. MSP is
// both input and output: a run stores a generated CUOTA there, and a close moves TRANSCURRIDO and
// F_ULT_INT, so the next period starts from what the last one left.
std::vector<TableSpec> LoanTables() {
  // The extra days at the end of February keep a 30-day loan due: charged up to 2024-01-31, it
  // falls due on 2024-03-01, which 29 February plus one day just reaches. In March, 2024-02-29
  // plus 30 is 2024-03-30, within the period, and DIAS_MAX 30 ends the count that same day, giving
  // 30 days of interest. With PLAZO 5400, TRANSCURRIDO 720 and AMORTIZACION 30, 156 installments
  // remain. A MNDC rate of 8.5 plus 2 points is 10.5, about 10.69 once converted; f is then
  // 0.008906, and 1500000 overdue bears 13359. In the columns wrapped in Later, NULL has a defined
  // meaning.
  return {
      {"TNM",
       "Payroll types: one row per type of payroll (monthly, fortnightly, ...).",
       {KT("TIPO_NOMINA", 4, "Payroll type code.", "", "M"),
        R("DIAS_MAX",
          "The most days of a period of this type: in a longer period the days of interest end on day "
          "DIAS_MAX "
          "of the period, a fraction cut toward zero (30.9 counts 30).",
          "days", "30"),
        Later(R("TOPE",
                "The most that loan deductions may take of an employee's net pay (NETO.VALOR) in a period of "
                "this type. NULL: no cap; every computed amount is deducted. An employee without a NETO row "
                "for the period is not capped.",
                "percent, 0 to 100", "50"))},
       {"TIPO_NOMINA"},
       {}},
      {"CPR",
       "Payroll periods: the first and last day of each period of a payroll type.",
       {KT("TIPO_NOMINA", 4, "Payroll type (TNM.TIPO_NOMINA).", "", "M"),
        I("ANO", "Year of the period.", "year", "2024"), I("MES", "Month of the period.", "1 to 12", "3"),
        PeriodNumber("Period of the month: 1 for a type paid once a month, 1 and 2 for one paid twice (its "
                     "F_INI and F_FIN split the month)."),
        D("F_INI", "First day of the period.", "2024-03-01"),
        D("F_FIN",
          "Last day of the period. Interest is due when MSP.F_ULT_INT + MSP.PER_I is not later than this "
          "day, two "
          "days more when it is 28 February and one when it is 29 February; with MSP.BASE_DIAS J its year "
          "gives "
          "the days of the interest year.",
          "2024-03-31")},
       {"TIPO_NOMINA", "ANO", "MES", "PERIODO"},
       {}},
      {"CMP",
       "Loan classes: the payroll concepts a class posts under and its late-interest terms.",
       {KT("CLASE_PRE", 4, "Loan class code.", "", "VIV"),
        KT("CPTO_K", 10,
           "Payroll concept of the capital part of the installment; blank: no capital entry. The loan's SLD "
           "row "
           "under this concept gives its balances.",
           "", "K01"),
        KT("CPTO_I", 10, "Payroll concept of interest; blank: no interest is computed.", "", "I01"),
        R("SALDO_EXCLUIDO",
          "Amount taken off the loan's balance (SLD.SALDO) before interest is charged, the result rounded to "
          "a "
          "whole unit; not under generation type C (VSV MSP:GenNomina).",
          "currency units", "50000"),
        KT("CPTO_S", 10,
           "Payroll concept of insurance; blank: no insurance. Its CPTVAR variables give the insurance "
           "factors "
           "and the appraisal codes.",
           "", "S01"),
        R("VALOR_MIN_SEG",
          "A loan whose principal (MSP.VALOR) is below this carries no computed insurance; one equal to it "
          "is "
          "insured. A fixed MSP.VLR_SEGURO is charged whatever this holds.",
          "currency units", "1000000"),
        KT("CPTO_IM", 10,
           "Payroll concept of late interest. Late interest above 0 is posted even when this is blank, as an "
           "entry without a concept.",
           "", "M01"),
        T("TIPINT_IM", 10,
          "Late-interest rate type. Moneda (letter case and trailing spaces aside; a leading space counts) "
          "takes "
          "the rate of MONEDAINTM from MNDC for the payroll month, adds PUNTOS_IM when SUMA_PUNTOS is S, and "
          "converts it as a quarterly rate charged in advance into a monthly-compounded yearly rate: "
          "(1 - i/400)^-4 = (1 + j/1200)^12. Any other value: TASA_IM, unchanged.",
          "Moneda, or anything else", "Moneda"),
        T("SUMA_PUNTOS", 4,
          "S (either letter case, trailing spaces aside): add PUNTOS_IM to the MNDC rate. Only on the Moneda "
          "path, and only to a rate above 0.",
          "S, or anything else", "S"),
        R("PUNTOS_IM", "Spread points added to the MNDC rate when SUMA_PUNTOS is S.", "percent per year",
          "2"),
        R("TASA_IM",
          "Late-interest rate of the class, when TIPINT_IM is not Moneda. Late interest is one month of it, "
          "SLD.SALDO_MORA x f, with f the rate / 1200 rounded to 6 places.",
          "percent per year", "24"),
        KT("MONEDAINTM", 10,
           "Currency or index code (MNDC.ORIGEN) whose rate applies under TIPINT_IM Moneda.", "", "UVR"),
        Later(I("PRIORIDAD",
                "Order of the class's loans when an employee's pay cannot bear every deduction: lower first, "
                "NULL after every number; then MSP.F_INICIO, then MSP.N_PRESTAMO.",
                "", "1")),
        Later(KT("CPTO_REC", 10,
                 "Payroll concept under which the class's arrears (SLD.SALDO_MORA) are recovered with what "
                 "the cap leaves; posted as its first 4 bytes. NULL or blank: arrears are not recovered by "
                 "deduction.",
                 "", "R01"))},
       {"CLASE_PRE"},
       {}},
      {"MSP",
       "Loans: one row per employee loan. A run processes the loans of a payroll type in N_PRESTAMO order "
       "and "
       "stores a generated installment in CUOTA.",
       {KT("N_PRESTAMO", 20, "Loan number.", "", "P-0001"),
        KT("EMPLEADO", 30,
           "Employee identifier. The loan's entries carry it; with N_PRESTAMO it selects the loan's LIB "
           "rows.",
           "", "E-1001"),
        KT("CLASE_PRE", 4, "Loan class (CMP.CLASE_PRE).", "", "VIV"),
        KT("TIPO_NOMINA", 4, "Payroll type (TNM.TIPO_NOMINA) whose runs process the loan.", "", "M"),
        D("F_INICIO", "Start date of the loan; interest counts from it while F_ULT_INT is empty.",
          "2022-03-01"),
        R("VALOR",
          "Principal. A generated installment rests on it (on SLD.SALDO under generation type C); it is "
          "compared "
          "with CMP.VALOR_MIN_SEG.",
          "currency units", "120000000"),
        I("PLAZO",
          "Term of the loan. (PLAZO - TRANSCURRIDO) / AMORTIZACION is the count of installments still to pay "
          "when "
          "the installment is generated, a fraction kept (10 / 4 is 2.5) and 0 counted as 1.",
          "days", "5400"),
        I("AMORTIZACION",
          "Length of one amortization period, the installment's period; insurance is charged for this many "
          "days "
          "each period.",
          "days", "30"),
        T("MODO_INT", 4,
          "Interest mode, compared as stored (letter case counts). A: simple interest on the balance for the "
          "days "
          "of interest. V: the same interest, less ROUND((installment - interest) x the period's interest "
          "fraction), a whole unit, with its sign (an installment below the interest raises it); not under "
          "generation type C, and only when the installment, capped at balance plus interest, is above 0. "
          "Any "
          "other value, a or v included: no interest. Interest needs CMP.CPTO_I too.",
          "A or V", "A"),
        R("I", "Interest rate.", "percent per year", "12"),
        I("PER_I",
          "Interest period: interest is due in a period when F_ULT_INT + PER_I is not later than the "
          "period's "
          "end (see CPR.F_FIN); the installment's rate is I x PER_I / (days of the year x 100). 0: the "
          "period's "
          "days (capped by TNM.DIAS_MAX) for the run, not stored. Under generation type C, the days of "
          "interest "
          "of every period.",
          "days", "30"),
        I("TRANSCURRIDO", "Part of the term already run, in the unit of PLAZO.", "days", "720"),
        D("F_ULT_INT",
          "Day up to which interest was last charged; empty: F_INICIO. The days of interest of a period run "
          "from "
          "it to the period's last day (or its last day within TNM.DIAS_MAX).",
          "2024-02-29"),
        R("CUOTA",
          "Installment. 0 or less (or MAM.GEN_CUOTA G): the run generates it, the level annuity over the "
          "installments still to pay (see PLAZO, PER_I) rounded to a whole unit, and stores it here; "
          "`simulate` "
          "stores nothing.",
          "currency units", "1440192"),
        T("BASE_DIAS", 4,
          "Day count, compared as stored (letter case counts). J: a 365-day year for the installment's rate "
          "and "
          "the insurance rates, and for interest the days of the calendar year of the period's last day (366 "
          "in "
          "a leap year; 365 under generation type C). Any other value, j included: 360.",
          "J, or anything else", "N"),
        T("CUOTAS_AJUSTE", 10,
          "A number as text: under generation type C, installments taken off the count when the installment "
          "is "
          "generated. Text that is not a number reads as 0.",
          "installments", "0"),
        KT("GARANTIA", 10,
           "Guarantee code: the CPTVAR variable CAVA followed by it (CAVAH for H, CAVA for blank) of the "
           "class's "
           "insurance concept holds the loan's appraisal code.",
           "", "H"),
        R("VLR_SEGURO",
          "Fixed insurance installment: above 0, posted exactly as stored, whatever CMP.VALOR_MIN_SEG says; "
          "0 or "
          "less: the insurance is computed.",
          "currency units", "85000.5")},
       {"N_PRESTAMO"},
       // The second: a capped type's run reads an employee's loans together. The third: the employee
       // statement reads one employee's loans of every type, in loan order.
       {{"TIPO_NOMINA", "N_PRESTAMO"},
        {"TIPO_NOMINA", "EMPLEADO", "N_PRESTAMO"},
        {"EMPLEADO", "N_PRESTAMO"}}},
      {"MAM",
       "Loan requests; a loan without a row reads as blank.",
       {KT("N_PRESTAMO", 20, "Loan number (MSP.N_PRESTAMO).", "", "P-0009"),
        T("GEN_CUOTA", 4,
          "G (either letter case, trailing spaces aside; a leading space counts): the run generates the "
          "installment again, even when MSP.CUOTA is above 0.",
          "G, or anything else", "G")},
       {"N_PRESTAMO"},
       {}},
  };
}

}  // namespace tolvs::payroll::schema_tables
