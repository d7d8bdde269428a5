// The level installment of a balance over the installments a loan has left: the annuity formed as the module
// forms a generated installment. A prepayment that keeps the term and a rate change that keeps it both use
// it.
#ifndef TOLVS_PAYROLL_PERIOD_LEVEL_INSTALLMENT_H_
#define TOLVS_PAYROLL_PERIOD_LEVEL_INSTALLMENT_H_

#include <cstdint>
#include <string>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

// The loan's terms as numbers.
struct LevelTerms {
  double rate = 0;           // MSP.I, percent a year
  double period_days = 0;    // MSP.PER_I, days of one interest period
  bool year_of_365 = false;  // MSP.BASE_DIAS is J; else a 360-day year
  int64_t term = 0;          // MSP.PLAZO, days
  int64_t elapsed = 0;       // MSP.TRANSCURRIDO, days
  int64_t amortization = 0;  // MSP.AMORTIZACION, days of one installment
};

// The installment, rounded to a whole unit, that pays `balance` over (PLAZO - TRANSCURRIDO) / AMORTIZACION
// installments at the rate of one interest period I x PER_I / (day base x 100), cut to 8 decimals. Refuses,
// naming `what` and the field: PER_I or AMORTIZACION not above 0, and a term with no installment left.
Status LevelInstallmentOf(const LevelTerms& terms, double balance, const std::string& what,
                          double* installment);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LEVEL_INSTALLMENT_H_
