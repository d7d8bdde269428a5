// `tolvs schedule` on the demo payroll, on SQLite and PostgreSQL: each projected period is what a run and a
// close of it would do to the loan, the payroll database is left as it was, and periods past the last CPR row
// follow the type's rhythm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "payroll/close/period_close.h"
#include "payroll/schedule/loan_schedule.h"
#include "payroll/schedule/schedule_chart.h"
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

// The loan's appraisals are found code by code beside those of other codes, of the same loan and of others
// (a NULL code too), and by a scan where the codes are many; the pending amounts by the loan's employee. The
// first period is the run's either way.
TEST_P(ScheduleTest, TheLoansAppraisalsAreFoundAmongOtherCodes) {
  for (const int other_codes : {0, 70}) {
    auto db = NewDatabase(true);
    for (const char* code : {"AAA", "ZZZ"}) {
      Exec(*db, "INSERT INTO DCPT VALUES (?, 'P-0001', '2024-01-01', 999000000.00)", {Value::Of(code)});
    }
    Exec(*db, "INSERT INTO DCPT VALUES (NULL, 'P-0001', '2024-01-01', 999000000.00)");
    for (int i = 0; i < other_codes; ++i) {
      Exec(*db, "INSERT INTO DCPT VALUES (?, 'P-0002', '2024-01-01', 1.00)",
           {Value::Of("C-" + std::to_string(i))});
    }
    std::map<std::string, payroll::Schedule> schedules;
    for (const char* loan : {"P-0001", "P-0002", "P-0003"}) schedules[loan] = Project(*db, loan, 2024, 3, 1);
    payroll::RunOptions run;
    run.year = 2024;
    run.month = 3;
    ASSERT_TRUE(Run(*db, run).ok());
    for (const auto& [loan, schedule] : schedules) {
      ASSERT_EQ(schedule.periods.size(), 1u) << loan;
      EXPECT_EQ(schedule.periods[0].total,
                Number(*db, "SELECT sum(VALOR) FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = ?",
                       {Value::Of(loan)}))
          << loan << " beside " << other_codes << " other codes";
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

// Before the type's first close nothing stops a projection from starting after a period run and still open;
// it starts from the loan as that period's close would not have left it, and says so on standard error.
TEST_P(ScheduleTest, AProjectionAfterAPeriodStillOpenWarns) {
  auto db = NewDatabase(true);
  std::string output;
  ASSERT_EQ(Tolvs("run --db '" + location_ + "' --year 2024 --month 3 --type M", &output), 0) << output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0004 --from 2024-04 --periods 1", &output), 0)
      << output;
  EXPECT_NE(output.find("warning: loan 'P-0004': the earlier period 2024-03 of payroll type 'M' was run and "
                        "is still open, so the projection starts from the loan as it was before that period"),
            std::string::npos)
      << output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0004 --from 2024-03 --periods 1", &output), 0)
      << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
}

// A made-up period that follows one ending on its month's last day ends on its own month's last day, however
// many days either month has; the interest days show it (the monthly type counts at most 30 days, to the
// 30th, from the last period's end). Each case cuts the monthly type's CPR rows after `cpr_through`.
TEST_P(ScheduleTest, AMadeUpPeriodKeepsAMonthsLastDayTheLast) {
  struct Case {
    int cpr_through;         // the monthly type's last CPR month of 2024
    int from;                // the first scheduled month of 2024
    std::vector<long> days;  // the interest days of each made-up period, from the month after cpr_through
  };
  for (const Case& c : {
           // 30 November: December ends on the 31st, so January counts 30 days from it, not 31 from the 30th.
           Case{11, 11, {30, 30, 28}},
           // 29 February: March ends on the 31st and April on the 30th, each with 30 days of interest.
           Case{2, 3, {30, 30, 30}},
       }) {
    auto db = NewDatabase(true);
    ASSERT_TRUE(db->Execute("DELETE FROM CPR WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES > ?",
                            {Value::Of(int64_t{c.cpr_through})})
                    .ok());
    const int before = c.cpr_through + 1 - c.from;  // periods CPR holds
    const payroll::Schedule schedule =
        Project(*db, "P-0001", 2024, c.from, before + static_cast<int>(c.days.size()));
    ASSERT_EQ(schedule.periods.size(), static_cast<std::size_t>(before) + c.days.size());
    for (std::size_t i = 0; i < c.days.size(); ++i) {
      const payroll::SchedulePeriod& p = schedule.periods[static_cast<std::size_t>(before) + i];
      const std::string at = "CPR through 2024-" + std::to_string(c.cpr_through) + ", period " +
                             std::to_string(p.year) + "-" + std::to_string(p.month);
      EXPECT_TRUE(p.made_up) << at;
      EXPECT_EQ(p.interest_days, c.days[i]) << at;
    }
  }
}

// The interest days are the ones the module charged: under MSP:GenNomina C it charges the stored interest
// period MSP.PER_I every period, whatever the dates say (the first period, from a last charge after it, too).
TEST_P(ScheduleTest, TheInterestDaysAreTheOnesTheModuleCharged) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(db->Execute("UPDATE VSV SET VALOR = 'C' WHERE NOMBRE = 'MSP:GenNomina'").ok());
  struct Case {
    std::string loan;
    long per_i;
  };
  for (const Case& c : {Case{"P-0001", 30}, Case{"P-0009", 15}}) {
    const payroll::Schedule schedule = Project(*db, c.loan, 2024, 1, 3);
    ASSERT_EQ(schedule.periods.size(), 3u) << c.loan;
    for (const payroll::SchedulePeriod& p : schedule.periods) {
      EXPECT_GT(p.interest, 0) << c.loan << ", month " << p.month;
      EXPECT_EQ(p.interest_days, c.per_i) << c.loan << ", month " << p.month;
    }
  }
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
  std::string output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0002 --from 2024-12 --periods 2", &output), 0);
  EXPECT_NE(output.find("\n2025-01*^"), std::string::npos) << output;
  EXPECT_NE(output.find("^ past the currency's last rate in MNDC: its last known rate is taken"),
            std::string::npos)
      << output;
}

// A closed month is behind the loan: a schedule from it, or from before it, is refused with the next open
// period named, and one from that period starts there.
TEST_P(ScheduleTest, AScheduleFromAClosedMonthIsRefusedNamingTheNextOpenOne) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  payroll::CloseResult closed;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "", false}, &closed).ok());
  std::string output;
  for (const std::string from : {"2024-03", "2023-09"}) {
    for (const std::string loan :
         {"P-0001", "NEW-1 --class LIB --rate 24 --installments 12 --amount 1200000"}) {
      EXPECT_EQ(Tolvs("schedule --db '" + location_ + "' --loan " + loan + " --from " + from, &output), 1)
          << output;
      EXPECT_NE(output.find("--from " + from + ": payroll type 'M' is closed through 2024-03"),
                std::string::npos)
          << output;
      EXPECT_NE(output.find("next open period is 2024-04: give --from 2024-04 or later"), std::string::npos)
          << output;
    }
  }
  const payroll::Schedule schedule = Project(*db, "P-0001", 2024, 4, 1);
  ASSERT_EQ(schedule.periods.size(), 1u);
  EXPECT_EQ(schedule.periods[0].interest_days, 30);
}

// The payroll goes on charging late interest on the overdue part once the balance is paid (a close does not
// lower SLD.SALDO_MORA): the schedule goes on with it, its totals count it, and it says so; a loan without an
// overdue part ends at its payoff.
TEST_P(ScheduleTest, LateInterestOnTheOverduePartGoesOnPastThePayoff) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(db->Execute("UPDATE SLD SET SALDO = 100000 WHERE N_PRESTAMO IN ('P-0002', 'P-0004')").ok());
  const payroll::Schedule overdue = Project(*db, "P-0002", 2024, 3, 5);
  ASSERT_EQ(overdue.periods.size(), 5u);
  EXPECT_TRUE(overdue.paid);
  EXPECT_EQ(overdue.paid_year * 100 + overdue.paid_month, 202403);
  EXPECT_EQ(overdue.late_after_payoff, payroll::LateAfterPayoff::kDoesNotEnd);
  for (std::size_t i = 1; i < overdue.periods.size(); ++i) {
    EXPECT_EQ(overdue.periods[i].capital, 0) << i;
    EXPECT_GT(overdue.periods[i].late_interest, 0) << i;
    EXPECT_EQ(overdue.periods[i].total, overdue.periods[i].late_interest + overdue.periods[i].insurance) << i;
  }
  const payroll::Schedule plain = Project(*db, "P-0004", 2024, 3, 5);
  ASSERT_EQ(plain.periods.size(), 1u);
  EXPECT_EQ(plain.late_after_payoff, payroll::LateAfterPayoff::kNone);

  std::string output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0002 --from 2024-03 --periods 3", &output), 0);
  EXPECT_NE(output.find("loan P-0002: 3 periods, paid in 2024-03; late interest on the overdue part "
                        "(SLD.SALDO_MORA) goes on after it and does not end within these periods"),
            std::string::npos)
      << output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0004 --from 2024-03 --format json", &output),
            0);
  EXPECT_NE(output.find("\"paid\": true, \"paid_in\": \"2024-03\", \"late_interest_after_payoff\": \"none\""),
            std::string::npos)
      << output;
}

// The rows of `tolvs schedule --format csv` by period, each its fields.
std::map<std::string, std::vector<std::string>> CsvRows(const std::string& csv) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (!fields.empty() && fields[0] != "total") rows[fields[0]] = fields;
  }
  return rows;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex pattern(" " + name + "=\"([^\"]*)\"");
  return std::regex_search(element, m, pattern) ? std::stod(m[1]) : NAN;
}

// The chart of a schedule that runs past the last CPR row: every bar stands for its row's amount and the line
// for the closing balances, under the axes' scale; the made-up periods are the marked ones; the axes go in
// round steps.
TEST_P(ScheduleTest, TheChartDrawsTheRowsUnderItsScale) {
  auto db = NewDatabase(true);
  const std::filesystem::path chart = dir_ / "chart.svg";
  std::string output;
  ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan P-0001 --from 2024-11 --periods 4 --format csv" +
                      " --chart '" + chart.string() + "'",
                  &output),
            0)
      << output;
  const auto rows = CsvRows(output);
  ASSERT_EQ(rows.size(), 4u) << output;
  const std::string svg = ReadAll(chart);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("<rect id=\"plot\"[^>]*>"))) << svg;
  const std::string plot = m[0];
  const double plot_top = Attribute(plot, "y"), height = Attribute(plot, "height"),
               bottom = plot_top + height;
  std::map<std::string, double> tops;
  for (const char* axis : {"balance-axis", "amount-axis"}) {
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<g id=\"" + std::string(axis) + "\"[^>]*>"))) << axis;
    tops[axis] = Attribute(m[0], "data-top");
  }
  const double amount_scale = height / tops["amount-axis"], balance_scale = height / tops["balance-axis"];

  // interest, capital, insurance: CSV fields 4, 5 and 6, stacked in that order from the axis.
  const std::map<std::string, std::size_t> field = {{"interest", 4}, {"capital", 5}, {"insurance", 6}};
  std::map<std::string, double> stacked;
  int bars = 0;
  const std::regex bar(
      "<rect class=\"(\\w+)( made-up)?\" data-period=\"([0-9-]+)\" data-amount=\"([^\"]+)\"[^>]*>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
    const std::smatch& b = *it;
    const std::string part = b[1], period = b[3], element = b[0];
    ASSERT_TRUE(rows.count(period)) << element;
    const std::vector<std::string>& row = rows.at(period);
    EXPECT_EQ(b[4].str(), row[field.at(part)]) << element;
    EXPECT_EQ(b[2].matched, row[1] == "yes") << element;
    const double amount = std::stod(row[field.at(part)]);
    EXPECT_NEAR(Attribute(element, "height"), amount * amount_scale, 1e-3) << element;
    EXPECT_NEAR(Attribute(element, "y") + Attribute(element, "height"),
                bottom - stacked[period] * amount_scale, 2e-3)
        << element;
    stacked[period] += amount;
    ++bars;
  }
  EXPECT_EQ(bars, 12);
  EXPECT_GT(stacked["2024-12"], 0);

  ASSERT_TRUE(std::regex_search(
      svg, m, std::regex("<polyline id=\"balance\" data-balances=\"([^\"]*)\" points=\"([^\"]*)\"")))
      << svg;
  std::istringstream balances(m[1].str()), points(m[2].str());
  std::string balance, point;
  std::size_t i = 0;
  for (const auto& [period, row] : rows) {
    ASSERT_TRUE(balances >> balance && points >> point) << period;
    EXPECT_EQ(balance, row[9]) << period;
    EXPECT_NEAR(std::stod(point.substr(point.find(',') + 1)), bottom - std::stod(row[9]) * balance_scale,
                1e-3)
        << period;
    ++i;
  }
  EXPECT_EQ(i, 4u);

  // Round ticks: from 0 in equal steps of 1, 2 or 5 times a power of ten, to the axis's top.
  for (const auto& [axis, top] : tops) {
    const std::size_t from = svg.find("<g id=\"" + axis + "\""), to = svg.find("</g>", from);
    const std::string group = svg.substr(from, to - from);
    std::vector<double> ticks;
    const std::regex label(">([0-9,.]+)</text>");
    for (auto it = std::sregex_iterator(group.begin(), group.end(), label); it != std::sregex_iterator();
         ++it) {
      std::string digits = (*it)[1];
      std::erase(digits, ',');
      ticks.push_back(std::stod(digits));
    }
    ASSERT_GE(ticks.size(), 2u) << group;
    const double step = ticks[1], power = std::pow(10.0, std::floor(std::log10(step)));
    EXPECT_TRUE(step == power || step == 2 * power || step == 5 * power) << axis << " " << step;
    for (std::size_t k = 0; k < ticks.size(); ++k) EXPECT_EQ(ticks[k], step * static_cast<double>(k)) << axis;
    EXPECT_EQ(ticks.back(), top) << axis;
  }
  EXPECT_GE(tops["balance-axis"], std::stod(rows.at("2024-11")[3]));
}

TEST_P(ScheduleTest, TheChartRenders) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "the drawing does not depend on the backend";
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert not installed";
  auto db = NewDatabase(true);
  const std::filesystem::path chart = dir_ / "chart.svg", png = dir_ / "chart.png";
  // A long schedule with made-up periods, and a new loan whose number holds markup characters.
  for (const std::string loan : {"P-0009 --from 2024-06",
                                 "'R&D <\"1\">' --class LIB --rate 24 --installments 3 "
                                 "--amount 900000 --from 2024-03"}) {
    std::string output;
    ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan " + loan + " --chart '" + chart.string() + "'",
                    &output),
              0)
        << output;
    ASSERT_EQ(std::system(("rsvg-convert -o '" + png.string() + "' '" + chart.string() + "'").c_str()), 0)
        << loan;
    const std::string image = ReadAll(png);
    ASSERT_GT(image.size(), 24u) << loan;
    EXPECT_EQ(image.substr(1, 3), "PNG") << loan;
    const auto number = [&](std::size_t at) {
      return (static_cast<unsigned char>(image[at]) << 24) |
             (static_cast<unsigned char>(image[at + 1]) << 16) |
             (static_cast<unsigned char>(image[at + 2]) << 8) | static_cast<unsigned char>(image[at + 3]);
    };
    EXPECT_EQ(number(16), 960) << loan;  // IHDR: width and height
    EXPECT_EQ(number(20), 540) << loan;
  }
}

// The width and height a PNG file's header gives; 0, 0 for a file that is not a PNG.
std::pair<int, int> PngSize(const std::filesystem::path& path) {
  const std::string image = ReadAll(path);
  if (image.size() < 24 || image.substr(1, 3) != "PNG") return {0, 0};
  const auto number = [&](std::size_t at) {
    return (static_cast<unsigned char>(image[at]) << 24) | (static_cast<unsigned char>(image[at + 1]) << 16) |
           (static_cast<unsigned char>(image[at + 2]) << 8) | static_cast<unsigned char>(image[at + 3]);
  };
  return {number(16), number(20)};
}

// The chart as an employee reads it, rendered: legend entries that do not overlap (each measured as drawn,
// with the real font), swatches in the colours of their bars, estimated months hatched over their own
// colours, the payoff month marked and named in the title, late interest after it stated, and no schema
// words.
TEST_P(ScheduleTest, TheChartReadsAsItsLegendSays) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "the drawing does not depend on the backend";
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert not installed";
  auto db = NewDatabase(true);
  ASSERT_TRUE(db->Execute("UPDATE SLD SET SALDO = 3000000 WHERE N_PRESTAMO = 'P-0002'").ok());
  const std::filesystem::path chart = dir_ / "chart.svg", png = dir_ / "part.png";
  struct Case {
    std::string loan, paid_in, late;  // late: the sentence on late interest after the payoff, or ""
  };
  for (const Case& c :
       {Case{"NEW-1 --class LIB --rate 24 --installments 12 --amount 1200000 --from 2024-05", "2025-04", ""},
        Case{"P-0002 --from 2024-04 --periods 14", "2024-06", "it does not end"}}) {
    std::string output;
    ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan " + c.loan + " --format csv --chart '" +
                        chart.string() + "'",
                    &output),
              0)
        << output;
    const std::string svg = ReadAll(chart);
    EXPECT_EQ(svg.find("payroll type"), std::string::npos) << c.loan;
    EXPECT_EQ(svg.find("CPR"), std::string::npos) << c.loan;
    EXPECT_EQ(svg.find("fill-opacity=\"0.4\""), std::string::npos) << c.loan;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<text id=\"title\"[^>]*>([^<]*)<"))) << svg;
    EXPECT_NE(m[1].str().find("paid off in " + c.paid_in), std::string::npos) << m[1];
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<g id=\"payoff\" data-period=\"([0-9-]+)\""))) << svg;
    EXPECT_EQ(m[1].str(), c.paid_in);
    EXPECT_EQ(CsvRows(output).at(c.paid_in)[9], "0") << output;
    EXPECT_EQ(c.late.empty(), svg.find("id=\"late-after-payoff\"") == std::string::npos) << c.loan;
    if (!c.late.empty()) {
      EXPECT_NE(svg.find(c.late), std::string::npos) << c.loan;
    }

    // Each legend entry, rendered alone, fits before the next one on its row and inside the image.
    std::map<double, std::vector<std::pair<double, std::string>>> rows;  // y -> x, part
    std::map<std::string, std::string> swatch;                           // part -> its swatch's colour
    const std::regex entry(
        "<g id=\"legend-([a-z-]+)\" class=\"legend-entry\" transform=\"translate\\(([0-9.]+),([0-9.]+)\\)\">"
        "(<rect [^>]*fill=\"(#[0-9a-f]{6})\")?");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), entry); it != std::sregex_iterator(); ++it) {
      rows[std::stod((*it)[3])].emplace_back(std::stod((*it)[2]), (*it)[1]);
      if ((*it)[5].matched) swatch[(*it)[1]] = (*it)[5];
    }
    ASSERT_GE(swatch.size(), 3u) << svg;
    for (auto& [y, entries] : rows) {
      std::sort(entries.begin(), entries.end());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [x, part] = entries[i];
        ASSERT_EQ(std::system(("rsvg-convert -i legend-" + part + " -o '" + png.string() + "' '" +
                               chart.string() + "'")
                                  .c_str()),
                  0)
            << part;
        const double right = x + PngSize(png).first;
        EXPECT_GT(PngSize(png).first, 20) << part;
        const double limit = i + 1 < entries.size() ? entries[i + 1].first : payroll::kChartWidth;
        EXPECT_LT(right, limit) << part << " runs into "
                                << (i + 1 < entries.size() ? entries[i + 1].second : "the edge");
      }
    }

    // Every bar in its legend colour, estimated months too, and each estimated month hatched.
    const std::regex bar(
        "<rect class=\"([a-z-]+)( made-up)?\" data-period=\"([0-9-]+)\"[^>]* fill=\"([^\"]+)\"");
    std::set<std::string> made_up;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
      const std::string part = (*it)[1];
      if (!swatch.count(part)) continue;  // a part the loan never deducts, drawn 0 high
      EXPECT_EQ((*it)[4].str(), swatch[part]) << (*it)[0];
      if ((*it)[2].matched) made_up.insert((*it)[3]);
    }
    ASSERT_FALSE(made_up.empty()) << c.loan;
    EXPECT_TRUE(swatch.count("made-up")) << c.loan;
    for (const std::string& period : made_up)
      EXPECT_NE(svg.find("<rect data-hatch=\"" + period + "\""), std::string::npos) << period;
  }
}

// A loan MSP does not hold, made of the same options as `tolvs simulate` takes: it pays off in its
// installments, and its first period posts what the simulation of those options posts.
TEST_P(ScheduleTest, ANewLoanPaysOffAndItsFirstPeriodIsItsSimulation) {
  auto db = NewDatabase(true);
  const std::string pristine = Content(*db);
  std::string output;
  ASSERT_EQ(
      Tolvs("schedule --db '" + location_ +
                "' --loan NEW-1 --class LIB --rate 24 --installments 12 --amount 1200000 --from 2024-03 "
                "--format csv",
            &output),
      0)
      << output;
  const auto rows = CsvRows(output);
  ASSERT_EQ(rows.size(), 12u) << output;
  EXPECT_EQ(rows.rbegin()->first, "2025-02");
  EXPECT_EQ(rows.rbegin()->second[9], "0");
  EXPECT_EQ(rows.at("2024-03")[3], "1200000");

  // Interest, capital and insurance under a class with insurance, a 365-day year and the other payroll type.
  struct Case {
    std::string options, from, year_month;
  };
  for (const Case& c :
       {Case{"--class LIB --rate 24 --installments 12 --amount 1200000", "2024-03", "--year 2024 --month 3"},
        Case{"--class VEH --rate 18 --installments 6 --amount 3000000 --day-base J --type Q "
             "--interest-period 15 --term 180",
             "2024-05", "--year 2024 --month 5"}}) {
    ASSERT_EQ(Tolvs("schedule --db '" + location_ + "' --loan NEW-2 " + c.options + " --from " + c.from +
                        " --periods 1 --format csv",
                    &output),
              0)
        << output;
    const std::vector<std::string> first = CsvRows(output).at(c.from);
    ASSERT_EQ(
        Tolvs("simulate --db '" + location_ + "' --loan NEW-2 " + c.options + " " + c.year_month, &output), 0)
        << output;
    // The simulation's entries: concept and amount a line, interest, capital, insurance in the class's codes.
    std::map<char, std::string> posted;
    std::istringstream lines(output);
    std::string concept_code, amount;
    while (lines >> concept_code >> amount) {
      if (concept_code.size() == 3 && std::string("IKS").find(concept_code[0]) != std::string::npos)
        posted[concept_code[0]] = amount;
    }
    EXPECT_EQ(posted.count('I') ? posted['I'] : "0", first[4]) << c.options << "\n" << output;
    EXPECT_EQ(posted.count('K') ? posted['K'] : "0", first[5]) << c.options << "\n" << output;
    EXPECT_EQ(posted.count('S') ? posted['S'] : "0", first[6]) << c.options << "\n" << output;
  }
  EXPECT_EQ(Content(*db), pristine);

  // Options that cannot make a new loan.
  const std::string schedule = "schedule --db '" + location_ + "' --from 2024-03 ";
  EXPECT_EQ(Tolvs(schedule + "--loan NEW-1 --amount 5 --installments 2", &output), 2) << output;
  EXPECT_NE(output.find("tolvs: --installments describes a new loan: give its --class too"),
            std::string::npos)
      << output;
  EXPECT_EQ(Tolvs(schedule + "--loan NEW-1 --class LIB --amount 5", &output), 2) << output;
  EXPECT_NE(output.find("tolvs: a new loan (--class) needs --installments"), std::string::npos) << output;
  EXPECT_EQ(Tolvs(schedule + "--loan NEW-1 --class LIB --amount 5 --installments 2 --day-base 365", &output),
            2)
      << output;
  EXPECT_NE(output.find("--day-base '365' is neither J nor 360"), std::string::npos) << output;
  // A simulation uses the count of installments it is given, a period the count left from the term.
  EXPECT_EQ(Tolvs(schedule + "--loan NEW-1 --class LIB --amount 5 --installments 6 --term 200", &output), 2)
      << output;
  EXPECT_NE(output.find("tolvs: --term 200 is not --installments 6 of 30 days"), std::string::npos) << output;
  EXPECT_EQ(Tolvs(schedule + "--loan P-0001 --class LIB --amount 5 --installments 2", &output), 1) << output;
  EXPECT_NE(output.find("loan 'P-0001': it is in MSP already"), std::string::npos) << output;
  EXPECT_EQ(Tolvs(schedule + "--loan NEW-1 --class NONE --amount 5 --installments 2", &output), 1) << output;
  EXPECT_NE(output.find("loan 'NEW-1': its class 'NONE' has no row in CMP"), std::string::npos) << output;
}

// The table holds each amount whole, however long its text: a principal near the largest double writes
// rows of over a thousand characters, each with all ten columns and the installments left last.
TEST_P(ScheduleTest, TheTableHoldsAmountsOfAnyLength) {
  NewDatabase(true);
  std::string output;
  ASSERT_EQ(
      Tolvs("schedule --db '" + location_ +
                "' --loan NEW-1 --class LIB --installments 12 --amount 1e308 --from 2024-05 --periods 2",
            &output),
      0)
      << output;
  std::istringstream lines(output);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  ASSERT_GE(rows.size(), 4u) << output;
  for (const std::size_t row : {1, 2}) {
    ASSERT_EQ(rows[row].size(), 10u) << output;
    EXPECT_EQ(rows[row][2].size(), row == 1 ? 309u : 308u) << rows[row][2];  // the opening balance
    EXPECT_EQ(rows[row][9], row == 1 ? "11" : "10");
  }
  EXPECT_EQ(rows[3].size(), 6u) << output;  // the totals
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduleTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
