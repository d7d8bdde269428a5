// ComputeLateInterest: one month of late interest on the loan's overdue balance, into VlrMora; nothing in run
// mode P. Reads the rate LateInterestRate leaves in wiNT, the overdue balance from the balance service (its
// last argument 1) under the class's capital concept (CMP.CPTO_K), and LOC_VISUALIZA for the trace. Writes
// VlrMora (0 unless the rate and the overdue balance are positive), wiNT (rounded to 4 decimals), SldTtl (the
// overdue balance) and the work area's wFact (the monthly rate, a fraction) and Vlr.
#include "engine/deduction_run.h"
#include "host/trace.h"

namespace tolvs {

void DeductionRun::ComputeLateInterest() {
  HostData& host = Host();
  WorkArea& w = *work;

  VlrMora = 0;
  if (ModeP()) return;

  LateInterestRate();
  const CmpRecord& cmp = host.CMP();
  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << " Mora  wiNT " << wiNT << " wFact$ " << w.wFact << " Cmp:Clase_pre "
                                 << cmp.CLASE_PRE.view() << " CMP:Cpto_iM " << cmp.Cpto_iM.view());
  }
  if (!(wiNT > 0)) return;

  wiNT = RoundReal(wiNT, 4);
  w.wFact = RoundReal(wiNT / 1200, 6);  // the month's share of the yearly rate, a fraction
  SldTtl = Services().O_SLDMSP(host.MSP().N_PRESTAMO.trimmed(), cmp.CPTO_K.trimmed(), 0, 0, 1);
  if (!(SldTtl > 0)) return;

  // One month of interest on the overdue balance: the monthly rate applied once.
  w.Vlr = SldTtl * w.wFact;
  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << " MOra SldTtl$ " << SldTtl << " wiNT " << wiNT << " wFact$ " << w.wFact
                                 << " Vlr$ " << w.Vlr << " CMP:Cpto_iM " << cmp.Cpto_iM.view());
  }
  VlrMora = w.Vlr;
}

}  // namespace tolvs
