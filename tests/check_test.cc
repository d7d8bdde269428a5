// `tolvs check` on real databases, SQLite and PostgreSQL: the demo payroll is clean, and each fault of the
// data is named by loan and field, with the right severity, in text and in JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using testing::PayrollFixture;

// Damages a demo payroll with SQL, runs `tolvs check` on it and compares exit status and output
// with what the test expects, on both backends. Tests make the database with NewDatabase(true),
// change it through Exec, drop the handle and call Check, which splits the output into sorted
// findings and the tally. The status is 0 with no error found, warnings or not, 1 with at least
// one error, 2 for unusable arguments. Two tests first call Run and hold the check to the wording
// of its refusal. Faults that PostgreSQL's column types refuse are applied on SQLite alone.
class CheckTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CheckTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
  bool sqlite() const { return GetParam() == "sqlite"; }

  // Runs `tolvs check` with `args`; the findings' lines, sorted, go to *lines and the tally line to *tally.
  int Check(const std::string& args, std::vector<std::string>* lines, std::string* tally = nullptr) {
    std::string out;
    const int status = Tolvs("check --db '" + location_ + "' " + args, &out);
    lines->clear();
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      // The tally is taken out by its prefix even when the caller passed no `tally`, so it never
      // counts as a finding. If no such line is printed, *tally keeps its former value.
      if (line.starts_with("tolvs: check: ")) {
        if (tally != nullptr) *tally = line;
      } else {
        // Everything else counts as a finding, an unexpected message included, so a comparison of
        // the whole vector fails on stray output.
        lines->push_back(line);
      }
    }
    // The order of the report is thus not tested, and expected lists must be sorted too. In JSON
    // output an object's line starts with a space and so sorts before the lines "[" and "]".
    std::sort(lines->begin(), lines->end());
    return status;
  }
};

const char kPeriod[] = "--year 2024 --month 3";

TEST_P(CheckTest, TheDemoPayrollIsClean) {
  // Only the database left at location_ is needed, so the handle is dropped at once, before the
  // executable opens it.
  NewDatabase(true).reset();
  std::vector<std::string> lines;
  std::string tally;
  EXPECT_EQ(Check(kPeriod, &lines, &tally), 0);
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(tally, "tolvs: check: 0 errors, 0 warnings");
  EXPECT_EQ(Check(std::string(kPeriod) + " --format json", &lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"[]"});
  EXPECT_EQ(Check("", &lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{});
}

// All the faults in one database: every one is listed, each refusal of a row too, and nothing else.
TEST_P(CheckTest, EveryFaultIsNamedByLoanAndField) {
  // One kind of damage: the statements that cause it, run in order, and the complete set of lines
  // they must add to the report, side effects on other loans included.
  struct Fault {
    const char* name;
    std::vector<std::string> setup;
    std::vector<std::string> lines;
    bool typed_columns_refuse = false;  // PostgreSQL's column types refuse such a value before it is stored
  };
  // The faults pile up in one database, so a new one must not change what the others report. Loan
  // P-0006, for example, is paid on type Q too, but its blank mode is already reported, and the
  // missing day cap adds lines for P-0007 and P-0009 only. The CPR row of May survives the later
  // DELETE because that one names month 3.
  const std::vector<Fault> faults = {
      // First, so that the copy keeps the demo values.
      {"a loan number ending in a space beside the same number",
       {"INSERT INTO MSP SELECT 'P-0001 ', 'E-2001', CLASE_PRE, TIPO_NOMINA, F_INICIO, VALOR, PLAZO, "
        "AMORTIZACION, MODO_INT, I, PER_I, TRANSCURRIDO, F_ULT_INT, CUOTA, BASE_DIAS, CUOTAS_AJUSTE, "
        "GARANTIA, "
        "VLR_SEGURO FROM MSP WHERE N_PRESTAMO = 'P-0001'"},
       {"error: loan P-0001 : MSP.N_PRESTAMO holds 'P-0001 ', which ends in 1 space; it is stored without "
        "them: "
        "lookups drop them and would take it for 'P-0001'",
        "warning: loan P-0001 : balance taken as 0: no row in SLD under the class's capital concept "
        "(CMP.CPTO_K)"}},
      {"two values the host refuses in one row",
       {"UPDATE MSP SET F_ULT_INT = '2024-02-30', VALOR = 'mucho' WHERE N_PRESTAMO = 'P-0001'"},
       {"error: loan P-0001: MSP.F_ULT_INT holds '2024-02-30', which is not a date (YYYY-MM-DD)",
        "error: loan P-0001: MSP.VALOR holds 'mucho', which is not a number"},
       true},
      {"a pending amount the host refuses",
       {"UPDATE LIB SET VALOR = 'x' WHERE N_PRESTAMO = 'P-0003' AND FECHA = '2024-01-15'"},
       {"error: loan P-0003: LIB.VALOR holds 'x', which is not a number"},
       true},
      {"a balance row whose concept ends in a space",
       {"INSERT INTO SLD VALUES ('P-0006', 'K04 ', 5, 0)"},
       {"error: loan P-0006: SLD.CONCEPTO holds 'K04 ', which ends in 1 space; it is stored without them: "
        "lookups drop them and would take it for 'K04'"}},
      {"elapsed past the term of a loan whose installment is generated",
       {"UPDATE MSP SET TRANSCURRIDO = 4000 WHERE N_PRESTAMO = 'P-0002'"},
       {"error: loan P-0002: MSP.TRANSCURRIDO holds '4000', past the term MSP.PLAZO '3600': the count of "
        "installments, and so the installment, would be negative (the run generates the installment: "
        "MSP.CUOTA "
        "holds '0')"}},
      {"no term",
       {"UPDATE MSP SET PLAZO = NULL WHERE N_PRESTAMO = 'P-0004'"},
       {"error: loan P-0004: MSP.PLAZO holds NULL: the installment would rest on a term of 0, which is not "
        "positive (the run generates the installment: MSP.CUOTA holds '0')"}},
      {"no amortization period under a regeneration request",
       {"UPDATE MSP SET AMORTIZACION = 0 WHERE N_PRESTAMO = 'P-0009'"},
       {"error: loan P-0009: MSP.AMORTIZACION holds '0': no count of installments, and so no installment, "
        "can "
        "be formed (the run generates the installment: MAM.GEN_CUOTA holds G)"}},
      {"no amortization period at all",
       {"UPDATE MSP SET AMORTIZACION = NULL, CUOTA = 0 WHERE N_PRESTAMO = 'P-0003'"},
       {"error: loan P-0003: MSP.AMORTIZACION holds NULL: no count of installments, and so no installment, "
        "can be formed (the run generates the installment: MSP.CUOTA holds '0')"}},
      {"a class without its CMP row",
       {"UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-0005'"},
       {"error: loan P-0005: MSP.CLASE_PRE holds 'ZZZ', a loan class that has no row in CMP: the run stops "
        "at "
        "this loan"}},
      {"concept codes posted as one",
       {"UPDATE CMP SET CPTO_I = 'M02XY' WHERE CLASE_PRE = 'CAL'",
        "UPDATE CMP SET CPTO_IM = 'M02XZ' WHERE CLASE_PRE = 'VEH'"},
       {"error: concept codes 'M02XY' (loan class 'CAL', CMP.CPTO_I) and 'M02XZ' (loan class 'VEH', "
        "CMP.CPTO_IM) are both posted as 'M02X', so their amounts would merge; an entry keeps 4 bytes of a "
        "code: make them differ there",
        "warning: loan class 'CAL': CMP.CPTO_I 'M02XY' is posted as its first 4 bytes, 'M02X'",
        "warning: loan class 'VEH': CMP.CPTO_IM 'M02XZ' is posted as its first 4 bytes, 'M02X'",
        // CAL now posts interest, which P-0006's blank mode never computes.
        "warning: loan P-0006: no interest: MSP.MODO_INT is neither A nor V (letter case counts)"}},
      {"an interest mode in lower case",
       {"UPDATE MSP SET MODO_INT = 'a' WHERE N_PRESTAMO = 'P-0003'"},
       {"warning: loan P-0003: no interest: MSP.MODO_INT is neither A nor V (letter case counts)"}},
      {"a term not a multiple of the amortization period",
       {"UPDATE MSP SET PLAZO = 545 WHERE N_PRESTAMO = 'P-0007'"},
       {"warning: loan P-0007: MSP.PLAZO holds '545', not a multiple of MSP.AMORTIZACION '30': a generated "
        "installment counts a fraction of an installment"}},
      {"a balance and a pending amount of no loan",
       {"INSERT INTO SLD VALUES ('P-9999', 'K01', 5, 0)", "INSERT INTO SLD VALUES ('P-9999', 'I01', 1, 0)",
        "INSERT INTO LIB VALUES ('E-1003', 'P-0O03', '2024-01-20', 5, 0, 'R-9')"},
       {"warning: loan P-0O03: LIB holds 1 row of a loan that has no row in MSP: no run reads it (a mistyped "
        "loan number, or a loan removed without its rows)",
        "warning: loan P-9999: SLD holds 2 rows of a loan that has no row in MSP: no run reads them (a "
        "mistyped loan number, or a loan removed without its rows)"}},
      {"no balance row",
       {"DELETE FROM SLD WHERE N_PRESTAMO = 'P-0008'"},
       {"warning: loan P-0008: balance taken as 0: no row in SLD under the class's capital concept "
        "(CMP.CPTO_K)"}},
      {"no appraisal of an insured loan",
       {"DELETE FROM DCPT WHERE CNSMSPS = 'P-0002'"},
       {"warning: loan P-0002: no property insurance: no appraisal row in DCPT for the loan's appraisal "
        "code"}},
      {"no currency rate in the month of an overdue loan",
       {"DELETE FROM MNDC WHERE ORIGEN = 'UVR' AND FECHA = '2024-03-01'"},
       {"warning: loan P-0002: no late interest: MNDC has no rate of the class's currency (CMP.MONEDAINTM) "
        "in "
        "the month"}},
      {"a period of the month that no command can name",
       {"INSERT INTO CPR (TIPO_NOMINA, ANO, MES, PERIODO, F_INI, F_FIN) VALUES ('Q', 2024, 5, 0, "
        "'2024-05-16', "
        "'2024-05-31')"},
       {"error: payroll type 'Q', 2024-05: CPR.PERIODO holds 0, which is not a period of the month from 1 to "
        "9; "
        "no command can name it"}},
      {"no period of a payroll type",
       {"DELETE FROM CPR WHERE TIPO_NOMINA = 'Q' AND ANO = 2024 AND MES = 3"},
       {"error: payroll type 'Q' has no period 2024-03 in CPR"}},
      {"no day cap",
       {"UPDATE TNM SET DIAS_MAX = 0 WHERE TIPO_NOMINA = 'Q'"},
       {"warning: loan P-0007: no interest: the payroll type has no day cap (TNM.DIAS_MAX is empty or 0)",
        "warning: loan P-0009: no interest: the payroll type has no day cap (TNM.DIAS_MAX is empty or 0)"}},
  };
  auto db = NewDatabase(true);
  std::vector<std::string> expected;
  for (const Fault& f : faults) {
    // A fault left out drops both its SQL and its expected lines, which keeps the list true to the
    // database on PostgreSQL.
    if (f.typed_columns_refuse && !sqlite()) continue;
    for (const std::string& sql : f.setup) Exec(*db, sql);
    expected.insert(expected.end(), f.lines.begin(), f.lines.end());
  }
  db.reset();
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> lines;
  std::string tally;
  EXPECT_EQ(Check(kPeriod, &lines, &tally), 1);
  EXPECT_EQ(lines, expected);
  // The tally is derived from the expected lines, so a new fault needs no number changed. On
  // SQLite it comes to 13 errors and 13 warnings; on PostgreSQL the two skipped faults take away
  // three errors, which leaves 10 and 13.
  const long errors = std::count_if(expected.begin(), expected.end(),
                                    [](const std::string& l) { return l.starts_with("error:"); });
  EXPECT_EQ(tally, "tolvs: check: " + std::to_string(errors) + " errors, " +
                       std::to_string(expected.size() - errors) + " warnings");

  // Without a period the period's rows and the month's currency rates are not looked at.
  EXPECT_EQ(Check("", &lines), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "error: payroll type 'Q' has no period 2024-03 in CPR"),
            0);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.find("no late interest") != std::string::npos; }),
      0);
  // With the two lines above gone, the size shows that nothing else went: 26 - 2 = 24 on SQLite,
  // 23 - 2 = 21 on PostgreSQL. The error on the CPR row of 2024-05 is among those that must stay,
  // with or without a period asked for.
  EXPECT_EQ(lines.size(), expected.size() - 2);
}

TEST_P(CheckTest, JsonObjectsAndWarningsThatDoNotFail) {
  auto db = NewDatabase(true);
  // 545 = 18 * 30 + 5, so the term leaves part of an installment: a warning and no error, which
  // keeps the status at 0.
  Exec(*db, "UPDATE MSP SET PLAZO = 545 WHERE N_PRESTAMO = 'P-0007'");
  db.reset();
  std::vector<std::string> lines;
  EXPECT_EQ(Check(std::string(kPeriod) + " --format json", &lines), 0);
  // The vector is in sorted order, not print order, hence the object ahead of both brackets. JSON
  // gives the severity as "warn" where the text form begins with "warning:".
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                " {\"severity\": \"warn\", \"loan\": \"P-0007\", \"class\": \"LIB\", \"field\": "
                "\"MSP.PLAZO\", \"value\": \"545\", \"message\": \"MSP.PLAZO holds '545', not a multiple of "
                "MSP.AMORTIZACION '30': a generated installment counts a fraction of an installment\"}",
                "[",
                "]",
            }));
  // The same database again, so P-0007 still has its odd term. The --type M run below must leave
  // that warning out as well, because P-0007 is paid on type Q.
  db = Reopen();
  Exec(*db, "UPDATE MSP SET PLAZO = NULL WHERE N_PRESTAMO = 'P-0004'");
  Exec(*db, "DELETE FROM CPR WHERE TIPO_NOMINA = 'Q' AND ANO = 2024 AND MES = 3");
  db.reset();
  // Only the payroll type asked for: Q's missing period is not looked at.
  EXPECT_EQ(Check(std::string(kPeriod) + " --format json --type M", &lines), 1);
  ASSERT_EQ(lines.size(), 3u);
  // A NULL field is given as a bare null in "value", while a stored number such as 545 above is
  // given as a string.
  EXPECT_EQ(lines[0],
            " {\"severity\": \"error\", \"loan\": \"P-0004\", \"class\": \"LIB\", \"field\": \"MSP.PLAZO\", "
            "\"value\": null, \"message\": \"MSP.PLAZO holds NULL: the installment would rest on a term of "
            "0, which "
            "is not positive (the run generates the installment: MSP.CUOTA holds '0')\"}");
}

// What a run refuses, the check lists: it reads the rows through the same readers. Each fault alone; the
// run's message and the check's line end in the same words from the field on.
TEST_P(CheckTest, WhatARunRefusesTheCheckLists) {
  struct Fault {
    std::string setup;
    bool typed_columns_refuse = false;
  };
  // The faults are spread over seven tables, so the agreement is tested for more than the loan
  // rows. The MNDC row is dated 2023-05-01, well before the month asked for, and is still expected
  // to stop the run.
  const std::vector<Fault> faults = {
      {"UPDATE MSP SET VALOR = 'mucho' WHERE N_PRESTAMO = 'P-0003'", true},
      {"UPDATE MSP SET EMPLEADO = 'E-1003 ' WHERE N_PRESTAMO = 'P-0003'"},
      {"UPDATE CMP SET CPTO_K = 'K02 ' WHERE CLASE_PRE = 'LIB'"},
      {"UPDATE CMP SET TASA_IM = 'alta' WHERE CLASE_PRE = 'LIB'", true},
      {"UPDATE LIB SET FECHA = '2024-13-01' WHERE REFERENCIA = 'ANT-01'", true},
      {"UPDATE DCPT SET VALOR_AVALUO = '1.005' WHERE CNSMSPS = 'P-0002'", true},
      {"UPDATE MNDC SET TASA = 'x' WHERE ORIGEN = 'UVR' AND FECHA = '2023-05-01'", true},
      {"UPDATE CPTVAR SET VARIABLE = 'Fct_Seg_Vida ' WHERE CONCEPTO = 'S03'"},
      {"UPDATE TNM SET DIAS_MAX = 'treinta' WHERE TIPO_NOMINA = 'Q'", true},
  };
  for (const Fault& f : faults) {
    if (f.typed_columns_refuse && !sqlite()) continue;
    // A fresh database each time: only one refusal is read from the run, so a second fault could
    // hide behind the first.
    auto db = NewDatabase(true);
    Exec(*db, f.setup);
    payroll::RunOptions o;
    o.year = 2024;
    o.month = 3;
    const std::string refused = Run(*db, o).message();
    db.reset();
    const std::size_t holds = refused.find(" holds ");
    ASSERT_NE(holds, std::string::npos) << f.setup << ": " << refused;
    // Takes the text after the last ": " that stands before " holds ". From "loan P-0003:
    // MSP.VALOR holds 'mucho', which is not a number" it would keep "MSP.VALOR holds 'mucho',
    // which is not a number", so the run and the check may differ in how they name the row in
    // front of the field.
    const std::string from_field = refused.substr(refused.rfind(": ", holds) + 2);
    std::vector<std::string> lines;
    EXPECT_EQ(Check(kPeriod, &lines), 1) << f.setup;
    // Exactly one error must end in those words, but other lines are allowed, since a fault may
    // have further findings in its wake.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& l) { return l.starts_with("error: ") && l.ends_with(from_field); }),
              1)
        << f.setup << ": the run says " << refused;
  }
}

// A class's order under the pay cap (CMP.PRIORIDAD) that is no whole number, or a recovery concept
// (CMP.CPTO_REC) posted as a concept of the run's classes, is refused by every run, capped or not; the check
// lists it by class, field and value with the run's words, every such class and not only the first.
TEST_P(CheckTest, AClassesOrderAndRecoveryConceptTheRunRefusesAreListed) {
  // Here the run's message is written out in full, since it must equal the check's to the letter;
  // class_code, field and value fill the other members of the JSON object.
  struct Fault {
    const char* setup;
    const char* class_code;
    const char* field;
    const char* value;
    const char* message;
    bool typed_columns_refuse;  // PostgreSQL's INTEGER column holds no text or fraction
  };
  // Order matters for the second half of the test, which takes the first usable row of each class.
  // 1.5 is stored as a number, so the message shows it without quotes although the JSON value is
  // the string "1.5".
  const Fault faults[] = {
      {"UPDATE CMP SET PRIORIDAD = 'first' WHERE CLASE_PRE = 'LIB'", "LIB", "CMP.PRIORIDAD", "first",
       "loan class 'LIB': CMP.PRIORIDAD holds 'first', which is not a whole number", true},
      {"UPDATE CMP SET PRIORIDAD = 1.5 WHERE CLASE_PRE = 'VIV'", "VIV", "CMP.PRIORIDAD", "1.5",
       "loan class 'VIV': CMP.PRIORIDAD holds 1.5, which is not a whole number", true},
      {"UPDATE CMP SET PRIORIDAD = '' WHERE CLASE_PRE = 'CAL'", "CAL", "CMP.PRIORIDAD", "",
       "loan class 'CAL': CMP.PRIORIDAD holds '', which is not a whole number", true},
      {"UPDATE CMP SET CPTO_REC = 'K01' WHERE CLASE_PRE = 'LIB'", "LIB", "CMP.CPTO_REC", "K01",
       "loan class 'LIB': CMP.CPTO_REC 'K01' is posted as 'K01', as loan class 'VIV', CMP.CPTO_K is: the "
       "arrears recovered would merge with those amounts",
       false},
      {"UPDATE CMP SET CPTO_REC = 'I03' WHERE CLASE_PRE = 'VEH'", "VEH", "CMP.CPTO_REC", "I03",
       "loan class 'VEH': CMP.CPTO_REC 'I03' is posted as 'I03', as loan class 'VEH', CMP.CPTO_I is: the "
       "arrears recovered would merge with those amounts",
       false},
  };
  payroll::RunOptions o;
  o.year = 2024;
  o.month = 3;
  // Builds the object without the space printed before it, so it is looked for inside a line.
  // Nothing is escaped, which holds as long as no text in the table has a double quote or a
  // backslash. A fault of a class belongs to no loan, hence null.
  const auto json = [](const Fault& f) {
    return std::string("{\"severity\": \"error\", \"loan\": null, \"class\": \"") + f.class_code +
           "\", \"field\": \"" + f.field + "\", \"value\": \"" + f.value + "\", \"message\": \"" + f.message +
           "\"}";
  };
  std::vector<std::string> lines;
  for (const Fault& f : faults) {
    if (f.typed_columns_refuse && !sqlite()) continue;
    auto db = NewDatabase(true);
    Exec(*db, f.setup);
    EXPECT_EQ(Run(*db, o).message(), f.message) << f.setup;
    db.reset();
    EXPECT_EQ(Check(std::string(kPeriod) + " --format json", &lines), 1) << f.setup;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(json(f)) != std::string::npos; }),
              1)
        << f.setup << "\n"
        << ::testing::PrintToString(lines);
  }
  // All of them in one database, the first of each class (a class is refused for its first fault): each is
  // listed.
  auto db = NewDatabase(true);
  std::vector<std::string> expected;
  std::set<std::string> classes;
  for (const Fault& f : faults) {
    // The typed-column test comes first so that a skipped row does not claim its class. On
    // PostgreSQL LIB's 'first' row is passed over and LIB is then taken by its CPTO_REC row; on
    // SQLite the 'first' row claims LIB and the CPTO_REC row is left out.
    if ((f.typed_columns_refuse && !sqlite()) || !classes.insert(f.class_code).second) continue;
    Exec(*db, f.setup);
    expected.push_back(json(f));
  }
  db.reset();
  EXPECT_EQ(Check(std::string(kPeriod) + " --format json", &lines), 1);
  for (const std::string& finding : expected) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(finding) != std::string::npos; }),
              1)
        << finding << "\n"
        << ::testing::PrintToString(lines);
  }
  // Four rows are applied on SQLite (LIB, VIV, CAL, VEH), so 6 lines; two on PostgreSQL (LIB,
  // VEH), so 4. The exact size also rules out extra findings.
  EXPECT_EQ(lines.size(), expected.size() + 2) << ::testing::PrintToString(lines);  // with "[" and "]"
}

TEST_P(CheckTest, BadUsage) {
  NewDatabase(true).reset();
  std::string out;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--year 2024", "tolvs: --year and --month go together\n"},
      {"--year 2024 --month 13", "tolvs: invalid period: month 13 is not 1 to 12\n"},
      {"--format xml", "tolvs: --format 'xml' is neither text nor json\n"},
  };
  for (const auto& [args, message] : cases) {
    // Calls Tolvs directly, because Check would strip the line end; the whole output must equal
    // the message, with nothing printed around it.
    EXPECT_EQ(Tolvs("check --db '" + location_ + "' " + args, &out), 2) << args;
    EXPECT_EQ(out, message) << args;
  }
}

// These strings are what GetParam() returns; sqlite() and SetUp compare them literally, so a
// renamed value must be changed there too.
INSTANTIATE_TEST_SUITE_P(Backends, CheckTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
