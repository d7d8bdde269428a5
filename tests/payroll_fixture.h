// Real SQLite payroll databases in temporary files for the payroll host's integration tests.
#ifndef TOLVS_TESTS_PAYROLL_FIXTURE_H_
#define TOLVS_TESTS_PAYROLL_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/run/period_run.h"
#include "payroll/schedule/simulation.h"

namespace tolvs::testing {

// The options of a run of the period most tests use, March 2024.
inline payroll::RunOptions March2024() {
  payroll::RunOptions o;
  o.year = 2024;
  o.month = 3;
  return o;
}

// A simulation of `loan` in March 2024: `installments` of `amount` through the module at `module_path`.
inline payroll::SimulationOptions SimulationInMarch2024(std::string loan, int installments, double amount,
                                                        std::string module_path) {
  payroll::SimulationOptions o;
  o.year = 2024;
  o.month = 3;
  o.loan = std::move(loan);
  o.installments = installments;
  o.amount = amount;
  o.module_path = std::move(module_path);
  return o;
}

// Runs a shell command; returns its exit status (-1 when it did not exit) and puts its standard output in
// *output.
int Shell(const std::string& command, std::string* output);

// Starts the tolvs executable with `args` (after the program's name) in the background, its output to
// /dev/null and its standard error to `error_log` (this process's own when empty).
pid_t StartTolvs(const std::vector<std::string>& args, const std::string& error_log = "/dev/null");

// The throwaway PostgreSQL server of the test run (TOLVS_TEST_POSTGRES, a libpq URI), or "" when there is
// none.
std::string TestPostgres();

class PayrollFixture : public ::testing::Test {
 protected:
  // `backend` is "sqlite" (a temporary file) or "postgresql" (a new database on the test server).
  explicit PayrollFixture(std::string backend = "sqlite");
  ~PayrollFixture() override;

  // A new database with the schema; `demo` fills it with the demo payroll. Its location is location_.
  std::unique_ptr<payroll::Database> NewDatabase(bool demo);
  std::unique_ptr<payroll::Database> Reopen();
  // Runs a statement with bound values, failing the test on error.
  void Exec(payroll::Database& db, const std::string& sql, const std::vector<payroll::Value>& params = {});
  // Every row of every table as text, in a fixed order: the database's content.
  std::string Content(payroll::Database& db);
  // TAB_N of the period as "type seq employee loan concept amount" lines.
  std::vector<std::string> Entries(payroll::Database& db, int year, int month);
  payroll::Status Run(payroll::Database& db, payroll::RunOptions options,
                      payroll::RunResult* result = nullptr);
  // Starts `tolvs run` on `db` for March 2024 in the background, its output to /dev/null and its standard
  // error to `error_log` (or /dev/null); `extra` are further arguments.
  pid_t StartRun(const std::string& db, const std::string& error_log = "/dev/null",
                 const std::vector<std::string>& extra = {});
  // Runs the tolvs executable with `args`; returns its exit status and puts stdout and stderr in *output.
  int Tolvs(const std::string& args, std::string* output);

  std::string backend_;
  std::filesystem::path dir_;
  std::string path_;      // the SQLite file
  std::string location_;  // what --db takes: the file, or the URI of the PostgreSQL database
  std::string pg_name_;   // the PostgreSQL database made for the test
};

}  // namespace tolvs::testing

#endif  // TOLVS_TESTS_PAYROLL_FIXTURE_H_
