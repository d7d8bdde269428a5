// Whole runs through the loaded module, one per kind of loan: the entries in the order interest, capital,
// insurance, late interest, and the trace file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

using testing::Day;

// The module is loaded once for the suite and its entry point kept in static members, while each
// test gets a new host. Input and results pass only through that host, since the entry takes no
// arguments and returns nothing.
class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves the module's functions at load, so a missing one fails here and not in the
    // middle of a run. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded later.
    handle_ = dlopen(TOLVS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    entry_ = reinterpret_cast<void (*)()>(dlvsym(handle_, "TOLVS", "F"));
    ASSERT_NE(entry_, nullptr);
  }
  static void TearDownTestSuite() { dlclose(handle_); }

  // A housing loan of 1,000,000 over 12 monthly periods at 24% with every concept; March 2024 payroll.
  EndToEnd() {
    host.glo.ANO = "2024";
    host.glo.MES = "3";
    host.msp.N_PRESTAMO = "L1";
    host.msp.EMPLEADO = "E1";
    host.msp.CLASE_PRE = "VIV";
    host.msp.Valor = 1000000;
    host.msp.Plazo = 12;
    host.msp.AMORTIZACION = 1;
    host.msp.Modo_Int = "A";
    host.msp.I = 24;
    host.msp.Per_I = 30;
    // The day before the period starts, so no extra days are charged. March has 31 days, but the
    // interest is for 30.
    host.msp.F_Ult_Int = Day(2024, 2, 29);
    // The level installment for these terms: 1,000,000 x 0.02 / (1 - 1.02^-12) = 94559.6, rounded
    // to 94560. The tests that generate it therefore expect the same entries as those that read
    // it.
    host.msp.Cuota = 94560;
    host.cmp.CLASE_PRE = "VIV";
    host.cmp.CPTO_K = "CAP";
    host.cmp.CPTO_I = "INT";
    host.cmp.CPTO_S = "SEG";
    host.cmp.Cpto_iM = "MORA";
    host.cmp.Tasa_IM = 18;
    // A copy, which the run reads again by class. A test that changes host.cmp for the later steps
    // has to store it here again.
    host.classes["VIV"] = host.cmp;
    host.cpr.F_Ini = Day(2024, 3, 1);
    host.cpr.F_Fin = Day(2024, 3, 31);
    host.tnm.Dias_Max = 30;
    host.balances["0,0,-"] = 1000000;
    host.balances["0,0,0"] = 1000000;
    host.balances["0,0,1"] = 100000;
    // A yearly rate per thousand, brought down to a day: 3 / 1000 / 360 = 0.00000833.
    host.concept_variables["Fct_Seg_Vida"] = "3";
    host.tab_n.EMPLEADO = "E1";
    host.tab_n.N_PRESTAMO = "L1";
  }
  // Each call runs the module once and returns what the host has gathered so far, so a second call
  // in one test needs the entries cleared first.
  std::vector<std::pair<std::string, Amount>> Entries() {
    entry_();
    std::vector<std::pair<std::string, Amount>> out;
    for (const TabNEntry& e : host.entries) out.emplace_back(e.Concepto.trimmed(), e.Valor);
    return out;
  }

  testing::BoundScriptedHost host;
  static inline void* handle_ = nullptr;
  static inline void (*entry_)() = nullptr;
};

using EntryList = std::vector<std::pair<std::string, Amount>>;

// Interest and capital share the installment of 94560; insurance and late interest come on top of
// it. The late rate is 18% / 12 = 0.015.
TEST_F(EndToEnd, InterestModeAWithEveryDeduction) {
  // Interest 1,000,000 x 0.24 x 30/360 = 20000; capital 74560; life 1,000,000 x 0.00000833 x 1 = 8;
  // late interest 100,000 x 0.015 = 1500.
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 74560}, {"SEG", 8}, {"MORA", 1500}}));
}

// The correction moves from interest to capital: 20000 - 1491 = 18509 and 94560 - 18509 = 76051.
TEST_F(EndToEnd, InterestModeV) {
  host.msp.Modo_Int = "V";
  // Correction ROUND((94560 - 20000) x 0.02) = 1491.
  EXPECT_EQ(Entries(), (EntryList{{"INT", 18509}, {"CAP", 76051}, {"SEG", 8}, {"MORA", 1500}}));
}

TEST_F(EndToEnd, GeneratedInstallmentIsStoredAndDeducted) {
  host.msp.Cuota = 0;
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 74560}, {"SEG", 8}, {"MORA", 1500}}));
  EXPECT_EQ(host.msp.Cuota, 94560);
  EXPECT_EQ(host.rewrites, 1);
}

// 74560 + 950000 is above the balance of 1,000,000, so capital falls to the remaining 50000.
// Interest keeps its full amount.
TEST_F(EndToEnd, PendingAmountsCapTheCapital) {
  LibRow row;
  row.Valor = 950000;
  row.Referencia = "EMB-1";
  host.lib_rows.push_back(row);
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 50000}, {"SEG", 8}, {"MORA", 1500}}));
}

// A fixed premium replaces the computed one and keeps its decimals. With zero the premium is
// computed again, now with the property part: 150,000,000 x 1.2 / 1000 / 360 = 500, plus 8 for
// life.
TEST_F(EndToEnd, FixedAndComputedInsurance) {
  host.msp.VLR_SEGURO = 2500.5;
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 74560}, {"SEG", 2500.5}, {"MORA", 1500}}));
  host.entries.clear();
  host.msp.VLR_SEGURO = 0;
  host.concept_variables["Fct_Seg_Inm"] = "1.2";
  DcptRow appraisal;
  appraisal.Valor_Avaluo = Decimal::FromInteger(150000000);
  host.dcpt_rows.push_back(appraisal);
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 74560}, {"SEG", 508}, {"MORA", 1500}}));
}

TEST_F(EndToEnd, CurrencyLateInterest) {
  host.cmp.TIPINT_IM = "Moneda";
  host.cmp.MONEDAINTM = "UVR";
  host.classes["VIV"] = host.cmp;
  MndcRow rate;
  rate.FECHA = Day(2024, 3, 1);
  rate.Tasa = 20;
  host.mndc_rows.push_back(rate);
  // 100,000 x 0.017245.
  const EntryList entries = Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].first, "MORA");
  // The amount is not rounded to a whole number and comes from floating-point arithmetic, hence
  // the tolerance.
  EXPECT_NEAR(entries[3].second, 1724.5, 1e-9);
}

// The supplied term and balance equal the fixture's, so the first three entries match an ordinary
// run; late interest is left out. The generated installment reaches the record in memory, but no
// rewrite stores it.
TEST_F(EndToEnd, ModePOnSuppliedValues) {
  host.glo.STRING = "P";
  host.glo.NUMERO = 12;
  host.glo.VALORES = 1000000;
  host.msp.Cuota = 0;
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 74560}, {"SEG", 8}}));
  EXPECT_EQ(host.rewrites, 0);
  EXPECT_EQ(host.msp.Cuota, 94560);
}

// Only the stored class is changed, not host.cmp. Interest and capital are posted under the
// concepts of the first record, insurance and late interest under those read again.
TEST_F(EndToEnd, TheReloadedClassReachesTheLastTwoPostings) {
  CmpRecord reloaded = host.cmp;
  reloaded.CPTO_S = "SEGR";
  reloaded.Cpto_iM = "MORR";
  host.classes["VIV"] = reloaded;
  EXPECT_EQ(Entries(), (EntryList{{"INT", 20000}, {"CAP", 74560}, {"SEGR", 8}, {"MORR", 1500}}));
}

TEST_F(EndToEnd, TheTraceFileOfARun) {
  host.variables["MSP:DEBUGTOLVU"] = "1";
  Entries();
  const std::string loan = "L1" + std::string(18, ' ');
  const std::string employee = "E1" + std::string(28, ' ');
  // The whole trace is compared, so a change in order, padding or number of lines fails. The
  // late-interest factor reads 0 in the middle line because it is worked out only afterwards; the
  // last line shows 0.015.
  EXPECT_EQ(host.trace,
            (std::vector<std::string>{
                " INICIA TOLVU " + loan + " EMPLEADO " + employee + " MSP:Cuota 94560 Ano 2024 Mes 3",
                " mam:GEN_CUOTA      pRESTAMO " + loan + " EMPLEADO " + employee +
                    " MSP:Cuota 94560 Ano 2024 Mes 3  CuotaK$ 94560",
                "Prestamo L1 empleado E1 Saldo 1000000 MSP:F_Ult_Int 29.02.2024 + MSP:Per_I 30 +  DiasExc# 0",
                "Prestamo L1 empleado E1 SldTtl$ 1000000 VlrInt$ 20000 MSP:I 24 PrcInt$ 0.02 MSP:Per_I 30 "
                "DiaAno$ 360 DiaInt$ 30 CuotaK$ 94560",
                " Capital SldTtl$ 1000000 pRESTAMO " + loan +
                    " VlrInt$ 20000 MSP:Cuota 94560 CuotaK$ 74560 CMP:Cpto_K CAP",
                "MSP:AMORTIZACION = 1",
                "MSP:CLASE_PRE = VIV  CMP:CPTO_S SEG",
                "Tasa seg_vida =          0.00000833 Tasa seg Inmueble          0.00000000 cod avaluo",
                "Valor Avaluo                  0",
                "Cuota Seguro                  8",
                " Mora wiNT 18 CMP:TIPINT_IM            Cmp:Clase_pre VIV",
                " Mora  wiNT 18 wFact$ 0 Cmp:Clase_pre VIV  CMP:Cpto_iM MORA",
                " MOra SldTtl$ 100000 wiNT 18 wFact$ 0.015 Vlr$ 1500 CMP:Cpto_iM MORA",
            }));
}

}  // namespace
}  // namespace tolvs
