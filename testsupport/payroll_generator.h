// Synthetic payroll databases for benchmarks and large-period tests, deterministic for a seed.
//
// The mix follows a real payroll: about half the loans pay interest (a fifth of those in mode "V"), a tenth
// need a generated installment, a quarter carry 1 to `max_pending` pending amounts, half have computed
// insurance and a tenth a fixed one, a third of the loan classes charge late interest at a currency rate with
// `rate_months` months of history, and the loans spread over three payroll types.
//
// The shape of the data beyond that has knobs whose defaults make the payroll every test pins: twelve loan
// classes posting under one set of concepts, four currencies with a rate a month, one appraisal a loan, no
// loan requests, and loan numbers of one length and digits only. What `Varied` sets makes a payroll that
// looks more like one kept for years: many classes and currencies, rates several times a month, several
// appraisals and pending amounts a loan, many installments to generate, loan requests, and loan numbers and
// employee codes of every length, case and punctuation.
#ifndef TOLVS_TESTSUPPORT_PAYROLL_GENERATOR_H_
#define TOLVS_TESTSUPPORT_PAYROLL_GENERATOR_H_

#include <cstdint>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::bench {

// How loan numbers (MSP.N_PRESTAMO) and employee codes (MSP.EMPLEADO) are written.
enum class KeyShape {
  kPadded,  // "L000000042" and "E00000042": one length, digits, made in key order
  // Of every length up to the column's size, with letters of both cases, punctuation, an accented letter and
  // unpadded numbers, made out of key order: their byte order is not a locale's collation order.
  kMixed,
};

struct GeneratorOptions {
  long loans = 10000;
  uint64_t seed = 1;
  int rate_months = 240;  // months of currency rates, ending with the run period
  int max_pending = 5;    // pending amounts of a loan that has them: 1 to this
  int year = 2024;        // the period generated, with its CPR rows
  int month = 3;
  // The shape; see above.
  int classes_per_kind = 1;      // loan classes of each of the 12 kinds, each with concept codes of its own
  int currencies = 4;            // currencies the late interest of classes at a currency rate spreads over
  int rates_per_month = 1;       // MNDC rows of a currency each month, on its first days (1 to 28)
  int max_appraisals = 1;        // DCPT rows of a loan with computed insurance: 1 to this, a month apart
  double pending_share = 0.25;   // share of the loans that carry pending amounts
  double generated_share = 0.1;  // share of the loans stored without an installment (MSP.CUOTA 0)
  // Share of the loans with a loan request (MAM); a third of those ask for the installment again (G).
  double request_share = 0;
  KeyShape keys = KeyShape::kPadded;
  // Above 0: every payroll type's cap (TNM.TOPE, percent), employees with three loans each, and a net pay
  // (NETO) for every employee of a type, 1.6 times their stored installments plus 50000: at a cap of 50 most
  // employees are cut (insurance, late interest and generated installments come on top), the costly case of
  // a shortfall row for most loans.
  double cap = 0;
};

// `base` with the varied shape: 8 classes of each kind, 24 currencies with 4 rates a month, up to 4
// appraisals a loan, pending amounts on half the loans, installments to generate on half and requests on a
// third (so about 55% of the loans store an installment), and mixed keys.
GeneratorOptions Varied(GeneratorOptions base);

// Whether `o` has the default shape (it may differ in size, seed, history, pending amounts and period).
bool DefaultShape(const GeneratorOptions& o);

// Fills a payroll database whose schema exists and which holds no payroll data, in one transaction.
payroll::Status GeneratePayroll(payroll::Database& db, const GeneratorOptions& options);

}  // namespace tolvs::bench

#endif  // TOLVS_TESTSUPPORT_PAYROLL_GENERATOR_H_
