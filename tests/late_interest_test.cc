// LateInterestRate and ComputeLateInterest: class and currency rates, the period key and row choice, spread
// points, the conversion, rounding to 4 and 6 places, the monthly rate applied once, and the trace lines.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

using testing::Day;

// Checks how the late interest rate is chosen and turned into an amount, with a scripted host that
// serves rates and balances and records calls, stops and trace lines. The constructor obtains the
// run and sets up loan L1 for March 2024. Tests then change the host's fields, call
// LateInterestRate or ComputeLateInterest and read the results from the run. ComputeLateInterest
// works out the rate itself, so tests of the amount don't call LateInterestRate first. Host state
// outlives a table row, so loops clear what the next row must not inherit.
struct LateInterestFixture : ::testing::Test {
  testing::BoundScriptedHost host;
  DeductionRun run;
  LateInterestFixture() {
    run.Obtain();
    host.msp.N_PRESTAMO = "L1";
    host.cmp.CLASE_PRE = "CLS";
    host.cmp.CPTO_K = "K1";
    host.cmp.Cpto_iM = "MORA";
    host.glo.ANO = "2024";
    host.glo.MES = "3";
    // The key matches the last three arguments of the O_SLDMSP call expected in the trace test.
    host.balances["0,0,1"] = 1000000;
  }
  void Currency(const char* code = "USD") {
    host.cmp.TIPINT_IM = "Moneda";
    host.cmp.MONEDAINTM = code;
  }
  // Appends without sorting, so each test decides the order in which the run meets the rates.
  void AddRate(DaySerial date, Rate rate) {
    MndcRow row;
    row.FECHA = date;
    row.Tasa = rate;
    host.mndc_rows.push_back(row);
  }
};

TEST_F(LateInterestFixture, ClassRateUnlessTheTypeIsCurrency) {
  struct Row {
    const char* type;
    bool currency;
  };
  // Case and trailing blanks are ignored, but a leading blank makes the type something other than
  // currency.
  const Row rows[] = {{"", false},      {"Fija", false},   {"Moneda", true},
                      {"moneda", true}, {"MONEDA ", true}, {" Moneda", false}};
  for (const Row& row : rows) {
    host.calls.clear();
    host.cmp.TIPINT_IM = row.type;
    host.cmp.Tasa_IM = 18;
    // The spread is set to show that a class rate ignores it: 18 is expected, not 21.
    host.cmp.Suma_Puntos = "S";
    host.cmp.Puntos_IM = 3;
    run.LateInterestRate();
    // No MNDC rows exist here, so currency types give 0 and the class rate is no fallback.
    EXPECT_EQ(run.wiNT, row.currency ? 0 : 18) << "type \"" << row.type << "\"";
    EXPECT_EQ(host.CallsTo("PassThrough").size(), row.currency ? 1u : 0u) << "type \"" << row.type << "\"";
  }
}

TEST_F(LateInterestFixture, TheRowOfThePayrollMonth) {
  struct Row {
    const char* name;
    std::vector<std::pair<DaySerial, Rate>> rates;
    Rate expected_base;
  };
  // Year 2024 and month 3 give the key 202403. The search stops at the first row at or after that
  // month and uses it only if the month is equal, so in the April case the later March row with 9
  // is never reached.
  const std::vector<Row> rows = {
      {"1 March matches 202403", {{Day(2024, 2, 1), 7}, {Day(2024, 3, 1), 20}}, 20},
      {"5 and 20 March: the first", {{Day(2024, 3, 5), 20}, {Day(2024, 3, 20), 30}}, 20},
      {"only up to February", {{Day(2024, 1, 1), 7}, {Day(2024, 2, 1), 8}}, 0},
      {"first row at or after is April",
       {{Day(2024, 2, 1), 7}, {Day(2024, 4, 1), 20}, {Day(2024, 3, 1), 9}},
       0},
      {"no rows", {}, 0},
  };
  Currency();
  for (const Row& row : rows) {
    host.mndc_rows.clear();
    for (const auto& [date, rate] : row.rates) AddRate(date, rate);
    run.LateInterestRate();
    EXPECT_EQ(run.work->PerProc, 202403) << row.name;
    EXPECT_EQ(run.LOC_TASA, row.expected_base) << row.name;
  }
}

TEST_F(LateInterestFixture, ConversionAndSpread) {
  struct Row {
    const char* name;
    Rate table_rate;
    const char* suma;
    Rate points;
    Rate expected_base;
    Real expected_rate;
  };
  // A base of 20 gives 1 - 20/400 = 0.95, then 0.95^-4 = 1.227738, whose twelfth root less 1,
  // times 1200, is 20.6937. At 400 the divisor is 0; at 450 the formula would give a finite 1200,
  // so only the expected 0 catches a missing limit.
  const Row rows[] = {
      {"20 without spread", 20, "", 3, 20, 20.6937218293212},
      {"8.5 plus 3 points", 8.5, "s", 3, 11.5, 11.7254665326365},
      {"rate 0 with spread: no rate", 0, "S", 3, 0, 0},
      {"2 less 3 points: no rate", 2, "S", -3, -1, 0},
      {"400 has no equivalent rate", 400, "", 0, 400, 0},
      {"450 has no equivalent rate", 450, "", 0, 450, 0},
  };
  Currency();
  for (const Row& row : rows) {
    // A rate left from the previous row would be the first match for March and hide the new one.
    host.mndc_rows.clear();
    AddRate(Day(2024, 3, 1), row.table_rate);
    host.cmp.Suma_Puntos = row.suma;
    host.cmp.Puntos_IM = row.points;
    run.LateInterestRate();
    EXPECT_EQ(run.LOC_TASA, row.expected_base) << row.name;
    EXPECT_NEAR(run.wiNT, row.expected_rate, 1e-12) << row.name;
    EXPECT_TRUE(std::isfinite(run.wiNT)) << row.name;
  }
}

TEST_F(LateInterestFixture, TheStatementAndItsFailure) {
  Currency("U'S$");
  run.LateInterestRate();
  EXPECT_EQ(host.CallsTo("PassThrough"),
            std::vector<std::string>{
                "PassThrough(MNDC,SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = 'U''S$' ORDER BY MNDC.FECHA)"});
  EXPECT_EQ(host.CallsTo("FNSQLFMT"), std::vector<std::string>{"FNSQLFMT(U'S$)"});

  host.fail_statement[Table::MNDC] = {"Error de archivo", "database is locked"};
  // A matching March rate is present, so the 0 below comes from the failed statement.
  AddRate(Day(2024, 3, 1), 20);
  run.LateInterestRate();
  EXPECT_EQ(host.stops, std::vector<std::string>{"Error de archivo MNDC database is locked"});
  EXPECT_EQ(run.wiNT, 0);
}

TEST_F(LateInterestFixture, TheRateTraceLines) {
  Currency();
  AddRate(Day(2024, 3, 1), 8.5);
  host.cmp.Suma_Puntos = "S";
  host.cmp.Puntos_IM = 3;
  // Differs from the table's 8.5, so the first trace line shows wiNT before the currency rate
  // replaces it.
  host.cmp.Tasa_IM = 5;
  run.LOC_VISUALIZA = 1;
  run.LateInterestRate();
  ASSERT_EQ(host.trace.size(), 3u);
  EXPECT_EQ(host.trace[0], " Mora wiNT 5 CMP:TIPINT_IM Moneda     Cmp:Clase_pre CLS");
  EXPECT_EQ(host.trace[1], " Mora LOC:TASA 8.5 CMP:MONEDAINTM USD        Cmp:Clase_pre CLS");
  EXPECT_EQ(
      host.trace[2],
      " LOC:TASA 11.5 EXPO4$ 1.12376596005744 DivTasa$ 0.02875 DivTota$ 0.97125 EXPO12$ 1.00977122211053 "
      "Exp$ 0.0833333333333333 wiNT 11.7254665326365");
}

TEST_F(LateInterestFixture, LateInterestIsOneMonthOfTheRateOnTheOverdueBalance) {
  struct Row {
    const char* name;
    bool currency;
    Rate rate;
    Amount balance;
    Real expected_factor;
    Amount expected;
  };
  // The factor is the rate rounded to 4 places, divided by 1200 and rounded to 6: 20.6937 / 1200 =
  // 0.01724475 becomes 0.017245.
  const Row rows[] = {
      {"class rate 18 on 1000000", false, 18, 1000000, 0.015, 15000},
      {"currency 20: wiNT 20.6937, factor 0.017245", true, 20, 1000000, 0.017245, 17245},
      {"class rate 24 on 2500000", false, 24, 2500000, 0.02, 50000},
      {"0.0005 rounds to a factor of 0", false, 0.0005, 1000000, 0, 0},
      // 18.0042 / 1200 is 0.0150035, a half that rounds up; 18.00416 / 1200 would round down to 0.015003.
      {"18.00416 is 18.0042 before the factor: 0.015004", false, 18.00416, 1000000, 0.015004, 15004},
      {"no balance", false, 18, 0, 0.015, 0},
  };
  for (const Row& row : rows) {
    host.mndc_rows.clear();
    host.cmp.TIPINT_IM = row.currency ? "Moneda" : "";
    host.cmp.MONEDAINTM = "USD";
    host.cmp.Tasa_IM = row.currency ? 0 : row.rate;
    if (row.currency) AddRate(Day(2024, 3, 1), row.rate);
    host.balances["0,0,1"] = row.balance;
    // Clears the last row's factor, so the value checked must come from this call.
    run.work->wFact = 0;
    run.ComputeLateInterest();
    EXPECT_EQ(run.work->wFact, row.expected_factor) << row.name;
    EXPECT_NEAR(run.VlrMora, row.expected, 1e-9) << row.name;
  }
  // The run keeps the yearly rate; only the factor is monthly.
  EXPECT_EQ(run.wiNT, 18);
}

TEST_F(LateInterestFixture, ModePAndNoRateCallNothing) {
  host.cmp.Tasa_IM = 18;
  run.LOC_Modo = "p";
  run.LOC_VISUALIZA = 1;
  // A leftover amount must be reset to 0 even though mode P skips the rest.
  run.VlrMora = 5;
  run.ComputeLateInterest();
  EXPECT_EQ(run.VlrMora, 0);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.trace.empty());

  run.LOC_Modo = " ";
  host.cmp.Tasa_IM = 0;
  run.ComputeLateInterest();
  EXPECT_TRUE(host.CallsTo("O_SLDMSP").empty());
  EXPECT_EQ(host.trace.size(), 2u);  // the rate's line 1 and this step's line 1
}

TEST_F(LateInterestFixture, TheLateInterestTraceLines) {
  host.cmp.Tasa_IM = 18;
  run.LOC_VISUALIZA = 1;
  run.ComputeLateInterest();
  EXPECT_EQ(host.CallsTo("O_SLDMSP"), std::vector<std::string>{"O_SLDMSP(L1,K1,0,0,1)"});
  ASSERT_EQ(host.trace.size(), 3u);
  EXPECT_EQ(host.trace[1], " Mora  wiNT 18 wFact$ 0 Cmp:Clase_pre CLS  CMP:Cpto_iM MORA");
  EXPECT_EQ(host.trace[2], " MOra SldTtl$ 1000000 wiNT 18 wFact$ 0.015 Vlr$ 15000 CMP:Cpto_iM MORA");
}

}  // namespace
}  // namespace tolvs
