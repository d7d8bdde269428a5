// InterestDays: whether the period carries interest, and for how many days. For generation type C it checks
// nothing: IntNoGen is 0 and DiaInt stays as the caller set it (MSP.Per_I). Otherwise it reads the period
// (CPR.F_Ini, F_Fin), TNM.Dias_Max, MSP.F_Ult_Int, F_Inicio and Per_I, and the system variable MSPDEBUGINT.
// Writes the work area's IntNoGen (1 when the next interest falls due after the period's end, a February
// period granted the days up to a 30th), DiasPer, DiasExc, FchFinInt and DiaInt (days from MSP.F_Ult_Int to
// the last day interest runs), LOC_DebugInt, and the defaults of MSP.F_Ult_Int (F_Inicio) and MSP.Per_I (the
// period's days) in the record buffer only, never rewritten.
#include <algorithm>

#include "engine/deduction_run.h"
#include "host/day_serial.h"
#include "host/number_text.h"
#include "host/trace.h"

namespace tolvs {

void DeductionRun::InterestDays() {
  HostData& host = Host();
  MspRecord& msp = host.MSP();
  const CprRecord& cpr = host.CPR();
  WorkArea& w = *work;

  w.IntNoGen = 0;
  if (GenerationC()) return;

  w.DiasPer = TruncToLong(static_cast<Real>(static_cast<long long>(cpr.F_Fin) - cpr.F_Ini + 1));
  if (host.TNM().Dias_Max < w.DiasPer) w.DiasPer = TruncToLong(host.TNM().Dias_Max);

  // Defaults of the loan, left in the record buffer only.
  if (IsEmptyDate(msp.F_Ult_Int)) msp.F_Ult_Int = msp.F_Inicio;
  if (msp.Per_I == 0) msp.Per_I = w.DiasPer;

  // A period ending on 28 or 29 February is granted the days up to a 30th.
  w.DiasExc = 0;
  const auto end = ToCivil(cpr.F_Fin);
  if (static_cast<unsigned>(end.month()) == 2 && static_cast<unsigned>(end.day()) >= 28) {
    w.DiasExc = 30 - static_cast<Long>(static_cast<unsigned>(end.day()));
  }

  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << "Prestamo " << msp.N_PRESTAMO.trimmed() << " empleado "
                                 << msp.EMPLEADO.trimmed() << " Saldo " << w.Saldo << " MSP:F_Ult_Int "
                                 << AsDate{msp.F_Ult_Int} << " + MSP:Per_I " << msp.Per_I << " +  DiasExc# "
                                 << w.DiasExc);
  }

  const long long next_due = static_cast<long long>(msp.F_Ult_Int) + msp.Per_I;
  if (next_due > static_cast<long long>(cpr.F_Fin) + w.DiasExc) {
    LOC_DebugInt = Services().LEERVSV("MSPDEBUGINT", 0, "Visualiza en TOLVU los Intereses", "Numerica", "0");
    if (EqualsFolded(LOC_DebugInt, "S")) {
      WriteTrace(host, TraceLine() << "Prestamo " << msp.N_PRESTAMO.trimmed() << " empleado "
                                   << msp.EMPLEADO.trimmed() << " Intereses No Generados "
                                   << " MSP:F_Ult_Int " << AsDate{msp.F_Ult_Int} << " + MSP:Per_I "
                                   << msp.Per_I << " Mayor que CPR:F_Fin " << AsDate{cpr.F_Fin}
                                   << " +  DiasExc# " << w.DiasExc);
    }
    w.IntNoGen = 1;
    return;
  }

  w.FchFinInt =
      static_cast<Real>(std::min<long long>(cpr.F_Fin, static_cast<long long>(cpr.F_Ini) + w.DiasPer - 1));
  w.DiaInt = w.FchFinInt - msp.F_Ult_Int;
}

}  // namespace tolvs
