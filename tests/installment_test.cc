// GenerateInstallment: count, principal, the periodic rate cut to 8 places, the annuity, storing and trace.
#include <gtest/gtest.h>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

// Drives GenerateInstallment against a scripted host and checks the rate, the installment, the
// number of table rewrites and the trace. The run is handed no arguments: it reads the loan, class
// and supplied values from the bound host's rows and writes the installment back to the loan row.
// The defaults describe a 24% loan of 1,000,000 over 12 periods, and tests change just the fields
// they are about.
struct InstallmentFixture : ::testing::Test {
  testing::BoundScriptedHost host;
  DeductionRun run;
  InstallmentFixture() {
    run.Obtain();
    host.msp.N_PRESTAMO = "L1";
    host.cmp.CPTO_K = "K1";
    host.msp.I = 24;
    host.msp.Per_I = 30;
    host.msp.Plazo = 12;
    host.msp.AMORTIZACION = 1;
    host.msp.Valor = 1000000;
    // A value no calculation here yields, so finding 777 afterwards shows that the installment was
    // not assigned.
    host.msp.Cuota = 777;
  }
};

TEST_F(InstallmentFixture, KnownInstallments) {
  struct Row {
    const char* name;
    Rate i;
    const char* base;
    Long plazo, transcurrido, amortizacion;
    Amount valor;
    Real expected_wint;
    Amount expected_cuota;
  };
  const Row rows[] = {
      {"24% over 12 periods", 24, "", 12, 0, 1, 1000000, 0.02, 94560},
      {"10%: rate cut to 0.00833333 gives 4614492, not 4614493", 10, "", 24, 0, 1, 100000000, 0.00833333,
       4614492},
      {"365-day year", 18, "J", 12, 0, 1, 1000000, 0.01479452, 91563},
      {"lower-case j is a 360-day year", 24, "j", 12, 0, 1, 1000000, 0.02, 94560},
      {"term run out: count 1, principal plus one period", 24, "", 360, 360, 30, 1000000, 0.02, 1020000},
      {"fractional count 10/4 = 2.5", 24, "", 10, 0, 4, 1000000, 0.02, 414069},
      {"negative count kept", 24, "", 10, 20, 1, 1000000, 0.02, -91327},
      {"no interest: principal over count", 0, "", 12, 0, 1, 1200, 0, 100},
      {"no interest, count 1", 0, "", 5, 5, 1, 1200, 0, 1200},
  };
  for (const Row& row : rows) {
    host.msp.I = row.i;
    host.msp.Base_Dias = row.base;
    host.msp.Plazo = row.plazo;
    host.msp.Transcurrido = row.transcurrido;
    host.msp.AMORTIZACION = row.amortizacion;
    host.msp.Valor = row.valor;
    // Reset for each row, so the check below asks for exactly one table write per calculation.
    host.rewrites = 0;
    run.GenerateInstallment();
    EXPECT_EQ(run.wiNT, row.expected_wint) << row.name;
    EXPECT_EQ(host.msp.Cuota, row.expected_cuota) << row.name;
    EXPECT_EQ(host.rewrites, 1) << row.name;
  }
}

TEST_F(InstallmentFixture, GenerationTypeCUsesTheBalanceAndTheCountAdjustment) {
  struct Row {
    const char* name;
    const char* gen;
    const char* ajuste;
    Long plazo;
    Amount expected;
  };
  // The adjustment is taken off the count: 12 - 2 = 10 periods on the balance of 500,000 give
  // 55663, where the loan's own value of 1,000,000 would give twice that. With a term of 2 the
  // count becomes 0 and is taken as 1: 500,000 x 1.02 = 510,000.
  const Row rows[] = {
      {"C, 12 less 2", "C", "2", 12, 55663},
      {"lower-case c", "c", "2", 12, 55663},
      {"C followed by spaces", "C  ", " 2 ", 12, 55663},
      {"adjustment not a number reads 0", "C", "abc", 12, 47280},
      {"lowered to exactly 0: one period", "C", "2", 2, 510000},
  };
  // The key is the last three arguments of the O_SLDMSP call expected below.
  host.balances["0,0,0"] = 500000;
  for (const Row& row : rows) {
    host.calls.clear();
    run.LOC_GenNomina = row.gen;
    host.msp.Cuotas_Ajuste = row.ajuste;
    host.msp.Plazo = row.plazo;
    run.GenerateInstallment();
    EXPECT_EQ(host.msp.Cuota, row.expected) << row.name;
    EXPECT_EQ(host.CallsTo("O_SLDMSP"), std::vector<std::string>{"O_SLDMSP(L1,K1,0,0,0)"}) << row.name;
  }
}

TEST_F(InstallmentFixture, ModePUsesTheSuppliedValuesAndWritesNothing) {
  for (const char* mode : {"P", "p"}) {
    run.LOC_Modo = mode;
    run.LOC_GenNomina = "C";  // plays no part in mode P
    host.glo.NUMERO = 12;
    host.glo.VALORES = 1000000;
    // With a term of 0 the loan's own count would be one period and the result 1,020,000, so 94560
    // shows that the count came from NUMERO.
    host.msp.Plazo = 0;
    host.calls.clear();
    run.GenerateInstallment();
    EXPECT_EQ(host.msp.Cuota, 94560) << mode;
    EXPECT_EQ(host.rewrites, 0) << mode;
    EXPECT_TRUE(host.CallsTo("O_SLDMSP").empty()) << mode;
    host.glo.NUMERO = 0;  // a supplied count of 0 is one period
    run.GenerateInstallment();
    EXPECT_EQ(host.msp.Cuota, 1020000) << mode;
  }
}

// A period length of 0 leaves no divisor for the count. The rate is worked out before that
// matters, so the trace line shows wInt 0.02 beside a factor of 0 and the untouched 777.
TEST_F(InstallmentFixture, NoPeriodLengthLeavesTheInstallmentAndTheTableAsTheyWere) {
  host.msp.AMORTIZACION = 0;
  run.LOC_VISUALIZA = 1;
  run.GenerateInstallment();
  EXPECT_EQ(host.msp.Cuota, 777);
  EXPECT_EQ(host.rewrites, 0);
  ASSERT_EQ(host.trace.size(), 1u);
  EXPECT_EQ(host.trace[0],
            "Genera cuota capital  wInt 0.02 factor 0 MSP:Cuota 777 MSP:Valor 1000000 VlrIni$ 1000000");
}

TEST_F(InstallmentFixture, NoInstallmentThatIsNotFiniteReachesTheLoan) {
  // The rate becomes -83.33333333 and the count 10 / 4 = 2.5, so the annuity would raise about
  // -82.33 to a fractional power, which yields NaN.
  host.msp.I = -100000;  // below -100% a period: a fractional power of a negative base is undefined
  host.msp.Plazo = 10;
  host.msp.AMORTIZACION = 4;
  run.GenerateInstallment();
  EXPECT_EQ(host.msp.Cuota, 777);
  EXPECT_EQ(host.rewrites, 0);
}

TEST_F(InstallmentFixture, OneTraceLineWhenTheSwitchIsOnInEveryMode) {
  for (const char* mode : {" ", "P"}) {
    host.trace.clear();
    run.LOC_Modo = mode;
    host.glo.NUMERO = 12;
    host.glo.VALORES = 1000000;
    // Set back to 0 for the second mode, since the first pass leaves the switch on.
    run.LOC_VISUALIZA = 0;
    run.GenerateInstallment();
    EXPECT_TRUE(host.trace.empty()) << mode;
    run.LOC_VISUALIZA = 1;
    run.GenerateInstallment();
    ASSERT_EQ(host.trace.size(), 1u) << mode;
    // Both modes give the same line because the supplied 12 and 1,000,000 equal the loan's term
    // and value. The factor is traced unrounded, the installment as a whole amount.
    EXPECT_EQ(host.trace[0],
              "Genera cuota capital  wInt 0.02 factor 0.0945595966229514 MSP:Cuota 94560 MSP:Valor 1000000 "
              "VlrIni$ 1000000")
        << mode;
  }
}

}  // namespace
}  // namespace tolvs
