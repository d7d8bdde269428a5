// InterestDays and ComputeInterest: days of the period, loan defaults, the February excess, the interest
// test, the balance by generation type, the year base, rounding, the cap, the "V" correction and the traces.
#include <gtest/gtest.h>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

using testing::Day;

// Scripts one loan so that each test changes only what it checks. Obtain runs before anything else
// touches the run. The defaults give 24 percent a year over 30 days on a 360-day year, a period
// rate of 24 / 100 x 30 / 360 = 0.02, and January 2024 as the period with at most 30 days. Tests
// either call InterestDays alone through Days or run ComputeInterest whole, then read the run's
// fields, the host's buffers, its recorded calls and its trace.
struct InterestFixture : ::testing::Test {
  testing::BoundScriptedHost host;
  DeductionRun run;
  InterestFixture() {
    run.Obtain();
    host.msp.N_PRESTAMO = "L1";
    host.msp.EMPLEADO = "E1";
    host.cmp.CPTO_K = "K1";
    host.msp.Modo_Int = "A";
    host.msp.I = 24;
    host.msp.Per_I = 30;
    host.tnm.Dias_Max = 30;
    SetPeriod(Day(2024, 1, 1), Day(2024, 1, 31));
  }
  void SetPeriod(DaySerial first, DaySerial last) {
    host.cpr.F_Ini = first;
    host.cpr.F_Fin = last;
  }
  // InterestDays alone, as ComputeInterest calls it.
  void Days() {
    // ComputeInterest hands the interest period over in DiaInt, so it must be loaded before the
    // call. InterestDays may then lower it.
    run.work->DiaInt = host.msp.Per_I;
    run.InterestDays();
  }
};

TEST_F(InterestFixture, DaysOfInterestByPeriodAndCap) {
  struct Row {
    const char* name;
    DaySerial first, last;
    Real dias_max;
    DaySerial last_charged;
    Long per_i;
    Long expected_no_interest;
    Long expected_dias_per, expected_dias_exc;
    Real expected_days;
  };
  // Interest falls due while last charged day + Per_I does not pass first day + DiasPer + DiasExc
  // - 1. For February 2023 that limit is 1 February + 28 + 2 - 1 = 2 March: 31 January + 30 lands
  // on it and is charged 30 - 2 = 28 days, while 15 February + 30 is 17 March, so IntNoGen is 1
  // and the days stay 30.
  const Row rows[] = {
      {"January capped at 30", Day(2024, 1, 1), Day(2024, 1, 31), 30, Day(2023, 12, 31), 30, 0, 30, 0, 30},
      {"cap 30.9 truncates to 30", Day(2024, 1, 1), Day(2024, 1, 31), 30.9, Day(2023, 12, 31), 30, 0, 30, 0,
       30},
      {"cap 0: interest up to the day before", Day(2024, 1, 1), Day(2024, 1, 31), 0, Day(2023, 12, 1), 30, 0,
       0, 0, 30},
      {"31 January + 30 = 2 March = 28 February + 2", Day(2023, 2, 1), Day(2023, 2, 28), 31, Day(2023, 1, 31),
       30, 0, 28, 2, 28},
      {"15 February + 30 is past 2 March", Day(2023, 2, 1), Day(2023, 2, 28), 31, Day(2023, 2, 15), 30, 1, 28,
       2, 30},
      {"29 February grants 1", Day(2024, 2, 1), Day(2024, 2, 29), 31, Day(2024, 1, 31), 30, 0, 29, 1, 29},
      {"27 February grants nothing", Day(2024, 2, 1), Day(2024, 2, 27), 31, Day(2024, 1, 28), 30, 0, 27, 0,
       30},
      {"28 March grants nothing", Day(2024, 3, 1), Day(2024, 3, 28), 31, Day(2024, 2, 27), 30, 0, 28, 0, 30},
      {"one day late on 27 February", Day(2024, 2, 1), Day(2024, 2, 27), 31, Day(2024, 1, 29), 30, 1, 27, 0,
       30},
  };
  // One run serves all rows, so a row expecting 0 after a row that gave 1 also shows that IntNoGen
  // is cleared on each call.
  for (const Row& row : rows) {
    SetPeriod(row.first, row.last);
    host.tnm.Dias_Max = row.dias_max;
    host.msp.F_Ult_Int = row.last_charged;
    host.msp.Per_I = row.per_i;
    Days();
    EXPECT_EQ(run.work->IntNoGen, row.expected_no_interest) << row.name;
    EXPECT_EQ(run.work->DiasPer, row.expected_dias_per) << row.name;
    EXPECT_EQ(run.work->DiasExc, row.expected_dias_exc) << row.name;
    EXPECT_EQ(run.work->DiaInt, row.expected_days) << row.name;
  }
}

TEST_F(InterestFixture, LoanDefaultsStayInTheBuffer) {
  // A zero last-charged day takes the loan's start day and a zero interest period becomes 30. Both
  // values remain in the MSP buffer for later steps, and the rewrite count of 0 shows that the
  // record is not stored.
  host.msp.F_Ult_Int = 0;
  host.msp.F_Inicio = Day(2023, 12, 15);
  host.msp.Per_I = 0;
  run.LOC_VISUALIZA = 1;
  Days();
  EXPECT_EQ(host.msp.F_Ult_Int, Day(2023, 12, 15));
  EXPECT_EQ(host.msp.Per_I, 30);
  EXPECT_EQ(host.rewrites, 0);
  ASSERT_EQ(host.trace.size(), 1u);
  EXPECT_EQ(host.trace[0],
            "Prestamo L1 empleado E1 Saldo 0 MSP:F_Ult_Int 15.12.2023 + MSP:Per_I 30 +  DiasExc# 0");
}

TEST_F(InterestFixture, GenerationTypeCLeavesEverything) {
  // Case and trailing blanks do not matter in the generation type. IntNoGen starts at 1 to show
  // that it is reset even here, whereas the zero Per_I and F_Ult_Int must not receive the loan
  // defaults.
  for (const char* gen : {"C", "c", "C "}) {
    run.LOC_GenNomina = gen;
    host.msp.Per_I = 0;
    host.msp.F_Ult_Int = 0;
    run.work->IntNoGen = 1;
    run.LOC_VISUALIZA = 1;
    Days();
    EXPECT_EQ(run.work->IntNoGen, 0) << gen;
    EXPECT_EQ(host.msp.Per_I, 0) << gen;
    EXPECT_EQ(run.work->DiaInt, 0) << gen;
    EXPECT_EQ(host.msp.F_Ult_Int, 0) << gen;
    EXPECT_TRUE(host.trace.empty()) << gen;
  }
}

TEST_F(InterestFixture, TheNoInterestLineFollowsItsOwnVariable) {
  SetPeriod(Day(2023, 2, 1), Day(2023, 2, 28));
  // 15 February + 30 is past 2 March, so every pass through the loop has no interest and could
  // write the line. LOC_VISUALIZA is left unset: only MSPDEBUGINT decides.
  host.msp.F_Ult_Int = Day(2023, 2, 15);
  struct Row {
    const char* value;
    bool written;
  };
  const Row rows[] = {{"s", true}, {"S", true}, {"S   ", true}, {"0", false}, {"1", false}, {"", false}};
  for (const Row& row : rows) {
    host.trace.clear();
    host.variables["MSPDEBUGINT"] = row.value;
    Days();
    // The variable is kept in a field of four characters, padded with blanks, which is why "S" and
    // "S   " act alike.
    EXPECT_EQ(run.LOC_DebugInt.view(),
              std::string(row.value) + std::string(4 - std::string(row.value).size(), ' '));
    ASSERT_EQ(host.trace.size(), row.written ? 1u : 0u) << "MSPDEBUGINT \"" << row.value << "\"";
    if (row.written) {
      EXPECT_EQ(
          host.trace[0],
          "Prestamo L1 empleado E1 Intereses No Generados  MSP:F_Ult_Int 15.02.2023 + MSP:Per_I 30 Mayor que "
          "CPR:F_Fin 28.02.2023 +  DiasExc# 2");
    }
  }
  EXPECT_EQ(host.CallsTo("LEERVSV").back(),
            "LEERVSV(MSPDEBUGINT,0,Visualiza en TOLVU los Intereses,Numerica,0,-,-)");
}

TEST_F(InterestFixture, InterestAndTheModeVCorrection) {
  struct Row {
    const char* name;
    const char* modo;
    Amount saldo, excluded, cuota;
    Rate i;
    Amount expected_interest, expected_cuota;
  };
  // Interest is ROUND(balance x rate), with the balance already rounded. In mode V,
  // ROUND((installment - interest) x rate) is then subtracted: 900 x 0.1 = 90, (40 - 90) x 0.1 =
  // -5, hence 95. The installment is finally held to balance plus interest. The 100.5 row needs
  // that cap to show the rounding, because the interest is 10 either way but the cap is 111 only
  // from 101.
  const Row rows[] = {
      {"A on 500", "A", 500, 0, 110, 24, 10, 110},
      {"V on 500: correction ROUND(100 x 0.02) = 2", "V", 500, 0, 110, 24, 8, 110},
      {"V with installment below interest: correction -5", "V", 900, 0, 40, 120, 95, 40},
      {"cap to balance plus interest", "A", 500, 0, 700, 24, 10, 510},
      {"Saldo 100.5 rounds to 101", "A", 100.5, 0, 1000, 120, 10, 111},
      {"234.4 less 100 excluded is 134", "A", 234.4, 100, 1000, 120, 13, 147},
      {"excluded above balance: no interest, negative cap, no V correction", "V", 100, 300, 50, 24, 0, -200},
      {"V with installment 0: no correction", "V", 500, 0, 0, 24, 10, 0},
  };
  for (const Row& row : rows) {
    // The key is made of the last three arguments of the O_SLDMSP call, so this is the balance a
    // run that is not type C reads.
    host.balances["0,0,-"] = row.saldo;
    host.cmp.Saldo_Excluido = row.excluded;
    host.msp.Modo_Int = row.modo;
    host.msp.I = row.i;
    host.msp.F_Ult_Int = Day(2023, 12, 31);
    host.msp.Per_I = 30;
    run.VlrInt = 0;
    run.CuotaK = row.cuota;
    run.ComputeInterest();
    EXPECT_EQ(run.VlrInt, row.expected_interest) << row.name;
    EXPECT_EQ(run.CuotaK, row.expected_cuota) << row.name;
  }
}

TEST_F(InterestFixture, DaysOfTheYear) {
  struct Row {
    const char* base;
    const char* gen;
    DaySerial period_end;
    Real expected;
  };
  // Base "J" takes the real length of the year in which the period ends, except under generation
  // type C, which stays at 365 even in 2024. Unlike the generation type, the base is case
  // sensitive: "j" falls back to 360.
  const Row rows[] = {{"", "N", Day(2024, 1, 31), 360},
                      {"J", "N", Day(2024, 1, 31), 366},
                      {"J", "N", Day(2023, 1, 31), 365},
                      {"J", "C", Day(2024, 1, 31), 365},
                      {"j", "N", Day(2024, 1, 31), 360}};
  for (const Row& row : rows) {
    host.msp.Base_Dias = row.base;
    run.LOC_GenNomina = row.gen;
    SetPeriod(row.period_end - 30, row.period_end);
    host.msp.F_Ult_Int = row.period_end - 30;
    run.ComputeInterest();
    EXPECT_EQ(run.work->DiaAno, row.expected) << "base " << row.base << " gen " << row.gen;
  }
}

TEST_F(InterestFixture, BalanceByGenerationTypeAndMode) {
  host.balances["0,0,-"] = 1000;
  host.balances["6,0,-"] = 2000;
  host.glo.VALORES = 3000.75;
  host.cmp.Saldo_Excluido = 100;
  host.msp.F_Ult_Int = Day(2023, 12, 31);
  struct Row {
    const char* gen;
    const char* mode;
    Amount expected_balance;
    std::vector<std::string> expected_calls;
  };
  // Outside type C the excluded amount is subtracted, 1000 - 100 = 900, whatever the mode. Type C
  // reads balance 6 without subtracting it, and in mode P takes VALORES, cents included, with no
  // balance call at all.
  const std::vector<Row> rows = {
      {"N", " ", 900, {"O_SLDMSP(L1,K1,0,0,-)"}},
      {"N", "P", 900, {"O_SLDMSP(L1,K1,0,0,-)"}},
      {"C", " ", 2000, {"O_SLDMSP(L1,K1,6,0,-)"}},
      {"C", "p", 3000.75, {}},
  };
  for (const Row& row : rows) {
    host.calls.clear();
    // The marker -1 shows whether Saldo was written. Type C leaves it alone; the other type stores
    // the balance there before the exclusion, 1000 and not 900.
    run.work->Saldo = -1;
    run.LOC_GenNomina = row.gen;
    run.LOC_Modo = row.mode;
    run.ComputeInterest();
    EXPECT_EQ(run.SldTtl, row.expected_balance) << row.gen << row.mode;
    EXPECT_EQ(host.CallsTo("O_SLDMSP"), row.expected_calls) << row.gen << row.mode;
    EXPECT_EQ(run.work->Saldo, std::string(row.gen) == "C" ? -1 : 1000) << row.gen << row.mode;
  }
}

TEST_F(InterestFixture, GenerationTypeCWithNoInterestPeriodChargesNothing) {
  run.LOC_GenNomina = "C";
  // Type C skips the default of 30, so the zero period stays zero and yields no interest in spite
  // of the balance of 1000.
  host.msp.Per_I = 0;
  host.balances["6,0,-"] = 1000;
  run.ComputeInterest();
  EXPECT_EQ(run.VlrInt, 0);
}

TEST_F(InterestFixture, APeriodWithoutInterestLeavesTheInstallmentAndWritesNoLine) {
  host.msp.F_Ult_Int = Day(2024, 1, 15);
  host.balances["0,0,-"] = 500;
  // The installment is ten times the balance, so it would be cut to 500 if the cap ran. 15 January
  // + 30 is past the period, and the cap is skipped together with the interest.
  run.CuotaK = 5000;
  run.LOC_VISUALIZA = 1;
  run.ComputeInterest();
  EXPECT_EQ(run.VlrInt, 0);
  EXPECT_EQ(run.CuotaK, 5000);
  ASSERT_EQ(host.trace.size(), 1u);  // only the interest-days line
  EXPECT_TRUE(host.trace[0].starts_with("Prestamo L1 empleado E1 Saldo 500 ")) << host.trace[0];
}

TEST_F(InterestFixture, TheInterestLine) {
  host.balances["0,0,-"] = 500;
  host.msp.Modo_Int = "V";
  host.msp.F_Ult_Int = Day(2023, 12, 31);
  run.CuotaK = 110;
  run.LOC_VISUALIZA = 1;
  run.ComputeInterest();
  ASSERT_EQ(host.trace.size(), 2u);
  // Entry 0 is the interest-days line. VlrInt$ shows the interest after the V correction: 500 x
  // 0.02 = 10, less (110 - 10) x 0.02 = 2, gives 8.
  EXPECT_EQ(host.trace[1],
            "Prestamo L1 empleado E1 SldTtl$ 500 VlrInt$ 8 MSP:I 24 PrcInt$ 0.02 MSP:Per_I 30 DiaAno$ 360 "
            "DiaInt$ 30 "
            "CuotaK$ 110");
}

}  // namespace
}  // namespace tolvs
