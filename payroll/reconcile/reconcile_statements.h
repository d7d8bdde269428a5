// The statements a reconcile reads with, in one place: each one's SQL text and the values it binds. The
// period's key (year, month and payroll type) is passed whole as an EntriesQuery.
//
// The statements read by loan come in the byte order of N_PRESTAMO on both backends (whatever collation the
// column compares by), so that their rows can be merged a loan at a time.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_STATEMENTS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_STATEMENTS_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/entries/period_entries.h"

namespace tolvs::payroll {

struct ReconcileStatement {
  std::string sql;
  std::vector<Value> params;
};

// Whether `period`'s month is a period in CPR (of its type, when it names one): 1 when it is.
ReconcileStatement PeriodInCpr(const EntriesQuery& period);
// CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO[, CPTO_REC] of every CMP row.
ReconcileStatement ClassesRead(bool recovers);
// VSV's MSP:GenNomina.
ReconcileStatement GenerationRead();
// TIPO_NOMINA, F_INI, F_FIN, DIAS_MAX of every type with the period in CPR and a TNM row.
ReconcileStatement TypePeriodsRead(const EntriesQuery& period);
// TIPO_NOMINA of the period's closes (CIE).
ReconcileStatement ClosedTypesRead(const EntriesQuery& period);
// N_PRESTAMO, ANTES of the MSP.CUOTA the period's close rewrote.
ReconcileStatement InstallmentsBeforeCloseRead(const EntriesQuery& period);
// N_PRESTAMO, ANO, MES of the EVT prepayments from the earlier of the two periods up to the later, by period.
ReconcileStatement PrepaidBetweenRead(const EntriesQuery& now, const EntriesQuery& then);

// By loan: N_PRESTAMO, TIPO_NOMINA, SECUENCIA, CONCEPTO, VALOR of the period's entries, each loan's by type
// and sequence.
ReconcileStatement EntriesByLoan(Database& db, const EntriesQuery& period);
// By loan: N_PRESTAMO, CLASE_PRE, CUOTA, I, MODO_INT, BASE_DIAS of MSP.
ReconcileStatement TermsByLoan(Database& db);
// By loan: N_PRESTAMO, CONCEPTO, SALDO of SLD.
ReconcileStatement BalancesByLoan(Database& db);
// By loan: N_PRESTAMO, CONCEPTO, ANO, MES, ANTES, DESPUES, SECUENCIA of every close's SLD.SALDO change
// (CIE_VAL), each loan's in close order.
ReconcileStatement BalanceChangesByLoan(Database& db);
// By loan: N_PRESTAMO, COLUMNA, ANTES of MSP.I and MSP.CUOTA as the runs of later periods found them
// (LIQ_VAL), each loan's by period.
ReconcileStatement LaterRunWritesByLoan(Database& db, const EntriesQuery& period);
// By loan: N_PRESTAMO, then the columns of kShortfallColumns, of what the period's run did not deduct whole
// (LIQ_FALTA); a loan's rows in no order (they are sorted as taken).
ReconcileStatement ShortfallByLoan(Database& db, const EntriesQuery& period);
// By loan: N_PRESTAMO, CONCEPTO, ANTES, DESPUES, SECUENCIA, TIPO_NOMINA of the period's close's
// SLD.SALDO_MORA changes (CIE_VAL), each loan's in close order.
ReconcileStatement OverdueChangesByLoan(Database& db, const EntriesQuery& period);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_STATEMENTS_H_
