// Running an open period again, on SQLite and PostgreSQL: the rerun first puts back what the earlier run
// wrote to the loans (where they still hold it) and computes from the data as it is, in the run's own
// transaction.
#include <gtest/gtest.h>

#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using payroll::Value;

class RerunTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  RerunTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  std::string One(payroll::Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query(sql, {}, &rows);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.message();
    bool has_row = false;
    if (!s.ok() || !rows->Next(&has_row).ok() || !has_row) return "(no row)";
    return rows->Get(0).is_null() ? "NULL" : rows->Get(0).AsText();
  }
  double Installment(payroll::Database& db) {
    return std::stod(One(db, "SELECT CUOTA FROM MSP WHERE N_PRESTAMO = 'P-0004'"));
  }
  RunOptions Options(bool only_p0004, int workers) {
    RunOptions o = testing::March2024();
    if (only_p0004) o.loans = {"P-0004"};
    o.workers = workers;
    o.location = location_;
    return o;
  }
};

// The demo's P-0004 generates its installment; after its principal is halved, a rerun generates it from the
// new principal, for the period or the loan alone, in this process or on workers.
TEST_P(RerunTest, ARerunGeneratesTheInstallmentFromTheLoanAsItIsNow) {
  struct Case {
    bool only_p0004;
    int workers;
  };
  std::string whole_period_content;
  for (const Case& c : {Case{true, 1}, Case{false, 1}, Case{false, 2}}) {
    SCOPED_TRACE(std::string(c.only_p0004 ? "--loan P-0004" : "the period") + ", workers " +
                 std::to_string(c.workers));
    auto db = NewDatabase(true);
    ASSERT_TRUE(Run(*db, Options(c.only_p0004, c.workers)).ok());
    EXPECT_EQ(Installment(*db), 333874);
    Exec(*db, "UPDATE MSP SET VALOR = 3000000 WHERE N_PRESTAMO = 'P-0004'");
    RunResult result;
    const Status s = Run(*db, Options(c.only_p0004, c.workers), &result);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(Installment(*db), 166937);
    EXPECT_TRUE(result.warnings.empty());
    // What the rerun wrote is kept against the value before the first run, so that a third run starts there.
    EXPECT_EQ(One(*db,
                  "SELECT ANTES || ' ' || DESPUES FROM LIQ_VAL WHERE N_PRESTAMO = 'P-0004' AND "
                  "COLUMNA = 'CUOTA'"),
              "0.0 166937");
    Exec(*db, "UPDATE MSP SET VALOR = 6000000 WHERE N_PRESTAMO = 'P-0004'");
    ASSERT_TRUE(Run(*db, Options(c.only_p0004, c.workers)).ok());
    EXPECT_EQ(Installment(*db), 333874);
    if (!c.only_p0004) {
      if (whole_period_content.empty()) whole_period_content = Content(*db);
      EXPECT_EQ(Content(*db), whole_period_content) << "workers wrote other rows than one worker";
    }
  }
}

// A value changed by hand since the earlier run is the user's: the rerun keeps it, computes from it, and
// says so, naming the loan, the field and both values.
TEST_P(RerunTest, AValueChangedSinceTheEarlierRunIsKeptAndSaid) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, Options(false, 1)).ok());
  Exec(*db, "UPDATE MSP SET CUOTA = 200000 WHERE N_PRESTAMO = 'P-0004'");
  RunResult result;
  ASSERT_TRUE(Run(*db, Options(false, 1), &result).ok());
  EXPECT_EQ(Installment(*db), 200000);
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"loan 'P-0004': MSP.CUOTA holds 200000, not the 333874 the period's "
                                     "earlier run left: kept, and the run computes from it"});
  EXPECT_EQ(One(*db, "SELECT count(*) FROM LIQ_VAL WHERE N_PRESTAMO = 'P-0004'"), "0");
}

// A rerun that fails after it put the loans back leaves every table as the earlier run left it.
TEST_P(RerunTest, AFailedRerunPutsNothingBack) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, Options(false, 1)).ok());
  // A loan after P-0004 in key order that the run refuses when it reads it.
  Exec(*db, "UPDATE MSP SET EMPLEADO = 'E-1009 ' WHERE N_PRESTAMO = 'P-0009'");
  const std::string before = Content(*db);
  for (int workers : {1, 2}) {
    const Status s = Run(*db, Options(false, workers));
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("P-0009"), std::string::npos) << s.message();
    EXPECT_EQ(Content(*db), before) << "workers " << workers;
  }
}

// A database made before runs kept what they wrote reruns as it always did: from the loans as they are.
TEST_P(RerunTest, ADatabaseWithoutTheRecordRerunsAsBefore) {
  auto db = NewDatabase(true);
  Exec(*db, std::string("DROP TABLE ") + payroll::kRunWritesTable);
  ASSERT_TRUE(Run(*db, Options(true, 1)).ok());
  Exec(*db, "UPDATE MSP SET VALOR = 3000000 WHERE N_PRESTAMO = 'P-0004'");
  ASSERT_TRUE(Run(*db, Options(true, 1)).ok());
  EXPECT_EQ(Installment(*db), 333874);
}

// A discarded run leaves every table as before the run, the installments it generated put back; a period of
// one type leaves the other's run alone.
TEST_P(RerunTest, ADiscardedRunLeavesTheDatabaseAsBeforeTheRun) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  ASSERT_TRUE(Run(*db, Options(false, 1)).ok());
  ASSERT_NE(Installment(*db), 0);
  std::string out;
  ASSERT_EQ(Tolvs("discard --db '" + location_ + "' --year 2024 --month 3", &out), 0) << out;
  EXPECT_EQ(out,
            "discarded payroll type M, period 2024-03: 18 entries removed, 2 loan values put back\n"
            "discarded payroll type Q, period 2024-03: 6 entries removed, 1 loan value put back\n");
  EXPECT_EQ(Content(*db), before);

  ASSERT_TRUE(Run(*db, Options(false, 1)).ok());
  const std::string run = Content(*db);
  ASSERT_EQ(Tolvs("discard --db '" + location_ + "' --year 2024 --month 3 --type Q", &out), 0) << out;
  EXPECT_EQ(One(*db, "SELECT count(*) FROM TAB_N WHERE TIPO_NOMINA = 'M'"), "18");
  EXPECT_EQ(One(*db, "SELECT count(*) FROM LIQ_PRE WHERE TIPO_NOMINA = 'M'"), "6");
  EXPECT_EQ(One(*db, "SELECT count(*) FROM TAB_N WHERE TIPO_NOMINA = 'Q'"), "0");
  EXPECT_EQ(One(*db, "SELECT CUOTA FROM MSP WHERE N_PRESTAMO = 'P-0009'"), "740000");
  EXPECT_NE(Content(*db), run);
}

// A closed period, or one without a run, is refused with nothing changed: with every type asked for, what was
// discarded of the open type before the closed one was met is rolled back.
TEST_P(RerunTest, ADiscardOfAClosedOrUnrunPeriodIsRefused) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, Options(false, 1)).ok());
  std::string out;
  ASSERT_EQ(Tolvs("close --db '" + location_ + "' --year 2024 --month 3 --type Q", &out), 0) << out;
  const std::string closed = Content(*db);
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--year 2024 --month 3 --type Q", "payroll type 'Q', period 2024-03 was closed at "},
      {"--year 2024 --month 3", "payroll type 'Q', period 2024-03 was closed at "},
      {"--year 2024 --month 5",
       "period 2024-05 has no entries of any payroll type: there is no run to discard"},
      {"--year 2024 --month 5 --type Q", "payroll type 'Q', period 2024-05 has no entries"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tolvs("discard --db '" + location_ + "' " + c.args, &out), 1) << c.args;
    EXPECT_EQ(out.rfind("tolvs: error: nothing was discarded: ", 0), 0u) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(Content(*db), closed) << c.args;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, RerunTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
