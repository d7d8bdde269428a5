// A period's data that a run refuses, on both backends: each refusal names the loan, the field and the
// value, and nothing is written.
#include <gtest/gtest.h>

#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using testing::March2024;
using testing::PayrollHostTest;

// Each row breaks either the stored data or the run's options, then runs the payroll and compares
// the whole refusal message and the database content before and after. The cases are independent,
// and a failed expectation names its row while the rest still run.
TEST_P(PayrollHostTest, BadInputIsRefusedAndNothingIsWritten) {
  struct Row {
    const char* name;
    // Empty when the fault lies in the options alone; otherwise it is executed after a good run
    // and before the refused one.
    std::string setup;  // a statement that breaks the data, or empty
    RunOptions options;
    std::string expected;
    // True limits the case to SQLite, where the bad value can be stored and so reaches the run's
    // own checks. The cases with trailing spaces leave it false and run on both backends.
    bool typed_columns_refuse = false;  // PostgreSQL's column types refuse such a value before it is stored
  };
  RunOptions unknown_loan = March2024();
  unknown_loan.loans = {"NOPE"};
  RunOptions unknown_type = March2024();
  unknown_type.type = "X";
  // Only the year changes, so the month stays 3 and the message names 2025-03.
  RunOptions no_period = March2024();
  no_period.year = 2025;
  RunOptions bad_month = March2024();
  bad_month.month = 13;
  // P-0006 belongs to type Q, so asking for it under M must be refused, not skipped.
  RunOptions loan_of_other_type = March2024();
  loan_of_other_type.type = "M";
  loan_of_other_type.loans = {"P-0006"};
  // The wrong loan stands between two others, so the check has to cover the whole list and not
  // just its first entry.
  RunOptions among_loans_of_the_type = loan_of_other_type;
  among_loans_of_the_type.loans = {"P-0003", "P-0006", "P-0001"};
  // Field limits count bytes, not characters: the accented name has 28 characters, 7 of them two
  // bytes long, so its 35 bytes exceed 30 although 28 would fit. The huge loan number is 6 bytes,
  // a tab and 100000 x's, 100007 in all; the message shows the tab as \x09 and cuts the value
  // after 40 bytes (6 + 1 + 33). 2024-02-30 has the right shape but is no real day, and 1.005 is a
  // number with one decimal too many. A message names the loan where one is known, otherwise the
  // table, as for CPTVAR and VSV.
  const std::vector<Row> rows = {
      {"unknown loan", "", unknown_loan, "unknown loan 'NOPE': it has no row in MSP"},
      {"unknown type", "", unknown_type, "unknown payroll type 'X': it has no row in TNM"},
      {"no CPR row", "", no_period, "payroll type 'M' has no period 2025-03 in CPR"},
      {"a loan without a payroll type", "UPDATE MSP SET TIPO_NOMINA = NULL WHERE N_PRESTAMO = 'P-0003'",
       March2024(),
       "loan 'P-0003': MSP.TIPO_NOMINA is empty, so the loan belongs to no payroll type; give it its type (a "
       "TNM.TIPO_NOMINA)"},
      {"bad month", "", bad_month, "invalid period: month 13 is not 1 to 12"},
      {"named loan of another type", "", loan_of_other_type, "loan 'P-0006' is of payroll type 'Q', not 'M'"},
      {"named loan of another type among loans of the type", "", among_loans_of_the_type,
       "loan 'P-0006' is of payroll type 'Q', not 'M'"},
      {"class without a CMP row", "UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: its loan class 'ZZZ' has no row in CMP"},
      {"text longer than its field",
       "UPDATE MSP SET EMPLEADO = 'E-0123456789012345678901234567890' WHERE N_PRESTAMO = "
       "'P-0003'",
       March2024(),
       "loan P-0003: MSP.EMPLEADO holds 'E-0123456789012345678901234567890', which is 33 bytes long; "
       "the field holds 30 bytes",
       true},
      {"accented text longer than its field in bytes",
       "UPDATE MSP SET EMPLEADO = 'José María Ñúñez Peñaranda Ó' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.EMPLEADO holds 'José María Ñúñez Peñaranda Ó', which is 35 bytes long (28 "
       "characters); "
       "the field holds 30 bytes",
       true},
      {"a loan number far longer than its field, with a control byte",
       "UPDATE MSP SET N_PRESTAMO = 'P-0003' || char(9) || printf('%.*c', 100000, 'x') WHERE N_PRESTAMO = "
       "'P-0003'",
       March2024(),
       "loan P-0003\\x09" + std::string(33, 'x') + "...: MSP.N_PRESTAMO holds 'P-0003\\x09" +
           std::string(33, 'x') + "...', which is 100007 bytes long; the field holds 20 bytes",
       true},
      {"not a number", "UPDATE MSP SET VALOR = 'mucho' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.VALOR holds 'mucho', which is not a number", true},
      {"infinite", "UPDATE MSP SET I = 9e999 WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.I holds 'inf', which is not a finite number", true},
      {"not a date", "UPDATE MSP SET F_ULT_INT = '2024-02-30' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.F_ULT_INT holds '2024-02-30', which is not a date (YYYY-MM-DD)", true},
      {"fraction in a whole-number field", "UPDATE MSP SET PLAZO = 12.5 WHERE N_PRESTAMO = 'P-0003'",
       March2024(), "loan P-0003: MSP.PLAZO holds '12.5', which is not a whole number", true},
      // A loan number with trailing spaces beside the same number without: the lookups drop the spaces, so
      // it would be computed on P-0001's balance and appraisal and post under P-0001 a second time.
      {"a loan number ending in a space beside the same number",
       "INSERT INTO MSP SELECT 'P-0001 ', 'E-2001', CLASE_PRE, TIPO_NOMINA, F_INICIO, VALOR, PLAZO, "
       "AMORTIZACION, MODO_INT, I, PER_I, TRANSCURRIDO, F_ULT_INT, CUOTA, BASE_DIAS, CUOTAS_AJUSTE, "
       "GARANTIA, "
       "VLR_SEGURO FROM MSP WHERE N_PRESTAMO = 'P-0001'",
       March2024(),
       "loan P-0001 : MSP.N_PRESTAMO holds 'P-0001 ', which ends in 1 space; it is stored without them: "
       "lookups drop them and would take it for 'P-0001'"},
      {"an employee ending in spaces", "UPDATE MSP SET EMPLEADO = 'E-1003  ' WHERE N_PRESTAMO = 'P-0003'",
       March2024(),
       "loan P-0003: MSP.EMPLEADO holds 'E-1003  ', which ends in 2 spaces; it is stored without them: "
       "lookups drop them and would take it for 'E-1003'"},
      {"a capital concept ending in a space", "UPDATE CMP SET CPTO_K = 'K02 ' WHERE CLASE_PRE = 'LIB'",
       March2024(),
       "loan P-0003: loan class LIB: CMP.CPTO_K holds 'K02 ', which ends in 1 space; it is stored without "
       "them: lookups drop them and would take it for 'K02'"},
      // The host would never find these variables, and their loans' insurance would silently be 0.
      {"a concept variable's concept ending in a space",
       "UPDATE CPTVAR SET CONCEPTO = 'S03 ' WHERE CONCEPTO = 'S03'", March2024(),
       "a row of CPTVAR: CPTVAR.CONCEPTO holds 'S03 ', which ends in 1 space; it is stored without them: "
       "lookups drop them and would take it for 'S03'"},
      {"a system variable's name ending in a space",
       "UPDATE VSV SET NOMBRE = 'MSP:GenNomina ' WHERE NOMBRE = 'MSP:GenNomina'", March2024(),
       "a row of VSV: VSV.NOMBRE holds 'MSP:GenNomina ', which ends in 1 space; it is stored without them: "
       "lookups drop them and would take it for 'MSP:GenNomina'"},
      {"bad pending row", "UPDATE LIB SET VALOR = 'x' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003, a row of LIB: LIB.VALOR holds 'x', which is not a number", true},
      {"bad appraisal", "UPDATE DCPT SET VALOR_AVALUO = '1.005' WHERE CNSMSPS = 'P-0002'", March2024(),
       "loan P-0002, a row of DCPT: DCPT.VALOR_AVALUO holds '1.005', which has more than 2 decimal places",
       true},
  };
  for (const Row& row : rows) {
    // On PostgreSQL the setup statement itself would fail, leaving no bad value for the run to
    // find.
    if (row.typed_columns_refuse && !sqlite()) continue;
    // A new database for each row keeps one case's damage out of the next.
    auto db = NewDatabase(true);
    // This good run proves the data is accepted before the setup breaks it, so the later refusal
    // comes from the row's own fault. It also leaves results behind, so a refused run that cleared
    // or replaced them would show up in the content comparison. A failure here ends the whole
    // test, since the row would prove nothing.
    ASSERT_TRUE(Run(*db, March2024()).ok());
    if (!row.setup.empty()) Exec(*db, row.setup);
    // Taken after the setup, so the deliberate change is part of the baseline and only what the
    // refused run writes can make a difference.
    const std::string before = Content(*db);
    const Status s = Run(*db, row.options);
    EXPECT_EQ(s.message(), row.expected) << row.name;
    EXPECT_EQ(Content(*db), before) << row.name;
  }
}

}  // namespace
}  // namespace tolvs
