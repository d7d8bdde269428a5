// What one employee's pay can bear of a period: the amounts the module computed for each of the employee's
// loans, taken in order while the capacity lasts, then arrears recovered with what is left. Pure: the run
// gathers an employee's loans and the close applies what this decides.
#ifndef TOLVS_PAYROLL_PAY_PAY_CAP_H_
#define TOLVS_PAYROLL_PAY_PAY_CAP_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/types.h"

namespace tolvs::payroll {

// The parts of a loan's deduction in the order they are taken within the loan.
enum class DuePart { LateInterest = 0, Insurance = 1, Interest = 2, Capital = 3 };
inline constexpr int kDueParts = 4;

// Why a computed amount was not deducted whole.
enum class CutReason { None, Cap, Deferral };

// One loan of the employee in the period: what the module computed, and what the cap decides of it.
struct LoanDue {
  std::string loan;              // N_PRESTAMO as stored; the last of the order
  std::optional<long> priority;  // CMP.PRIORIDAD of its class; none comes after every number
  DaySerial start = 0;           // MSP.F_INICIO
  bool deferred = false;         // an APLZ row for the period: nothing deducted, no capacity taken
  std::array<Amount, kDueParts> computed{};  // by DuePart, as the module posted them (0: not posted)
  Amount overdue = 0;                        // SLD.SALDO_MORA of the capital row, for recovery
  Amount balance = 0;                        // SLD.SALDO of the capital row
  bool recovers = false;                     // the class has a recovery concept (CMP.CPTO_REC not blank)

  // What the cap decided.
  std::array<Amount, kDueParts> deducted{};
  CutReason reason = CutReason::None;
  Amount recovered = 0;  // arrears deducted under the recovery concept
};

// The order loans are taken in: priority (none last), then start date, then loan number in byte order.
bool TakenBefore(const LoanDue& a, const LoanDue& b);

// Decides `loans`' deducted amounts, reasons and recoveries, and puts them in the order they were taken.
// `capacity` is the employee's TOPE % of NETO.VALOR; none: not capped, so every computed amount is deducted
// and nothing is recovered (as a run without a cap). Each amount is taken whole while the capacity lasts;
// the first that does not fit is cut to what is left and the rest are not taken. Then, with what is left,
// each loan that recovers takes up to its overdue part, never more than its balance less the capital
// deducted. A deferred loan deducts and recovers nothing and takes no capacity. Returns what was left.
Amount ApplyPayCap(std::optional<Amount> capacity, std::vector<LoanDue>& loans);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PAY_PAY_CAP_H_
