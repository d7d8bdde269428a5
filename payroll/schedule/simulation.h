// A simulation: one loan computed on supplied values (run mode P, installment generated), in a transaction
// that is rolled back, so nothing is written.
//
// The supplied amount is the loan's principal and its balance: the host answers the balance service with it
// for the loan's capital concept, so interest and life insurance rest on it too (the overdue balance stays as
// stored). The loan may be one of MSP, whose stored values the given options replace, or a loan MSP does not
// hold, made from the options: it starts the day before the period, so its first interest period runs from
// the period's first day.
#ifndef TOLVS_PAYROLL_SCHEDULE_SIMULATION_H_
#define TOLVS_PAYROLL_SCHEDULE_SIMULATION_H_

#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/period/run_tally.h"

namespace tolvs::payroll {

// The values a loan that MSP does not hold takes when its option is not given.
inline constexpr Real kSimulatedRate = 0;             // MSP.I
inline constexpr Long kSimulatedInterestPeriod = 30;  // MSP.PER_I, days
inline constexpr Long kSimulatedAmortization = 30;    // MSP.AMORTIZACION, days; the term is this x the count
inline constexpr const char* kSimulatedDayBase = "360";
inline constexpr const char* kSimulatedType = "M";

// A loan on supplied values: what replaces a stored loan's values, or makes a loan MSP does not hold (which
// needs the class).
struct LoanOptions {
  Long installments = 0;                  // the installments to use, at least 1
  Real amount = 0;                        // the principal and balance to use, not negative
  std::optional<std::string> class_code;  // MSP.CLASE_PRE
  std::optional<Real> rate;               // MSP.I, percent a year
  std::optional<Long> interest_period;    // MSP.PER_I, days
  std::optional<Long> term;               // MSP.PLAZO, days
  std::optional<std::string> day_base;    // "J" (MSP.BASE_DIAS J) or "360"
  std::optional<std::string> type;        // MSP.TIPO_NOMINA
};

struct SimulationOptions : LoanOptions {
  int year = 0;
  int month = 0;
  std::string loan;
  std::string module_path;  // empty: libtolvs.so beside the executable
};

struct SimulationResult {
  std::vector<TabNEntry> entries;     // as the module posted them
  Real installment = 0;               // the generated installment
  bool stored_loan = false;           // the loan is one of MSP
  std::vector<std::string> warnings;  // parts not deducted, cut concept codes, an installment not above 0
  RunResult summary;
};

// Refuses an amount below 0, a count of installments below 1, a negative interest period or term, and a day
// base other than J or 360, naming the option.
Status CheckLoanOptions(const LoanOptions& options);
// The loan `loan` that MSP does not hold, made of the options (the class needed), the values not given taken
// from the kSimulated constants. Its start F_INICIO is left for the caller, who knows the period; its
// installment is 0, so the first run generates it.
Status MakeNewLoan(const std::string& loan, const LoanOptions& options, MspRecord* msp);
Status SimulateLoan(Database& db, const SimulationOptions& options, SimulationResult* result);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_SIMULATION_H_
