// The currency rows of the late-interest rate are read once a run and handed to the module from the first
// row of the run's month: the module passes over every row of an earlier month, so it reads what it would
// have stopped at, and still reads a row when every row is earlier. A row observer (an explanation) sees
// every row from the first.
#include <gtest/gtest.h>

#include "host/day_serial.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/loan_reads/loan_source.h"
#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::Value;
using testing::PayrollHostTest;
using tolvs::Table;

class CurrencyRowsTest : public PayrollHostTest {};

TEST_P(CurrencyRowsTest, RowsStartAtTheRunsMonth) {
  auto db = NewDatabase(true);
  const struct {
    const char* origin;
    std::vector<const char*> dates;  // of the currency's rows; "" for none
    std::string first;               // the first row the module reads, "" for none
  } cases[] = {
      {"BEFORE",
       {"2023-12-01", "2024-01-31", "2024-02-29", "2024-03-01", "2024-03-20", "2024-04-01"},
       "2024-03-01"},
      {"EARLIER", {"2023-01-01", "2024-02-29"}, "2024-02-29"},
      {"LATER", {"2024-04-01", "2025-01-01"}, "2024-04-01"},
      {"UNDATED1", {"", "2024-03-05"}, "2024-03-05"},
      {"UNDATED", {""}, ""},
      {"NONE", {}, "none"},
  };
  for (const auto& c : cases) {
    for (const char* date : c.dates) {
      Exec(*db, "INSERT INTO MNDC VALUES (?, ?, 8, 8)",
           {Value::Of(c.origin), *date ? Value::Of(date) : Value::Null()});
    }
  }
  std::vector<payroll::LoanRow> loans;
  ASSERT_TRUE(payroll::ReadLoan(*db, "P-0001", &loans).ok());
  ASSERT_EQ(loans.size(), 1u);
  for (const bool observed : {false, true}) {
    payroll::PayrollHost host(*db, payroll::OnStop::Continue);
    int rows_seen = 0;
    if (observed) host.set_row_observer([&](Table) { ++rows_seen; });
    for (int round = 0; round < 2; ++round) {  // the first hand-over reads the rows, the second is served
      for (const auto& c : cases) {
        ASSERT_TRUE(host.PositionLoan(loans[0], {}, {}).ok());
        host.GLO().ANO = "2024";
        host.GLO().MES = "3";
        host.PassThrough(Table::MNDC, std::string("SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = '") + c.origin +
                                          "' ORDER BY MNDC.FECHA");
        std::string first = "none";
        if (host.ReadNext(Table::MNDC)) {
          first = IsEmptyDate(host.MNDC().FECHA) ? "" : FormatIsoDate(host.MNDC().FECHA);
        }
        std::string expected = c.first;
        // Seen from the first: the earliest row, or one without a date where SQLite orders it first.
        if (observed && !c.dates.empty()) {
          std::vector<std::string> dates(c.dates.begin(), c.dates.end());
          expected = sqlite() ? dates.front()
                              : (dates.front().empty() && dates.size() > 1 ? dates[1] : dates.front());
        }
        EXPECT_EQ(first, expected) << c.origin << (observed ? ", observed" : "") << ", round " << round;
        const payroll::LoanOutput output = host.TakeOutput();
        EXPECT_EQ(output.without_rows.empty(), !c.dates.empty()) << c.origin;
      }
    }
    EXPECT_EQ(rows_seen > 0, observed);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CurrencyRowsTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
