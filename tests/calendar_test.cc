// The payroll calendar through `tolvs periods`, on SQLite and PostgreSQL: each period's state as runs, closes
// and reopens move it, and `tolvs periods add` making the months after a type's last period with its days.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Value;

class CalendarTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CalendarTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  std::string Db() const { return "'" + location_ + "'"; }

  // `tolvs periods --format csv` (with `extra`) as "type year-month" ("type year-month/2" for a second
  // period) -> the rest of its line, from first_day on.
  std::map<std::string, std::string> Periods(const std::string& extra = "") {
    std::string out;
    EXPECT_EQ(Tolvs("periods --db " + Db() + " --format csv" + extra, &out), 0) << out;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "type,year,month,period,first_day,last_day,state,closed_at,entries,loans");
    std::map<std::string, std::string> periods;
    while (std::getline(lines, line)) {
      std::istringstream cells(line);
      std::string type, year, month, period, rest;
      std::getline(cells, type, ',');
      std::getline(cells, year, ',');
      std::getline(cells, month, ',');
      std::getline(cells, period, ',');
      std::getline(cells, rest);
      periods[type + " " + year + "-" + month + (period == "1" ? "" : "/" + period)] = rest;
    }
    return periods;
  }
};

// Open before any run, run once it has entries (with their count and loans), closed with its time once
// closed, and run again after a reopen; the other type's period keeps its own state.
TEST_P(CalendarTest, EachPeriodsStateFollowsItsRunCloseAndReopen) {
  NewDatabase(true).reset();
  auto periods = Periods();
  ASSERT_EQ(periods.size(), 24u);
  for (const auto& [period, rest] : periods) EXPECT_NE(rest.find(",open,,0,0"), std::string::npos) << period;
  EXPECT_EQ(periods["M 2024-2"], "2024-02-01,2024-02-29,open,,0,0");
  EXPECT_EQ(periods["Q 2024-3"], "2024-03-01,2024-03-15,open,,0,0");

  std::string out;
  ASSERT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  periods = Periods();
  EXPECT_EQ(periods["M 2024-3"], "2024-03-01,2024-03-31,run,,18,6");
  EXPECT_EQ(periods["Q 2024-3"], "2024-03-01,2024-03-15,run,,6,3");
  EXPECT_EQ(periods["M 2024-4"], "2024-04-01,2024-04-30,open,,0,0");

  ASSERT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 3 --type M", &out), 0) << out;
  periods = Periods();
  const std::string closed = periods["M 2024-3"];
  EXPECT_TRUE(closed.starts_with("2024-03-01,2024-03-31,closed,20")) << closed;
  EXPECT_TRUE(closed.ends_with("Z,18,6")) << closed;
  EXPECT_EQ(periods["Q 2024-3"], "2024-03-01,2024-03-15,run,,6,3");
  EXPECT_EQ(Periods(" --type Q").size(), 12u);
  ASSERT_EQ(Tolvs("periods --db " + Db() + " --type M --format json", &out), 0);
  EXPECT_NE(out.find("\"month\": 3, \"period\": 1, \"first_day\": \"2024-03-01\", \"last_day\": "
                     "\"2024-03-31\", \"state\": "
                     "\"closed\", \"closed_at\": \"20"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"state\": \"open\", \"closed_at\": null, \"entries\": 0"), std::string::npos) << out;

  ASSERT_EQ(Tolvs("reopen --db " + Db() + " --year 2024 --month 3 --type M", &out), 0) << out;
  EXPECT_EQ(Periods()["M 2024-3"], "2024-03-01,2024-03-31,run,,18,6");
}

// New periods follow the days of the type's last one: the month's last day stays the last, another day is
// kept where the month has it (the last day where it does not), and every new month follows that last period
// itself, not the month made before it; the rates of the file come in the same transaction, so the new month
// runs.
TEST_P(CalendarTest, AddedPeriodsFollowTheLastPeriodsDaysAndTakeTheirRates) {
  auto db = NewDatabase(true);
  Exec(*db, "INSERT INTO TNM (TIPO_NOMINA, DIAS_MAX) VALUES ('S', 30)");
  Exec(*db,
       "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES ('S', 2024, 12, '2024-12-02', "
       "'2024-12-30')");
  std::ofstream(dir_ / "rates.csv") << "ORIGEN,FECHA,TASA,TASA_PROY\nUVR,2025-01-01,8.7,8.2\nUSD,2025-01-05,"
                                       "5.28,5.08\n";
  std::string out;
  EXPECT_EQ(Tolvs("periods add --db " + Db() + " --type M --through 2025-02 --rates " +
                      (dir_ / "rates.csv").string(),
                  &out),
            0)
      << out;
  EXPECT_EQ(out,
            "payroll type 'M': 2 periods added to CPR, 2025-01 to 2025-02, their days following 2024-12; 2 "
            "rates added to MNDC\n");
  EXPECT_EQ(Tolvs("periods add --db " + Db() + " --type S --through 2025-03", &out), 0) << out;
  EXPECT_EQ(Tolvs("periods add --db " + Db() + " --type Q --through 2025-01", &out), 0) << out;
  EXPECT_EQ(Tolvs("periods add --db " + Db() + " --type Q --through 2025-01", &out), 0) << out;
  EXPECT_EQ(out, "payroll type 'Q' already has its periods through 2025-01; no period added\n");
  auto periods = Periods();
  EXPECT_EQ(periods["M 2025-1"], "2025-01-01,2025-01-31,open,,0,0");
  EXPECT_EQ(periods["M 2025-2"], "2025-02-01,2025-02-28,open,,0,0");
  EXPECT_EQ(periods["Q 2025-1"], "2025-01-01,2025-01-15,open,,0,0");
  EXPECT_EQ(periods["S 2025-1"], "2025-01-02,2025-01-30,open,,0,0");
  EXPECT_EQ(periods["S 2025-2"], "2025-02-02,2025-02-28,open,,0,0");
  EXPECT_EQ(periods["S 2025-3"], "2025-03-02,2025-03-30,open,,0,0");
  EXPECT_EQ(periods.count("M 2025-3"), 0u);
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2025 --month 1 --type M", &out), 0) << out;
  EXPECT_EQ(out.find("late interest"), std::string::npos) << out;  // the month's rate was there
}

// Bad input is refused naming it, and nothing is added: periods and rates go in together or not at all.
TEST_P(CalendarTest, AddRefusesBadInputAndAddsNothing) {
  auto db = NewDatabase(true);
  Exec(*db, "INSERT INTO TNM (TIPO_NOMINA, DIAS_MAX) VALUES ('N', 30)");
  const std::string before = Content(*db);
  const std::string rates = (dir_ / "rates.csv").string();
  std::ofstream(rates) << "ORIGEN,FECHA,TASA,TASA_PROY\nUVR,2025-01-01,8.7,8.2\nUVR,2025-02-31,8.7,8.2\n";
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"--type X --through 2025-02", 1,
       "tolvs: error: nothing was added: payroll type 'X' has no row in TNM"},
      {"--type N --through 2025-02", 1,
       "tolvs: error: nothing was added: payroll type 'N' has no period in CPR whose days the new ones could "
       "follow"},
      {"--type M --through 2024-11", 1,
       "tolvs: error: nothing was added: --through 2024-11 is before the last period of payroll type 'M' in "
       "CPR, 2024-12"},
      {"--type M --through 2025-1", 2, "tolvs: --through: '2025-1' is not a month YYYY-MM"},
      {"--type M --through 2025-13", 2, "tolvs: --through: '2025-13' is not a month YYYY-MM"},
      {"--type M --through 2025-02x", 2, "tolvs: --through: '2025-02x' is not a month YYYY-MM"},
      {"--type M --through 2025-02 --rates " + rates, 1,
       "tolvs: error: nothing was added: " + rates +
           ": line 3, column FECHA: MNDC.FECHA holds '2025-02-31', which is not a date"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Tolvs("periods add --db " + Db() + " " + c.args, &out), c.status) << c.args << ": " << out;
    EXPECT_TRUE(out.starts_with(c.message)) << c.args << ": " << out;
  }
  EXPECT_EQ(Content(*db), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, CalendarTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
