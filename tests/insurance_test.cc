// ComputeInsurance: fixed amount, class minimum, balance by mode, class reload, rates kept to 8 places, the
// appraisal statement, the property part in exact decimals, and the six trace lines.
#include <gtest/gtest.h>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

// Runs ComputeInsurance against a scripted host and checks the amount, the calls made and the
// trace. Control passes from the fixed amount to the class minimum, then to the balance, the class
// reload, the factors and appraisal code, and last the appraisal query, with each early exit
// leaving the later calls unmade. The run and the host's rows persist between calls, so a test
// that computes twice clears or resets what it checks.
struct InsuranceFixture : ::testing::Test {
  testing::BoundScriptedHost host;
  DeductionRun run;
  InsuranceFixture() {
    run.Obtain();
    host.msp.N_PRESTAMO = "L1";
    host.msp.CLASE_PRE = "VIV";
    host.msp.Valor = 50000000;
    host.msp.AMORTIZACION = 30;
    host.msp.Garantia = "H";
    host.cmp.CLASE_PRE = "VIV";
    host.cmp.CPTO_K = "K1";
    host.cmp.CPTO_S = "SEG";
    // Stored as a copy once the concepts are set: later changes to host.cmp do not alter what a
    // reload brings back.
    host.classes["VIV"] = host.cmp;
    host.balances["0,0,-"] = 10000000;
    host.concept_variables["Fct_Seg_Vida"] = "3";
    host.concept_variables["Fct_Seg_Inm"] = "1.2";
    host.concept_variables["CAVAH"] = "AV-1";
    AddAppraisal("150000000.00");
  }
  // Parses the amount from text into a Decimal, so it never passes through binary floating point.
  void AddAppraisal(const char* value) {
    DcptRow row;
    Decimal d;
    Decimal::Parse(value, &d);
    row.Valor_Avaluo = d;
    host.dcpt_rows.push_back(row);
  }
};

// A factor is per thousand per year: 3 / (1000 x 360) is kept as 0.00000833 and 1.2 / (1000 x 360)
// as 0.00000333. Over 30 days that makes 10,000,000 x 30 x 0.00000833 = 2499 on the balance and
// 150,000,000 x 30 x 0.00000333 = 14985 on the appraisal.
TEST_F(InsuranceFixture, LifeAndPropertyPartsFromRatesKeptToEightPlaces) {
  run.ComputeInsurance();
  EXPECT_EQ(run.TasaSegVida.value().ToText(), "0.00000833");  // not 0.0000083333...: life part 2499, not 2500
  EXPECT_EQ(run.TasaSegInm.value().ToText(), "0.00000333");
  EXPECT_EQ(run.CuotaSeg, 17484);  // 2499 + 14985
  EXPECT_EQ(host.trace,
            (std::vector<std::string>{
                "MSP:AMORTIZACION = 30",
                "MSP:CLASE_PRE = VIV  CMP:CPTO_S SEG",
                "Tasa seg_vida =          0.00000833 Tasa seg Inmueble          0.00000333 cod avaluo  AV-1",
                "Valor Avaluo          150000000",
                "Cuota Seguro              17484",
            }));
}

TEST_F(InsuranceFixture, TheCallsInOrderAndTheStatementAsJoined) {
  run.ComputeInsurance();
  const std::string statement =
      " SELECT * FROM DCPT  WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE)  FROM DCPT  WHERE CNSDCP = 'AV-1' "
      "AND "
      "CNSMSPS = 'L1'                    )  AND CNSDCP = 'AV-1' AND CNSMSPS = 'L1'";
  // The class is fetched even though the host already holds VIV. Code and loan number are quoted
  // twice, once for the subquery that finds the latest date and once for the outer condition.
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "O_SLDMSP(L1,K1,0,0,-)",
                            "FetchLoanClass(VIV)",
                            "VARCPTGEN(SEG,No,No,Fct_Seg_Vida,0)",
                            "VARCPTGEN(SEG,No,No,Fct_Seg_Inm,0)",
                            "VARCPTGEN(SEG,No,No,CAVAH,0)",
                            "FNSQLFMT(AV-1)",
                            "FNSQLFMT(L1)",
                            "FNSQLFMT(AV-1)",
                            "FNSQLFMT(L1)",
                            "PassThrough(DCPT," + statement + ")",
                            "ReadNext(DCPT)",
                        }));
  EXPECT_TRUE(run.LOC_SQL->view().empty());  // handed over directly, not through the statement buffer
}

TEST_F(InsuranceFixture, FixedAmountTakenAsStored) {
  host.msp.VLR_SEGURO = 1234.56;
  host.msp.Valor = 1;  // below the class minimum: the fixed amount does not look
  host.cmp.Valor_Min_Seg = 1000;
  run.ComputeInsurance();
  EXPECT_EQ(run.CuotaSeg, 1234.56);
  EXPECT_EQ(host.trace, std::vector<std::string>{"MSP:VLR_SEGURO = 1234.56"});
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(InsuranceFixture, ClassMinimum) {
  // The loan's value of 50,000,000 is one below this, so the calculation ends before its first
  // trace line or host call. The minimum comes from the class row already in the host, as no
  // reload has happened yet.
  host.cmp.Valor_Min_Seg = 50000001;
  run.CuotaSeg = 0;
  run.ComputeInsurance();
  EXPECT_EQ(run.CuotaSeg, 0);
  EXPECT_TRUE(host.trace.empty());
  EXPECT_TRUE(host.calls.empty());
  host.cmp.Valor_Min_Seg = 50000000;  // equal to the minimum is insured
  run.ComputeInsurance();
  EXPECT_EQ(run.CuotaSeg, 17484);
}

TEST_F(InsuranceFixture, VariationsOfBaseModeAndCode) {
  struct Row {
    const char* name;
    const char* base;
    const char* mode;
    const char* garantia;
    std::string expected_variable;
    Amount expected;
  };
  // 365-day year: 3/365000 = 0.00000822, 1.2/365000 = 0.00000329: 2466 + 14805.
  const Row rows[] = {
      {"365-day year", "J", " ", "H", "CAVAH", 17271},
      {"mode P balance 20000000", "", "p", "H", "CAVAH", 19983},
      {"no guarantee suffix", "", " ", "", "CAVA", 17484},
  };
  for (const Row& row : rows) {
    host.calls.clear();
    host.msp.Base_Dias = row.base;
    run.LOC_Modo = row.mode;
    host.glo.VALORES = 20000000;
    host.msp.Garantia = row.garantia;
    run.ComputeInsurance();
    EXPECT_EQ(run.CuotaSeg, row.expected) << row.name;
    // The appraisal code is the last of the three variables asked for, and its name is CAVA
    // followed by the guarantee.
    EXPECT_EQ(host.CallsTo("VARCPTGEN").back(), "VARCPTGEN(SEG,No,No," + row.expected_variable + ",0)")
        << row.name;
    EXPECT_EQ(host.CallsTo("O_SLDMSP").size(), EqualsFolded(row.mode, "P") ? 0u : 1u) << row.name;
  }
}

TEST_F(InsuranceFixture, AppraisalCodeCutToTwentyCharacters) {
  host.concept_variables["CAVAH"] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  run.ComputeInsurance();
  EXPECT_EQ(run.CodAvaluo.view(), "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(InsuranceFixture, AMissingAppraisalRowGivesNoPropertyPart) {
  // Were this leftover used, the property part would be close to 99,900; the expected 2499 is the
  // life part alone.
  host.dcpt.Valor_Avaluo = Decimal::FromInteger(999999999);  // left from an earlier loan
  host.dcpt_rows.clear();
  run.ComputeInsurance();
  EXPECT_EQ(run.CuotaSeg, 2499);
}

TEST_F(InsuranceFixture, BackendErrorStopsWithItsText) {
  // The pair holds the host's error text and then the backend's; a stop depends on the second. The
  // scripted host records the stop and returns, which is why the calculation goes on to an amount.
  host.fail_statement[Table::DCPT] = {"", "no such table: DCPT"};
  run.ComputeInsurance();
  EXPECT_EQ(host.stops, std::vector<std::string>{"ERROR no such table: DCPT"});
  EXPECT_EQ(run.CuotaSeg, 2499);  // continued as if the query had worked, with an empty row
  EXPECT_TRUE(host.clipboard.empty());

  host.fail_statement[Table::DCPT] = {"Error de archivo", ""};  // the host's own text is not looked at
  host.stops.clear();
  run.ComputeInsurance();
  EXPECT_TRUE(host.stops.empty());
}

TEST_F(InsuranceFixture, TheReloadedClassDecidesTheConcept) {
  CmpRecord reloaded = host.cmp;
  reloaded.CPTO_S = "SEG2";
  host.classes["VIV"] = reloaded;
  // The host starts on another class, so SEG2 in the calls and the trace can only come from the
  // reload, which therefore has to precede both.
  host.cmp.CLASE_PRE = "OLD";
  run.ComputeInsurance();
  EXPECT_EQ(host.cmp.CPTO_S.trimmed(), "SEG2");
  EXPECT_EQ(host.CallsTo("VARCPTGEN")[0], "VARCPTGEN(SEG2,No,No,Fct_Seg_Vida,0)");
  EXPECT_EQ(host.trace[1], "MSP:CLASE_PRE = VIV  CMP:CPTO_S SEG2");
}

TEST_F(InsuranceFixture, AFactorThatIsNotANumberIsARateOfZero) {
  // The life part drops to 0 and the property part, 14985, is still charged.
  host.concept_variables["Fct_Seg_Vida"] = "tres";
  run.ComputeInsurance();
  EXPECT_EQ(run.CuotaSeg, 14985);
}

}  // namespace
}  // namespace tolvs
