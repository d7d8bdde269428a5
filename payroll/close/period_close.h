// Closing a run period: its entries applied to the loans, and the period locked against further runs.
//
// For each loan with entries in the period, the entry under its class's capital concept lowers the loan's
// balance (SLD.SALDO under CMP.CPTO_K) by its amount and raises MSP.TRANSCURRIDO by MSP.AMORTIZACION; the
// entry under its interest concept moves MSP.F_ULT_INT to the period's last day (CPR.F_FIN); a request to
// generate the installment again (MAM.GEN_CUOTA G), which the run carried out, is cleared to NULL. Then the
// period's loan events apply (period_events.h): a prepayment lowers the balance after the capital, and a
// settlement whose capital took the whole balance leaves the loan settled.
// Insurance, late interest and pending amounts (LIB) are left alone. Where the employee's pay could not bear
// a loan's amounts, or a deferral held them back, the run kept what it did not deduct (LIQ_FALTA): the close
// owes it as loan_close.h says, capitalised and overdue (SLD.SALDO_MORA), and takes recovered arrears off
// both; such a loan closes though it has no entries. Every value changed is kept in CIE_VAL with the value
// before, and the close in CIE, so that a reopen puts every value back exactly.
#ifndef TOLVS_PAYROLL_CLOSE_PERIOD_CLOSE_H_
#define TOLVS_PAYROLL_CLOSE_PERIOD_CLOSE_H_

#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

struct CloseRequest {
  int year = 0;
  int month = 0;
  std::string type;        // empty: every payroll type with entries in the period (closed ones, for a reopen)
  bool dry_run = false;    // work out every change, write nothing
  bool allow_gap = false;  // close though a period since the type's last closed one was never run
  int period = 1;          // CPR.PERIODO within the month
  PayPeriod pay_period() const { return {year, month, period}; }
};

// One value a close changes (or a reopen puts back): its row, its column, and the values before and after.
struct ClosedValue {
  std::string table;         // SLD, MSP or MAM
  std::string loan;          // N_PRESTAMO
  std::string concept_code;  // SLD.CONCEPTO; empty for MSP and MAM
  std::string column;
  Value before;
  Value after;
};

// What the close (or reopen) of one payroll type's period did.
struct TypeClose {
  std::string type;
  std::string closed_at;  // CIE.F_CIERRE
  long loans = 0;         // loans with entries in the period, or a shortfall of it
  long entries = 0;       // TAB_N rows of the period
  long capital_loans = 0;
  double capital = 0;  // taken off the balances
  long interest_moved = 0;
  long requests_cleared = 0;
  long cut_loans = 0;       // loans whose run did not deduct every amount the cap let through
  long deferred_loans = 0;  // loans deferred (APLZ)
  double capitalised = 0;   // charges cut or deferred, added to the balances, less arrears recovered
  double overdue = 0;       // added to the overdue parts (SLD.SALDO_MORA), less arrears recovered
  double recovered = 0;     // arrears recovered (entries under CMP.CPTO_REC)
  long prepayments = 0;     // EVT prepayments applied after the capital
  double prepaid = 0;       // their amounts, taken off the balances
  long settled = 0;         // EVT settlements whose balance the close left at 0
  std::vector<std::string> unsettled;  // settlements that left part of the balance, each with the loan
  long changed = 0;                    // values changed (or put back)
  std::vector<ClosedValue> changes;    // in the order they were made, when kept (see CloseRecorder)
};

struct CloseResult {
  std::vector<TypeClose> types;
};

// Closes the period for each payroll type, in one transaction. Refuses, with nothing applied: a period
// without entries, one already closed (naming when), one with an earlier run period of the type still open
// or a later one closed, a loan with entries that has no MSP row or whose class has no CMP row, a class
// whose capital or interest code is posted the same as another of its codes (naming the class and its
// loans), a balance or term that is not a number, and a prepayment that cannot apply.
Status ClosePeriod(Database& db, const CloseRequest& request, CloseResult* result);

class CloseRecorder;  // close_records.h

// The close of one payroll type's period inside the caller's write transaction, without the checks of
// order and of closing once, and without its CIE row; the changes made go to `record` as CIE_VAL rows when
// given, else into result->changes. It reads the period a thousand loans at a time.
Status ApplyClose(Database& db, const std::string& type, const PayPeriod& period, TypeClose* result,
                  CloseRecorder* record = nullptr);

// The payroll types with entries in the period, or a shortfall of it, in key order.
Status TypesWithEntries(Database& db, const PayPeriod& period, std::vector<std::string>* types);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_PERIOD_CLOSE_H_
