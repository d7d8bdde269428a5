// The level installment a prepayment that keeps the term leaves, from the loan's MSP values as stored: the
// annuity of the balance over the installments left (payroll/period/level_installment.h).
#ifndef TOLVS_PAYROLL_CLOSE_LEVEL_INSTALLMENT_H_
#define TOLVS_PAYROLL_CLOSE_LEVEL_INSTALLMENT_H_

#include <string>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// The loan's MSP values the installment is formed from, as stored.
struct InstallmentTerms {
  Value rate;          // MSP.I, percent a year
  Value period_days;   // MSP.PER_I, days of one interest period
  Value day_base;      // MSP.BASE_DIAS: J is a 365-day year, anything else 360
  Value term;          // MSP.PLAZO, days
  Value elapsed;       // MSP.TRANSCURRIDO, days, as the close left it
  Value amortization;  // MSP.AMORTIZACION, days of one installment
};

// The installment, rounded to a whole unit, that pays `balance` over (PLAZO - TRANSCURRIDO) / AMORTIZACION
// installments at the rate of one interest period I x PER_I / (day base x 100), cut to 8 decimals. Refuses,
// naming `what` and the field: a value that is not a number, PER_I or AMORTIZACION not above 0, and a term
// with no installment left.
Status LevelInstallment(const InstallmentTerms& terms, double balance, const std::string& what,
                        double* installment);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_LEVEL_INSTALLMENT_H_
