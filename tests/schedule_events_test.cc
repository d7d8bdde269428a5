// A loan's events in the schedule and the statement, on the demo payroll, on SQLite and PostgreSQL: the
// schedule's scratch copy carries the loan's EVT rows and applies a recorded prepayment as the real close
// does, `schedule --prepay` shows one not recorded without writing anything, and every output marks the
// period of each event.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "payroll/close/period_close.h"
#include "payroll/close/prepayment_record.h"
#include "payroll/mapping/schema.h"
#include "payroll/schedule/loan_schedule.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::ProposedPrepayment;
using payroll::Schedule;
using payroll::SchedulePeriod;
using payroll::Status;

// P-0008 (class VIV, 12% a year, interest on the balance as it stands, 30-day installments of 37700) is paid
// in 2026-01 from March 2024; its balance before March is 750000.
constexpr const char* kLoan = "P-0008";

// The tests share two ways in: `Project`, `Prepay` and `RunAndClose` call the library on an open
// database, while `ScheduleCommand` runs the program on `location_`. Tests that use both rely on
// the two reaching the same payroll, so each one calls `NewDatabase` before anything else.
class ScheduleEventsTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  ScheduleEventsTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    // Skipping in `SetUp` keeps the test body from running. Only the "postgresql" parameter can be
    // skipped; the "sqlite" one runs everywhere.
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // Projects `kLoan` with `periods` left at the request's default, as the tests need schedules
  // that run on to the payoff. The status is checked with EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value. After a failure the caller therefore still
  // gets a schedule, perhaps an empty one, and must check its size before indexing.
  Schedule Project(payroll::Database& db, int year, int month,
                   std::optional<ProposedPrepayment> prepay = std::nullopt) {
    payroll::ScheduleRequest request;
    request.loan = kLoan;
    request.year = year;
    request.month = month;
    request.module_path = TOLVS_MODULE_PATH;
    request.prepay = prepay;
    Schedule schedule;
    const Status s = payroll::ScheduleLoan(db, request, &schedule);
    EXPECT_TRUE(s.ok()) << s.message();
    return schedule;
  }

  // Records the prepayment for a month of 2024. `keep_term` true is read back as "PLAZO" in the
  // schedule's event, false as "CUOTA". A failed ASSERT leaves this helper only, and the calling
  // test goes on.
  void Prepay(payroll::Database& db, double amount, int month, bool keep_term) {
    payroll::PrepaymentRecorded recorded;
    const Status s = payroll::RecordPrepayment(db, {kLoan, amount, 2024, month, keep_term}, &recorded);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // Runs a month of 2024 and then closes it; a run that fails returns before the close. The close
  // is given an empty type where other tests name one such as "M". Callers must take the months in
  // order, since each close moves the loan on to the next.
  void RunAndClose(payroll::Database& db, int month) {
    payroll::RunOptions run;
    run.year = 2024;
    run.month = month;
    Status s = Run(db, run);
    ASSERT_TRUE(s.ok()) << s.message();
    payroll::CloseResult closed;
    s = payroll::ClosePeriod(db, {2024, month, "", false}, &closed);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // A missing table is expected to give an OK status and no columns, so an empty list is what
  // tells that it is absent.
  bool HasEventsTable(payroll::Database& db) {
    std::vector<std::string> columns;
    EXPECT_TRUE(db.TableColumns(payroll::kEventsTable, &columns).ok());
    return !columns.empty();
  }

  // Returns what the command printed, refusals included, so the same helper serves the cases that
  // expect status 1 or 2. A wrong status is reported with the arguments and the output, but does
  // not stop the test.
  std::string ScheduleCommand(const std::string& args, int expected = 0) {
    std::string out;
    EXPECT_EQ(Tolvs("schedule --db '" + location_ + "' --loan " + kLoan + " " + args, &out), expected)
        << args << ": " << out;
    return out;
  }
};

// The figures of two projections of the same months, period by period.
void ExpectSameFigures(const std::vector<SchedulePeriod>& got, const std::vector<SchedulePeriod>& want,
                       const std::string& what) {
  // Must stop here on a difference, because the loop indexes `want` by the positions of `got`.
  // Equal sizes also mean that both schedules end after the same number of months.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string at =
        what + ", period " + std::to_string(got[i].year) + "-" + std::to_string(got[i].month);
    // Year and month folded into one number that differs for each month: 2024-12 gives 24300 and
    // 2025-01 gives 24301.
    EXPECT_EQ(got[i].year * 12 + got[i].month, want[i].year * 12 + want[i].month) << at;
    // The amounts are compared exactly, with no tolerance: the two projections are expected to
    // reach the same rounded figures, not close ones.
    EXPECT_EQ(got[i].opening, want[i].opening) << at;
    EXPECT_EQ(got[i].interest, want[i].interest) << at;
    EXPECT_EQ(got[i].capital, want[i].capital) << at;
    EXPECT_EQ(got[i].total, want[i].total) << at;
    EXPECT_EQ(got[i].closing, want[i].closing) << at;
    EXPECT_EQ(got[i].installments_left, want[i].installments_left) << at;
  }
}

// A prepayment recorded for April, projected from March, is what the real runs and closes of March and April
// then do: the months from May are the schedule the payroll gives after them.
TEST_P(ScheduleEventsTest, ARecordedPrepaymentIsAppliedInItsPeriodAsTheCloseAppliesIt) {
  for (const bool keep_term : {true, false}) {
    // A fresh payroll for each pass, so that the prepayment and the closes of the first do not
    // reach the second.
    auto db = NewDatabase(true);
    Prepay(*db, 200000, 4, keep_term);
    const Schedule ahead = Project(*db, 2024, 3);
    // The projection starts in March, so index 0 is March, 1 is April and 2 is May. Three periods
    // are needed for the indexes below and for `begin() + 2`.
    ASSERT_GE(ahead.periods.size(), 3u);
    ASSERT_EQ(ahead.periods[1].events.size(), 1u);
    const payroll::ScheduleEvent& e = ahead.periods[1].events.front();
    EXPECT_EQ(e.kind, "PREP");
    EXPECT_EQ(e.value, 200000);
    EXPECT_EQ(e.keeps, keep_term ? "PLAZO" : "CUOTA");
    EXPECT_TRUE(e.recorded);
    EXPECT_TRUE(ahead.periods[0].events.empty());
    // The prepayment comes off the balance on top of the capital in April's installment, and is
    // not counted in `capital`.
    EXPECT_EQ(ahead.periods[1].closing, ahead.periods[1].opening - ahead.periods[1].capital - 200000);

    // The prepayment was recorded before these closes, so April's close finds it and applies it to
    // the stored balance that the next projection starts from.
    RunAndClose(*db, 3);
    RunAndClose(*db, 4);
    const Schedule after = Project(*db, 2024, 5);
    // Drops March and April from the earlier projection, so that its May lines up with the first
    // period of the later one.
    ExpectSameFigures({ahead.periods.begin() + 2, ahead.periods.end()}, after.periods,
                      keep_term ? "keeping the term" : "keeping the installment");
  }
}

// Keeping the term, the loan is paid with its last installment, close to the others; keeping the
// installment, it is paid earlier, every installment before the last the one it had.
TEST_P(ScheduleEventsTest, KeepingTheTermEndsWithNoInstallmentLeftKeepingTheInstallmentEndsEarlier) {
  auto db = NewDatabase(true);
  // The three projections can share one database because a proposed prepayment is not written to
  // it: each starts from the same loan.
  const Schedule without = Project(*db, 2024, 3);
  ASSERT_TRUE(without.paid);

  const Schedule term = Project(*db, 2024, 3, ProposedPrepayment{200000, 2024, 4, true});
  ASSERT_TRUE(term.paid);
  EXPECT_EQ(term.periods.back().installments_left, 0);
  const std::size_t n = term.periods.size();
  // With at least 4 periods, the last but one is at index 2 or later, so May (index 2) is never
  // the final installment, whose amount may differ.
  ASSERT_GE(n, 4u);
  // Taken from the last but one period, as the last installment pays whatever balance is left and
  // carries the rounding of those before it.
  const double level = term.periods[n - 2].total;
  EXPECT_LT(level, 37700);  // lowered from May
  // May already has the amount of the last but one installment, so the new installment takes
  // effect the month after the prepayment and holds.
  EXPECT_EQ(term.periods[2].total, level);
  // The last installment may differ from the others by less than 2%: for a level of 30000, by less
  // than 600.
  EXPECT_LT(std::abs(term.periods.back().total - level), 0.02 * level) << term.periods.back().total;

  const Schedule installment = Project(*db, 2024, 3, ProposedPrepayment{200000, 2024, 4, false});
  ASSERT_TRUE(installment.paid);
  EXPECT_LT(installment.periods.size(), without.periods.size());
  // The balance reaches zero while the loan's count of installments still has some to go.
  EXPECT_GT(installment.periods.back().installments_left, 0);
  // Written as `i + 1 < size` because `size() - 1` would wrap round on an empty schedule. The last
  // installment is left out, since it pays only what remains.
  for (std::size_t i = 0; i + 1 < installment.periods.size(); ++i)
    EXPECT_EQ(installment.periods[i].total, 37700) << "period " << i;
}

// A prepayment asked for is the recorded one's schedule, and it writes nothing: not even the table of
// events, which the demo payroll lacks.
TEST_P(ScheduleEventsTest, APrepaymentNotRecordedShowsWhatTheRecordedOneDoesAndWritesNothing) {
  for (const bool keep_term : {true, false}) {
    auto db = NewDatabase(true);
    // The snapshot is taken before the projection and compared before `Prepay` below, which does
    // write to the payroll.
    const std::string before = Content(*db);
    ASSERT_FALSE(HasEventsTable(*db));
    const Schedule proposed = Project(*db, 2024, 3, ProposedPrepayment{150000, 2024, 6, keep_term});
    EXPECT_EQ(Content(*db), before);
    EXPECT_FALSE(HasEventsTable(*db));
    // From March, June is at index 3.
    ASSERT_GE(proposed.periods.size(), 4u);
    ASSERT_EQ(proposed.periods[3].events.size(), 1u);
    // `recorded` is the one difference wanted between the two schedules; `ExpectSameFigures` does
    // not compare events, so it is checked apart.
    EXPECT_FALSE(proposed.periods[3].events.front().recorded);

    Prepay(*db, 150000, 6, keep_term);
    const Schedule recorded = Project(*db, 2024, 3);
    ExpectSameFigures(proposed.periods, recorded.periods, keep_term ? "keeping the term" : "keeping it");
    ASSERT_EQ(recorded.periods[3].events.size(), 1u);
    EXPECT_TRUE(recorded.periods[3].events.front().recorded);
  }
}

// Each refusal names the loan and what was wrong, and leaves the database as it was.
TEST_P(ScheduleEventsTest, APrepaymentThatCannotApplyIsRefused) {
  auto db = NewDatabase(true);
  // Closing March sets up the refusal for a closed period, and the July prepayment the refusal for
  // a period that has one already. Both change the payroll, so the snapshot comes after them.
  RunAndClose(*db, 3);
  Prepay(*db, 20000, 7, false);
  const std::string before = Content(*db);
  // Status 2 is for arguments that are malformed or incomplete in themselves, status 1 for a
  // well-formed request that the loan, the payroll or the schedule rules out. Some messages stop
  // before a figure or a time that the test does not fix. The 700000 is below the 750000 owed
  // before March, yet above what is left by May. With `--periods 3` from April the last period is
  // June, so July falls outside.
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"--from 2024-04 --prepay abc --in 2024-05 --keep term", 2,
       "--prepay abc for loan 'P-0008' is not an amount"},
      {"--from 2024-04 --prepay 1e999 --in 2024-05 --keep term", 2,
       "--prepay 1e999 for loan 'P-0008' is not an amount"},
      {"--from 2024-04 --prepay 0 --in 2024-05 --keep term", 1,
       "--prepay 0 --in 2024-05 for loan 'P-0008' is not a prepayment: it takes an amount above 0"},
      {"--from 2024-04 --prepay -5 --in 2024-05 --keep installment", 1,
       "--prepay -5 --in 2024-05 for loan 'P-0008' is not a prepayment"},
      {"--from 2024-04 --prepay 700000 --in 2024-05 --keep term", 1,
       "--prepay 700000 --in 2024-05 for loan 'P-0008' is above the balance of "},
      {"--from 2024-04 --prepay 1000 --in 2024-03 --keep term", 1,
       "--prepay 1000 --in 2024-03 for loan 'P-0008': payroll type 'M', period 2024-03 was closed at "},
      {"--from 2024-05 --prepay 1000 --in 2024-04 --keep term", 1,
       "--prepay 1000 --in 2024-04 for loan 'P-0008' is before the schedule's first period 2024-05 (--from)"},
      {"--from 2024-04 --periods 3 --prepay 1000 --in 2024-07 --keep term", 1,
       "--prepay 1000 --in 2024-07 for loan 'P-0008' is after the schedule's last period 2024-06 (--periods "
       "3)"},
      {"--from 2024-04 --prepay 1000 --in 2031-01 --keep term", 1,
       "--prepay 1000 --in 2031-01 for loan 'P-0008' is after the schedule's end: the loan is paid in "},
      {"--from 2024-04 --prepay 1000 --in 2024-07 --keep term", 1,
       "--in 2024-07 for loan 'P-0008': a prepayment of 20000 is recorded for that period already"},
      {"--from 2024-04 --prepay 1000 --in 2024-7 --keep term", 2, "--in 2024-7 is not a period YYYY-MM"},
      {"--from 2024-04 --prepay 1000 --in 2024-05", 2, "needs --prepay, --in and --keep together"},
      {"--from 2024-04 --in 2024-05 --keep term", 2, "needs --prepay, --in and --keep together"},
  };
  for (const auto& c : cases) {
    const std::string out = ScheduleCommand(c.args, c.status);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
  }
  // One comparison after the loop covers every case, as a write by any of them would still show.
  EXPECT_EQ(Content(*db), before);
}

// The events EVT holds for the loan (a prepayment, a rate change, a settlement, one after the schedule's end)
// and one asked for, each in the period it applies, in every output.
TEST_P(ScheduleEventsTest, EveryOutputMarksThePeriodOfEachEvent) {
  auto db = NewDatabase(true);
  // Must come before the INSERT: the demo payroll has no EVT table, and recording a prepayment is
  // what brings it in.
  Prepay(*db, 100000, 4, false);
  Exec(
      *db,
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES ('P-0008', 2024, 5, 'TASA', "
      "10, 'CUOTA'), ('P-0008', 2024, 7, 'LIQF', NULL, NULL), ('P-0008', 2030, 1, 'PREP', 5000, 'CUOTA')");
  // The June prepayment is only asked for, so it is the one marked "(not recorded)". The
  // settlement in July ends the schedule, which leaves the 2030 prepayment after its last period.
  const std::string events = "--from 2024-03 --prepay 50000 --in 2024-06 --keep term";
  const struct {
    std::string period, text;
  } shown[] = {
      {"2024-04", "prepayment 100000, installment kept"},
      {"2024-05", "rate 10% a year, installment kept"},
      {"2024-06", "prepayment 50000, term kept (not recorded)"},
      {"2024-07", "final settlement"},
  };

  const std::string table = ScheduleCommand(events);
  for (const auto& s : shown) {
    // The newline before the period and the space after it match the start of a row, not a mention
    // of the month elsewhere.
    const std::size_t line = table.find("\n" + s.period + " ");
    ASSERT_NE(line, std::string::npos) << table;
    // `line` is the position of the newline before the row, so the search for the row's end starts
    // one further on; otherwise it would find that same newline and give an empty row.
    const std::size_t end = table.find('\n', line + 1);
    EXPECT_TRUE(table.substr(line, end - line).ends_with(" " + s.text)) << table.substr(line, end - line);
  }
  const std::size_t march = table.find("\n2024-03 ");
  ASSERT_NE(march, std::string::npos) << table;
  EXPECT_EQ(table.substr(march + 1, table.find('\n', march + 1) - march - 1)
                .find_first_of("abcdefghijklmnopqrstuvwxyz"),
            std::string::npos)
      << "a month without events has no words";
  EXPECT_NE(table.find("recorded for 2030-01, after the schedule's last period: prepayment 5000, "
                       "installment kept\n"),
            std::string::npos)
      << table;

  const std::string csv = ScheduleCommand(events + " --format csv");
  EXPECT_NE(csv.find("installments_left,rate_carried,event\n"), std::string::npos) << csv;
  for (const auto& s : shown) {
    // A text with a comma must be quoted to stay one CSV cell: "final settlement" stands bare, the
    // other three are in quotes.
    const std::string cell = s.text.find(',') == std::string::npos ? s.text : "\"" + s.text + "\"";
    const std::size_t row = csv.find("\n" + s.period + ",");
    ASSERT_NE(row, std::string::npos) << csv;
    EXPECT_EQ(csv.substr(row, csv.find('\n', row + 1) - row).ends_with("," + cell), true) << s.text << "\n"
                                                                                          << csv;
  }
  EXPECT_NE(csv.find("\n2024-03,no,30,750000,"), std::string::npos) << csv;

  const std::string json = ScheduleCommand(events + " --format json");
  // The settlement's NULL amount and NULL choice come out as JSON null, not as 0 or an empty
  // string.
  EXPECT_NE(json.find("\"event\": \"final settlement\", \"events\": [{\"period\": \"2024-07\", \"kind\": "
                      "\"LIQF\", \"value\": null, \"keeps\": null, \"recorded\": true, \"text\": \"final "
                      "settlement\"}]}"),
            std::string::npos)
      << json;
  // The JSON gives the choice in English, "term" or "installment", where the table EVT holds PLAZO
  // or CUOTA.
  EXPECT_NE(json.find("{\"period\": \"2024-06\", \"kind\": \"PREP\", \"value\": 50000, \"keeps\": \"term\", "
                      "\"recorded\": false, "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"period\": \"2024-05\", \"kind\": \"TASA\", \"value\": 10, \"keeps\": "
                      "\"installment\", \"recorded\": true, "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"events_after_end\": [{\"period\": \"2030-01\", \"kind\": \"PREP\", \"value\": 5000"),
            std::string::npos)
      << json;

  const std::string chart = (dir_ / "chart.svg").string();
  // The returned text is not needed, but the helper still checks that the command ended with
  // status 0 before the chart is read.
  ScheduleCommand(events + " --chart '" + chart + "'");
  std::ifstream in(chart);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t marks = 0;
  // Each search starts one past the last match, so it moves on and ends at npos. The four marks
  // are the four entries of `shown`; the 2030 prepayment gets none, having no period in the chart.
  for (std::size_t at = svg.find("<g class=\"event\""); at != std::string::npos;
       at = svg.find("<g class=\"event\"", at + 1))
    ++marks;
  EXPECT_EQ(marks, 4u) << svg;
  for (const auto& s : shown) {
    EXPECT_NE(svg.find("<g class=\"event\" data-period=\"" + s.period + "\" data-event=\"" + s.text + "\">"),
              std::string::npos)
        << s.text;
  }
  EXPECT_NE(svg.find("id=\"legend-event\""), std::string::npos);
}

// A schedule from a later month leaves out the open months before it, and says so of their events; an
// event of a closed month was applied by its close and is not named.
TEST_P(ScheduleEventsTest, AnEventOfAnOpenMonthBeforeTheFirstIsNamedAsLeftOut) {
  auto db = NewDatabase(true);
  // The order matters: March's prepayment is recorded before March is closed, so the close takes
  // it in, while April's is recorded afterwards and April stays open.
  Prepay(*db, 1000, 3, false);
  RunAndClose(*db, 3);
  Prepay(*db, 2000, 4, true);
  const Schedule later = Project(*db, 2024, 5);
  ASSERT_EQ(later.before_start.size(), 1u);
  EXPECT_EQ(later.before_start.front().month, 4);
  EXPECT_TRUE(later.after_end.empty());
  const std::string table = ScheduleCommand("--from 2024-05");
  EXPECT_NE(
      table.find("\nrecorded for 2024-04, an open period before the schedule's first, left out with it: "
                 "prepayment 2000, term kept\n"),
      std::string::npos)
      << table;
  // The month must appear nowhere in the output, neither as a row nor in a note on events left
  // out.
  EXPECT_EQ(table.find("2024-03"), std::string::npos) << table;
}

// The statement tells the employee of each event ahead, and carries them in its JSON and CSV.
TEST_P(ScheduleEventsTest, TheStatementShowsTheEventsAheadInTheEmployeesWords) {
  auto db = NewDatabase(true);
  // Recorded first, so that the table EVT exists for the INSERT that follows.
  Prepay(*db, 100000, 4, true);
  Exec(
      *db,
      "INSERT INTO EVT (N_PRESTAMO, ANO, MES, CLASE_EVT, VALOR, MANTIENE) VALUES ('P-0008', 2024, 6, 'TASA', "
      "10.5, 'PLAZO')");
  std::string out;
  ASSERT_EQ(Tolvs("statement --db '" + location_ + "' --employee E-1008", &out), 0) << out;
  // The sentence groups the thousands, "100,000", while the event's short text in the table, the
  // JSON and the CSV keeps "100000".
  EXPECT_NE(out.find("<li>In 2024-04 you pay 100,000 off the loan ahead of time; you keep the term, so your "
                     "installment is lowered from the next month to pay the rest over the installments "
                     "left.</li>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<li>From 2024-06 the interest rate is 10.5 % a year; your installment is worked out "
                     "again at that rate over the installments left.</li>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<td>prepayment 100000, term kept</td></tr>"), std::string::npos) << out;

  ASSERT_EQ(Tolvs("statement --db '" + location_ + "' --employee E-1008 --format json", &out), 0) << out;
  EXPECT_NE(
      out.find("\"events\": [{\"period\": \"2024-04\", \"kind\": \"PREP\", \"value\": 100000, \"keeps\": "
               "\"term\", \"recorded\": true, \"text\": \"prepayment 100000, term kept\", \"sentence\": "
               "\"In 2024-04 you pay 100,000 off the loan ahead of time;"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\"kind\": \"TASA\", \"value\": 10.5"), std::string::npos) << out;

  ASSERT_EQ(Tolvs("statement --db '" + location_ + "' --employee E-1008 --format csv", &out), 0) << out;
  EXPECT_TRUE(
      out.starts_with("employee,loan,period,type,state,capital,interest,insurance,late_interest,other,"
                      "total,balance_after,recovered,not_deducted,deferred,event\n"))
      << out;
  EXPECT_NE(out.find("\nE-1008,P-0008,2024-04,M,ahead,"), std::string::npos) << out;
  // The newline straight after the closing quote shows that the event is the last column, as in
  // the header.
  EXPECT_NE(out.find(",\"prepayment 100000, term kept\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find(",\"rate 10.5% a year, term kept\"\n"), std::string::npos) << out;
}

// Each string reaches both the fixture's constructor and the comparison in `SetUp`, so
// "postgresql" must be spelled the same here and there for the skip to work.
INSTANTIATE_TEST_SUITE_P(Backends, ScheduleEventsTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
