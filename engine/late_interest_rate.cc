// LateInterestRate: the yearly late-interest rate, percent, into wiNT: the class's own CMP.Tasa_IM, or for a
// class whose TIPINT_IM is "Moneda" the monthly compounded equivalent of its currency's rate for the payroll
// month (the first MNDC row of GLO:ANO and GLO:MES), a quarterly rate charged in advance, with CMP.Puntos_IM
// added when Suma_Puntos is "S"; 0 when the month has no usable rate. Writes wiNT, LOC_TASA (the rate as
// read, points added), LOC_SQL, and the work area's PerProc, PerMndc, DivTasa, DivTota, EXPO4, Exp and
// EXPO12. A statement that fails stops the run with MNDC's message.
#include <cmath>
#include <string>

#include "engine/deduction_run.h"
#include "host/day_serial.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "host/trace.h"

namespace tolvs {
namespace {

// The period key yyyymm of a year and month, through the pictures "n04" and "n02". While both fit their
// pictures the joined text reads back as year × 100 + month, which is taken directly (it is met once per
// currency row); other values go through the pictures.
Real PeriodKey(Long year, Long month) {
  if (year >= 0 && year <= 9999 && month >= 0 && month <= 99) return static_cast<Real>(year * 100 + month);
  return ReadNumber(PictureZeroFilled(year, 4) + PictureZeroFilled(month, 2));
}

}  // namespace

void DeductionRun::LateInterestRate() {
  HostData& host = Host();
  const CmpRecord& cmp = host.CMP();
  WorkArea& w = *work;

  wiNT = cmp.Tasa_IM;
  LOC_TASA = cmp.Tasa_IM;
  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << " Mora wiNT " << wiNT << " CMP:TIPINT_IM " << cmp.TIPINT_IM.view()
                                 << " Cmp:Clase_pre " << cmp.CLASE_PRE.view());
  }
  if (!EqualsFolded(cmp.TIPINT_IM, "Moneda")) return;

  wiNT = 0;
  LOC_TASA = 0;
  w.PerProc = PeriodKey(RoundToLong(ReadNumber(host.GLO().ANO)), RoundToLong(ReadNumber(host.GLO().MES)));

  *LOC_SQL = "SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = " + Services().FNSQLFMT(cmp.MONEDAINTM.trimmed()) +
             " ORDER BY MNDC.FECHA";
  RunSqlQuery(host, Table::MNDC, LOC_SQL->trimmed());
  if (!IsBlank(host.LastError(Table::MNDC))) {
    host.StopWithMessage(std::string(host.LastError(Table::MNDC)) + " MNDC " +
                         std::string(host.LastBackendError(Table::MNDC)));
  }

  // The first row of the payroll month gives the rate; a later month ends the search.
  while (host.ReadNext(Table::MNDC)) {
    const MndcRow& row = host.MNDC();
    const auto date = ToCivil(row.FECHA);
    w.PerMndc =
        PeriodKey(static_cast<int>(date.year()), static_cast<Long>(static_cast<unsigned>(date.month())));
    if (w.PerMndc < w.PerProc) continue;
    if (w.PerMndc == w.PerProc) LOC_TASA = row.Tasa;
    break;
  }
  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << " Mora LOC:TASA " << LOC_TASA << " CMP:MONEDAINTM "
                                 << cmp.MONEDAINTM.view() << " Cmp:Clase_pre " << cmp.CLASE_PRE.view());
  }
  if (!(LOC_TASA > 0)) return;
  if (EqualsFolded(cmp.Suma_Puntos, "S")) LOC_TASA = LOC_TASA + cmp.Puntos_IM;
  if (!(LOC_TASA > 0)) return;
  // A quarterly rate charged in advance of 100% or more (400 a year) has no equivalent rate: not usable.
  if (!(LOC_TASA < 400)) return;

  // (1 - i/400)^-4 = (1 + j/1200)^12, solved for the monthly compounded yearly rate j.
  w.DivTasa = LOC_TASA / 400;
  w.DivTota = 1 - w.DivTasa;
  w.EXPO4 = std::pow(1 / w.DivTota, 4);
  // 1/12 at 30 places as a REAL: the same for every loan, and a 30-digit decimal's REAL is worked out through
  // its text, so it is made once.
  static const Real kOneTwelfth = Decimal::FromInteger(1).DividedBy(Decimal::FromInteger(12), 30).ToReal();
  w.Exp = kOneTwelfth;
  w.EXPO12 = std::pow(w.EXPO4, w.Exp);
  wiNT = (w.EXPO12 - 1) * 12 * 100;
  if (LOC_VISUALIZA != 0) {
    WriteTrace(host, TraceLine() << " LOC:TASA " << LOC_TASA << " EXPO4$ " << w.EXPO4 << " DivTasa$ "
                                 << w.DivTasa << " DivTota$ " << w.DivTota << " EXPO12$ " << w.EXPO12
                                 << " Exp$ " << w.Exp << " wiNT " << wiNT);
  }
}

}  // namespace tolvs
