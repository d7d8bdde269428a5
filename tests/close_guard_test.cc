// A close against what the run saw, on the demo payroll, on SQLite and PostgreSQL: a loan whose class,
// balance or period changed after its run is refused with both values named, a period end that is not a date
// is refused, and the run's record of each loan (LIQ_PRE) is made by every kind of run, replaced by a rerun,
// copied, and left exact by a close and its reopen.
#include <gtest/gtest.h>

#include "payroll/close/period_close.h"
#include "payroll/close/period_reopen.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::RunOptions;
using payroll::Status;
using testing::March2024;

class CloseGuardTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CloseGuardTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
  bool Sqlite() const { return GetParam() == "sqlite"; }

  // The run's record of the period, table and all, as text.
  std::string Seen(payroll::Database& db) {
    const std::string content = Content(db);
    return content.substr(content.find("[LIQ_PRE]"));
  }
};

TEST_P(CloseGuardTest, ALoanChangedSinceItsRunIsRefusedNamingBothValues) {
  const struct {
    const char* name;
    const char* change;
    const char* message;
    bool sqlite_only;  // PostgreSQL's DATE column cannot hold the value
  } rows[] = {
      {"class", "UPDATE MSP SET CLASE_PRE = 'VEH' WHERE N_PRESTAMO = 'P-0003'",
       "loan 'P-0003': MSP.CLASE_PRE was 'LIB' when the period was run and is 'VEH' now; run the period "
       "again before closing it",
       false},
      {"balance", "UPDATE SLD SET SALDO = 100 WHERE N_PRESTAMO = 'P-0003'",
       "loan 'P-0003': SLD.SALDO under concept 'K02' was 9700000 when the period was run and is 100 now",
       false},
      {"balance removed", "DELETE FROM SLD WHERE N_PRESTAMO = 'P-0004'",
       "loan 'P-0004': SLD.SALDO under concept 'K02' was 5800000 when the period was run and is missing now",
       false},
      {"capital concept", "UPDATE CMP SET CPTO_K = 'K09' WHERE CLASE_PRE = 'VEH'",
       "loan 'P-0005': CMP.CPTO_K of class 'VEH' was 'K03' when the period was run and is 'K09' now", false},
      {"first day", "UPDATE CPR SET F_INI = '2024-03-02' WHERE TIPO_NOMINA = 'M' AND MES = 3",
       "loan 'P-0001': CPR.F_INI was '2024-03-01' when the period was run and is '2024-03-02' now", false},
      {"last day", "UPDATE CPR SET F_FIN = '2024-03-30' WHERE TIPO_NOMINA = 'M' AND MES = 3",
       "loan 'P-0001': CPR.F_FIN was '2024-03-31' when the period was run and is '2024-03-30' now", false},
      {"no record", "DELETE FROM LIQ_PRE WHERE N_PRESTAMO = 'P-0002'",
       "loan 'P-0002' has entries of the period but no record of what its run saw (LIQ_PRE)", false},
      {"end not a date", "UPDATE CPR SET F_FIN = 'garbage' WHERE TIPO_NOMINA = 'M' AND MES = 3",
       "CPR.F_FIN holds 'garbage', which is not a date (YYYY-MM-DD)", true},
      {"end not a day", "UPDATE CPR SET F_FIN = '2024-02-30' WHERE TIPO_NOMINA = 'M' AND MES = 3",
       "CPR.F_FIN holds '2024-02-30', which is not a date (YYYY-MM-DD)", true},
      {"end a number", "UPDATE CPR SET F_FIN = 20240331 WHERE TIPO_NOMINA = 'M' AND MES = 3",
       "CPR.F_FIN holds '20240331', which is not a date (YYYY-MM-DD)", true},
  };
  for (const auto& row : rows) {
    if (row.sqlite_only && !Sqlite()) continue;
    auto db = NewDatabase(true);
    ASSERT_TRUE(Run(*db, March2024()).ok()) << row.name;
    Exec(*db, row.change);
    const std::string content = Content(*db);
    CloseResult result;
    Status s = payroll::ClosePeriod(*db, {2024, 3, "M", false}, &result);
    EXPECT_EQ(s.message().rfind("payroll type 'M', period 2024-03: ", 0), 0u)
        << row.name << ": " << s.message();
    EXPECT_NE(s.message().find(row.message), std::string::npos) << row.name << ": " << s.message();
    EXPECT_EQ(Content(*db), content) << row.name;
    if (std::string(row.name) == "no record") continue;  // a rerun is what the messages ask for
    if (!row.sqlite_only) {
      ASSERT_TRUE(Run(*db, March2024()).ok()) << row.name;
      s = payroll::ClosePeriod(*db, {2024, 3, "M", false}, &result);
      EXPECT_TRUE(s.ok()) << row.name << ": after the rerun: " << s.message();
    }
  }
}

// Worker processes see the loans on their own connections: what they saw travels back with the entries, and
// the record is the one a run in this process makes. A rerun replaces it but keeps the installment the
// loan had before the period's first run, which that run generated and stored.
TEST_P(CloseGuardTest, EveryKindOfRunKeepsTheSameRecordAndARerunReplacesIt) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  const std::string inline_run = Seen(*db);
  EXPECT_NE(inline_run.find("M|2024|3|1|P-0002|VIV|K01|79800000|2024-03-01|2024-03-31|0|\n"),
            std::string::npos)
      << inline_run;
  EXPECT_NE(inline_run.find("Q|2024|3|1|P-0006|CAL|K04|1250000|2024-03-01|2024-03-15|125000|\n"),
            std::string::npos)
      << inline_run;

  RunOptions workers = March2024();
  workers.workers = 3;
  workers.location = location_;
  ASSERT_TRUE(Run(*db, workers).ok());
  EXPECT_EQ(Seen(*db), inline_run);

  // A run of one loan replaces only that loan's record.
  Exec(*db, "UPDATE SLD SET SALDO = 9700001 WHERE N_PRESTAMO = 'P-0003'");
  RunOptions one = March2024();
  one.loans = {"P-0003"};
  ASSERT_TRUE(Run(*db, one).ok());
  const std::string replaced = Seen(*db);
  EXPECT_NE(replaced.find("M|2024|3|1|P-0003|LIB|K02|9700001|"), std::string::npos) << replaced;
  EXPECT_EQ(replaced.find("|9700000|"), std::string::npos) << replaced;
  EXPECT_NE(replaced.find("M|2024|3|1|P-0002|VIV|K01|79800000|2024-03-01|2024-03-31|0|\n"), std::string::npos)
      << replaced;
}

// The close leaves the record as the run made it, and a reopen puts every table back as it was before the
// close; a copy carries the record.
TEST_P(CloseGuardTest, CloseAndReopenLeaveTheRecordAndACopyCarriesIt) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  const std::string before = Content(*db);
  const std::string seen = Seen(*db);
  CloseResult result;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "", false}, &result).ok());
  EXPECT_EQ(Seen(*db), seen);

  const std::string copy = (dir_ / "copy.db").string();
  std::string output;
  ASSERT_EQ(Tolvs("copy --from '" + location_ + "' --to " + copy, &output), 0) << output;
  std::unique_ptr<payroll::Database> copied;
  ASSERT_TRUE(payroll::OpenDatabase(copy, false, &copied).ok());
  EXPECT_EQ(Content(*copied), Content(*db));

  ASSERT_TRUE(payroll::ReopenPeriod(*db, {2024, 3, "", false}, &result).ok());
  EXPECT_EQ(Content(*db), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseGuardTest, ::testing::Values("sqlite", "postgresql"));

// A database made before runs kept what they saw has no LIQ_PRE: it runs, copies and closes as before, and
// its close cannot check the loans against their run.
class OlderRunRecordTest : public testing::PayrollFixture {};

TEST_F(OlderRunRecordTest, ADatabaseWithoutTheRunRecordRunsCopiesAndClosesAsBefore) {
  auto db = NewDatabase(true);
  Exec(*db, "DROP TABLE LIQ_PRE");
  std::string output;
  ASSERT_EQ(Tolvs("run --db " + location_ + " --year 2024 --month 3", &output), 0) << output;
  const std::string copy = (dir_ / "copy.db").string();
  ASSERT_EQ(Tolvs("copy --from " + location_ + " --to " + copy, &output), 0) << output;
  Exec(*db, "UPDATE SLD SET SALDO = 100 WHERE N_PRESTAMO = 'P-0003'");
  ASSERT_EQ(Tolvs("close --db " + location_ + " --year 2024 --month 3", &output), 0) << output;
  EXPECT_NE(output.find("closed payroll type M, period 2024-03: 6 loans"), std::string::npos) << output;
  // The period end is checked all the same.
  ASSERT_EQ(Tolvs("run --db " + copy + " --year 2024 --month 3", &output), 0) << output;
  std::unique_ptr<payroll::Database> copied;
  ASSERT_TRUE(payroll::OpenDatabase(copy, false, &copied).ok());
  Exec(*copied, "UPDATE CPR SET F_FIN = '2024-02-30' WHERE TIPO_NOMINA = 'M' AND MES = 3");
  EXPECT_EQ(Tolvs("close --db " + copy + " --year 2024 --month 3", &output), 1) << output;
  EXPECT_NE(output.find("CPR.F_FIN holds '2024-02-30', which is not a date"), std::string::npos) << output;
}

}  // namespace
}  // namespace tolvs
