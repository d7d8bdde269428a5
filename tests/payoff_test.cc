// `tolvs payoff` on the demo payroll, on SQLite and PostgreSQL: on a period's last day the quote charges what
// the period's run posts, on any other day the interest runs from the loan's last interest date to that day,
// what cannot be quoted is refused by name, and the payroll database is left as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/day_serial.h"
#include "payroll/close/period_close.h"
#include "payroll/schedule/payoff_quote.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using payroll::Value;

class PayoffTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PayoffTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  payroll::PayoffQuote Quote(payroll::Database& db, const std::string& loan, const std::string& date) {
    payroll::PayoffRequest request;
    request.loan = loan;
    request.date = ParseIsoDate(date).value();
    request.module_path = TOLVS_MODULE_PATH;
    payroll::PayoffQuote quote;
    const Status s = payroll::QuotePayoff(db, request, &quote);
    EXPECT_TRUE(s.ok()) << loan << " on " << date << ": " << s.message();
    return quote;
  }

  // The loan's entry of March 2024 under the class's concept `column` (CPTO_I, CPTO_S, CPTO_IM), or -1.
  double Posted(payroll::Database& db, const std::string& loan, const std::string& column) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    const Status s = db.Query(
        "SELECT T.VALOR FROM TAB_N T, MSP M, CMP C WHERE T.ANO = 2024 AND T.MES = 3 AND T.N_PRESTAMO = ? AND "
        "M.N_PRESTAMO = T.N_PRESTAMO AND C.CLASE_PRE = M.CLASE_PRE AND T.CONCEPTO = C." +
            column,
        {Value::Of(loan)}, &rows);
    if (!s.ok() || !rows->Next(&has_row).ok() || !has_row) return -1;
    const Value v = rows->Get(0);
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
};

// Every demo loan, quoted on the last day of its type's March (the monthly type's 31st, the fortnightly
// type's 15th) before March is run. The loans cover interest mode V (P-0002, P-0004, with installments the
// run generates), an excluded balance (P-0005), the calendar year's days (P-0008) and the fortnightly type.
TEST_P(PayoffTest, OnAPeriodsLastDayTheQuoteChargesWhatThePeriodsRunPosts) {
  auto db = NewDatabase(true);
  const std::string pristine = Content(*db);
  const std::map<std::string, std::string> last_day = {
      {"P-0001", "2024-03-31"}, {"P-0002", "2024-03-31"}, {"P-0003", "2024-03-31"},
      {"P-0004", "2024-03-31"}, {"P-0005", "2024-03-31"}, {"P-0006", "2024-03-15"},
      {"P-0007", "2024-03-15"}, {"P-0008", "2024-03-31"}, {"P-0009", "2024-03-15"}};
  std::map<std::string, payroll::PayoffQuote> quotes;
  for (const auto& [loan, day] : last_day) quotes[loan] = Quote(*db, loan, day);
  EXPECT_EQ(Content(*db), pristine);

  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  int with_interest = 0;
  for (const auto& [loan, q] : quotes) {
    const double interest = Posted(*db, loan, "CPTO_I");
    if (interest < 0) continue;  // P-0006 charges none; P-0007's interest period has not ended by the 15th
    ++with_interest;
    EXPECT_EQ(q.interest, interest) << loan;
    EXPECT_EQ(q.insurance, std::max(0.0, Posted(*db, loan, "CPTO_S"))) << loan;
    EXPECT_EQ(q.late_interest, std::max(0.0, Posted(*db, loan, "CPTO_IM"))) << loan;
    EXPECT_EQ(q.total, q.balance + q.interest + q.insurance + q.late_interest) << loan;
  }
  EXPECT_EQ(with_interest, 7);
  EXPECT_EQ(quotes["P-0002"].balance, 79800000);
  EXPECT_EQ(quotes["P-0002"].overdue, 1500000);
}

// The interest is the module's: the balance (less CMP.SALDO_EXCLUIDO) x MSP.I / 100 x days / 360, rounded,
// for the days from the last interest date to the day.
TEST_P(PayoffTest, TheInterestRunsFromTheLastInterestDateToTheDay) {
  auto db = NewDatabase(true);
  struct Case {
    const char* loan;
    const char* date;
    long days;
    double interest;
    const char* what;
  };
  const Case cases[] = {
      {"P-0001", "2024-03-15", 15, 492500, "inside a period: 98500000 x 12% x 15 / 360"},
      {"P-0001", "2024-04-15", 46, 1510333, "March not yet closed: its days count too, past the day cap"},
      {"P-0007", "2024-03-15", 5, 6944,
       "its 30-day interest period runs past the day: 2500000 x 20% x 5 / 360"},
      {"P-0007", "2024-03-10", 0, 0, "on its last interest date"},
      {"P-0009", "2024-03-31", 31, 347394, "between two fortnightly periods: 24450000 x 16.5% x 31 / 360"},
  };
  for (const Case& c : cases) {
    const payroll::PayoffQuote q = Quote(*db, c.loan, c.date);
    EXPECT_EQ(q.interest_days, c.days) << c.loan << " on " << c.date << ": " << c.what;
    EXPECT_EQ(q.interest, c.interest) << c.loan << " on " << c.date << ": " << c.what;
  }
}

TEST_P(PayoffTest, WhatCannotBeQuotedIsRefusedByNameAndNothingIsWritten) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  payroll::CloseResult closed;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "", false}, &closed).ok());
  Exec(*db, "UPDATE SLD SET SALDO = 0 WHERE N_PRESTAMO = 'P-0008'");
  Exec(*db, "UPDATE MSP SET F_ULT_INT = '2024-04-10' WHERE N_PRESTAMO = 'P-0007'");
  const std::string before = Content(*db);
  const std::string at = " --db '" + location_ + "'";
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"--loan NOPE --date 2024-04-30", 1, "unknown loan 'NOPE': it has no row in MSP"},
      {"--loan P-0001 --date 2024-04-31", 2, "--date 2024-04-31 is not a date YYYY-MM-DD"},
      {"--loan P-0001 --date 30/04/2024", 2, "--date 30/04/2024 is not a date YYYY-MM-DD"},
      {"--loan P-0001 --date 2024-03-20", 1,
       "loan 'P-0001': --date 2024-03-20 is inside the closed period 2024-03 of payroll type 'M' (2024-03-01 "
       "to "
       "2024-03-31)"},
      {"--loan P-0006 --date 2024-02-20", 1,
       "loan 'P-0006': --date 2024-02-20 is before the closed period 2024-03 of payroll type 'Q'"},
      {"--loan P-0007 --date 2024-04-09", 1,
       "loan 'P-0007': --date 2024-04-09 is before the loan's last interest date 2024-04-10"},
      {"--loan P-0008 --date 2024-04-30", 1,
       "loan 'P-0008' has no balance to settle: SLD.SALDO under 'K01' is 0"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(Tolvs("payoff" + at + " " + c.args, &output), c.status) << c.args << ": " << output;
    EXPECT_NE(output.find("tolvs: "), std::string::npos) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
  }
  EXPECT_EQ(Content(*db), before);

  // After the close: April's interest from March's last day, on the balance the close left.
  std::string json;
  ASSERT_EQ(Tolvs("payoff" + at + " --loan P-0003 --date 2024-04-30 --format json", &json), 0) << json;
  EXPECT_EQ(
      json,
      "{\"loan\": \"P-0003\", \"type\": \"M\", \"date\": \"2024-04-30\", \"last_interest_date\": "
      "\"2024-03-31\", \"interest_days\": 30, \"balance\": 9423332, \"interest\": 188467, \"insurance\": 0, "
      "\"late_interest\": 9413.36, \"overdue\": 470668, \"total\": 9621212.36}\n");
  std::string text;
  ASSERT_EQ(Tolvs("payoff" + at + " --loan P-0003 --date 2024-04-30", &text), 0) << text;
  EXPECT_NE(text.find("total                9621212.36"), std::string::npos) << text;
  EXPECT_EQ(Content(*db), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, PayoffTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
