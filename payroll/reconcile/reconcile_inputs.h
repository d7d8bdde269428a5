// What a reconcile reads: the facts of the whole period, which are few (the classes' codes, each payroll
// type's usual days of the period, its closes, its events), read at once; and each loan's rows (its entries
// of both periods, its terms, its capital balances as the closes moved them and as SLD holds them now), read
// a loan at a time.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_INPUTS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_INPUTS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/entries/period_entries.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_cuts.h"

namespace tolvs::payroll {

// What the checks take of an entry: the rest of it (its type, loan and concept) is where it is kept.
struct SequencedAmount {
  int64_t sequence = 0;  // TAB_N.SECUENCIA
  double amount = 0;     // TAB_N.VALOR
};
// One loan's entries of a period, by concept as posted, each concept's in sequence order.
using LoanEntries = std::map<std::string, std::vector<SequencedAmount>>;

struct LoanClass {
  std::string capital;      // CPTO_K as posted
  std::string capital_key;  // CPTO_K as stored: the key of SLD
  std::string interest;     // CPTO_I as posted
  std::string recovery;     // CPTO_REC as posted; empty when blank or CMP has no such column
  double excluded = 0;      // SALDO_EXCLUIDO; NaN when it is not a number
};

struct LoanTerms {
  std::string class_code;
  double installment = 0;  // MSP.CUOTA; 0 when it is not a number
  double rate = 0;         // MSP.I; NaN when it is not a number
  std::string mode;        // MSP.MODO_INT, trailing spaces aside
  std::string day_base;    // MSP.BASE_DIAS, trailing spaces aside
};

// What the interest of a period's usual days takes from its payroll type: the days from CPR capped by
// TNM.DIAS_MAX, and the year of its last day.
struct TypePeriod {
  double days = 0;
  int year = 0;
  bool known = false;  // CPR's first and last day and TNM.DIAS_MAX read
};

// One SLD.SALDO change of a close, from CIE_VAL.
struct BalanceChange {
  int year = 0, month = 0, period = 1;
  double before = 0, after = 0;
};

// SLD.SALDO_MORA across the period's close: the value before its first change and after its last.
struct OverdueChange {
  std::string type;  // TIPO_NOMINA of its first change
  double before = 0, after = 0;
};

// The facts of the period that are not read by loan: few, or as many as its events and cuts.
struct ReconcilePeriodFacts {
  std::map<std::string, LoanClass> classes;  // by CMP.CLASE_PRE, trailing spaces aside
  // VSV MSP:GenNomina is C: interest runs on the stored interest period, not the period's days.
  bool generation_c = false;
  std::map<std::string, TypePeriod> type_periods;  // the period's, by payroll type
  std::set<std::string> closed;                    // the payroll types whose period is in CIE
  std::map<std::string, double> prepaid;           // the period's EVT prepayments, by loan
  // What the period's run could not deduct of each employee's pay (LIQ_FALTA's rows are read by loan).
  EmployeeCuts cuts;
  // MSP.CUOTA before the period's close rewrote it (a prepayment keeping the term), by loan: the
  // installment the period's entries were computed on.
  std::map<std::string, double> installment_before;
  // The loans a close between the two periods prepaid (an EVT prepayment of the earlier period, or of one
  // after it and before the other), with its month: their amounts move by the prepayment, not by an edit.
  std::map<std::string, std::string> prepaid_between;
  std::set<std::string> settlements;  // the period's EVT settlements: the installment took the balance
  std::set<std::string> settled;      // loans settled before the period, which its run left out
};

// One loan's rows, as the checks take them. Concepts of SLD and CIE_VAL are keys trailing spaces aside.
struct ReconcileLoan {
  std::string loan;                         // N_PRESTAMO as stored
  std::map<std::string, LoanEntries> now;   // the period's entries, by payroll type
  std::map<std::string, LoanEntries> then;  // the entries of the period it is set against
  bool has_terms = false;                   // MSP has its row
  LoanTerms terms;
  std::map<std::string, double> balances;  // SLD.SALDO now, by concept
  // Every change from the period's close on, by concept, in close order (the checks look at no earlier one).
  std::map<std::string, std::vector<BalanceChange>> changes;
  std::map<std::string, OverdueChange> overdue;  // the period's close's, by concept
  // MSP.I and MSP.CUOTA before the run of a later period rewrote them (a rate change, an installment
  // generated), the earliest such run's: the rate and installment the period was computed on.
  std::optional<double> rate_then, installment_then;
  // What the period's run computed and did not deduct whole (LIQ_FALTA), in the order taken.
  std::vector<ShortfallEntry> shortfall;
  bool cut_then = false;  // the run of the period set against has LIQ_FALTA rows of the loan

  void Clear();
};

// Reads what the checks set the period of `now` against, of the whole period: the classes, the days, the
// closes, the events and each employee's cut (both periods' LIQ_FALTA rows are checked here, before
// anything else is read). Without a CIE table no period is closed, and without EVT no loan prepaid.
Status ReadReconcilePeriodFacts(Database& db, const EntriesQuery& now, const EntriesQuery& then,
                                ReconcilePeriodFacts* facts);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_INPUTS_H_
