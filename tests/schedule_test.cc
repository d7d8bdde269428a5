// `tolvs schedule` on the demo payroll, on SQLite and PostgreSQL: each projected period is what a run and a
// close of it would do to the loan, the payroll database is left as it was, and periods past the last CPR row
// follow the type's rhythm.
#include <gtest/gtest.h>

#include "payroll/period/loan_schedule.h"
#include "payroll/period/period_close.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using payroll::Value;

class ScheduleTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  ScheduleTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  payroll::Schedule Project(payroll::Database& db, const std::string& loan, int year, int month,
                            int periods) {
    payroll::ScheduleRequest request;
    request.loan = loan;
    request.year = year;
    request.month = month;
    request.periods = periods;
    request.module_path = TOLVS_MODULE_PATH;
    payroll::Schedule schedule;
    const Status s = payroll::ScheduleLoan(db, request, &schedule);
    EXPECT_TRUE(s.ok()) << s.message();
    return schedule;
  }

  double Number(payroll::Database& db, const std::string& sql, const std::vector<Value>& params) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    if (!db.Query(sql, params, &rows).ok() || !rows->Next(&has_row).ok() || !has_row) return 0;
    const Value v = rows->Get(0);
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
};

// The loans cover an installment generated at the first period (P-0009, with a request to generate it again
// that the first close clears), pending amounts (P-0003), insurance (P-0001) and late interest (P-0002).
TEST_P(ScheduleTest, EachPeriodIsWhatARunAndACloseOfItDo) {
  auto db = NewDatabase(true);
  const std::string pristine = Content(*db);
  std::map<std::string, payroll::Schedule> schedules;
  for (const char* loan : {"P-0001", "P-0002", "P-0003", "P-0009"})
    schedules[loan] = Project(*db, loan, 2024, 3, 4);
  EXPECT_EQ(Content(*db), pristine);

  for (int month = 3; month <= 6; ++month) {
    payroll::RunOptions run;
    run.year = 2024;
    run.month = month;
    ASSERT_TRUE(Run(*db, run).ok());
    for (const auto& [loan, schedule] : schedules) {
      ASSERT_EQ(schedule.periods.size(), 4u) << loan;
      const payroll::SchedulePeriod& p = schedule.periods[static_cast<std::size_t>(month - 3)];
      const std::string at = loan + ", month " + std::to_string(month);
      EXPECT_FALSE(p.made_up) << at;
      EXPECT_EQ(p.total,
                Number(*db, "SELECT sum(VALOR) FROM TAB_N WHERE ANO = 2024 AND MES = ? AND N_PRESTAMO = ?",
                       {Value::Of(int64_t{month}), Value::Of(loan)}))
          << at;
      EXPECT_EQ(p.opening, Number(*db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ?", {Value::Of(loan)}))
          << at;
    }
    payroll::CloseResult closed;
    ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, month, "", false}, &closed).ok());
    for (const auto& [loan, schedule] : schedules) {
      const payroll::SchedulePeriod& p = schedule.periods[static_cast<std::size_t>(month - 3)];
      EXPECT_EQ(p.closing, Number(*db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ?", {Value::Of(loan)}))
          << loan << ", month " << month;
      EXPECT_EQ(p.opening - p.capital, p.closing) << loan << ", month " << month;
    }
  }
}

TEST_P(ScheduleTest, PeriodsPastTheLastCprRowFollowTheTypesDaysAndAreMarked) {
  auto db = NewDatabase(true);
  // The demo's periods end in December 2024; the monthly type runs to the month's last day, the
  // fortnightly one to the 15th.
  std::string output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0001 --from 2024-11 --periods 4 --format csv",
                  &output),
            0)
      << output;
  // Interest days: to the 30th within the type's 30 days, February's 28 days.
  EXPECT_NE(output.find("\n2024-11,no,"), std::string::npos) << output;
  EXPECT_NE(output.find("\n2024-12,no,30,"), std::string::npos) << output;
  EXPECT_NE(output.find("\n2025-01,yes,30,"), std::string::npos) << output;
  EXPECT_NE(output.find("\n2025-02,yes,28,"), std::string::npos) << output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0009 --from 2024-12 --periods 2", &output), 0)
      << output;
  EXPECT_NE(output.find("\n2025-01*   31 "), std::string::npos) << output;  // 15 December to 15 January
  EXPECT_NE(output.find("* not in CPR"), std::string::npos) << output;

  EXPECT_EQ(Tolvs("schedule --db '" + location_ + "' --loan NOPE --from 2024-11", &output), 1) << output;
  EXPECT_NE(output.find("tolvs: error: loan 'NOPE': unknown loan 'NOPE': it has no row in MSP"),
            std::string::npos)
      << output;
  EXPECT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0001 --from 2024-13", &output), 2) << output;
}

// Past the currency's last rate (the demo's UVR rates end in December 2024) the last known rate is taken, and
// the periods that took it are marked; months with rates keep their own.
TEST_P(ScheduleTest, MonthsPastTheLastRateTakeTheLastKnownRate) {
  auto db = NewDatabase(true);
  const payroll::Schedule schedule = Project(*db, "P-0002", 2024, 11, 4);
  ASSERT_EQ(schedule.periods.size(), 4u);
  EXPECT_FALSE(schedule.periods[0].rate_carried);
  EXPECT_FALSE(schedule.periods[1].rate_carried);
  EXPECT_TRUE(schedule.periods[2].rate_carried);
  EXPECT_TRUE(schedule.periods[3].rate_carried);
  // The overdue balance is left alone by a close: at the same rate, the same late interest.
  EXPECT_GT(schedule.periods[2].late_interest, 0);
  EXPECT_EQ(schedule.periods[2].late_interest, schedule.periods[1].late_interest);
  EXPECT_NE(schedule.periods[0].late_interest, schedule.periods[1].late_interest);
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduleTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
