// The engine alone: one deduction run per iteration on the scripted host, for each kind of loan.
#include <benchmark/benchmark.h>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace {

using namespace tolvs;

// A loan with every deduction: interest, capital with pending amounts, computed insurance, late interest at a
// currency rate with `history` months of rates.
void SetUpLoan(testing::ScriptedHost& host, int history, bool currency) {
  host.glo.ANO = "2024";
  host.glo.MES = "3";
  host.msp.N_PRESTAMO = "L000000001";
  host.msp.EMPLEADO = "E00000001";
  host.msp.CLASE_PRE = "C1";
  host.msp.Valor = 1000000;
  host.msp.Plazo = 360;
  host.msp.AMORTIZACION = 30;
  host.msp.Modo_Int = "A";
  host.msp.I = 24;
  host.msp.Per_I = 30;
  host.msp.F_Ult_Int = testing::Day(2024, 2, 29);
  host.msp.Cuota = 94560;
  host.msp.Garantia = "H";
  host.cmp.CLASE_PRE = "C1";
  host.cmp.CPTO_K = "K1";
  host.cmp.CPTO_I = "I1";
  host.cmp.CPTO_S = "S1";
  host.cmp.Cpto_iM = "IM1";
  host.cmp.TIPINT_IM = currency ? "Moneda" : "Fija";
  host.cmp.MONEDAINTM = "CUR1";
  host.cmp.Tasa_IM = 18;
  host.classes["C1"] = host.cmp;
  host.cpr.F_Ini = testing::Day(2024, 3, 1);
  host.cpr.F_Fin = testing::Day(2024, 3, 31);
  host.tnm.Dias_Max = 30;
  host.balances = {{"0,0,-", 900000}, {"0,0,1", 50000}};
  host.concept_variables = {{"Fct_Seg_Vida", "3"}, {"Fct_Seg_Inm", "1.2"}, {"CAVAH", "HIPOTECA"}};
  for (int i = 0; i < 3; ++i) {
    LibRow row;
    row.Valor = 10000;
    row.Referencia = "R";
    host.lib_rows.push_back(row);
  }
  DcptRow appraisal;
  appraisal.Valor_Avaluo = Decimal::FromInteger(150000000);
  host.dcpt_rows.push_back(appraisal);
  for (int m = history - 1; m >= 0; --m) {
    const int index = 2024 * 12 + 2 - m;
    MndcRow rate;
    rate.FECHA = testing::Day(index / 12, static_cast<unsigned>(index % 12 + 1), 1);
    rate.Tasa = 8.5;
    host.mndc_rows.push_back(rate);
  }
}

void BM_DeductionRun(benchmark::State& state) {
  testing::BoundScriptedHost host;
  SetUpLoan(host, static_cast<int>(state.range(0)), state.range(0) > 0);
  const CmpRecord cmp = host.cmp;
  for (auto _ : state) {
    host.cmp = cmp;
    host.entries.clear();
    host.calls.clear();
    DeductionRun().Run();
    benchmark::DoNotOptimize(host.entries.data());
  }
  state.SetItemsProcessed(state.iterations());
}
// 0: class late-interest rate; otherwise a currency rate with that many months of history.
BENCHMARK(BM_DeductionRun)->Arg(0)->Arg(24)->Arg(240);

}  // namespace

BENCHMARK_MAIN();
