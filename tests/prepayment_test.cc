// Prepayments on the demo payroll, on SQLite and PostgreSQL: recorded for a period, taken off the balance by
// its close after the period's capital, the installment respread or kept, undone exactly by the reopen, shown
// by the journal and the reconcile, and refused with the loan and the value named when they cannot apply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/decimal.h"
#include "payroll/close/period_close.h"
#include "payroll/close/period_reopen.h"
#include "payroll/close/prepayment_record.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/schedule/loan_schedule.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::PrepaymentRecorded;
using payroll::PrepaymentRequest;
using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

class PrepaymentTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PrepaymentTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  Status RunMonth(payroll::Database& db, int month) {
    RunOptions o;
    o.year = 2024;
    o.month = month;
    return Run(db, o);
  }
  Status Close(payroll::Database& db, int month) {
    CloseResult result;
    return payroll::ClosePeriod(db, {2024, month, "", false}, &result);
  }
  Status Prepay(payroll::Database& db, double amount, bool keep_term, const std::string& loan = "P-0004") {
    PrepaymentRecorded recorded;
    return payroll::RecordPrepayment(db, PrepaymentRequest{loan, amount, 2024, 3, keep_term}, &recorded);
  }

  double Number(payroll::Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return std::nan("");
    const Value v = rows->Get(0);
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
  double Balance(payroll::Database& db) {
    return Number(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P-0004' AND CONCEPTO = 'K02'");
  }
  double Installment(payroll::Database& db) {
    return Number(db, "SELECT CUOTA FROM MSP WHERE N_PRESTAMO = 'P-0004'");
  }

  payroll::Schedule FromApril(payroll::Database& db) {
    payroll::ScheduleRequest request;
    request.loan = "P-0004";
    request.year = 2024;
    request.month = 4;
    request.module_path = TOLVS_MODULE_PATH;
    payroll::Schedule schedule;
    const Status s = payroll::ScheduleLoan(db, request, &schedule);
    EXPECT_TRUE(s.ok()) << s.message();
    return schedule;
  }

  payroll::ReconcileReport Reconciled(payroll::Database& db) {
    payroll::ReconcileReport report;
    payroll::ReconcileRequest request;
    request.year = 2024;
    request.month = 3;
    const Status s = payroll::Reconcile(db, request, &report);
    EXPECT_TRUE(s.ok()) << s.message();
    return report;
  }
};

// P-0004 (class LIB, 22% a year, 30-day installments of a 720-day term, 60 days run) prepays 1,000,000 in
// March keeping the term: the close takes the capital and then the prepayment off the balance and respreads
// what is left over the 21 installments left, which the schedule then pays off with the last.
TEST_P(PrepaymentTest, KeepingTheTermTheCloseRespreadsTheBalanceAndTheReopenUndoesEveryValue) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Prepay(*db, 1000000, true).ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  const double opening = Balance(*db);
  const double capital =
      Number(*db,
             "SELECT VALOR FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = 'P-0004' AND "
             "CONCEPTO = 'K02'");
  ASSERT_GT(capital, 0);
  const std::string before = Content(*db);

  Status s = Close(*db, 3);
  ASSERT_TRUE(s.ok()) << s.message();
  const double left = opening - capital - 1000000;
  EXPECT_EQ(Balance(*db), left);
  // The level installment of the balance left over (720 - 90) / 30 installments at 22 x 30 / 36000 a period.
  const double rate = 0.01833333;
  const double p = std::pow(1 + rate, 21);
  EXPECT_EQ(Installment(*db), RoundReal(left * rate * p / (p - 1), 0));

  const payroll::ReconcileReport report = Reconciled(*db);
  EXPECT_EQ(report.errors, 0);
  bool shown = false;
  for (const payroll::BalanceLine& line : report.balances) {
    if (line.loan != "P-0004") continue;
    shown = true;
    EXPECT_TRUE(line.holds);
    EXPECT_EQ(line.prepaid, 1000000);
    EXPECT_EQ(line.closing, left);
  }
  EXPECT_TRUE(shown);
  for (const payroll::ReconcileFlag& flag : report.flags)
    EXPECT_NE(flag.loan + flag.check, "P-0004above-installment");

  const payroll::Schedule schedule = FromApril(*db);
  ASSERT_TRUE(schedule.paid);
  EXPECT_EQ(schedule.periods.size(), 21u);
  EXPECT_EQ(schedule.periods.back().installments_left, 0);
  EXPECT_EQ(schedule.periods.front().interest + schedule.periods.front().capital, Installment(*db));

  CloseResult reopened;
  s = payroll::ReopenPeriod(*db, {2024, 3, "", false}, &reopened);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), before);
}

TEST_P(PrepaymentTest, KeepingTheInstallmentTheLoanIsPaidEarlier) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  ASSERT_TRUE(Close(*db, 3).ok());
  const std::size_t without = FromApril(*db).periods.size();
  CloseResult reopened;
  ASSERT_TRUE(payroll::ReopenPeriod(*db, {2024, 3, "", false}, &reopened).ok());

  const double installment = Installment(*db);
  ASSERT_TRUE(Prepay(*db, 2000000, false).ok());
  ASSERT_TRUE(Close(*db, 3).ok());
  EXPECT_EQ(Installment(*db), installment);
  const payroll::Schedule schedule = FromApril(*db);
  ASSERT_TRUE(schedule.paid);
  EXPECT_LT(schedule.periods.size(), without);
  EXPECT_EQ(Reconciled(*db).errors, 0);
}

// The month after a prepayment that kept the term deducts a much lower installment: the reconcile sets it
// against the month before without taking the move for an edit, while a loan whose amounts were edited by
// hand is still flagged.
TEST_P(PrepaymentTest, TheMonthAfterIsNotFlaggedForTheMoveThePrepaymentMade) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Prepay(*db, 4000000, true).ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  ASSERT_TRUE(Close(*db, 3).ok());
  ASSERT_TRUE(RunMonth(*db, 4).ok());
  Exec(*db, "UPDATE TAB_N SET VALOR = VALOR * 3 WHERE ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0008'");
  ASSERT_LT(Number(*db,
                   "SELECT VALOR FROM TAB_N WHERE ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0004' AND "
                   "CONCEPTO = 'K02'"),
            0.5 * Number(*db,
                         "SELECT VALOR FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = 'P-0004' AND "
                         "CONCEPTO = 'K02'"));
  payroll::ReconcileReport report;
  payroll::ReconcileRequest request;
  request.year = 2024;
  request.month = 4;
  const Status s = payroll::Reconcile(*db, request, &report);
  ASSERT_TRUE(s.ok()) << s.message();
  bool edited_flagged = false;
  for (const payroll::ReconcileFlag& flag : report.flags) {
    EXPECT_FALSE(flag.loan == "P-0004" && flag.check == "moved") << flag.message;
    edited_flagged = edited_flagged || (flag.loan == "P-0008" && flag.check == "moved");
  }
  EXPECT_TRUE(edited_flagged);
}

// The journal posts a prepayment to the map's *prepayment* row, and a map without one refuses the period.
TEST_P(PrepaymentTest, TheJournalPostsItUnderItsOwnRow) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Prepay(*db, 1000000, false).ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  const std::string map = (dir_ / "map.csv").string();
  const std::string demo_map = std::string(TOLVS_SOURCE_DIR) + "/docs/accounts-demo.csv";
  ASSERT_EQ(std::system(("grep -v prepayment '" + demo_map + "' > '" + map + "'").c_str()), 0);
  std::string output;
  EXPECT_EQ(
      Tolvs("journal --db '" + location_ + "' --year 2024 --month 3 --type M --map '" + map + "'", &output),
      1);
  EXPECT_NE(output.find("no row for concept '*prepayment*' (1 entry)"), std::string::npos) << output;
  ASSERT_EQ(Tolvs("journal --db '" + location_ + "' --year 2024 --month 3 --type M --map '" + demo_map + "'",
                  &output),
            0)
      << output;
  EXPECT_NE(output.find("Assets:Bank  1000000.00  ; concept:*prepayment*"), std::string::npos) << output;
  EXPECT_NE(output.find("Assets:Loans:Prepaid  -1000000.00"), std::string::npos) << output;
}

// A copy keeps the recorded prepayment, and the copy's close applies it.
TEST_P(PrepaymentTest, ACopyKeepsTheRecordAndItsCloseAppliesIt) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Prepay(*db, 1000000, false).ok());
  const std::string copy = (dir_ / "copy.db").string();
  std::string output;
  ASSERT_EQ(Tolvs("copy --from '" + location_ + "' --to '" + copy + "'", &output), 0) << output;
  ASSERT_EQ(Tolvs("run --db '" + copy + "' --year 2024 --month 3", &output), 0) << output;
  ASSERT_EQ(Tolvs("close --db '" + copy + "' --year 2024 --month 3 --type M", &output), 0) << output;
  EXPECT_NE(output.find("prepayments applied   1 loan, 1000000"), std::string::npos) << output;
}

// Each refusal names what was wrong and leaves the database as it was.
TEST_P(PrepaymentTest, WhatCannotApplyIsRefusedWithNothingWritten) {
  auto db = NewDatabase(true);
  // Recorded before the run, within the balance then; the run's capital leaves less than it.
  ASSERT_TRUE(Prepay(*db, 740000, true, "P-0008").ok());
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  ASSERT_TRUE(Prepay(*db, 100, false, "P-0001").ok());
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--loan NOPE --amount 1000 --year 2024 --month 3", "unknown loan 'NOPE': it has no row in MSP"},
      {"--loan P-0004 --amount 0 --year 2024 --month 3", "--amount 0 for loan 'P-0004' is not a prepayment"},
      {"--loan P-0004 --amount -5 --year 2024 --month 3",
       "--amount -5 for loan 'P-0004' is not a prepayment"},
      {"--loan P-0004 --amount 1000 --year 2031 --month 3", "period 2031-03: the period is not in CPR"},
      {"--loan P-0004 --amount 5800000 --year 2024 --month 3",
       "the prepayment of 5800000 is above the balance of 5568287 after the period's capital (SLD.SALDO "
       "5800000 "
       "less 231713)"},
      {"--loan P-0001 --amount 100 --year 2024 --month 3", "a prepayment of 100 is recorded for the period"},
  };
  const std::string before = Content(*db);
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(Tolvs("prepay --db '" + location_ + "' --keep term " + c.args, &output), 1) << c.args;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
    EXPECT_NE(output.find("nothing was recorded"), std::string::npos) << output;
  }
  EXPECT_EQ(Content(*db), before);

  // The close checks the amount again against the balance it finds, and applies nothing when it is above.
  Status s = Close(*db, 3);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("the prepayment of 740000 on loan 'P-0008' is above the balance of 719677 the "
                             "period's capital left"),
            std::string::npos)
      << s.message();
  EXPECT_EQ(Content(*db), before);

  // A closed period takes no prepayment.
  Exec(*db, "DELETE FROM EVT WHERE N_PRESTAMO = 'P-0008'");
  ASSERT_TRUE(Close(*db, 3).ok());
  std::string output;
  EXPECT_EQ(
      Tolvs("prepay --db '" + location_ + "' --loan P-0004 --amount 10 --year 2024 --month 3 --keep term",
            &output),
      1);
  EXPECT_NE(output.find("payroll type 'M', period 2024-03 was closed at"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Backends, PrepaymentTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
