// Blank text where a date goes, as `sqlite3 .import` stores an empty cell: `check` names it, and `copy` takes
// it for the no date it is read as.
#include <gtest/gtest.h>

#include "payroll/backend/database.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Value;

class BlankDatesTest : public testing::PayrollFixture {
 protected:
  BlankDatesTest() : PayrollFixture("postgresql") {}
};

// Blank text where a date goes, as `sqlite3 .import` stores an empty cell: every reader takes it for no
// date, `check` names each one as blank text (a warning), and `copy` stores it as NULL on PostgreSQL, whose
// DATE refuses '', so that the copy runs to the same entries.
TEST_F(BlankDatesTest, CheckNamesThemAndACopyToPostgresStoresNoDate) {
  const std::string file = (dir_ / "imported.db").string();
  std::string out;
  ASSERT_EQ(Tolvs("demo --db " + file, &out), 0) << out;
  {
    std::unique_ptr<payroll::Database> sqlite;
    ASSERT_TRUE(payroll::OpenDatabase(file, false, &sqlite).ok());
    Exec(*sqlite, "UPDATE MSP SET F_ULT_INT = '' WHERE N_PRESTAMO = 'P-0006'");
    Exec(*sqlite, "UPDATE LIB SET FECHA = '' WHERE REFERENCIA = 'EMB-2024-01'");
  }
  EXPECT_EQ(Tolvs("check --db " + file, &out), 0) << out;
  EXPECT_NE(out.find("warning: loan P-0006: MSP.F_ULT_INT holds '', blank text where a date goes"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("warning: loan P-0003: LIB.FECHA holds '', blank text where a date goes"),
            std::string::npos)
      << out;
  if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  auto db = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables()) Exec(*db, "DROP TABLE " + std::string(t.name));
  ASSERT_EQ(Tolvs("copy --from " + file + " --to '" + location_ + "'", &out), 0) << out;
  bool found = false;
  std::vector<Value> row;
  ASSERT_TRUE(
      payroll::QueryRow(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0006'", {}, &found, &row).ok());
  EXPECT_TRUE(found && row[0].is_null());
  for (const std::string& where : {file, location_})
    ASSERT_EQ(Tolvs("run --db '" + where + "' --year 2024 --month 3", &out), 0) << out;
  std::string from_sqlite, from_postgres;
  EXPECT_EQ(Tolvs("entries --db " + file + " --year 2024 --month 3 --format csv", &from_sqlite), 0);
  EXPECT_EQ(Tolvs("entries --db '" + location_ + "' --year 2024 --month 3 --format csv", &from_postgres), 0);
  EXPECT_EQ(from_postgres, from_sqlite);
}

}  // namespace
}  // namespace tolvs
