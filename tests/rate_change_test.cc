// Dated rate changes on the demo payroll, on SQLite and PostgreSQL: recorded from a month, the run of that
// month charges the new rate and writes it to the loan with the value before kept, so a rerun and a discard
// put it back; keeping the term generates the installment again so that the loan ends with its last one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/decimal.h"
#include "payroll/close/period_close.h"
#include "payroll/close/period_discard.h"
#include "payroll/close/period_reopen.h"
#include "payroll/close/rate_change_record.h"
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

class RateChangeTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  RateChangeTest() : PayrollFixture(GetParam()) {}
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
  Status Close(payroll::Database& db, int month) {
    CloseResult result;
    return payroll::ClosePeriod(db, {2024, month, "", false}, &result);
  }
  Status Discard(payroll::Database& db, int month) {
    payroll::DiscardResult result;
    return payroll::DiscardPeriod(db, {2024, month, "", false}, &result);
  }
  Status Change(payroll::Database& db, const std::string& loan, int month, double rate, bool keep_term) {
    payroll::RateChangeRequest request;
    request.loan = loan;
    request.year = 2024;
    request.month = month;
    request.rate = rate;
    request.keep_term = keep_term;
    std::vector<payroll::RateChangeRecorded> recorded;
    return payroll::RecordRateChange(db, request, &recorded);
  }
  double Number(payroll::Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return std::nan("");
    const Value v = rows->Get(0);
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
  double Loan(payroll::Database& db, const std::string& loan, const std::string& column) {
    return Number(db, "SELECT " + column + " FROM MSP WHERE N_PRESTAMO = '" + loan + "'");
  }
  double Balance(payroll::Database& db, const std::string& loan) {
    return Number(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = '" + loan + "' AND CONCEPTO = 'K01'");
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
// P-0001 (class VIV, 98,500,000 at 12% a year, 30-day interest periods of a 360-day year) changes to 9% from
// April: March charges 12%, April 9% on what March's close left; the installment stays. A rerun of April
// computes the same, and a discard of April puts the rate back.
TEST_P(RateChangeTest, TheNewRateChargesItsMonthAndNotTheOneBefore) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Change(*db, "P-0001", 4, 9, false).ok());
  RunResult march;
  ASSERT_TRUE(RunMonth(*db, 3, &march).ok());
  EXPECT_EQ(march.rate_changes, 0);
  EXPECT_EQ(Posted(*db, 3, "P-0001", "I01"), RoundReal(98500000 * 0.12 * 30 / 360, 0));
  EXPECT_EQ(Loan(*db, "P-0001", "I"), 12);
  ASSERT_TRUE(Close(*db, 3).ok());
  const double balance = Balance(*db, "P-0001");
  const double installment = Loan(*db, "P-0001", "CUOTA");
  const std::string before_april = Content(*db);

  RunResult april;
  ASSERT_TRUE(RunMonth(*db, 4, &april).ok());
  EXPECT_EQ(april.rate_changes, 1);
  const double interest = RoundReal(balance * 0.09 * 30 / 360, 0);
  EXPECT_EQ(Posted(*db, 4, "P-0001", "I01"), interest);
  EXPECT_EQ(Posted(*db, 4, "P-0001", "K01"), installment - interest);
  EXPECT_EQ(Loan(*db, "P-0001", "I"), 9);
  EXPECT_EQ(Loan(*db, "P-0001", "CUOTA"), installment);
  // Each month's interest is checked at the rate it was run on: March's at 12, though MSP.I holds 9 now.
  EXPECT_EQ(Flags(*db, 3, "P-0001").find("interest-days"), std::string::npos);
  EXPECT_EQ(Flags(*db, 4, "P-0001").find("interest-days"), std::string::npos);
  std::string shown;
  ASSERT_EQ(Tolvs("explain --db '" + location_ + "' --year 2024 --month 4 --loan P-0001", &shown), 0)
      << shown;
  EXPECT_NE(shown.find("event: rate changed from 12 to 9 from 2024-04, the installment kept\n"),
            std::string::npos)
      << shown;
  const std::string run = Content(*db);
  ASSERT_TRUE(RunMonth(*db, 4).ok());
  EXPECT_EQ(Content(*db), run);

  ASSERT_TRUE(Discard(*db, 4).ok());
  EXPECT_EQ(Loan(*db, "P-0001", "I"), 12);
  EXPECT_EQ(Content(*db), before_april);

  // Closed and reopened, April keeps the rate its run wrote; discarding the run then puts it back.
  ASSERT_TRUE(RunMonth(*db, 4).ok());
  ASSERT_TRUE(Close(*db, 4).ok());
  EXPECT_EQ(Loan(*db, "P-0001", "I"), 9);
  CloseResult reopened;
  ASSERT_TRUE(payroll::ReopenPeriod(*db, {2024, 4, "", false}, &reopened).ok());
  EXPECT_EQ(Content(*db), run);
  ASSERT_TRUE(Discard(*db, 4).ok());
  EXPECT_EQ(Content(*db), before_april);
}

// P-0008 (class VIV, 750,000 at 12%, a 365-day year, installment 37,700) with nine installments left from
// April, changed to 6% from April: keeping the term, April's installment is the level installment of the
// balance over those nine at the new rate, and December's, the last, leaves the balance at 0; keeping the
// installment, 37,700 a month leaves part of the balance when the term ends.
TEST_P(RateChangeTest, KeepingTheTermTheLoanEndsWithItsLastInstallment) {
  for (const bool keep_term : {true, false}) {
    SCOPED_TRACE(keep_term ? "keeping the term" : "keeping the installment");
    auto db = NewDatabase(true);
    // (720 - 420) / 30: ten installments left in March, nine from April.
    Exec(*db, "UPDATE MSP SET TRANSCURRIDO = 420 WHERE N_PRESTAMO = 'P-0008'");
    ASSERT_TRUE(Change(*db, "P-0008", 4, 6, keep_term).ok());
    const double installment = Loan(*db, "P-0008", "CUOTA");
    for (int month = 3; month <= 12; ++month) {
      Status s = RunMonth(*db, month);
      ASSERT_TRUE(s.ok()) << month << ": " << s.message();
      if (month == 4) {
        const double rate = 0.00493151;  // 6 x 30 / 36500, cut to 8 decimals
        const double p = std::pow(1 + rate, 9);
        const double level = RoundReal((750000 - Posted(*db, 3, "P-0008", "K01")) * rate * p / (p - 1), 0);
        EXPECT_EQ(Loan(*db, "P-0008", "CUOTA"), keep_term ? level : installment);
      }
      s = Close(*db, month);
      ASSERT_TRUE(s.ok()) << month << ": " << s.message();
      if (month == 11) {
        EXPECT_GT(Balance(*db, "P-0008"), 0);
      }
    }
    EXPECT_EQ(Loan(*db, "P-0008", "TRANSCURRIDO"), 720);
    if (keep_term) {
      EXPECT_EQ(Balance(*db, "P-0008"), 0);
    } else {
      EXPECT_GT(Balance(*db, "P-0008"), 0);
    }
  }
}

// --class records one change for each loan of the class that MSP holds then; each refusal names what was
// wrong and leaves the database as it was.
TEST_P(RateChangeTest, AClassChangesItsLoansNowAndWhatCannotApplyIsRefused) {
  auto db = NewDatabase(true);
  std::string output;
  ASSERT_EQ(Tolvs("rate --db '" + location_ + "' --class LIB --from 2024-04 --rate 20 --keep term", &output),
            0)
      << output;
  EXPECT_EQ(Number(*db, "SELECT COUNT(*) FROM EVT WHERE CLASE_EVT = 'TASA' AND ANO = 2024 AND MES = 4"),
            Number(*db, "SELECT COUNT(*) FROM MSP WHERE CLASE_PRE = 'LIB'"));
  EXPECT_NE(output.find("recorded a rate change of loan P-0003 (payroll type M) from 24 to 20 from 2024-04"),
            std::string::npos)
      << output;
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  ASSERT_TRUE(Close(*db, 3).ok());
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"--loan NOPE --from 2024-04 --rate 9", 1, "unknown loan 'NOPE': it has no row in MSP"},
      {"--class NOPE --from 2024-04 --rate 9", 1, "unknown loan class 'NOPE': it has no row in CMP"},
      {"--loan P-0001 --from 2024-03 --rate 9", 1, "period 2024-03 was closed at"},
      {"--class LIB --from 2024-04 --rate 18", 1,
       "loan 'P-0003', payroll type 'M', period 2024-04: a rate change to 20 is recorded"},
      {"--loan P-0001 --from 2024-04 --rate nine", 2, "--rate nine is not a rate"},
      {"--loan P-0001 --from 2024-04 --rate -1", 2, "--rate -1 is not a rate"},
      {"--loan P-0001 --from 2024-4 --rate 9", 2, "--from 2024-4 is not a month YYYY-MM"},
      {"--loan P-0001 --from 2024-13 --rate 9", 2, "--from 2024-13 is not a month YYYY-MM"},
      {"--from 2024-04 --rate 9", 2, "rate takes --loan N or --class C"},
      {"--loan P-0001 --class VIV --from 2024-04 --rate 9", 2, "excludes"},
  };
  const std::string before = Content(*db);
  for (const auto& c : cases) {
    EXPECT_EQ(Tolvs("rate --db '" + location_ + "' " + c.args, &output), c.status) << c.args;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
  }
  EXPECT_EQ(Content(*db), before);
}

// Worker processes apply the period's events as one process does: a class's rate change keeping the term, a
// settlement, and a loan settled before left out.
TEST_P(RateChangeTest, WorkersApplyTheEventsAsOneRunDoes) {
  std::string contents[2];
  for (const int workers : {1, 3}) {
    auto db = NewDatabase(true);
    ASSERT_TRUE(Change(*db, "P-0001", 3, 9, true).ok());
    payroll::RateChangeRequest by_class;
    by_class.loan_class = "LIB";
    by_class.year = 2024;
    by_class.month = 4;
    by_class.rate = 20;
    std::vector<payroll::RateChangeRecorded> recorded;
    ASSERT_TRUE(payroll::RecordRateChange(*db, by_class, &recorded).ok());
    payroll::SettlementRecorded settled;
    ASSERT_TRUE(payroll::RecordSettlement(*db, {"P-0008", 2024, 3}, &settled).ok());
    RunResult result;
    for (const int month : {3, 4}) {
      RunOptions o;
      o.year = 2024;
      o.month = month;
      o.workers = workers;
      o.location = location_;
      const Status s = Run(*db, o, &result);
      ASSERT_TRUE(s.ok()) << s.message();
      if (month == 3) {
        ASSERT_TRUE(Close(*db, 3).ok());
      }
    }
    EXPECT_EQ(result.rate_changes, 3);
    EXPECT_EQ(result.settled_left_out, 1);
    Exec(*db, "UPDATE CIE SET F_CIERRE = '2024-04-01T00:00:00Z'");  // the close's clock is not compared
    contents[workers == 1 ? 0 : 1] = Content(*db);
  }
  EXPECT_EQ(contents[0], contents[1]);
}

INSTANTIATE_TEST_SUITE_P(Backends, RateChangeTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
