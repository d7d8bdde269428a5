// `tolvs schedule --pay` on the demo payroll, on SQLite and PostgreSQL: with a net pay that the type's cap
// cannot bear the whole installment of, each projected period cuts and makes overdue what a run and a close
// of it do with that net pay in NETO, the payroll database is left as it was, and a net pay that projects
// nothing is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "payroll/close/period_close.h"
#include "payroll/schedule/loan_schedule.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using payroll::Value;

// P-0008 is E-1008's only loan of type M: its installment of about 37 700 against a cap of 50 % of this net
// pay (30 000) cuts its capital.
constexpr const char* kLoan = "P-0008";
constexpr double kNetPay = 60000;

class SchedulePayTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  SchedulePayTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  Status Project(payroll::Database& db, double pay, int periods, payroll::Schedule* schedule) {
    payroll::ScheduleRequest request;
    request.loan = kLoan;
    request.year = 2024;
    request.month = 3;
    request.periods = periods;
    request.module_path = TOLVS_MODULE_PATH;
    request.net_pay = pay;
    return payroll::ScheduleLoan(db, request, schedule);
  }

  double Number(payroll::Database& db, const std::string& sql, const std::vector<Value>& params) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    if (!db.Query(sql, params, &rows).ok() || !rows->Next(&has_row).ok() || !has_row) return NAN;
    const Value v = rows->Get(0);
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
};

TEST_P(SchedulePayTest, EachPeriodCutsAndMakesOverdueWhatARunAndACloseWithThatPayDo) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE TNM SET TOPE = 50 WHERE TIPO_NOMINA = 'M'");
  ASSERT_EQ(Number(*db, "SELECT count(*) FROM MSP WHERE EMPLEADO = 'E-1008' AND TIPO_NOMINA = 'M'", {}), 1);
  // A net pay the copy holds for a projected period is replaced by the one given.
  Exec(*db, "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 4, 'E-1008', 1)");
  const std::string pristine = Content(*db);
  payroll::Schedule schedule;
  const Status s = Project(*db, kNetPay, 2, &schedule);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), pristine);
  ASSERT_TRUE(schedule.net_pay);
  ASSERT_EQ(schedule.periods.size(), 2u);
  EXPECT_GT(schedule.periods[0].not_deducted, 0);

  Exec(*db, "UPDATE NETO SET VALOR = ? WHERE EMPLEADO = 'E-1008'", {Value::Of(kNetPay)});
  Exec(*db, "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 3, 'E-1008', ?)",
       {Value::Of(kNetPay)});
  for (int month = 3; month <= 4; ++month) {
    const payroll::SchedulePeriod& p = schedule.periods[static_cast<std::size_t>(month - 3)];
    const std::string at = "month " + std::to_string(month);
    payroll::RunOptions run;
    run.year = 2024;
    run.month = month;
    run.type = "M";
    ASSERT_TRUE(Run(*db, run).ok()) << at;
    const std::vector<Value> period = {Value::Of(int64_t{month}), Value::Of(kLoan)};
    EXPECT_EQ(
        p.total,
        Number(*db, "SELECT sum(VALOR) FROM TAB_N WHERE ANO = 2024 AND MES = ? AND N_PRESTAMO = ?", period))
        << at;
    EXPECT_NEAR(p.not_deducted,
                Number(*db,
                       "SELECT sum(CALCULADO - DEDUCIDO) FROM LIQ_FALTA WHERE ANO = 2024 AND MES = ? AND "
                       "N_PRESTAMO = ?",
                       period),
                1e-9)
        << at;
    payroll::CloseResult closed;
    ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, month, "M", false}, &closed).ok()) << at;
    const std::vector<Value> loan = {Value::Of(kLoan)};
    EXPECT_EQ(p.closing, Number(*db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = 'K01'", loan))
        << at;
    EXPECT_EQ(p.overdue,
              Number(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = 'K01'", loan))
        << at;
  }
  // April charges late interest on March's overdue part, and cuts again.
  EXPECT_GT(schedule.periods[1].late_interest, 0);
  EXPECT_GT(schedule.periods[1].overdue, schedule.periods[0].overdue);
}

TEST_P(SchedulePayTest, ANetPayThatProjectsNothingIsRefused) {
  struct Case {
    const char* what;
    double pay;
    bool capped;
    const char* message;
  };
  const Case cases[] = {
      {"zero", 0, true, "--pay 0 for loan 'P-0008' is not a net pay: it takes an amount above 0"},
      {"negative", -100, true, "--pay -100 for loan 'P-0008' is not a net pay: it takes an amount above 0"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), true, "is not a net pay"},
      {"infinite", std::numeric_limits<double>::infinity(), true, "is not a net pay"},
      {"no cap", kNetPay, false, "payroll type 'M' has no cap (TNM.TOPE is NULL): --pay projects nothing"},
  };
  auto db = NewDatabase(true);
  for (const Case& c : cases) {
    Exec(*db, c.capped ? "UPDATE TNM SET TOPE = 50" : "UPDATE TNM SET TOPE = NULL");
    payroll::Schedule schedule;
    const Status s = Project(*db, c.pay, 1, &schedule);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
  }
  // On the command line, what is not a number is refused before the database is opened.
  std::string output;
  EXPECT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0008 --from 2024-03 --pay 12abc", &output), 2);
  EXPECT_NE(output.find("--pay 12abc for loan 'P-0008' is not an amount"), std::string::npos) << output;
}

// Without --pay the outputs keep their columns; with it, the table and the CSV add what was not deducted
// and the overdue part after the closing balance.
TEST_P(SchedulePayTest, TheOutputsShowTheCutOnlyWithAPay) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE TNM SET TOPE = 50 WHERE TIPO_NOMINA = 'M'");
  const std::string base = "schedule --db '" + location_ + "' --loan P-0008 --from 2024-03 --periods 1";
  std::string output;
  ASSERT_EQ(Tolvs(base + " --format csv", &output), 0) << output;
  EXPECT_EQ(output.substr(0, output.find('\n')),
            "period,made_up,interest_days,opening_balance,interest,capital,insurance,late_interest,total,"
            "closing_balance,installments_left,rate_carried,event");
  ASSERT_EQ(Tolvs(base + " --pay 60000 --format csv", &output), 0) << output;
  EXPECT_EQ(output.substr(0, output.find('\n')),
            "period,made_up,interest_days,opening_balance,interest,capital,insurance,late_interest,total,"
            "closing_balance,not_deducted,overdue,installments_left,rate_carried,event");
  EXPECT_NE(output.find(",727377,7700,7700,21,no,\n"), std::string::npos) << output;
  ASSERT_EQ(Tolvs(base, &output), 0) << output;
  EXPECT_EQ(output.find("overdue"), std::string::npos) << output;
  ASSERT_EQ(Tolvs(base + " --pay 60000", &output), 0) << output;
  EXPECT_NE(output.find("not ded.        overdue"), std::string::npos) << output;
  ASSERT_EQ(Tolvs(base + " --pay 60000 --format json", &output), 0) << output;
  EXPECT_NE(output.find("\"not_deducted\": 7700, \"overdue\": 7700"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Backends, SchedulePayTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
