// GenerateInstallment: the level annuity installment into MSP.Cuota, the loan then rewritten (in run mode P
// only the record buffer changes). Principal and count are GLO:VALORES and GLO:NUMERO in run mode P; else
// MSP.Valor (for generation type C the balance service's balance) over the installments left of MSP.Plazo
// after MSP.Transcurrido, counted in MSP.AMORTIZACION days (less MSP.Cuotas_Ajuste for type C). Writes wiNT
// (the rate of one interest period, a fraction), factor (installment per unit of principal), MSP.Cuota (only
// when a count is formed and the installment is finite) and the work area's DiaBaseK, n_r_k and VlrIni.
#include <cmath>

#include "engine/deduction_run.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "host/trace.h"

namespace tolvs {

void DeductionRun::GenerateInstallment() {
  HostData& host = Host();
  MspRecord& msp = host.MSP();
  WorkArea& w = *work;

  w.DiaBaseK = SameText(msp.Base_Dias, "J") ? 365 : 360;

  // Without a length of the amortization period no count, and so no installment, can be formed.
  bool count_formed = true;
  if (ModeP()) {
    w.n_r_k = host.GLO().NUMERO;
    w.VlrIni = host.GLO().VALORES;
  } else {
    if (msp.AMORTIZACION == 0) {
      count_formed = false;
    } else {
      // Whole-number difference over the period length in decimal arithmetic: 10 / 4 is exactly 2.5.
      const Decimal remaining = Decimal::FromInteger(static_cast<long long>(msp.Plazo) - msp.Transcurrido);
      w.n_r_k = remaining.DividedBy(Decimal::FromInteger(msp.AMORTIZACION), 20).ToReal();
      if (w.n_r_k == 0) w.n_r_k = 1;
    }
    if (GenerationC()) {
      w.VlrIni = Services().O_SLDMSP(msp.N_PRESTAMO.trimmed(), host.CMP().CPTO_K.trimmed(), 0, 0, 0);
      // A count adjustment that is not a number reads as 0 and leaves the count as it is.
      if (count_formed) w.n_r_k -= ReadNumber(msp.Cuotas_Ajuste);
    } else {
      w.VlrIni = msp.Valor;
    }
  }
  // A count of exactly 0 (supplied, or left by the adjustment) is one period, as a zero quotient is.
  if (count_formed && w.n_r_k == 0) w.n_r_k = 1;

  // The rate of one interest period as a fraction, cut to 8 decimals through the picture "n15.8"; the cut
  // rounds at the ninth decimal, halves away from zero.
  wiNT = ReadNumber(PictureNumber(msp.I * msp.Per_I / (w.DiaBaseK * 100), 15, 8));

  if (count_formed) {
    const Real p = std::pow(1 + wiNT, w.n_r_k);
    // Without interest (or with a rate too small to move the power) the level installment is principal over
    // count: the limit of the annuity factor.
    factor = (wiNT == 0 || p == 1) ? 1 / w.n_r_k : wiNT * p / (p - 1);
    const Amount installment = RoundReal(w.VlrIni * factor, 0);
    // An installment that is not a finite number never reaches the loan.
    if (std::isfinite(installment)) {
      msp.Cuota = installment;
      if (!ModeP()) host.RewriteLoan();
    }
  }

  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << "Genera cuota capital  wInt " << wiNT << " factor " << factor
                                 << " MSP:Cuota " << msp.Cuota << " MSP:Valor " << msp.Valor << " VlrIni$ "
                                 << w.VlrIni);
  }
}

}  // namespace tolvs
