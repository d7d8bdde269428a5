/*
 * Turns a loan's terms and balance into one installment by the annuity formula, in steps that feed
 * one another: the terms are checked, then come the count of installments, the rate of one period,
 * the factor and the rounded amount.
 */
#include "payroll/period/level_installment.h"

#include <cmath>

#include "host/decimal.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {

Status LevelInstallmentOf(const LevelTerms& terms, double balance, const std::string& what,
                          double* installment) {
  // Negated so that a NaN, which compares false with everything, is refused as well.
  if (!(terms.period_days > 0)) {
    return Status::Error(what + ": MSP.PER_I holds " + NumberText(terms.period_days) +
                         ": keeping the term needs the days of an interest period above 0");
  }
  if (terms.amortization <= 0) {
    return Status::Error(what + ": MSP.AMORTIZACION holds " + std::to_string(terms.amortization) +
                         ": keeping the term needs the days of an installment above 0");
  }
  if (terms.term - terms.elapsed <= 0) {
    return Status::Error(what + ": MSP.PLAZO " + std::to_string(terms.term) + " less MSP.TRANSCURRIDO " +
                         std::to_string(terms.elapsed) + " leaves no installment to spread the balance over");
  }
  // As the module generates one: whole days over the installment's days in decimal arithmetic, the rate cut
  // through the picture n15.8, and the level factor's limit 1 / count without interest.
  const double count = Decimal::FromInteger(terms.term - terms.elapsed)
                           .DividedBy(Decimal::FromInteger(terms.amortization), 20)
                           .ToReal();
  const double day_base = terms.year_of_365 ? 365 : 360;
  const double period_rate =
      ReadNumber(PictureNumber(terms.rate * terms.period_days / (day_base * 100), 15, 8));
  const double p = std::pow(1 + period_rate, count);
  // With 12 installments at 0.01 a period, p is 1.126825 and the factor 0.088849: a balance of
  // 1200000 gives 106619. The formula divides by p - 1, hence the limit also when p comes out at
  // 1.
  const double factor = (period_rate == 0 || p == 1) ? 1 / count : period_rate * p / (p - 1);
  *installment = RoundReal(balance * factor, 0);
  // The result is already stored here, so on this error the caller must go by the status.
  if (!std::isfinite(*installment))
    return Status::Error(what + ": the installment of " + NumberText(balance) + " is not a finite amount");
  return Status::Ok();
}

}  // namespace tolvs::payroll
