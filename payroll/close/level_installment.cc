#include "payroll/close/level_installment.h"

#include <cmath>

#include "host/decimal.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "host/text.h"
#include "payroll/close/close_inputs.h"
#include "payroll/mapping/report_text.h"

namespace tolvs::payroll {

Status LevelInstallment(const InstallmentTerms& terms, double balance, const std::string& what,
                        double* installment) {
  double rate = 0, period_days = 0;
  int64_t term = 0, elapsed = 0, step = 0;
  TOLVS_RETURN_IF_ERROR(NumberOf(terms.rate, what + ": MSP.I", &rate));
  TOLVS_RETURN_IF_ERROR(NumberOf(terms.period_days, what + ": MSP.PER_I", &period_days));
  TOLVS_RETURN_IF_ERROR(WholeNumberOf(terms.term, what + ": MSP.PLAZO", &term));
  TOLVS_RETURN_IF_ERROR(WholeNumberOf(terms.elapsed, what + ": MSP.TRANSCURRIDO", &elapsed));
  TOLVS_RETURN_IF_ERROR(WholeNumberOf(terms.amortization, what + ": MSP.AMORTIZACION", &step));
  if (!(period_days > 0)) {
    return Status::Error(what + ": MSP.PER_I holds " + NumberText(period_days) +
                         ": keeping the term needs the days of an interest period above 0");
  }
  if (step <= 0) {
    return Status::Error(what + ": MSP.AMORTIZACION holds " + std::to_string(step) +
                         ": keeping the term needs the days of an installment above 0");
  }
  if (term - elapsed <= 0) {
    return Status::Error(what + ": MSP.PLAZO " + std::to_string(term) + " less MSP.TRANSCURRIDO " +
                         std::to_string(elapsed) + " leaves no installment to spread the balance over");
  }
  // As the module generates one: whole days over the installment's days in decimal arithmetic, the rate cut
  // through the picture n15.8, and the level factor's limit 1 / count without interest.
  const double count =
      Decimal::FromInteger(term - elapsed).DividedBy(Decimal::FromInteger(step), 20).ToReal();
  const double day_base = SameText(terms.day_base.AsText(), "J") ? 365 : 360;
  const double period_rate = ReadNumber(PictureNumber(rate * period_days / (day_base * 100), 15, 8));
  const double p = std::pow(1 + period_rate, count);
  const double factor = (period_rate == 0 || p == 1) ? 1 / count : period_rate * p / (p - 1);
  *installment = RoundReal(balance * factor, 0);
  if (!std::isfinite(*installment))
    return Status::Error(what + ": the installment of " + NumberText(balance) + " is not a finite amount");
  return Status::Ok();
}

}  // namespace tolvs::payroll
