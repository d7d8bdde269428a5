// What a run tells besides its entries, on the demo payroll: concept codes an entry cannot tell apart, codes
// cut to what an entry keeps, generated installments that are not an amount, parts not deducted for lack of
// data, and the entries a rerun replaced.
#include <gtest/gtest.h>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using testing::PayrollFixture;

using testing::March2024;

// Runs March 2024 on the demo payroll, usually after SQL has altered a few rows, and compares what
// the run reports with exact expected values. Most tests read the report from the RunResult that
// Run fills in; the escaping test runs the command-line program instead and searches its printed
// text. Refusals arrive through the Status, and there the database content is compared as well,
// since a refused run must leave it as it was. Setup has to come after NewDatabase and before the
// run it is meant to affect.
class RunSummaryTest : public PayrollFixture {};

// Codes clash when they differ in full but share the 4 bytes an entry keeps, across classes or
// within one: 'CAPITALPER' and 'CAPITALHOG' both become 'CAPI'. 'K01A' and 'K01B' fit whole and
// differ in the fourth byte, so they pass, as does one identical code used by two classes. Limits
// count bytes, not characters: in UTF-8 'INTÉ' is 3 + 2 = 5 bytes, so a cut at 4 falls inside the
// É, and 'HIPOTECA-PRINCIPAL-Ñ' is 19 + 2 = 21 against a limit of 20.
TEST_F(RunSummaryTest, ConceptCodesThatPostAsOneAreRefusedAndCutCodesWarned) {
  const struct {
    const char* name;
    const char* setup;
    const char* expected;  // the refusal, or "" when the run goes ahead
    // The complete list in order, so an empty one asserts that the run warns of nothing. It is
    // compared only for rows whose run goes ahead.
    std::vector<std::string> warnings;
  } rows[] = {
      {"two classes' capital codes",
       "UPDATE CMP SET CPTO_K = CASE CLASE_PRE WHEN 'VIV' THEN 'CAPITALPER' ELSE 'CAPITALHOG' END "
       "WHERE CLASE_PRE IN ('VIV', 'VEH')",
       "concept codes 'CAPITALHOG' (loan class 'VEH', CMP.CPTO_K) and 'CAPITALPER' (loan class 'VIV', "
       "CMP.CPTO_K) "
       "are both posted as 'CAPI', so their amounts would merge; an entry keeps 4 bytes of a code: make them "
       "differ there",
       {}},
      {"one class's capital and interest codes",
       "UPDATE CMP SET CPTO_K = 'K01A', CPTO_I = 'K01B' WHERE CLASE_PRE = 'VIV'",
       "",
       {}},
      {"codes cut apart but posted as one",
       "UPDATE CMP SET CPTO_K = 'K01-CAP', CPTO_I = 'K01-INT' WHERE CLASE_PRE = 'VIV'",
       "concept codes 'K01-CAP' (loan class 'VIV', CMP.CPTO_K) and 'K01-INT' (loan class 'VIV', CMP.CPTO_I) "
       "are "
       "both posted as 'K01-', so their amounts would merge; an entry keeps 4 bytes of a code: make them "
       "differ "
       "there",
       {}},
      {"a cut code of its own",
       "UPDATE CMP SET CPTO_S = 'SEGUROS' WHERE CLASE_PRE = 'VEH'",
       "",
       {"loan class 'VEH': CMP.CPTO_S 'SEGUROS' is posted as its first 4 bytes, 'SEGU'"}},
      {"the same code in two classes", "UPDATE CMP SET CPTO_K = 'K01' WHERE CLASE_PRE = 'VEH'", "", {}},
      {"an appraisal code cut through a character",
       "UPDATE CPTVAR SET VALOR = 'HIPOTECA-PRINCIPAL-Ñ' WHERE VARIABLE = 'CAVAH'",
       "loan class 'VIV': concept variable 'S01 CAVAH' holds 'HIPOTECA-PRINCIPAL-Ñ', whose first 20 bytes, "
       "the "
       "appraisal code the module looks up, would split a character",
       {}},
      {"an appraisal code longer than its field",
       "UPDATE CPTVAR SET VALOR = 'HIPOTECA-PRINCIPAL-1' || 'X' WHERE VARIABLE = 'CAVAH'",
       "",
       {"loan class 'VIV': concept variable 'S01 CAVAH' holds 'HIPOTECA-PRINCIPAL-1X', longer than the 20 "
        "bytes of "
        "an appraisal code (DCPT.CNSDCP): its appraisals are looked up by the first 20"}},
      {"a cut through a character",
       "UPDATE CMP SET CPTO_I = 'INTÉ' WHERE CLASE_PRE = 'LIB'",
       "loan class 'LIB': CMP.CPTO_I holds 'INTÉ', whose first 4 bytes, the code an entry keeps, would split "
       "a "
       "character",
       {}},
  };
  for (const auto& row : rows) {
    auto db = NewDatabase(true);
    Exec(*db, row.setup);
    // Taken after the setup statement, so the later comparison sees only what the run itself
    // changed.
    const std::string before = Content(*db);
    RunResult result;
    const Status s = Run(*db, March2024(), &result);
    if (std::string(row.expected).empty()) {
      EXPECT_TRUE(s.ok()) << row.name << ": " << s.message();
      EXPECT_EQ(result.warnings, row.warnings) << row.name;
    } else {
      EXPECT_EQ(s.message(), row.expected) << row.name;
      EXPECT_EQ(Content(*db), before) << row.name;
    }
  }
  // Only the classes of the loans run are checked.
  auto db = NewDatabase(true);
  // Both codes would be cut to 'CAPI', a clash that refuses a run covering loans of both classes;
  // naming a single loan keeps the two from meeting.
  Exec(*db, "UPDATE CMP SET CPTO_K = 'CAPITALA' WHERE CLASE_PRE = 'VIV'");
  Exec(*db, "UPDATE CMP SET CPTO_K = 'CAPITALB' WHERE CLASE_PRE = 'VEH'");
  RunOptions one = March2024();
  one.loans = {"P-0003"};
  EXPECT_TRUE(Run(*db, one).ok());
  // ... and a class without loans is not one of them.
  db = NewDatabase(true);
  Exec(*db, "UPDATE CMP SET CPTO_K = 'CAPITALA' WHERE CLASE_PRE = 'VIV'");
  Exec(*db, "INSERT INTO CMP (CLASE_PRE, CPTO_K) VALUES ('OLD', 'CAPITALB')");
  RunResult result;
  EXPECT_TRUE(Run(*db, March2024(), &result).ok());
  // The one warning is for the VIV code being cut. Were class OLD checked too, its 'CAPITALB'
  // would clash on 'CAPI' and the run would be refused.
  EXPECT_EQ(result.warnings.size(), 1u);
}

TEST_F(RunSummaryTest, AGeneratedInstallmentThatIsNotAnAmountIsReported) {
  auto db = NewDatabase(true);
  // A CUOTA of 0 makes the run generate the installment, and the second change takes away a value
  // that calculation needs. The NULL term is reported as "MSP.PLAZO 0" in the fields text.
  Exec(*db, "UPDATE MSP SET CUOTA = 0, PLAZO = NULL WHERE N_PRESTAMO = 'P-0003'");
  Exec(*db, "UPDATE MSP SET CUOTA = 0, AMORTIZACION = 0 WHERE N_PRESTAMO = 'P-0004'");
  RunResult result;
  // An unusable installment is reported without failing the run, so the status is still ok.
  ASSERT_TRUE(Run(*db, March2024(), &result).ok());
  ASSERT_EQ(result.bad_installments.size(), 2u);
  EXPECT_EQ(result.bad_installments[0].loan, "P-0003");
  EXPECT_EQ(
      result.bad_installments[0].fields,
      "MSP.VALOR 12000000, MSP.PLAZO 0, MSP.AMORTIZACION 30, MSP.TRANSCURRIDO 180, MSP.I 24, MSP.PER_I 30");
  EXPECT_EQ(result.bad_installments[1].loan, "P-0004");  // no count can be formed: nothing is stored
  EXPECT_EQ(result.bad_installments[1].installment, 0);
}

TEST_F(RunSummaryTest, WhatTheDataLacksIsListedByReason) {
  const struct {
    const char* setup;
    const char* reason;
    std::vector<std::string> loans;
  } rows[] = {
      {"UPDATE TNM SET DIAS_MAX = NULL WHERE TIPO_NOMINA = 'Q'",
       "no interest: the payroll type has no day cap (TNM.DIAS_MAX is empty or 0)",
       {"P-0007", "P-0009"}},
      {"UPDATE MSP SET MODO_INT = 'v' WHERE N_PRESTAMO = 'P-0004'",
       "no interest: MSP.MODO_INT is neither A nor V (letter case counts)",
       {"P-0004"}},
      {"DELETE FROM SLD WHERE N_PRESTAMO = 'P-0005'",
       "balance taken as 0: no row in SLD under the class's capital concept (CMP.CPTO_K)",
       {"P-0005"}},
      {"DELETE FROM DCPT WHERE CNSMSPS = 'P-0002'",
       "no property insurance: no appraisal row in DCPT for the loan's appraisal code",
       {"P-0002"}},
      {"DELETE FROM MNDC WHERE ORIGEN = 'UVR' AND FECHA >= '2024-03-01' AND FECHA < '2024-04-01'",
       "no late interest: MNDC has no rate of the class's currency (CMP.MONEDAINTM) in the month",
       {"P-0002"}},
  };
  for (const auto& row : rows) {
    auto db = NewDatabase(true);
    RunResult clean;
    // The unaltered payroll must list nothing, which ties the reason found later to this row's
    // setup. This run also leaves entries behind, so the runs below are reruns.
    ASSERT_TRUE(Run(*db, March2024(), &clean).ok());
    EXPECT_TRUE(clean.not_deducted.empty()) << row.setup;
    Exec(*db, row.setup);
    // The reasons must not depend on how loans are shared out among processes. The loan lists are
    // compared in order, so three workers have to give the same sequence as one.
    for (int workers : {1, 3}) {
      RunOptions o = March2024();
      o.workers = workers;
      o.location = location_;
      RunResult result;
      const Status s = Run(*db, o, &result);
      ASSERT_TRUE(s.ok()) << row.setup << ": " << s.message();
      // Exactly one reason may appear: a missing value must not also bring up another reason for
      // the same or another loan.
      ASSERT_EQ(result.not_deducted.size(), 1u) << row.setup;
      EXPECT_EQ(result.not_deducted.begin()->first, row.reason) << row.setup;
      EXPECT_EQ(result.not_deducted.begin()->second.loans, row.loans) << row.setup << " on " << workers;
    }
  }
}

// The summary's table and lists, and the simulation's table, show keys and codes as messages do: a line
// break stored in a concept code or a loan's key is \x0a, never a line of its own.
TEST_F(RunSummaryTest, KeysAndCodesWithControlBytesAreShownEscaped) {
  auto db = NewDatabase(true);
  // With the line break the code is K, 0, break, 1: exactly 4 bytes, so an entry keeps it whole.
  // SLD gets the same change because balances are looked up by the class's capital concept.
  Exec(*db, "UPDATE CMP SET CPTO_K = 'K0' || char(10) || '1' WHERE CPTO_K = 'K01'");
  Exec(*db, "UPDATE SLD SET CONCEPTO = 'K0' || char(10) || '1' WHERE CONCEPTO = 'K01'");
  Exec(*db, "UPDATE MSP SET N_PRESTAMO = 'P-7' || char(10) || '1 loan' WHERE N_PRESTAMO = 'P-0007'");
  // Without a day cap the Q loans with interest are listed as not deducted, which brings the
  // renamed loan's key into the printed summary.
  Exec(*db, "UPDATE TNM SET DIAS_MAX = NULL WHERE TIPO_NOMINA = 'Q'");
  const struct {
    std::string args;
    std::vector<std::string> shown;
  } cases[] = {
      {"run --db " + location_ + " --year 2024 --month 3",
       {"\n  K0\\x0a1           3 ", "(TNM.DIAS_MAX is empty or 0): P-0009, P-7\\x0a1 loan\n"}},
      {"simulate --db " + location_ +
           " --loan P-0001 --installments 24 --amount 6000000 --year 2024 --month 3",
       {"\nK0\\x0a1 "}},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(Tolvs(c.args, &out), 0) << out;
    for (const std::string& text : c.shown)
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    // In both the code and the loan key a 1 follows the break, so a break printed raw would start
    // a line with 1.
    EXPECT_EQ(out.find("\n1"), std::string::npos) << out;
  }
}

TEST_F(RunSummaryTest, ARerunCountsTheEntriesItReplaced) {
  auto db = NewDatabase(true);
  RunResult first, again, one;
  ASSERT_TRUE(Run(*db, March2024(), &first).ok());
  EXPECT_EQ(first.replaced_entries, 0);
  ASSERT_TRUE(Run(*db, March2024(), &again).ok());
  // The second run replaces the whole period, all 24 entries the first one wrote.
  EXPECT_EQ(again.replaced_entries, 24);
  RunOptions o = March2024();
  o.loans = {"P-0001", "P-0006"};
  ASSERT_TRUE(Run(*db, o, &one).ok());
  // Only the named loans' entries count: three for P-0001 (I01, K01, S01) and one for P-0006
  // (K04).
  EXPECT_EQ(one.replaced_entries, 4);
}

}  // namespace
}  // namespace tolvs
