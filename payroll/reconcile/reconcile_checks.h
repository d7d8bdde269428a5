// A reconcile: a period's entries set against another period's and, once the period is closed, against the
// balances its close moved; what does not add up is flagged, each flag naming the rows behind it.
//
// Checks, with their severity:
//   error  duplicate           the same type, period, loan, concept and amount posted more than once
//   error  balance             after a close: the balance before less the capital entry is not the balance
//                              after, or SLD.SALDO holds another value now than the closes left
//                              plus what the run could not deduct of the charges, capitalised, less the
//                              arrears recovered
//   error  capital-not-applied a capital entry whose balance the close did not move (or the period is open)
//   warn   absent              a loan with entries in one period and none in the other
//   warn   moved               a loan's total under a concept moved by more than the threshold's share
//   warn   above-installment   capital plus interest above the loan's installment (MSP.CUOTA, as the period
//                              was run on it); insurance and late interest are charged beside the
//                              installment and left out, and a period's settlement (EVT) is not flagged
//   warn   interest-days       an interest entry that is not what the period's days (CPR, capped by
//                              TNM.DIAS_MAX) give: ROUND((balance - CMP.SALDO_EXCLUIDO) x rate / 100 x days
//                              / day base), the balance the run started from (CIE_VAL's value before the
//                              close, or SLD.SALDO while the period is open) and the rate it ran on (MSP.I,
//                              or its value before a later run changed it). Only in interest mode A and
//                              outside generation type C: a mode V correction depends on the installment, and
//                              type C charges the stored interest period, so neither tells the days exactly.
//   warn   cut                 an employee whose pay could not bear every amount of the period (LIQ_FALTA)
//   warn   overdue-grew        a loan whose overdue part (SLD.SALDO_MORA) the period's close raised
// A loan its run did not deduct whole is not flagged absent or moved on its account: the cut flag names it,
// and its interest is set against the period's days as computed, not as deducted.
// An amount posted twice counts once in the moved, above-installment and interest checks: the duplicate flag
// names the rest.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_CHECKS_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_CHECKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

struct ReconcileRequest {
  int year = 0;
  int month = 0;
  std::string type;      // empty: every payroll type
  int against_year = 0;  // 0: the period before
  int against_month = 0;
  double threshold = 0.5;  // the share a loan's amount under a concept may move by
  int period = 1;          // CPR.PERIODO within the month
  int against_period = 1;  // with against_year
};

// One concept of one payroll type in the period and in the period it is set against.
struct ConceptTotals {
  std::string type;
  std::string concept_code;
  long entries = 0;
  double total = 0;
  long then_entries = 0;
  double then_total = 0;
};

// One loan's capital balance across the close of the period.
struct BalanceLine {
  std::string type;
  std::string loan;
  std::string concept_code;  // SLD.CONCEPTO
  double opening = 0;        // CIE_VAL's value before
  double capital = 0;        // the capital entries of the period
  double prepaid = 0;        // the period's prepayments (EVT), taken off after the capital
  double owed = 0;           // charges not deducted (capitalised) less arrears recovered, added after the
                             // capital
  double closing = 0;        // CIE_VAL's value after the period's last change of it
  double current = 0;        // SLD.SALDO now
  bool holds = true;
};

// An entry behind a flag: its period (YYYY-MM) and TAB_N.SECUENCIA.
struct FlaggedRow {
  std::string period;
  int64_t sequence = 0;
};

struct ReconcileFlag {
  std::string severity;  // error or warn
  std::string check;     // duplicate, balance, capital-not-applied, absent, moved, above-installment,
                         // interest-days, cut, overdue-grew
  std::string type;
  std::string loan;
  std::string concept_code;
  std::vector<FlaggedRow> rows;
  std::string message;
};

struct ReconcileReport {
  std::string period;                     // YYYY-MM
  std::string against;                    // YYYY-MM; empty: the month before is no period, none compared
  std::vector<std::string> closed_types;  // the payroll types whose period is in CIE
  std::vector<ConceptTotals> concepts;    // by type and concept
  std::vector<BalanceLine> balances;      // by type, loan and concept
  std::vector<ReconcileFlag> flags;       // by type, loan, concept, check
  long errors = 0;
  long warnings = 0;
};

// Where a reconcile's balance lines and flags go as they are made: a loan at a time, the loans in byte order
// of their numbers, one loan's balance lines by type and its flags by type, concept and check. A failure
// stops the reconcile and is its outcome.
class ReconcileLines {
 public:
  virtual ~ReconcileLines() = default;
  virtual Status AddBalance(BalanceLine line) = 0;
  virtual Status AddFlag(ReconcileFlag flag) = 0;
};

// As Reconcile below, the balance lines and flags given to `lines` as they are made instead of kept in the
// report, whose balances and flags stay empty and whose counts count them. What is read is held a loan at a
// time.
Status Reconcile(Database& db, const ReconcileRequest& request, ReconcileReport* report,
                 ReconcileLines& lines);

// Reads both periods and the closes and makes the report. Refuses what `tolvs entries` refuses for either
// period, the period set against itself, and a negative threshold. Without `against_year`, a month before
// that is no period of the type (a payroll's first period) leaves `against` empty: the period is checked
// against its close only, with no absent or moved flags.
Status Reconcile(Database& db, const ReconcileRequest& request, ReconcileReport* report);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_CHECKS_H_
