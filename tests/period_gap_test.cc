// A period never run between a type's last closed period and the one run or closed, on SQLite and
// PostgreSQL: a run warns naming the months, a close is refused, and --allow-gap lets a payroll that truly
// skipped them go on. A run after an earlier period still open warns too.
#include <gtest/gtest.h>

#include "payroll/close/period_close.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;

class PeriodGapTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PeriodGapTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
  RunOptions Month(int month, bool allow_gap = false) {
    RunOptions o = testing::March2024();
    o.month = month;
    o.type = "M";
    o.allow_gap = allow_gap;
    return o;
  }
};

TEST_P(PeriodGapTest, ARunWarnsOfMonthsNeverRunAndACloseRefusesThem) {
  auto db = NewDatabase(true);
  RunResult result;
  // No closed period yet: nothing to be between.
  ASSERT_TRUE(Run(*db, Month(6), &result).ok());
  EXPECT_TRUE(result.warnings.empty());
  std::string out;
  ASSERT_EQ(Tolvs("discard --db '" + location_ + "' --year 2024 --month 6 --type M", &out), 0) << out;
  ASSERT_TRUE(Run(*db, Month(3)).ok());
  CloseResult closed;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "M", false}, &closed).ok());

  const std::string gap =
      "payroll type 'M', period 2024-06: 2024-04 and 2024-05, after the type's last closed period, were "
      "never run; run them first, or pass --allow-gap when the payroll truly skipped them";
  ASSERT_TRUE(Run(*db, Month(6), &result).ok());
  EXPECT_EQ(result.warnings, std::vector<std::string>{gap});
  ASSERT_TRUE(Run(*db, Month(6, true), &result).ok());
  EXPECT_TRUE(result.warnings.empty());

  const std::string before = Content(*db);
  Status s = payroll::ClosePeriod(*db, {2024, 6, "M", false}, &closed);
  EXPECT_EQ(s.message(), gap);
  EXPECT_EQ(Content(*db), before);
  EXPECT_EQ(Tolvs("close --db '" + location_ + "' --year 2024 --month 6 --type M", &out), 1);
  EXPECT_EQ(out, "tolvs: error: nothing was applied: " + gap + "\n");

  // April run and closed, May still not: the one month is named; the month right after the close has none.
  ASSERT_EQ(Tolvs("discard --db '" + location_ + "' --year 2024 --month 6 --type M", &out), 0) << out;
  ASSERT_TRUE(Run(*db, Month(4), &result).ok());
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 4, "M", false}, &closed).ok());
  ASSERT_TRUE(Run(*db, Month(6), &result).ok());
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"payroll type 'M', period 2024-06: 2024-05, after the "
                                     "type's last closed period, was never run; run it first, "
                                     "or pass --allow-gap when the payroll truly skipped it"});
  // A payroll that skipped May closes June past it.
  EXPECT_FALSE(payroll::ClosePeriod(*db, {2024, 6, "M", false}, &closed).ok());
  EXPECT_EQ(Tolvs("close --db '" + location_ + "' --year 2024 --month 6 --type M --allow-gap", &out), 0)
      << out;
}

// Before a type's first close the order is not enforced, but a period run after an earlier one still open
// starts from loans that close has not moved on (interest days counted again): the run says so, by name.
TEST_P(PeriodGapTest, ARunAfterAnEarlierPeriodStillOpenWarnsBeforeTheTypesFirstClose) {
  auto db = NewDatabase(true);
  RunResult result;
  ASSERT_TRUE(Run(*db, Month(3), &result).ok());
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_TRUE(Run(*db, Month(4), &result).ok());
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{
                "payroll type 'M', period 2024-04: the earlier period 2024-03 was run and is still open, so "
                "this period is computed from the loans as they were before it (its interest days and "
                "capital counted again), and 2024-03 cannot be closed after it; close 2024-03 first (tolvs "
                "close), or discard this run (tolvs discard) unless it is a trial"});
  std::string out;
  ASSERT_EQ(Tolvs("run --db '" + location_ + "' --year 2024 --month 4 --type M", &out), 0) << out;
  EXPECT_NE(out.find("the earlier period 2024-03 was run and is still open"), std::string::npos) << out;
  // Discarded and run again after March's close: nothing to warn of.
  ASSERT_EQ(Tolvs("discard --db '" + location_ + "' --year 2024 --month 4 --type M", &out), 0) << out;
  CloseResult closed;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "M", false}, &closed).ok());
  ASSERT_TRUE(Run(*db, Month(4), &result).ok());
  EXPECT_TRUE(result.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, PeriodGapTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
