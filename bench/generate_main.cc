// tolvs-generate: writes a synthetic payroll database (see payroll_generator.h).
#include <CLI/CLI.hpp>
#include <cstdio>

#include "payroll/mapping/schema.h"
#include "testsupport/payroll_generator.h"

int main(int argc, char** argv) {
  using namespace tolvs;
  CLI::App app{"tolvs-generate: a synthetic payroll database, deterministic for a seed"};
  std::string path;
  bench::GeneratorOptions options;
  app.add_option("--db", path, "New SQLite file")->required();
  app.add_option("--loans", options.loans, "Number of loans")->check(CLI::PositiveNumber);
  app.add_option("--seed", options.seed, "Random seed");
  app.add_option("--history", options.rate_months, "Months of currency rates")->check(CLI::Range(1, 2400));
  app.add_option("--pending", options.max_pending, "Most pending amounts of a loan")
      ->check(CLI::Range(1, 1000));
  CLI11_PARSE(app, argc, argv);
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenSqlite(path, true, &db);
  if (s.ok()) s = payroll::CreateSchema(*db);
  if (s.ok()) s = bench::GeneratePayroll(*db, options);
  if (!s.ok()) {
    std::fprintf(stderr, "tolvs-generate: error: %s\n", s.message().c_str());
    return 1;
  }
  std::printf("%s: %ld loans, period %04d-%02d\n", path.c_str(), options.loans, options.year, options.month);
  return 0;
}
