// DeductionRun: the run state of one call of the module, and its routines.
//
// One call of TOLVS@F is one run: Run() obtains the statement buffer and the work area, takes the run mode
// and the two system variables, works out interest, capital, insurance and late interest through the routines
// below, posts every positive amount to GLO:TAB_N in that order, and releases its buffers. Routines take no
// arguments and return nothing: they share the fields of the run and the host's record buffers. Each routine
// looks up the calling thread's bound host when it starts and keeps no reference to it.
#ifndef TOLVS_ENGINE_DEDUCTION_RUN_H_
#define TOLVS_ENGINE_DEDUCTION_RUN_H_

#include <memory>

#include "host/decimal.h"
#include "host/host_data.h"
#include "host/host_services.h"
#include "host/text.h"
#include "host/types.h"

namespace tolvs {

// The statement buffer: at most 10039 bytes of statement text.
using StatementBuffer = CText<10040>;

// The run's work area, obtained all zeros when the run starts and released when it ends.
struct WorkArea {
  Real DiaBaseSeg = 0;  // days in the insurance year: 365 or 360
  Real Saldo = 0;       // the loan's balance as the balance service returns it (interest)
  Real DiaInt = 0;      // days of interest
  Long IntNoGen = 0;    // 1 = the period carries no interest
  Real DiaAno = 0;      // days in the interest year: 360, 365 or 366
  Real PrcInt = 0;      // fraction of the balance charged as interest for DiaInt days
  Long DiasPer = 0;     // days of the payroll period, capped by the payroll type
  Long DiasExc = 0;     // excess days of a period ending on 28 or 29 February
  Real FchFinInt = 0;   // day serial: last day on which interest runs in the period
  Real DiaBaseK = 0;    // days in the year for the periodic rate of the installment
  Real n_r_k = 0;       // installments still to pay; may carry a fraction
  Real VlrIni = 0;      // principal on which the installment is computed
  Real wFact = 0;       // monthly late-interest factor, a fraction
  Real Vlr = 0;         // late interest before it is handed to VlrMora
  Real PerProc = 0;     // period key (yyyymm) of the payroll month
  Real PerMndc = 0;     // period key (yyyymm) of the currency row being read
  Real DivTasa = 0;     // quarterly rate charged in advance, a fraction
  Real DivTota = 0;     // 1 - DivTasa
  Real EXPO4 = 0;       // (1 / DivTota)^4: the yearly growth
  Real Exp = 0;         // one twelfth
  Real EXPO12 = 0;      // EXPO4^Exp: the monthly growth
};

class DeductionRun {
 public:
  // The whole run on the calling thread's bound host; does nothing when no host is bound.
  void Run();

  // Obtains the statement buffer (empty) and the work area (all zeros); Release gives them back, work area
  // first. Run does both; a test that drives one routine calls Obtain first.
  void Obtain();
  void Release();

  // The routines. Each reads and writes the fields below and the bound host's records.
  void GenerateInstallment();  // the level annuity installment into MSP:Cuota
  void InterestDays();         // whether the period carries interest, and for how many days
  void ComputeInterest();      // VlrInt and the cap of CuotaK
  void PendingAmountsTotal();  // adds the loan's pending amounts into VlrPend
  void ComputeInsurance();     // CuotaSeg; reloads the loan class
  void LateInterestRate();     // the yearly late-interest rate into wiNT
  void ComputeLateInterest();  // VlrMora

  // Run mode P: LOC:Modo, trailing spaces removed and upper-cased, is "P".
  bool ModeP() const;
  // Generation type "C": LOC:GenNomina, trailing spaces removed and upper-cased, is "C".
  bool GenerationC() const;

  // Run state, every field at its start value.
  FixedText<1> LOC_Modo;       // run mode letter
  FixedText<4> LOC_GenNomina;  // payroll generation type
  Byte LOC_VISUALIZA = 0;      // trace switch; nonzero writes trace lines
  Long GenCuota = 0;           // 1 = generate the installment first
  std::unique_ptr<StatementBuffer> LOC_SQL;
  Amount CuotaK = 0;    // the installment, then its capital part
  Amount VlrInt = 0;    // interest of the period
  Amount SldTtl = 0;    // balance used by the current step
  Amount VlrPend = 0;   // total of the loan's pending amounts
  Amount CuotaSeg = 0;  // insurance installment
  Amount VlrMora = 0;   // late interest
  Real wiNT = 0;        // periodic rate of the installment; later the late-interest rate, percent a year
  Real factor = 0;      // annuity factor: installment per unit of principal
  Rate LOC_TASA = 0;    // late-interest base rate, percent a year
  FixedText<4> LOC_DebugInt;
  CText<21> CodAvaluo;          // appraisal code, at most 20 bytes
  FixedDecimal<8> TasaSegVida;  // life insurance per unit of balance and per day
  FixedDecimal<8> TasaSegInm;   // property insurance per unit of appraised value and per day
  std::unique_ptr<WorkArea> work;

 private:
  void WriteRunTrace1(HostData& host);
  void WriteRunTrace2(HostData& host);
  void WriteRunTrace3(HostData& host);
};

// The bound host of the calling thread. Only valid while a host is bound (Run checks before it starts).
HostData& Host();
HostServices& Services();

}  // namespace tolvs

#endif  // TOLVS_ENGINE_DEDUCTION_RUN_H_
