// A database made before the pay cap (no NETO, APLZ or LIQ_FALTA, no TNM.TOPE, CMP.PRIORIDAD or
// CMP.CPTO_REC) runs, checks, exports and copies as it did; import and copy give it the new columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "payroll/backend/database.h"
#include "payroll/cycle_commands/copy_database.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using payroll::Value;
using testing::March2024;
using testing::PayrollHostTest;

// Takes the pay cap's tables, columns and index out of a database made with them.
void MakeOlder(payroll::Database& db) {
  for (const char* sql : {"DROP TABLE NETO", "DROP TABLE APLZ", "DROP TABLE LIQ_FALTA", "DROP INDEX MSP_I2",
                          "ALTER TABLE TNM DROP COLUMN TOPE", "ALTER TABLE CMP DROP COLUMN PRIORIDAD",
                          "ALTER TABLE CMP DROP COLUMN CPTO_REC"}) {
    const Status s = db.Execute(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.message();
  }
}

TEST_P(PayrollHostTest, ADatabaseMadeBeforeThePayCapRunsAndChecksAsBefore) {
  std::vector<std::string> current;
  {
    auto db = NewDatabase(true);
    ASSERT_TRUE(Run(*db, March2024()).ok());
    current = Entries(*db, 2024, 3);
  }
  auto db = NewDatabase(true);
  MakeOlder(*db);
  ASSERT_TRUE(payroll::CheckSchema(*db).ok()) << payroll::CheckSchema(*db).message();
  const Status s = Run(*db, March2024());
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Entries(*db, 2024, 3), current);
  std::string out;
  EXPECT_EQ(Tolvs("check --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  // Still without them: reading them is not making them.
  std::vector<std::string> columns;
  ASSERT_TRUE(db->TableColumns("NETO", &columns).ok());
  EXPECT_TRUE(columns.empty());
  ASSERT_TRUE(db->TableColumns("TNM", &columns).ok());
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "TOPE"), 0);
}

TEST_P(PayrollHostTest, ADatabaseMadeBeforeThePayCapExportsAndCopiesItsNewColumnsAsNull) {
  auto db = NewDatabase(true);
  MakeOlder(*db);
  std::string out;
  ASSERT_EQ(Tolvs("export --db " + Db() + " --table TNM", &out), 0) << out;
  EXPECT_EQ(out, "TIPO_NOMINA,DIAS_MAX,TOPE\nM,30,\nQ,15,\n");
  ASSERT_EQ(Tolvs("export --db " + Db() + " --table NETO", &out), 0) << out;
  EXPECT_EQ(out, "TIPO_NOMINA,ANO,MES,PERIODO,EMPLEADO,VALOR\n");

  const std::string target = (dir_ / "copy.db").string();
  long rows = 0;
  const Status s = payroll::CopyPayroll(location_, target, &rows, {});
  ASSERT_TRUE(s.ok()) << s.message();
  std::unique_ptr<payroll::Database> copied;
  ASSERT_TRUE(payroll::OpenSqlite(target, false, &copied).ok());
  std::unique_ptr<payroll::Cursor> cursor;
  ASSERT_TRUE(copied->Query("SELECT COUNT(*), COUNT(TOPE) FROM TNM", {}, &cursor).ok());
  bool found = false;
  ASSERT_TRUE(cursor->Next(&found).ok() && found);
  EXPECT_EQ(cursor->Get(0).integer, 2);
  EXPECT_EQ(cursor->Get(1).integer, 0);
  ASSERT_TRUE(copied->Query("SELECT COUNT(*) FROM NETO", {}, &cursor).ok());
  ASSERT_TRUE(cursor->Next(&found).ok() && found);
  EXPECT_EQ(cursor->Get(0).integer, 0);
}

// Importing a cap into an older database gives it the column and the tables, the other rows' values NULL.
TEST_P(PayrollHostTest, ImportingACapIntoAnOlderDatabaseAddsWhatItLacks) {
  auto db = NewDatabase(true);
  MakeOlder(*db);
  const std::string tnm = (dir_ / "tnm.csv").string(), neto = (dir_ / "neto.csv").string();
  std::ofstream(tnm) << "TIPO_NOMINA,DIAS_MAX,TOPE\nM,30,50\n";
  std::ofstream(neto) << "TIPO_NOMINA,ANO,MES,EMPLEADO,VALOR\nM,2024,3,E-1001,4200000\n";
  std::string out;
  ASSERT_EQ(Tolvs("import --db " + Db() + " --table TNM --replace " + tnm, &out), 0) << out;
  ASSERT_EQ(Tolvs("import --db " + Db() + " --table NETO " + neto, &out), 0) << out;
  db = Reopen();
  std::unique_ptr<payroll::Cursor> cursor;
  ASSERT_TRUE(db->Query("SELECT TIPO_NOMINA, TOPE FROM TNM ORDER BY TIPO_NOMINA", {}, &cursor).ok());
  bool found = false;
  ASSERT_TRUE(cursor->Next(&found).ok() && found);
  EXPECT_EQ(cursor->Get(1).AsText(), "50");
  ASSERT_TRUE(cursor->Next(&found).ok() && found);
  EXPECT_TRUE(cursor->Get(1).is_null());
  ASSERT_TRUE(db->Query("SELECT VALOR FROM NETO", {}, &cursor).ok());
  ASSERT_TRUE(cursor->Next(&found).ok() && found);
  EXPECT_EQ(cursor->Get(0).real, 4200000);
}

}  // namespace
}  // namespace tolvs
