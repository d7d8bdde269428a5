// Final settlements on the demo payroll, on SQLite and PostgreSQL: recorded for a period, the period's run
// deducts the whole balance, its close leaves the balance at 0, later runs leave the loan out, and reopen and
// discard put every value back; a settlement the run cannot take in full leaves the loan in the runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "payroll/close/period_close.h"
#include "payroll/close/period_discard.h"
#include "payroll/close/period_reopen.h"
#include "payroll/close/settlement_record.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using payroll::Value;

class SettlementTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  SettlementTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  Status RunMonth(payroll::Database& db, int month, RunResult* result = nullptr) {
    RunOptions o;
    o.year = 2024;
    o.month = month;
    return Run(db, o, result);
  }
  Status Close(payroll::Database& db, int month, CloseResult* result) {
    return payroll::ClosePeriod(db, {2024, month, "", false}, result);
  }
  Status Settle(payroll::Database& db, const std::string& loan, int month = 3) {
    payroll::SettlementRecorded recorded;
    return payroll::RecordSettlement(db, {loan, 2024, month}, &recorded);
  }
  double Number(payroll::Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return std::nan("");
    const Value v = rows->Get(0);
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
  double Balance(payroll::Database& db, const std::string& loan, const std::string& concept_code) {
    return Number(
        db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = '" + loan + "' AND CONCEPTO = '" + concept_code + "'");
  }
  double Posted(payroll::Database& db, int month, const std::string& loan, const std::string& concept_code) {
    return Number(
        db, "SELECT COALESCE(SUM(VALOR), 0) FROM TAB_N WHERE ANO = 2024 AND MES = " + std::to_string(month) +
                " AND N_PRESTAMO = '" + loan + "' AND CONCEPTO = '" + concept_code + "'");
  }
  // The flags of the loan in the reconcile of the month against the one before, as "check" words.
  std::string Flags(payroll::Database& db, int month, const std::string& loan, long* errors = nullptr) {
    payroll::ReconcileReport report;
    payroll::ReconcileRequest request;
    request.year = 2024;
    request.month = month;
    const Status s = payroll::Reconcile(db, request, &report);
    EXPECT_TRUE(s.ok()) << s.message();
    if (errors != nullptr) *errors = report.errors;
    std::string flags;
    for (const payroll::ReconcileFlag& flag : report.flags) {
      if (flag.loan == loan) flags += flag.check + " ";
    }
    return flags;
  }
};
// P-0008 (class VIV, 750,000 left at 12% a year, installment 37,700) settled in March: the run's capital is
// the whole balance beside the month's interest, the close leaves 0, April's run leaves the loan out and
// counts it; reopening March brings it back into April's run, and discarding March leaves the database as it
// was before March was run.
TEST_P(SettlementTest, ASettledLoanEndsAtZeroIsLeftOutAndReopenAndDiscardPutEveryValueBack) {
  auto db = NewDatabase(true);
  const double interest_without = [&] {
    EXPECT_TRUE(RunMonth(*db, 3).ok());
    return Posted(*db, 3, "P-0008", "I01");
  }();
  ASSERT_GT(interest_without, 0);
  payroll::DiscardResult discarded;
  ASSERT_TRUE(payroll::DiscardPeriod(*db, {2024, 3, "", false}, &discarded).ok());

  ASSERT_TRUE(Settle(*db, "P-0008").ok());
  const std::string recorded = Content(*db);
  RunResult march;
  ASSERT_TRUE(RunMonth(*db, 3, &march).ok());
  EXPECT_EQ(march.settlements, 1);
  EXPECT_EQ(Posted(*db, 3, "P-0008", "K01"), 750000);
  EXPECT_EQ(Posted(*db, 3, "P-0008", "I01"), interest_without);  // interest mode A: the balance's interest
  EXPECT_EQ(Number(*db, "SELECT CUOTA FROM MSP WHERE N_PRESTAMO = 'P-0008'"), 37700);  // asked, not stored
  std::string shown;
  ASSERT_EQ(Tolvs("explain --db '" + location_ + "' --year 2024 --month 3 --loan P-0008", &shown), 0)
      << shown;
  EXPECT_NE(shown.find("event: settlement: the installment takes the whole balance\nposted: I01 " +
                       payroll::Value::Of(interest_without).AsText() + " K01 750000"),
            std::string::npos)
      << shown;
  const std::string run = Content(*db);

  CloseResult closed;
  Status s = Close(*db, 3, &closed);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Balance(*db, "P-0008", "K01"), 0);
  long settled = 0;
  for (const payroll::TypeClose& t : closed.types) {
    settled += t.settled;
    EXPECT_TRUE(t.unsettled.empty());
  }
  EXPECT_EQ(settled, 1);
  long errors = -1;
  EXPECT_EQ(Flags(*db, 3, "P-0008", &errors), "absent ");  // February was not run
  EXPECT_EQ(errors, 0);

  RunResult april;
  ASSERT_TRUE(RunMonth(*db, 4, &april).ok());
  EXPECT_EQ(april.settled_left_out, 1);
  EXPECT_EQ(april.loans, 8);
  EXPECT_EQ(Number(*db, "SELECT COUNT(*) FROM TAB_N WHERE N_PRESTAMO = 'P-0008' AND MES = 4"), 0);
  EXPECT_GT(Number(*db, "SELECT COUNT(*) FROM TAB_N WHERE N_PRESTAMO = 'P-0001' AND MES = 4"), 0);
  std::string output;
  ASSERT_EQ(Tolvs("run --db '" + location_ + "' --year 2024 --month 4 --type M", &output), 0) << output;
  EXPECT_NE(output.find("settled loans left out: 1"), std::string::npos) << output;
  EXPECT_EQ(Flags(*db, 4, "P-0008"), "");  // left out, not absent
  ASSERT_EQ(
      Tolvs("explain --db '" + location_ + "' --year 2024 --month 4 --loan P-0008 --format json", &shown), 0)
      << shown;
  EXPECT_NE(
      shown.find("\"events\": [\"settled: a closed period took the whole balance, so the run leaves the "
                 "loan out\"], \"left_out\": true, \"entries\": []"),
      std::string::npos)
      << shown;

  ASSERT_TRUE(payroll::DiscardPeriod(*db, {2024, 4, "", false}, &discarded).ok());
  CloseResult reopened;
  s = payroll::ReopenPeriod(*db, {2024, 3, "", false}, &reopened);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), run);
  ASSERT_TRUE(RunMonth(*db, 4, &april).ok());
  EXPECT_EQ(april.settled_left_out, 0);
  EXPECT_GT(Number(*db, "SELECT COUNT(*) FROM TAB_N WHERE N_PRESTAMO = 'P-0008' AND MES = 4"), 0);

  ASSERT_TRUE(payroll::DiscardPeriod(*db, {2024, 4, "", false}, &discarded).ok());
  ASSERT_TRUE(payroll::DiscardPeriod(*db, {2024, 3, "", false}, &discarded).ok());
  EXPECT_EQ(Content(*db), recorded);
}

// P-0003 has pending amounts (LIB) the capital may not take: the settlement's capital stops short of the
// balance, so the close names the loan and leaves it in later runs.
TEST_P(SettlementTest, ASettlementThatLeavesPartOfTheBalanceDoesNotSettleTheLoan) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Settle(*db, "P-0003").ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  const double capital = Posted(*db, 3, "P-0003", "K02");
  ASSERT_GT(capital, 0);
  ASSERT_LT(capital, 9700000);
  CloseResult closed;
  ASSERT_TRUE(Close(*db, 3, &closed).ok());
  EXPECT_EQ(Balance(*db, "P-0003", "K02"), 9700000 - capital);
  std::string unsettled;
  for (const payroll::TypeClose& t : closed.types) {
    EXPECT_EQ(t.settled, 0);
    for (const std::string& u : t.unsettled) unsettled += u;
  }
  EXPECT_NE(
      unsettled.find("loan 'P-0003': the settlement left " + payroll::Value::Of(9700000 - capital).AsText()),
      std::string::npos)
      << unsettled;
  RunResult april;
  ASSERT_TRUE(RunMonth(*db, 4, &april).ok());
  EXPECT_EQ(april.settled_left_out, 0);
  EXPECT_GT(Posted(*db, 4, "P-0003", "I02"), 0);  // computed: the pending amounts keep its capital at 0
}

// The module charges interest on the balance rounded to a whole unit, and its capital stops there: a balance
// of 750,000.4 is settled by a capital of 750,000, and the close takes the 0.4 off with it; the reopen puts
// the fraction back.
TEST_P(SettlementTest, TheCloseTakesOffTheFractionTheModuleRoundsAway) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE SLD SET SALDO = 750000.4 WHERE N_PRESTAMO = 'P-0008'");
  ASSERT_TRUE(Settle(*db, "P-0008").ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  EXPECT_EQ(Posted(*db, 3, "P-0008", "K01"), 750000);
  const std::string run = Content(*db);
  CloseResult closed;
  ASSERT_TRUE(Close(*db, 3, &closed).ok());
  EXPECT_EQ(Balance(*db, "P-0008", "K01"), 0);
  long errors = -1;
  Flags(*db, 3, "P-0008", &errors);
  EXPECT_EQ(errors, 0);
  RunResult april;
  ASSERT_TRUE(RunMonth(*db, 4, &april).ok());
  EXPECT_EQ(april.settled_left_out, 1);
  payroll::DiscardResult discarded;
  ASSERT_TRUE(payroll::DiscardPeriod(*db, {2024, 4, "", false}, &discarded).ok());
  CloseResult reopened;
  const Status s = payroll::ReopenPeriod(*db, {2024, 3, "", false}, &reopened);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), run);
}

// Each refusal names what was wrong and leaves the database as it was.
TEST_P(SettlementTest, WhatCannotBeSettledIsRefusedWithNothingWritten) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Settle(*db, "P-0008").ok());
  ASSERT_TRUE(Settle(*db, "P-0007").ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  CloseResult closed;
  ASSERT_TRUE(Close(*db, 3, &closed).ok());
  ASSERT_TRUE(Settle(*db, "P-0001", 4).ok());
  Exec(*db, "UPDATE SLD SET SALDO = 0 WHERE N_PRESTAMO = 'P-0005'");
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"--loan NOPE --year 2024 --month 4", 1, "unknown loan 'NOPE': it has no row in MSP"},
      {"--loan P-0002 --year 2031 --month 4", 1, "period 2031-04: the period is not in CPR"},
      {"--loan P-0002 --year 2024 --month 3", 1, "period 2024-03 was closed at"},
      {"--loan P-0008 --year 2024 --month 4", 1, "loan 'P-0008' is settled already"},
      {"--loan P-0001 --year 2024 --month 5", 1, "a settlement is recorded for 2024-04 already"},
      {"--loan P-0005 --year 2024 --month 4", 1, "there is no balance to settle"},
      {"--loan P-0002 --year 2024 --month 4 --period 2", 2, "--period 2 for loan P-0002"},
      {"--loan P-0002 --year 2024 --month 13", 2, "--month"},
  };
  const std::string before = Content(*db);
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(Tolvs("settle --db '" + location_ + "' " + c.args, &output), c.status) << c.args;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
    if (c.status == 1) {
      EXPECT_NE(output.find("nothing was recorded"), std::string::npos) << output;
    }
  }
  EXPECT_EQ(Content(*db), before);
  // P-0007 (payroll type Q) was settled in its own March: a loan of another type is counted alike.
  RunResult april;
  ASSERT_TRUE(RunMonth(*db, 4, &april).ok());
  EXPECT_EQ(april.settled_left_out, 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, SettlementTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
