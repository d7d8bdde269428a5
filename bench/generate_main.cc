// tolvs-generate: writes a synthetic payroll database (see payroll_generator.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "payroll/mapping/schema.h"
#include "testsupport/payroll_generator.h"

// Settles the options in three layers: the generator's defaults with the plain options, then the
// varied shape if asked for, then the single knobs. The database is then opened, given its schema
// and filled. The exit status is 0 when done or for --help, 2 for bad usage and 1 when the
// database could not be made.
int main(int argc, char** argv) {
  using namespace tolvs;
  CLI::App app{"tolvs-generate: a synthetic payroll database, deterministic for a seed"};
  std::string path;
  // Options bound straight to this struct keep its defaults when they are not given.
  bench::GeneratorOptions options;
  app.add_option("--db", path, "New SQLite file")->required();
  app.add_option("--loans", options.loans, "Number of loans")->check(CLI::PositiveNumber);
  app.add_option("--seed", options.seed, "Random seed");
  app.add_option(
         "--cap", options.cap,
         "Cap every payroll type at this percent of a net pay given to every employee (three loans each)")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--history", options.rate_months, "Months of currency rates")->check(CLI::Range(1, 2400));
  app.add_option("--pending", options.max_pending, "Most pending amounts of a loan")
      ->check(CLI::Range(1, 1000));
  bool varied = false;
  app.add_flag("--varied", varied,
               "The varied shape: many classes and currencies, several rates a month, appraisals and pending "
               "amounts a loan, many installments to generate, loan requests, keys of mixed length, case and "
               "punctuation (the options below change it)");
  // Each knob is applied over the shape chosen, so it is read into its own variable first.
  std::optional<int> classes, currencies, rates, appraisals;
  std::optional<double> pending_share, generated_share, request_share;
  std::optional<std::string> keys;
  // Counted per kind: 8 makes 12 * 8 = 96 classes.
  app.add_option("--classes-per-kind", classes, "Loan classes of each of the 12 kinds")
      ->check(CLI::Range(1, 83));
  app.add_option("--currencies", currencies, "Currencies of late interest")->check(CLI::Range(1, 1000));
  app.add_option("--rates-per-month", rates, "Currency rates a month")->check(CLI::Range(1, 28));
  app.add_option("--appraisals", appraisals, "Most appraisals of a loan")->check(CLI::Range(1, 120));
  app.add_option("--pending-share", pending_share, "Share of loans with pending amounts")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--generated-share", generated_share, "Share of loans stored without an installment")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--request-share", request_share, "Share of loans with a loan request")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--keys", keys, "Loan numbers and employee codes: padded or mixed")
      ->check(CLI::IsMember({"padded", "mixed"}));
  try {
    // The checks run in here, so past this point each checked value lies in its range, ends
    // included.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;  // --help is not an error; a bad option is bad usage
  }
  // Has to come before the knobs, or the shape's values could replace them: --varied --currencies
  // 2 is the varied shape with 2 currencies.
  if (varied) options = bench::Varied(options);
  if (classes) options.classes_per_kind = *classes;
  if (currencies) options.currencies = *currencies;
  if (rates) options.rates_per_month = *rates;
  if (appraisals) options.max_appraisals = *appraisals;
  // Tests whether the option was given, not its value: --pending-share 0 does set the share to 0.
  if (pending_share) options.pending_share = *pending_share;
  if (generated_share) options.generated_share = *generated_share;
  if (request_share) options.request_share = *request_share;
  // IsMember lets through only the two words, so what isn't mixed is padded; with --varied, --keys
  // padded goes back to padded keys.
  if (keys) options.keys = *keys == "mixed" ? bench::KeyShape::kMixed : bench::KeyShape::kPadded;
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenSqlite(path, true, &db);
  // Each step runs only if the one before succeeded, so s ends up with the first failure's
  // message.
  if (s.ok()) s = payroll::CreateSchema(*db);
  if (s.ok()) s = bench::GeneratePayroll(*db, options);
  if (!s.ok()) {
    std::fprintf(stderr, "tolvs-generate: error: %s\n", s.message().c_str());
    return 1;
  }
  // The period comes from the generator's options; no command-line option sets it.
  std::printf("%s: %ld loans, period %04d-%02d\n", path.c_str(), options.loans, options.year, options.month);
  return 0;
}
