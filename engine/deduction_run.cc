// DeductionRun::Run, one call of the module from start to end (deduction_run.h gives the order), with its
// buffers, the run mode tests and the run's own trace lines. Reads GLO:STRING (the run mode), the system
// variables MSP:GenNomina and MSP:DEBUGTOLVU, MAM.GEN_CUOTA, MSP.Cuota and Modo_Int and the class's concept
// codes. Writes LOC_Modo, LOC_GenNomina, LOC_VISUALIZA, GenCuota, CuotaK, VlrInt, SldTtl, VlrPend and
// CuotaSeg, and posts each positive amount to GLO:TAB_N under its concept.
#include "engine/deduction_run.h"

#include "host/binding.h"
#include "host/number_text.h"
#include "host/trace.h"

namespace tolvs {

HostData& Host() { return *BoundHostData(); }
HostServices& Services() { return *BoundHostServices(); }

bool DeductionRun::ModeP() const { return EqualsFolded(LOC_Modo, "P"); }
bool DeductionRun::GenerationC() const { return EqualsFolded(LOC_GenNomina, "C"); }

void DeductionRun::Obtain() {
  LOC_SQL = std::make_unique<StatementBuffer>();
  work = std::make_unique<WorkArea>();
}

void DeductionRun::Release() {
  work.reset();
  LOC_SQL.reset();
}

void DeductionRun::Run() {
  if (BoundHostData() == nullptr || BoundHostServices() == nullptr) return;
  HostData& host = Host();
  HostServices& services = Services();
  Obtain();

  const std::string_view mode_text = RTrim(host.GLO().STRING);
  LOC_Modo = mode_text.empty() ? std::string_view(" ") : mode_text.substr(0, 1);
  LOC_GenNomina = services.LEERVSV("MSP:GenNomina", 1, "Tipo de Generacion a Nomina", "Alfanumerica", "N");
  LOC_VISUALIZA =
      LowByte(ReadNumber(services.LEERVSV("MSP:DEBUGTOLVU", 0, "Visualiza proceso TOLVU", "Numerica", "0")));
  if (LOC_VISUALIZA != 0) WriteRunTrace1(host);

  GenCuota = 0;
  if (EqualsFolded(host.MAM().GEN_CUOTA, "G")) GenCuota = 1;
  if (!(host.MSP().Cuota > 0)) GenCuota = 1;
  if (GenCuota == 1) GenerateInstallment();

  CuotaK = host.MSP().Cuota;
  if (LOC_VISUALIZA != 0) WriteRunTrace2(host);

  VlrInt = 0;
  const std::string_view interest_mode = host.MSP().Modo_Int;
  if (!host.CMP().CPTO_I.blank() && (SameText(interest_mode, "A") || SameText(interest_mode, "V"))) {
    ComputeInterest();
    if (VlrInt > 0) PostEntry(host, host.CMP().CPTO_I, VlrInt);
  }
  CuotaK = CuotaK - VlrInt;

  SldTtl = ModeP() ? host.GLO().VALORES
                   : services.O_SLDMSP(host.MSP().N_PRESTAMO.trimmed(), host.CMP().CPTO_K.trimmed(), 0, 0);
  if (LOC_VISUALIZA != 0) WriteRunTrace3(host);
  if (SldTtl < CuotaK) CuotaK = SldTtl;

  if (!host.CMP().CPTO_K.blank()) {
    VlrPend = 0;
    PendingAmountsTotal();
    if (VlrPend > SldTtl - CuotaK) CuotaK = SldTtl - VlrPend;
    if (CuotaK > 0) PostEntry(host, host.CMP().CPTO_K, CuotaK);
  }

  CuotaSeg = 0;
  if (!host.CMP().CPTO_S.blank()) {
    ComputeInsurance();
    // The concept is read after the routine: it may have reloaded the loan class.
    if (CuotaSeg > 0) PostEntry(host, host.CMP().CPTO_S, CuotaSeg);
  }

  ComputeLateInterest();
  // Posted whatever the concept holds, a blank one included.
  if (VlrMora > 0) PostEntry(host, host.CMP().Cpto_iM, VlrMora);

  Release();
}

void DeductionRun::WriteRunTrace1(HostData& host) {
  const MspRecord& msp = host.MSP();
  const Globals& glo = host.GLO();
  WriteTrace(host, TraceLine() << " INICIA TOLVU " << msp.N_PRESTAMO.view() << " EMPLEADO "
                               << msp.EMPLEADO.view() << " MSP:Cuota " << msp.Cuota << " Ano "
                               << glo.ANO.view() << " Mes " << glo.MES.view());
}

void DeductionRun::WriteRunTrace2(HostData& host) {
  const MspRecord& msp = host.MSP();
  const Globals& glo = host.GLO();
  WriteTrace(host, TraceLine() << " mam:GEN_CUOTA " << host.MAM().GEN_CUOTA.view() << " pRESTAMO "
                               << msp.N_PRESTAMO.view() << " EMPLEADO " << msp.EMPLEADO.view()
                               << " MSP:Cuota " << msp.Cuota << " Ano " << glo.ANO.view() << " Mes "
                               << glo.MES.view() << " CuotaK$ " << CuotaK);
}

void DeductionRun::WriteRunTrace3(HostData& host) {
  const MspRecord& msp = host.MSP();
  WriteTrace(host, TraceLine() << " Capital SldTtl$ " << SldTtl << " pRESTAMO " << msp.N_PRESTAMO.view()
                               << " VlrInt$ " << VlrInt << " MSP:Cuota " << msp.Cuota << " CuotaK$ " << CuotaK
                               << " CMP:Cpto_K " << host.CMP().CPTO_K.view());
}

}  // namespace tolvs
