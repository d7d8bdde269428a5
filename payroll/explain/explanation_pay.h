// What the pay could bear of a loan's period, for its explanation: what the run computed and did not deduct
// whole (LIQ_FALTA), why (the employee's capacity, TNM.TOPE % of NETO.VALOR, and the loans taken before it,
// or an approved deferral), and what the close makes of it. Read from the run's rows, never recomputed.
#ifndef TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PAY_H_
#define TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PAY_H_

#include <string>
#include <vector>

#include "host/types.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/period_shortfall.h"

namespace tolvs::payroll {

struct LoanExplanation;

// A loan of the employee taken before the explained one, and what its entries took of the capacity.
struct PayTaken {
  std::string loan;
  Real taken = 0;
};

struct PayFacts {
  bool shown = false;     // the run did not deduct every amount of the loan
  bool deferred = false;  // an approved deferral (APLZ): nothing deducted
  bool capped = false;    // the type's TNM.TOPE and the employee's NETO.VALOR are there, so the capacity is
  Real percent = 0;       // TNM.TOPE
  Real net_pay = 0;       // NETO.VALOR
  Real capacity = 0;      // percent % of net pay
  std::vector<PayTaken> before;  // in the order taken: CMP.PRIORIDAD (none last), MSP.F_INICIO, N_PRESTAMO
  Real left = 0;                 // the capacity the loans before left to this one
  std::vector<ShortfallEntry> parts;  // what was not deducted whole, in the order taken
};

// Fills e->pay from the run's rows of e's loan and period; leaves it not shown when there are none.
Status ReadPayFacts(Database& db, LoanExplanation* e);

// The office's lines (tables and columns named), the employee's sentences, and the JSON member
// (", \"pay\": {...}"); each empty when the pay bore every amount.
std::vector<std::string> PayLines(const PayFacts& p);
std::vector<std::string> PaySentences(const PayFacts& p);
std::string PayJson(const PayFacts& p);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_EXPLANATION_PAY_H_
