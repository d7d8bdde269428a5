/*
 * Turns a loan's stored MSP values into numbers, stopping at the first that is not one, and passes
 * them with the balance to LevelInstallmentOf.
 */
#include "payroll/close/level_installment.h"

#include "host/text.h"
#include "payroll/close/close_inputs.h"
#include "payroll/period/level_installment.h"

namespace tolvs::payroll {

Status LevelInstallment(const InstallmentTerms& terms, double balance, const std::string& what,
                        double* installment) {
  LevelTerms level;
  TOLVS_RETURN_IF_ERROR(NumberOf(terms.rate, what + ": MSP.I", &level.rate));
  // NULL reads as 0 here, so an empty PER_I passes this step and is left to LevelInstallmentOf to
  // refuse.
  TOLVS_RETURN_IF_ERROR(NumberOf(terms.period_days, what + ": MSP.PER_I", &level.period_days));
  TOLVS_RETURN_IF_ERROR(WholeNumberOf(terms.term, what + ": MSP.PLAZO", &level.term));
  TOLVS_RETURN_IF_ERROR(WholeNumberOf(terms.elapsed, what + ": MSP.TRANSCURRIDO", &level.elapsed));
  TOLVS_RETURN_IF_ERROR(WholeNumberOf(terms.amortization, what + ": MSP.AMORTIZACION", &level.amortization));
  level.year_of_365 = SameText(terms.day_base.AsText(), "J");
  return LevelInstallmentOf(level, balance, what, installment);
}

}  // namespace tolvs::payroll
