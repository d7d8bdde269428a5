// Months chained by the cycle run, close, run the next month, close, ..., on SQLite and PostgreSQL: each
// close carries the period's capital into the balances and moves the last-interest dates, so that the next
// run starts from them. A simple loan matches its amortization table computed here, month by month.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "payroll/close/period_close.h"
#include "payroll/schedule/loan_schedule.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

std::string Date(int year, int month, int day) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

int DaysIn2024(int month) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1];
}

// Days since the epoch of an ISO date.
long Serial(const std::string& iso) {
  int y = 0;
  unsigned m = 0, d = 0;
  std::sscanf(iso.c_str(), "%d-%u-%u", &y, &m, &d);
  const std::chrono::sys_days day{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
  return static_cast<long>(day.time_since_epoch().count());
}

// ROUND to a whole unit as the module rounds a REAL: its decimal text at 15 significant digits, halves away
// from zero.
double RoundUnit(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", x);
  return std::round(std::strtod(text, nullptr));
}

struct LoanState {
  std::string type, mode, base;
  double rate = 0, balance = 0;
  long elapsed = 0;
  std::string last_interest;
};

class MonthlyCycleTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  MonthlyCycleTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // A payroll of `loans` generated loans, February 2024 its first period.
  void GenerateFromFebruary(payroll::Database& db, long loans) {
    bench::GeneratorOptions options;
    options.loans = loans;
    options.month = 2;
    options.rate_months = 2;
    ASSERT_TRUE(bench::GeneratePayroll(db, options).ok());
  }

  // The CPR rows of a later period, in the generator's rhythm: M to the month's end, Q to the 15th, S to the
  // 7th.
  void AddPeriod(payroll::Database& db, int year, int month) {
    for (const auto& [type, days] : kLastDays) {
      Exec(db, "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?)",
           {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month}),
            Value::Of(Date(year, month, 1)),
            Value::Of(Date(year, month, type == "M" ? DaysIn2024(month) : days))});
    }
  }
  const std::map<std::string, int> kLastDays = {{"M", 30}, {"Q", 15}, {"S", 7}};

  void RunAndClose(payroll::Database& db, int month) {
    RunOptions run;
    run.year = 2024;
    run.month = month;
    Status s = Run(db, run);
    ASSERT_TRUE(s.ok()) << "run of month " << month << ": " << s.message();
    CloseResult closed;
    s = payroll::ClosePeriod(db, {2024, month, "", false}, &closed);
    ASSERT_TRUE(s.ok()) << "close of month " << month << ": " << s.message();
  }

  std::map<std::string, LoanState> Loans(payroll::Database& db) {
    std::map<std::string, LoanState> out;
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query(
        "SELECT MSP.N_PRESTAMO, TIPO_NOMINA, MODO_INT, BASE_DIAS, I, TRANSCURRIDO, F_ULT_INT, SALDO FROM MSP "
        "JOIN SLD ON SLD.N_PRESTAMO = MSP.N_PRESTAMO",
        {}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    bool has_row = false;
    while (s.ok() && rows->Next(&has_row).ok() && has_row) {
      LoanState& l = out[rows->Get(0).AsText()];
      l.type = rows->Get(1).AsText();
      l.mode = rows->Get(2).AsText();
      l.base = rows->Get(3).AsText();
      l.rate = rows->Get(4).real;
      l.elapsed = static_cast<long>(rows->Get(5).integer);
      l.last_interest = rows->Get(6).AsText();
      l.balance = rows->Get(7).real;
    }
    return out;
  }

  // The period's entries: loan -> concept -> amount.
  std::map<std::string, std::map<std::string, double>> Entries(payroll::Database& db, int month) {
    std::map<std::string, std::map<std::string, double>> out;
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query("SELECT N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE ANO = 2024 AND MES = ?",
                              {Value::Of(int64_t{month})}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    bool has_row = false;
    while (s.ok() && rows->Next(&has_row).ok() && has_row)
      out[rows->Get(0).AsText()][rows->Get(1).AsText()] += rows->Get(2).real;
    return out;
  }
};

TEST_P(MonthlyCycleTest, GeneratedPayrollThroughSixClosedMonths) {
  auto db = NewDatabase(false);
  GenerateFromFebruary(*db, 300);
  for (int month = 3; month <= 7; ++month) AddPeriod(*db, 2024, month);
  long capital_loans = 0, interest_checked = 0;
  for (int month = 2; month <= 7; ++month) {
    const auto before = Loans(*db);
    RunOptions run;
    run.year = 2024;
    run.month = month;
    Status s = Run(*db, run);
    ASSERT_TRUE(s.ok()) << "run of month " << month << ": " << s.message();
    const auto entries = Entries(*db, month);
    CloseResult closed;
    s = payroll::ClosePeriod(*db, {2024, month, "", false}, &closed);
    ASSERT_TRUE(s.ok()) << "close of month " << month << ": " << s.message();
    const auto after = Loans(*db);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [loan, was] : before) {
      const LoanState& now = after.at(loan);
      const auto found = entries.find(loan);
      const std::map<std::string, double> none;
      const auto& posted = found != entries.end() ? found->second : none;
      const std::string at = "month " + std::to_string(month) + ", loan " + loan;
      const bool has_capital = posted.count("K1") != 0, has_interest = posted.count("I1") != 0;
      EXPECT_EQ(now.balance, was.balance - (has_capital ? posted.at("K1") : 0)) << at;
      EXPECT_GE(now.balance, 0) << at;
      EXPECT_EQ(now.elapsed, was.elapsed + (has_capital ? 30 : 0)) << at;
      const int last_day = was.type == "M" ? DaysIn2024(month) : kLastDays.at(was.type);
      EXPECT_EQ(now.last_interest, has_interest ? Date(2024, month, last_day) : was.last_interest) << at;
      capital_loans += has_capital;
      // Interest runs from where the last close left it to the period's last day within the type's most
      // days; for the monthly type that is the cap, 30, every month after the first.
      if (has_interest && was.mode == "A" && was.base == "N" && posted.at("I1") >= 1000) {
        const long expected =
            Serial(Date(2024, month, std::min(last_day, kLastDays.at(was.type)))) - Serial(was.last_interest);
        if (was.type == "M" && month >= 3) {
          EXPECT_EQ(expected, 30) << at;
        }
        const double days = posted.at("I1") * 360 * 100 / (RoundUnit(was.balance) * was.rate);
        EXPECT_NEAR(days, static_cast<double>(expected), 0.05) << at;
        ++interest_checked;
      }
    }
  }
  EXPECT_GT(capital_loans, 1000);
  EXPECT_GT(interest_checked, 200);
}

// Twelve periods run and closed, February 2024 to January 2025, give every loan what its schedule projected
// from February before any of them ran: each period's total, and the balance before and after it.
TEST_P(MonthlyCycleTest, TwelveClosedPeriodsAreWhatEachLoansScheduleProjected) {
  auto db = NewDatabase(false);
  GenerateFromFebruary(*db, 60);
  std::vector<std::pair<int, int>> periods = {{2024, 2}};
  for (int month = 3; month <= 13; ++month)
    periods.emplace_back(month <= 12 ? 2024 : 2025, month <= 12 ? month : 1);
  for (std::size_t i = 1; i < periods.size(); ++i) {
    const auto [year, month] = periods[i];
    AddPeriod(*db, year, month);
    // Each currency keeps February's rate, so that runs and schedules read the same rates.
    Exec(
        *db,
        "INSERT INTO MNDC (ORIGEN, FECHA, TASA, TASA_PROY) SELECT ORIGEN, ?, TASA, TASA_PROY FROM MNDC WHERE "
        "FECHA >= '2024-02-01' AND FECHA < '2024-03-01'",
        {Value::Of(Date(year, month, 1))});
  }
  std::vector<std::string> loans;
  {
    std::unique_ptr<payroll::Cursor> rows;
    ASSERT_TRUE(db->Query("SELECT N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO", {}, &rows).ok());
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row) loans.push_back(rows->Get(0).AsText());
  }
  std::map<std::string, payroll::Schedule> schedules;
  for (const std::string& loan : loans) {
    payroll::ScheduleRequest request;
    request.loan = loan;
    request.year = 2024;
    request.month = 2;
    request.periods = 12;
    request.module_path = TOLVS_MODULE_PATH;
    ASSERT_TRUE(payroll::ScheduleLoan(*db, request, &schedules[loan]).ok()) << loan;
  }
  const auto balance = [&](const std::string& loan) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(
        db->Query("SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = 'K1'", {Value::Of(loan)}, &rows)
            .ok());
    return rows->Next(&has_row).ok() && has_row ? rows->Get(0).real : 0.0;
  };
  long compared = 0;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const auto [year, month] = periods[i];
    std::map<std::string, double> opening;
    for (const std::string& loan : loans) opening[loan] = balance(loan);
    RunOptions run;
    run.year = year;
    run.month = month;
    Status s = Run(*db, run);
    ASSERT_TRUE(s.ok()) << "run of " << year << "-" << month << ": " << s.message();
    std::map<std::string, double> totals;
    {
      std::unique_ptr<payroll::Cursor> rows;
      ASSERT_TRUE(db->Query("SELECT N_PRESTAMO, VALOR FROM TAB_N WHERE ANO = ? AND MES = ?",
                            {Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &rows)
                      .ok());
      bool has_row = false;
      while (rows->Next(&has_row).ok() && has_row) totals[rows->Get(0).AsText()] += rows->Get(1).real;
    }
    CloseResult closed;
    s = payroll::ClosePeriod(*db, {year, month, "", false}, &closed);
    ASSERT_TRUE(s.ok()) << "close of " << year << "-" << month << ": " << s.message();
    for (const std::string& loan : loans) {
      const payroll::Schedule& schedule = schedules[loan];
      if (i >= schedule.periods.size()) continue;  // paid before
      const payroll::SchedulePeriod& p = schedule.periods[i];
      const std::string at = loan + " " + std::to_string(year) + "-" + std::to_string(month);
      EXPECT_FALSE(p.made_up) << at;
      EXPECT_EQ(p.opening, opening[loan]) << at;
      EXPECT_EQ(p.total, totals[loan]) << at;
      EXPECT_EQ(p.closing, balance(loan)) << at;
      ++compared;
    }
  }
  EXPECT_GT(compared, 600);
}

// A loan of 12 000 000 at 12 % a year, 360-day year, interest every 30 days in mode A, ten monthly
// installments from March to December, no insurance: its entries are the rows of a level-annuity table with
// the installment rounded to the unit, and its balance falls by each row's capital.
TEST_P(MonthlyCycleTest, ASimpleLoanFollowsItsAmortizationTable) {
  auto db = NewDatabase(false);
  Exec(*db,
       "INSERT INTO VSV VALUES ('MSP:GenNomina', 'N', '', ''), ('MSP:DEBUGTOLVU', '0', '', ''), "
       "('MSPDEBUGINT', '0', '', '')");
  Exec(*db, "INSERT INTO TNM (TIPO_NOMINA, DIAS_MAX) VALUES ('M', 30)");
  for (int month = 3; month <= 12; ++month) {
    Exec(*db, "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES ('M', 2024, ?, ?, ?)",
         {Value::Of(int64_t{month}), Value::Of(Date(2024, month, 1)),
          Value::Of(Date(2024, month, DaysIn2024(month)))});
  }
  Exec(*db,
       "INSERT INTO CMP ("
       "CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO, CPTO_S, VALOR_MIN_SEG, CPTO_IM, TIPINT_IM, SUMA_PUNTOS, "
       "PUNTOS_IM, TASA_IM, MONEDAINTM) VALUES ('SIM', 'KS', 'IS', 0, '', 0, '', 'Fija', 'N', 0, 0, '')");
  Exec(*db,
       "INSERT INTO MSP VALUES ('S-1', 'E-1', 'SIM', 'M', '2024-02-29', 12000000, 300, 30, 'A', 12, 30, 0, "
       "'2024-02-29', 0, 'N', '0', '', 0)");
  Exec(*db, "INSERT INTO SLD VALUES ('S-1', 'KS', 12000000, 0)");

  // The table: the rate of a 30-day period, 12 x 30 / 36000, is 0.01 exactly at 8 places.
  const double rate = 0.01, p = std::pow(1 + rate, 10);
  const double installment = RoundUnit(12000000 * (rate * p / (p - 1)));
  ASSERT_EQ(installment, 1266985);  // 1 266 984.92
  double balance = 12000000;
  for (int month = 3; month <= 12; ++month) {
    const double interest = RoundUnit(balance * (12.0 / 100 * 30 / 360));
    const double capital = std::min(installment - interest, balance);
    RunAndClose(*db, month);
    if (HasFatalFailure()) return;
    const auto entries = Entries(*db, month)["S-1"];
    EXPECT_EQ(entries.at("IS"), interest) << "month " << month;
    EXPECT_EQ(entries.at("KS"), capital) << "month " << month;
    EXPECT_EQ(entries.size(), 2u) << "month " << month;
    balance -= capital;
    const LoanState loan = Loans(*db).at("S-1");
    EXPECT_EQ(loan.balance, balance) << "month " << month;
    EXPECT_EQ(loan.elapsed, 30 * (month - 2)) << "month " << month;
    EXPECT_EQ(loan.last_interest, Date(2024, month, DaysIn2024(month))) << "month " << month;
  }
  // The rounded installment leaves what the table leaves, under a unit a month.
  EXPECT_LT(std::fabs(balance), 10);
}

INSTANTIATE_TEST_SUITE_P(Backends, MonthlyCycleTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
