// What a run computed and did not deduct whole, as it kept it (LIQ_FALTA): one row per part of a loan's
// period that the employee's pay could not bear whole, or that an approved deferral held back. The close
// owes it, and reconcile, explain and the statement show it. A database made before the pay cap has no such
// table: nothing was ever cut.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_SHORTFALL_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_SHORTFALL_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// One row of LIQ_FALTA.
struct ShortfallEntry {
  std::string type;  // TIPO_NOMINA
  int year = 0;
  int month = 0;
  int period = 1;            // PERIODO
  std::string loan;          // N_PRESTAMO
  std::string employee;      // EMPLEADO
  std::string part;          // PARTE: IM late interest, S insurance, I interest, K capital
  std::string concept_code;  // CONCEPTO as posted (4 characters), trailing spaces aside
  double computed = 0;       // CALCULADO: what the module computed, currency units
  double deducted = 0;       // DEDUCIDO: what TAB_N holds of it; 0 when cut whole
  std::string reason;        // MOTIVO: TOPE cut by the cap, APLZ deferred

  bool deferred() const { return reason == "APLZ"; }
};

// The rows a reader asks for: a period, and optionally one payroll type, loan or employee (empty: any).
struct ShortfallQuery {
  int year = 0;
  int month = 0;
  int period = 1;
  std::string type;
  std::string loan;
  std::string employee;
};

// Whether the database keeps what runs did not deduct (one made before the pay cap does not).
Status KeepsShortfall(Database& db, bool* keeps);

// The rows of `query` by type, loan and part in the order the run takes a loan's parts (IM, S, I, K); none
// when the database has no such table. A part or reason of no known code, or an amount that is not a finite
// number, is refused, naming the loan, the column and the value.
Status ReadShortfall(Database& db, const ShortfallQuery& query, std::vector<ShortfallEntry>* rows);

// The columns ReadShortfall selects, in the order ShortfallOfRow takes them: "TIPO_NOMINA, N_PRESTAMO, ...".
extern const char kShortfallColumns[];
// The row of kShortfallColumns at column `first` of `row` on, of the period of `query`, refused as
// ReadShortfall refuses it.
Status ShortfallOfRow(const Cursor& row, int first, const ShortfallQuery& query, ShortfallEntry* r);
// The order ReadShortfall gives its rows in: by type, loan and part.
bool ShortfallBefore(const ShortfallEntry& a, const ShortfallEntry& b);

// The order a loan's parts are taken in (IM 0, S 1, I 2, K 3), or -1 for no known part.
int ShortfallPartOrder(const std::string& part);
// "late interest", "insurance", "interest", "capital".
const char* ShortfallPartName(const std::string& part);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_SHORTFALL_H_
