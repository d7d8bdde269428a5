// ComputeInterest: the period's interest into VlrInt, which the caller sets to 0 first, and the cap it puts
// on CuotaK. Reads the balance (the balance service's, less CMP.Saldo_Excluido; for generation type C its
// balance with option 6, or GLO:VALORES in run mode P), MSP.I (percent a year), Per_I, Base_Dias and
// Modo_Int, and the year of CPR.F_Fin; the days come from InterestDays. Writes SldTtl (the balance interest
// is charged on), VlrInt (nothing when the period carries no interest), CuotaK (at most balance plus
// interest) and the work area's Saldo, DiaInt, DiaAno and PrcInt.
#include <chrono>

#include "engine/deduction_run.h"
#include "host/day_serial.h"
#include "host/trace.h"

namespace tolvs {

void DeductionRun::ComputeInterest() {
  HostData& host = Host();
  const MspRecord& msp = host.MSP();
  WorkArea& w = *work;

  if (GenerationC()) {
    SldTtl = ModeP() ? host.GLO().VALORES
                     : Services().O_SLDMSP(msp.N_PRESTAMO.trimmed(), host.CMP().CPTO_K.trimmed(), 6, 0);
  } else {
    w.Saldo = Services().O_SLDMSP(msp.N_PRESTAMO.trimmed(), host.CMP().CPTO_K.trimmed(), 0, 0);
    SldTtl = RoundReal(w.Saldo - host.CMP().Saldo_Excluido, 0);
  }

  w.DiaInt = msp.Per_I;
  InterestDays();
  if (w.IntNoGen == 1) return;

  if (!SameText(msp.Base_Dias, "J")) {
    w.DiaAno = 360;
  } else if (GenerationC()) {
    w.DiaAno = 365;
  } else {
    w.DiaAno = ToCivil(host.CPR().F_Fin).year().is_leap() ? 366 : 365;
  }

  w.PrcInt = msp.I / 100 * w.DiaInt / w.DiaAno;
  VlrInt = RoundReal(SldTtl * w.PrcInt, 0);
  if (!(VlrInt > 0)) VlrInt = 0;
  if (SldTtl + VlrInt < CuotaK) CuotaK = SldTtl + VlrInt;

  // Interest mode "V" takes the same fraction of the installment less interest off the interest, with its
  // sign.
  if (!GenerationC() && SameText(msp.Modo_Int, "V") && CuotaK > 0) {
    VlrInt = VlrInt - RoundReal((CuotaK - VlrInt) * w.PrcInt, 0);
  }

  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << "Prestamo " << msp.N_PRESTAMO.trimmed() << " empleado "
                                 << msp.EMPLEADO.trimmed() << " SldTtl$ " << SldTtl << " VlrInt$ " << VlrInt
                                 << " MSP:I " << msp.I << " PrcInt$ " << w.PrcInt << " MSP:Per_I "
                                 << msp.Per_I << " DiaAno$ " << w.DiaAno << " DiaInt$ " << w.DiaInt
                                 << " CuotaK$ " << CuotaK);
  }
}

}  // namespace tolvs
