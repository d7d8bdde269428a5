// The host's record buffers, row buffers, globals and entry buffer, with the fields the module uses.
//
// Text sizes are the sizes the host declares for its fields; they are also the column sizes of the payroll
// database, which refuses a stored value longer than its field.
#ifndef TOLVS_HOST_RECORDS_H_
#define TOLVS_HOST_RECORDS_H_

#include "host/decimal.h"
#include "host/text.h"
#include "host/types.h"

namespace tolvs {

using EmployeeId = FixedText<30>;
using LoanNumber = FixedText<20>;
using ClassCode = FixedText<4>;
using PayrollType = FixedText<4>;
using ConceptCode = FixedText<10>;
using Code10 = FixedText<10>;
using Letter = FixedText<4>;  // one-letter codes, kept in four positions

// MSP: the loan being processed.
struct MspRecord {
  EmployeeId EMPLEADO;
  LoanNumber N_PRESTAMO;
  ClassCode CLASE_PRE;
  PayrollType TIPO_NOMINA;
  DaySerial F_Inicio = 0;
  Amount Valor = 0;         // principal
  Long Plazo = 0;           // term, in the unit of AMORTIZACION
  Long AMORTIZACION = 0;    // length of one amortization period
  Letter Modo_Int;          // "A" or "V"
  Rate I = 0;               // percent a year
  Long Per_I = 0;           // interest period in days
  Long Transcurrido = 0;    // part of the term already run
  DaySerial F_Ult_Int = 0;  // day up to which interest was last charged
  Amount Cuota = 0;         // installment
  Letter Base_Dias;         // "J" = 365-day year, else 360
  Code10 Cuotas_Ajuste;     // a number held as text
  Code10 Garantia;          // suffix of the appraisal-code variable name
  Amount VLR_SEGURO = 0;    // fixed insurance installment, 0 when none
};

// CMP: the loan class.
struct CmpRecord {
  ClassCode CLASE_PRE;  // the key, CMP:CMPLLAVE
  ConceptCode CPTO_K;
  ConceptCode CPTO_I;
  Amount Saldo_Excluido = 0;
  ConceptCode CPTO_S;
  Amount Valor_Min_Seg = 0;
  ConceptCode Cpto_iM;
  Code10 TIPINT_IM;
  Letter Suma_Puntos;
  Rate Puntos_IM = 0;
  Rate Tasa_IM = 0;
  Code10 MONEDAINTM;
};

// CPR: the payroll period.
struct CprRecord {
  PayrollType TIPO_NOMINA;
  Long ANO = 0;
  Long MES = 0;
  DaySerial F_Ini = 0;
  DaySerial F_Fin = 0;
};

// TNM: the payroll type.
struct TnmRecord {
  PayrollType TIPO_NOMINA;
  Real Dias_Max = 0;  // most days of interest one period may count
};

// MAM: the loan request.
struct MamRecord {
  Letter GEN_CUOTA;  // "G" asks for the installment to be generated again
};

// LIB row: a pending amount of a loan.
struct LibRow {
  EmployeeId EMPLEADO;
  LoanNumber N_PRESTAMO;
  DaySerial FECHA = 0;
  Amount Valor = 0;
  Amount Aplicado = 0;
  FixedText<30> Referencia;
};

// MNDC row: a currency or index rate.
struct MndcRow {
  Code10 ORIGEN;
  DaySerial FECHA = 0;
  Rate Tasa = 0;
  Rate Tasa_Proy = 0;
};

// DCPT row: a collateral appraisal.
struct DcptRow {
  FixedText<20> CNSDCP;
  FixedText<20> CNSMSPS;
  DaySerial FCH_TRAMITE = 0;
  FixedDecimal<2> Valor_Avaluo;
};

// One entry of GLO:TAB_N. The module sets Concepto and Valor; the other fields are the host's own and carry
// whatever the buffer held before.
struct TabNEntry {
  CText<5> Concepto;  // at most 4 bytes
  Amount Valor = 0;
  EmployeeId EMPLEADO;
  LoanNumber N_PRESTAMO;
};

// The process-wide globals the host sets for a run.
struct Globals {
  FixedText<4> ANO;       // payroll year, a number held as text
  FixedText<2> MES;       // payroll month, a number held as text
  FixedText<255> STRING;  // its first character is the run mode; "P" marks a run on supplied values
  Long NUMERO = 0;        // mode P: installments to use
  Real VALORES = 0;       // mode P: balance or principal to use
};

// The trace file's record: one line of 1500 bytes.
using TraceRecord = FixedText<1500>;

}  // namespace tolvs

#endif  // TOLVS_HOST_RECORDS_H_
