// A payroll type paid twice a month, on SQLite and PostgreSQL: each half is its own period (CPR.PERIODO),
// run, listed and closed in order; interest runs to the half's last day, late interest is charged in the
// month's last half only, and a database made when a month had one period is numbered when a command opens
// it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Value;

class SeveralPeriodsTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  SeveralPeriodsTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
  std::string Db() const { return "'" + location_ + "'"; }
  // The demo's type Q pays on the 15th; the second half of March, from a file as a user would add it.
  void AddSecondHalfOfMarch() {
    const std::string csv = (dir_ / "halves.csv").string();
    std::ofstream(csv) << "TIPO_NOMINA,ANO,MES,PERIODO,F_INI,F_FIN\nQ,2024,3,2,2024-03-16,2024-03-31\n";
    std::string out;
    ASSERT_EQ(Tolvs("import --db " + Db() + " --table CPR " + csv, &out), 0) << out;
  }
  std::string Query(payroll::Database& db, const std::string& sql) {
    std::vector<Value> row;
    bool found = false;
    const payroll::Status s = payroll::QueryRow(db, sql, {}, &found, &row);
    EXPECT_TRUE(s.ok()) << s.message();
    return found ? row[0].AsText() : "(none)";
  }
};

TEST_P(SeveralPeriodsTest, EachHalfIsRunAndClosedInOrderWithLateInterestInTheLastHalf) {
  auto db = NewDatabase(true);
  AddSecondHalfOfMarch();
  std::string out;
  const std::string march = " --db " + Db() + " --year 2024 --month 3 --type Q";
  ASSERT_EQ(Tolvs("run" + march, &out), 0) << out;
  ASSERT_EQ(Tolvs("run" + march + " --period 2", &out), 0) << out;
  // The second half waits for the first to be closed.
  EXPECT_EQ(Tolvs("close" + march + " --period 2", &out), 1);
  EXPECT_NE(out.find("the earlier period 2024-03 was run and is still open"), std::string::npos) << out;
  ASSERT_EQ(Tolvs("discard" + march + " --period 2", &out), 0) << out;
  ASSERT_EQ(Tolvs("close" + march, &out), 0) << out;
  EXPECT_EQ(Query(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0009'").substr(0, 10), "2024-03-15");

  ASSERT_EQ(Tolvs("run" + march + " --period 2", &out), 0) << out;
  ASSERT_EQ(Tolvs("entries" + march + " --period 2 --format csv", &out), 0) << out;
  EXPECT_EQ(out,
            "type,year,month,period,sequence,employee,loan,concept,amount\n"
            "Q,2024,3,2,1,E-1006,P-0006,K04,125000\n"
            "Q,2024,3,2,2,E-1007,P-0007,K02,196100\n"
            "Q,2024,3,2,3,E-1009,P-0009,I03,164361\n"
            "Q,2024,3,2,4,E-1009,P-0009,K03,546701\n"
            "Q,2024,3,2,5,E-1009,P-0009,S03,62000\n"
            "Q,2024,3,2,6,E-1009,P-0009,M03,11100\n");
  // Late interest (M03) is the month's charge: the first half posted none of it.
  ASSERT_EQ(Tolvs("entries" + march + " --format csv", &out), 0) << out;
  EXPECT_EQ(out.find(",M03,"), std::string::npos) << out;
  EXPECT_NE(out.find("Q,2024,3,1,4,E-1009,P-0009,K03,542968\n"), std::string::npos) << out;

  ASSERT_EQ(Tolvs("close" + march + " --period 2", &out), 0) << out;
  EXPECT_EQ(Query(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0009'").substr(0, 10), "2024-03-31");
  ASSERT_EQ(Tolvs("periods --db " + Db() + " --type Q --format csv", &out), 0) << out;
  EXPECT_NE(out.find("Q,2024,3,1,2024-03-01,2024-03-15,closed,"), std::string::npos) << out;
  EXPECT_NE(out.find("Q,2024,3,2,2024-03-16,2024-03-31,closed,"), std::string::npos) << out;
  // Reopened in the reverse order, and the second half's reopen puts its loans back exactly.
  const std::string closed_twice = Content(*db);
  EXPECT_EQ(Tolvs("reopen" + march, &out), 1);
  EXPECT_NE(out.find("the later period 2024-03/2 is closed"), std::string::npos) << out;
  ASSERT_EQ(Tolvs("reopen" + march + " --period 2", &out), 0) << out;
  EXPECT_EQ(Query(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0009'").substr(0, 10), "2024-03-15");
  ASSERT_EQ(Tolvs("close" + march + " --period 2", &out), 0) << out;
  EXPECT_EQ(Query(*db, "SELECT count(*) FROM CIE WHERE TIPO_NOMINA = 'Q'"), "2");
  // The second half set against the first, and across its own close: every balance holds.
  ASSERT_EQ(Tolvs("reconcile" + march + " --period 2", &out), 0) << out;
  EXPECT_NE(out.find("period 2024-03/2 against 2024-03;"), std::string::npos) << out;
  EXPECT_NE(out.find("Q     P-0009  K03      23957032   546701        0     0  23410331  23410331  yes"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("0 errors, 0 warnings"), std::string::npos) << out;

  // A run of a period that only type Q has names its type.
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 4 --period 2", &out), 1);
  EXPECT_NE(out.find("names its payroll type (--type)"), std::string::npos) << out;
}

TEST_P(SeveralPeriodsTest, AddedMonthsFollowEachHalfOfTheLastMonth) {
  auto db = NewDatabase(true);
  AddSecondHalfOfMarch();
  Exec(*db, "DELETE FROM CPR WHERE TIPO_NOMINA = 'Q' AND (ANO > 2024 OR MES > 3)");
  std::string out;
  ASSERT_EQ(Tolvs("periods add --db " + Db() + " --type Q --through 2024-05", &out), 0) << out;
  ASSERT_EQ(Tolvs("periods --db " + Db() + " --type Q --format csv", &out), 0) << out;
  for (const char* row : {"Q,2024,4,1,2024-04-01,2024-04-15,open", "Q,2024,4,2,2024-04-16,2024-04-30,open",
                          "Q,2024,5,1,2024-05-01,2024-05-15,open", "Q,2024,5,2,2024-05-16,2024-05-31,open"})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
}

TEST_P(SeveralPeriodsTest, ADatabaseMadeWithOnePeriodAMonthIsNumberedWhenOpened) {
  auto db = NewDatabase(true);
  // CPR and TAB_N as they were made before periods were numbered.
  for (const char* table : {"CPR", "TAB_N"}) {
    const std::string columns =
        std::string(table) == "CPR"
            ? "TIPO_NOMINA, ANO, MES, F_INI, F_FIN"
            : "TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR";
    Exec(*db, "CREATE TABLE OLD_" + std::string(table) + " AS SELECT " + columns + " FROM " + table);
    Exec(*db, "DROP TABLE " + std::string(table));
    Exec(*db, "ALTER TABLE OLD_" + std::string(table) + " RENAME TO " + table);
  }
  db.reset();
  std::string out;
  ASSERT_EQ(Tolvs("periods --db " + Db() + " --type M --format csv", &out), 0) << out;
  EXPECT_NE(out.find("numbered the periods (PERIODO 1) of CPR, TAB_N"), std::string::npos) << out;
  EXPECT_NE(out.find("M,2024,3,1,2024-03-01,2024-03-31,open"), std::string::npos) << out;
  ASSERT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  EXPECT_EQ(out.find("numbered the periods"), std::string::npos) << out;
  db = Reopen();
  EXPECT_EQ(Query(*db, "SELECT count(*) FROM TAB_N WHERE PERIODO = 1"),
            Query(*db, "SELECT count(*) FROM TAB_N"));
  // The index by loan that databases of that time lack comes with the numbering.
  EXPECT_EQ(Query(*db, GetParam() == "sqlite"
                           ? "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'TAB_N_I1'"
                           : "SELECT count(*) FROM pg_indexes WHERE indexname = 'tab_n_i1'"),
            "1");
  // A row written without the period, as an older program writes it, is period 1.
  Exec(*db,
       "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES ('M', 2031, 1, '2031-01-01', "
       "'2031-01-31')");
  EXPECT_EQ(Query(*db, "SELECT PERIODO FROM CPR WHERE ANO = 2031"), "1");
}

INSTANTIATE_TEST_SUITE_P(Backends, SeveralPeriodsTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
