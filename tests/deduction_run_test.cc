// The deduction run's own steps on the scripted host: mode, switches, the installment-generation test, the
// interest gate, the balance and pending-amount caps, postings and the run's trace lines.
#include "engine/deduction_run.h"

#include <gtest/gtest.h>

#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

using testing::BoundScriptedHost;

// A loan with a stored installment of 30, a capital concept and a balance of 100; no interest, insurance or
// late-interest concept, so only the run's own steps act.
struct RunFixture : ::testing::Test {
  // GoogleTest builds a fresh fixture for each test, but the rows of a table inside one test share
  // this host. Entries, calls and trace lines pile up over runs, so a loop has to clear what it
  // goes on to check.
  BoundScriptedHost host;
  RunFixture() {
    host.msp.N_PRESTAMO = "L1";
    host.msp.EMPLEADO = "E1";
    host.msp.Cuota = 30;
    host.cmp.CPTO_K = "K1";
    // The key is the tail of the balance call's arguments, as in O_SLDMSP(L1,K1,0,0,-). The
    // late-interest balance has its own key, "0,0,1".
    host.balances["0,0,-"] = 100;
  }
  void Run() { DeductionRun().Run(); }
  // Keeps the order of posting, so a comparison also checks which entry came first. Concepts are
  // trimmed because the record pads them; a blank one comes out as "".
  std::vector<std::pair<std::string, Amount>> Entries() const {
    std::vector<std::pair<std::string, Amount>> out;
    for (const TabNEntry& e : host.entries) out.emplace_back(e.Concepto.trimmed(), e.Valor);
    return out;
  }
  // The run's own trace lines, without those of the routines.
  std::vector<std::string> RunLines() const {
    std::vector<std::string> out;
    for (const std::string& line : host.trace) {
      // The leading space is part of each prefix. The routines write lines of their own into the
      // same trace, such as those starting with "Prestamo", and these must not count here.
      if (line.starts_with(" INICIA TOLVU ") || line.starts_with(" mam:GEN_CUOTA ") ||
          line.starts_with(" Capital SldTtl$ "))
        out.push_back(line);
    }
    return out;
  }
  void AddPending(Amount valor, Amount aplicado, std::string_view referencia = "R") {
    LibRow row;
    row.Valor = valor;
    row.Aplicado = aplicado;
    row.Referencia = referencia;
    host.lib_rows.push_back(row);
  }
};

// The capital part is held to the balance of 100 less what is pending. With 80 pending, 30 + 80 =
// 110 is above 100, so 100 - 80 = 20 is posted; with 70 pending the sum is exactly 100 and the 30
// stands.
TEST_F(RunFixture, CapsOfTheCapitalPart) {
  struct Row {
    const char* name;
    Amount cuota;
    Amount pending;
    std::vector<std::pair<std::string, Amount>> expected;
  };
  const std::vector<Row> rows = {
      {"pending 80 lowers capital to 20", 30, 80, {{"K1", 20}}},
      {"pending exactly 70 leaves 30 (strict test)", 30, 70, {{"K1", 30}}},
      // Equal is not above: the installment stands as stored, not recomputed as 100 - 69.9 = 30.0999...94.
      {"pending exactly 69.9 leaves 30.1 as stored", 30.1, 69.9, {{"K1", 30.1}}},
      {"pending 120 gives -20, nothing posted", 30, 120, {}},
      {"installment above balance capped to 100", 150, 0, {{"K1", 100}}},
      {"balance cap first, then pending 30 gives 70", 150, 30, {{"K1", 70}}},
  };
  for (const Row& row : rows) {
    // Both lists must be emptied: entries of the last row would join this row's result, and its
    // pending amount would still weigh on the balance.
    host.entries.clear();
    host.lib_rows.clear();
    host.msp.Cuota = row.cuota;
    // A zero adds no row at all, so the plain balance cap is tested with nothing pending.
    if (row.pending != 0) AddPending(row.pending, 0);
    Run();
    EXPECT_EQ(Entries(), row.expected) << row.name;
  }
}

// VALORES replaces the stored balance: the installment of 30 is capped to 25, not to the fixture's
// 100. Lower case and trailing text still select the mode.
TEST_F(RunFixture, ModePTakesTheSuppliedBalanceAndChargesNoLateInterest) {
  for (const char* mode : {"P", "p", "P rest of the text"}) {
    host.calls.clear();
    host.entries.clear();
    host.glo.STRING = mode;
    host.glo.VALORES = 25;
    host.cmp.Cpto_iM = "MORA";
    host.cmp.Tasa_IM = 18;
    // A balance and a rate are set up so that late interest would be due outside this mode: 1000 x
    // 18% / 12 = 15. Without them a missing MORA entry would prove nothing.
    host.balances["0,0,1"] = 1000;
    Run();
    EXPECT_EQ(Entries(), (std::vector<std::pair<std::string, Amount>>{{"K1", 25}})) << "mode " << mode;
    EXPECT_TRUE(host.CallsTo("O_SLDMSP").empty()) << "mode " << mode;
  }
}

// The string is not trimmed first, so " P" begins with a blank and does not select mode P. The
// balance call shows that the stored balance was used.
TEST_F(RunFixture, ModeIsTheFirstCharacterOfTheGlobalString) {
  for (const char* text : {"", "   ", " P", "X"}) {
    host.calls.clear();
    host.glo.STRING = text;
    Run();
    EXPECT_EQ(host.CallsTo("O_SLDMSP"), std::vector<std::string>{"O_SLDMSP(L1,K1,0,0,-)"})
        << "\"" << text << "\"";
  }
}

// The balance is asked for with an empty concept, hence the two commas in a row in the expected
// call. The capital trace line is still written, although nothing is posted.
TEST_F(RunFixture, BlankCapitalConceptPostsNothingButStillReadsTheBalance) {
  host.cmp.CPTO_K = "";
  host.variables["MSP:DEBUGTOLVU"] = "1";
  Run();
  EXPECT_TRUE(host.entries.empty());
  EXPECT_TRUE(host.CallsTo("PassThrough").empty());
  EXPECT_EQ(host.CallsTo("O_SLDMSP"), std::vector<std::string>{"O_SLDMSP(L1,,0,0,-)"});
  ASSERT_EQ(RunLines().size(), 3u);
  EXPECT_TRUE(RunLines()[2].starts_with(" Capital SldTtl$ 100 ")) << RunLines()[2];
}

// Either condition is enough. The request is judged by its first character in either case, so " G"
// is no request; an installment of zero or below counts as none, even when GEN_CUOTA is "N".
TEST_F(RunFixture, TheInstallmentIsGeneratedOnRequestOrWhenThereIsNone) {
  struct Row {
    const char* gen_cuota;
    Amount cuota;
    bool generated;
  };
  const Row rows[] = {{"G", 30, true}, {"g", 30, true}, {"G   ", 30, true}, {" G", 30, false},
                      {"", 30, false}, {"", 0, true},   {"", -5, true},     {"N", 0, true}};
  for (const Row& row : rows) {
    host.rewrites = 0;
    host.mam.GEN_CUOTA = row.gen_cuota;
    // Generation writes the new installment back to this field, so it has to be set again for each
    // row.
    host.msp.Cuota = row.cuota;
    host.msp.Plazo = 10;
    host.msp.AMORTIZACION = 1;
    host.msp.Valor = 1000;
    Run();
    EXPECT_EQ(host.rewrites, row.generated ? 1 : 0)
        << "GEN_CUOTA \"" << row.gen_cuota << "\" Cuota " << row.cuota;
  }
}

// The mode letter is case-sensitive here, unlike the generation request: "a" computes no interest,
// and the whole installment goes to capital.
TEST_F(RunFixture, InterestGateAndItsSubtraction) {
  struct Row {
    const char* name;
    const char* cpto_i;
    const char* modo;
    bool computed;
  };
  const Row rows[] = {{"mode A", "INT", "A", true},
                      {"mode V", "INT", "V", true},
                      {"lower-case a", "INT", "a", false},
                      {"blank concept", "", "A", false},
                      {"other mode", "INT", "X", false}};
  for (const Row& row : rows) {
    host.calls.clear();
    host.entries.clear();
    host.cmp.CPTO_I = row.cpto_i;
    host.msp.Modo_Int = row.modo;
    host.msp.I = 24;
    host.msp.Per_I = 30;
    // Interest was last charged on the day before the period starts, so no extra days are added,
    // and days 1001 to 1030 make exactly 30.
    host.msp.F_Ult_Int = 1000;
    host.cpr.F_Ini = 1001;
    host.cpr.F_Fin = 1030;
    host.tnm.Dias_Max = 30;
    host.msp.Cuota = 30;
    Run();
    // 30 days at 24% on 100: interest 2. Mode "V" takes ROUND(28 x 0.02) = 1 off it. Capital is the rest.
    const bool v = std::string(row.modo) == "V";
    // In mode "V" 28 x 0.02 = 0.56 rounds to 1, which moves from interest to capital: 2 - 1 = 1
    // and 30 - 1 = 29. In both modes the two entries still add up to the installment.
    const std::vector<std::pair<std::string, Amount>> expected =
        row.computed ? std::vector<std::pair<std::string, Amount>>{{"INT", v ? 1 : 2}, {"K1", v ? 29 : 28}}
                     : std::vector<std::pair<std::string, Amount>>{{"K1", 30}};
    EXPECT_EQ(Entries(), expected) << row.name;
  }
}

TEST_F(RunFixture, ConceptsAreCutToFourAndABlankLateInterestConceptStillPosts) {
  host.cmp.CPTO_K = "CAPITAL";
  // The yearly rate gives one month's charge: 1000 x 12% / 12 = 10.
  host.cmp.Tasa_IM = 12;
  host.cmp.Cpto_iM = "";
  host.balances["0,0,1"] = 1000;
  host.tab_n.EMPLEADO = "E1";
  host.tab_n.N_PRESTAMO = "L1";
  Run();
  ASSERT_EQ(Entries(), (std::vector<std::pair<std::string, Amount>>{{"CAPI", 30}, {"", 10}}));
  EXPECT_EQ(host.entries[1].N_PRESTAMO.trimmed(), "L1");  // host fields carry over
}

TEST_F(RunFixture, TraceSwitchFromTheSystemVariable) {
  struct Row {
    const char* value;
    std::size_t lines;
  };
  // The results fit a number cut to a whole and kept in one byte: 256 becomes 0 and 257 becomes 1,
  // 1.7 becomes 1, and -1 becomes 255, which is not zero and so switches on. Text that is no
  // number counts as 0.
  const Row rows[] = {{"1", 3}, {"0", 0}, {"", 0}, {"256", 0}, {"257", 3}, {"abc", 0}, {"1.7", 3}, {"-1", 3}};
  for (const Row& row : rows) {
    host.trace.clear();
    host.variables["MSP:DEBUGTOLVU"] = row.value;
    Run();
    EXPECT_EQ(RunLines().size(), row.lines) << "MSP:DEBUGTOLVU \"" << row.value << "\"";
  }
}

TEST_F(RunFixture, ServiceCallsOfTheRunItself) {
  Run();
  // Comparing the whole list fixes the order and number of the lookups as well as their arguments,
  // including the default each one passes: "N" for the generation type and 0 for the trace switch.
  EXPECT_EQ(
      host.CallsTo("LEERVSV"),
      (std::vector<std::string>{"LEERVSV(MSP:GenNomina,1,Tipo de Generacion a Nomina,Alfanumerica,N,-,-)",
                                "LEERVSV(MSP:DEBUGTOLVU,0,Visualiza proceso TOLVU,Numerica,0,-,-)"}));
}

TEST_F(RunFixture, TheRunsTraceLinesCharacterForCharacter) {
  host.variables["MSP:DEBUGTOLVU"] = "1";
  host.glo.ANO = "2024";
  host.glo.MES = "3";
  host.mam.GEN_CUOTA = "N";
  host.msp.Cuota = 30.5;
  Run();
  // The run's own lines print the loan padded to 20 characters and the employee to 30. GEN_CUOTA
  // is padded to 4, which leaves four blanks after "N" in the second line.
  const std::string loan = "L1" + std::string(18, ' ');
  const std::string employee = "E1" + std::string(28, ' ');
  const std::vector<std::string> lines = RunLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " INICIA TOLVU " + loan + " EMPLEADO " + employee + " MSP:Cuota 30.5 Ano 2024 Mes 3");
  EXPECT_EQ(lines[1], " mam:GEN_CUOTA N    pRESTAMO " + loan + " EMPLEADO " + employee +
                          " MSP:Cuota 30.5 Ano 2024 Mes 3  CuotaK$ 30.5");
  EXPECT_EQ(lines[2], " Capital SldTtl$ 100 pRESTAMO " + loan + " VlrInt$ 0 MSP:Cuota 30.5 CuotaK$ 30.5" +
                          " CMP:Cpto_K K1");
}

TEST_F(RunFixture, ARunWithNothingToPostLeavesTheQueueUnchanged) {
  // The balance cap brings the installment of 30 down to 0, and a zero amount is not posted.
  host.balances["0,0,-"] = 0;
  Run();
  EXPECT_TRUE(host.entries.empty());
}

}  // namespace
}  // namespace tolvs
