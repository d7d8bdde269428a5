// A whole deduction run over fuzzed record contents on the scripted host: no crash, no sanitizer report, and
// every posted amount finite. Amounts stay within what a payroll can carry (|x| <= 1e13) and dates within
// real calendars; every other field takes any value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>

#include "engine/deduction_run.h"
#include "testsupport/scripted_host.h"

namespace {

using namespace tolvs;

Real SomeAmount(FuzzedDataProvider& in) { return in.ConsumeFloatingPointInRange<double>(-1e13, 1e13); }
Real SmallReal(FuzzedDataProvider& in) { return in.ConsumeFloatingPointInRange<double>(-1e4, 1e4); }
// Serials of 0 or less are empty dates, and 3000000 falls in the year 10014, past the four year
// digits of FormatIsoDate's usual form.
DaySerial Date(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<DaySerial>(-10, 3000000); }
std::string Text(FuzzedDataProvider& in, std::size_t max) { return in.ConsumeRandomLengthString(max); }
// Codes mostly from the letters the module tests, sometimes anything.
std::string Code(FuzzedDataProvider& in) {
  // The spaced and lower-case spellings of one code exercise trimming and case folding in the
  // comparisons.
  static const char* const kCodes[] = {"",  "A", "V", "a",      "J",       "G",       "g",  "C",  "c", "S",
                                       "s", "P", "p", "Moneda", "moneda ", " Moneda", "K1", "I1", "S1"};
  return in.ConsumeBool() ? kCodes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCodes) - 1)]
                          : Text(in, 12);
}

}  // namespace

// Fills the host's records from the input, runs once and aborts on a broken result. The draws
// follow a fixed order, so adding, removing or moving one changes what the bytes of a saved input
// mean for the fields after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  testing::BoundScriptedHost host;
  MspRecord& msp = host.msp;
  msp.N_PRESTAMO = Text(in, 24);
  msp.EMPLEADO = Text(in, 34);
  msp.CLASE_PRE = Code(in);
  msp.F_Inicio = Date(in);
  msp.Valor = SomeAmount(in);
  msp.Plazo = in.ConsumeIntegral<Long>();
  // 0 is possible, and outside run mode P GenerateInstallment then forms no count and leaves Cuota
  // as it was.
  msp.AMORTIZACION = in.ConsumeIntegral<Long>();
  msp.Modo_Int = Code(in);
  msp.I = SmallReal(in);
  msp.Per_I = in.ConsumeIntegralInRange<Long>(-1000, 100000);
  msp.Transcurrido = in.ConsumeIntegral<Long>();
  msp.F_Ult_Int = Date(in);
  msp.Cuota = SomeAmount(in);
  msp.Base_Dias = Code(in);
  msp.Cuotas_Ajuste = Text(in, 12);
  msp.Garantia = Text(in, 12);
  msp.VLR_SEGURO = SomeAmount(in);
  CmpRecord& cmp = host.cmp;
  cmp.CLASE_PRE = msp.CLASE_PRE;
  cmp.CPTO_K = Code(in);
  cmp.CPTO_I = Code(in);
  cmp.Saldo_Excluido = SomeAmount(in);
  cmp.CPTO_S = Code(in);
  cmp.Valor_Min_Seg = SomeAmount(in);
  cmp.Cpto_iM = Code(in);
  cmp.TIPINT_IM = Code(in);
  cmp.Suma_Puntos = Code(in);
  cmp.Puntos_IM = SmallReal(in);
  cmp.Tasa_IM = SmallReal(in);
  cmp.MONEDAINTM = Text(in, 12);
  // Stored only once the fields are set, since the map entry is a copy that later changes to cmp
  // would not reach.
  host.classes[std::string(cmp.CLASE_PRE.trimmed())] = cmp;
  // Start and end are drawn independently, so the period may be reversed and its day count
  // negative.
  host.cpr.F_Ini = Date(in);
  host.cpr.F_Fin = Date(in);
  host.tnm.Dias_Max = SmallReal(in);
  host.mam.GEN_CUOTA = Code(in);
  host.glo.ANO = Text(in, 5);
  host.glo.MES = Text(in, 3);
  host.glo.STRING = Code(in);
  host.glo.NUMERO = in.ConsumeIntegral<Long>();
  host.glo.VALORES = SomeAmount(in);
  for (const char* name : {"MSP:GenNomina", "MSP:DEBUGTOLVU", "MSPDEBUGINT"})
    host.variables[name] = Text(in, 8);
  for (const char* options : {"0,0,-", "6,0,-", "0,0,0", "0,0,1"}) host.balances[options] = SomeAmount(in);
  for (const char* name : {"Fct_Seg_Vida", "Fct_Seg_Inm"}) host.concept_variables[name] = Text(in, 10);
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    LibRow row;
    row.Valor = SomeAmount(in);
    // Drawn apart from Valor, so more may be applied than the row holds, and PendingAmountsTotal
    // then lowers VlrPend.
    row.Aplicado = SomeAmount(in);
    row.Referencia = Text(in, 4);
    host.lib_rows.push_back(row);
  }
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    MndcRow row;
    row.FECHA = Date(in);
    // The range reaches past both limits, 0 and 400, outside which LateInterestRate leaves the
    // rate at 0.
    row.Tasa = SmallReal(in);
    host.mndc_rows.push_back(row);
  }
  if (in.ConsumeBool()) {
    DcptRow row;
    row.Valor_Avaluo = SomeAmount(in);
    host.dcpt_rows.push_back(row);
  }
  // The number is cast straight to Table, so reordering that enum changes which statements can
  // fail here.
  if (in.ConsumeBool()) host.fail_statement[static_cast<Table>(in.ConsumeIntegralInRange(0, 2))] = {"E", "B"};

  DeductionRun().Run();
  if (host.entries.size() > 4) abort();
  for (const TabNEntry& entry : host.entries) {
    // Infinity would pass the sign test, so finiteness is tested as well.
    if (!std::isfinite(entry.Valor) || !(entry.Valor > 0)) abort();
  }
  // Cuota was finite when drawn, so any other value here was written during the run.
  if (!std::isfinite(host.msp.Cuota)) abort();
  return 0;
}
