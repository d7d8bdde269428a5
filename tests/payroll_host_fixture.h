// The payroll host's tests that run on both backends: SQLite files and the test run's PostgreSQL server.
#ifndef TOLVS_TESTS_PAYROLL_HOST_FIXTURE_H_
#define TOLVS_TESTS_PAYROLL_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "payroll/backend/database.h"
#include "payroll/run/period_run.h"
#include "tests/payroll_fixture.h"

namespace tolvs::testing {

// Runs on SQLite and on the test run's PostgreSQL server (skipped when there is none).
class PayrollHostTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PayrollHostTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
  bool sqlite() const { return GetParam() == "sqlite"; }
  std::string Db() const { return "'" + location_ + "'"; }
};

// Loans run through the stand-in module, whose behaviour each loan names in MSP.GARANTIA.
class StopModuleTest : public PayrollHostTest {
 protected:
  void AddLoan(payroll::Database& db, const std::string& loan, const std::string& behaviour) {
    Exec(db,
         "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CLASE_PRE, TIPO_NOMINA, CUOTA, GARANTIA) VALUES (?, 'E', "
         "'LIB', 'M', 5, "
         "?)",
         {payroll::Value::Of(loan), payroll::Value::Of(behaviour)});
  }
  payroll::RunOptions Options(payroll::OnStop on_stop) {
    payroll::RunOptions o = March2024();
    o.module_path = TOLVS_STOP_MODULE_PATH;
    o.on_stop = on_stop;
    return o;
  }
};

}  // namespace tolvs::testing

#endif  // TOLVS_TESTS_PAYROLL_HOST_FIXTURE_H_
