// ComputeInsurance: the period's insurance installment into CuotaSeg, which the caller sets to 0 first: the
// loan's fixed MSP.VLR_SEGURO when it has one; nothing when the class's Valor_Min_Seg is above MSP.Valor;
// else life insurance on the balance (GLO:VALORES in run mode P, the balance service otherwise) and property
// insurance on the loan's latest appraisal (DCPT), each at a daily rate made of the insurance concept's
// variables, for MSP.AMORTIZACION days, rounded to a whole amount. Writes CuotaSeg, SldTtl (the balance),
// TasaSegVida, TasaSegInm, CodAvaluo and the work area's DiaBaseSeg, and reloads the loan class into CMP
// (CMP.CLASE_PRE set from MSP first). Its trace lines are written whatever LOC_VISUALIZA says.
#include <string>

#include "engine/deduction_run.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "host/trace.h"

namespace tolvs {

void DeductionRun::ComputeInsurance() {
  HostData& host = Host();
  HostServices& services = Services();
  const MspRecord& msp = host.MSP();
  CmpRecord& cmp = host.CMP();
  WorkArea& w = *work;

  w.DiaBaseSeg = SameText(msp.Base_Dias, "J") ? 365 : 360;

  // A fixed insurance amount of the loan is taken exactly as stored.
  if (msp.VLR_SEGURO > 0) {
    CuotaSeg = msp.VLR_SEGURO;
    WriteTrace(host, TraceLine() << "MSP:VLR_SEGURO = " << msp.VLR_SEGURO);
    return;
  }
  if (cmp.Valor_Min_Seg > msp.Valor) return;

  SldTtl =
      ModeP() ? host.GLO().VALORES : services.O_SLDMSP(msp.N_PRESTAMO.trimmed(), cmp.CPTO_K.trimmed(), 0, 0);
  WriteTrace(host, TraceLine() << "MSP:AMORTIZACION = " << msp.AMORTIZACION);

  cmp.CLASE_PRE = msp.CLASE_PRE;
  host.FetchLoanClass();
  WriteTrace(
      host, TraceLine() << "MSP:CLASE_PRE = " << msp.CLASE_PRE.view() << " CMP:CPTO_S " << cmp.CPTO_S.view());

  // Yearly factors per 1000 currency units, made daily rates kept to 8 decimals.
  const Real life_factor =
      ReadNumber(services.VARCPTGEN(cmp.CPTO_S.trimmed(), "No", "No", "Fct_Seg_Vida", 0));
  TasaSegVida = life_factor / (w.DiaBaseSeg * 1000);
  const Real property_factor =
      ReadNumber(services.VARCPTGEN(cmp.CPTO_S.trimmed(), "No", "No", "Fct_Seg_Inm", 0));
  TasaSegInm = property_factor / (w.DiaBaseSeg * 1000);
  CodAvaluo =
      services.VARCPTGEN(cmp.CPTO_S.trimmed(), "No", "No", "CAVA" + std::string(msp.Garantia.trimmed()), 0);
  WriteTrace(host, TraceLine() << "Tasa seg_vida = " << PictureNumber(TasaSegVida.value(), 19, 8)
                               << " Tasa seg Inmueble " << PictureNumber(TasaSegInm.value(), 19, 8)
                               << " cod avaluo  " << CodAvaluo.view());

  // The latest appraisal of this code and loan.
  const std::string code = services.FNSQLFMT(CodAvaluo.trimmed());
  const std::string loan = services.FNSQLFMT(msp.N_PRESTAMO.trimmed());
  const std::string code_again = services.FNSQLFMT(CodAvaluo.trimmed());
  const std::string loan_again = services.FNSQLFMT(msp.N_PRESTAMO.trimmed());
  const std::string statement =
      " SELECT * FROM DCPT  WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE)  FROM DCPT  WHERE CNSDCP = " + code +
      " AND CNSMSPS = " + loan + "                    ) " + " AND CNSDCP = " + code_again +
      " AND CNSMSPS = " + loan_again;
  RunSqlQuery(host, Table::DCPT, statement);
  if (!IsBlank(host.LastBackendError(Table::DCPT))) {
    host.StopWithMessage("ERROR " + std::string(host.LastBackendError(Table::DCPT)));
  }
  host.ReadNext(Table::DCPT);
  const DcptRow& appraisal = host.DCPT();
  WriteTrace(host, TraceLine() << "Valor Avaluo" << PictureNumber(appraisal.Valor_Avaluo.value(), 19, 0));

  const Real life = TasaSegVida.ToReal() * SldTtl * msp.AMORTIZACION;
  const Real property =
      (TasaSegInm.value() * appraisal.Valor_Avaluo.value() * Decimal::FromInteger(msp.AMORTIZACION)).ToReal();
  CuotaSeg = RoundReal(life + property, 0);
  WriteTrace(host, TraceLine() << "Cuota Seguro" << PictureNumber(CuotaSeg, 19, 0));
}

}  // namespace tolvs
