// Synthetic payroll databases for benchmarks and large-period tests, deterministic for a seed.
//
// The mix follows a real payroll: about half the loans pay interest (a fifth of those in mode "V"), a tenth
// need a generated installment, a quarter carry 1 to `max_pending` pending amounts, half have computed
// insurance and a tenth a fixed one, a third of the loan classes charge late interest at a currency rate with
// `rate_months` months of history, and the loans spread over three payroll types.
#ifndef TOLVS_TESTSUPPORT_PAYROLL_GENERATOR_H_
#define TOLVS_TESTSUPPORT_PAYROLL_GENERATOR_H_

#include <cstdint>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::bench {

struct GeneratorOptions {
  long loans = 10000;
  uint64_t seed = 1;
  int rate_months = 240;  // months of currency rates, ending with the run period
  int max_pending = 5;    // pending amounts of a loan that has them: 1 to this
  int year = 2024;        // the period generated, with its CPR rows
  int month = 3;
};

// Fills a payroll database whose schema exists and which holds no payroll data, in one transaction.
payroll::Status GeneratePayroll(payroll::Database& db, const GeneratorOptions& options);

}  // namespace tolvs::bench

#endif  // TOLVS_TESTSUPPORT_PAYROLL_GENERATOR_H_
