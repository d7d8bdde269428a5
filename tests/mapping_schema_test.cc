// The payroll schema a database must have before anything is read, on both backends.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "payroll/mapping/schema.h"
#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using testing::PayrollHostTest;

TEST_P(PayrollHostTest, ADatabaseWithoutThePayrollSchemaIsRefused) {
  auto db = NewDatabase(false);
  Exec(*db, "ALTER TABLE MSP DROP COLUMN CUOTA");
  EXPECT_EQ(payroll::CheckSchema(*db).message(), "not a payroll database: table MSP has no column CUOTA");
  db = NewDatabase(false);
  Exec(*db, "DROP TABLE SLD");
  EXPECT_EQ(payroll::CheckSchema(*db).message(), "not a payroll database: it has no table SLD");
}

// One loan's entries and close records, and one employee's loans, are read by their index, made by the
// schema on either backend; a database made without those indexes reads the same statement.
TEST_P(PayrollHostTest, OneLoansRowsAreReadByTheirIndexAndAnOlderDatabaseReadsTheSame) {
  auto db = NewDatabase(true);
  std::string output;
  ASSERT_EQ(Tolvs("run --db '" + location_ + "' --year 2024 --month 3", &output), 0) << output;
  ASSERT_EQ(Tolvs("close --db '" + location_ + "' --year 2024 --month 3", &output), 0) << output;
  if (!sqlite()) Exec(*db, "SET enable_seqscan = off");  // the demo's tables are small enough to scan
  const struct {
    const char *table, *condition, *index;
  } reads[] = {
      {"TAB_N", "N_PRESTAMO = 'P-0001'", "TAB_N_I1"},
      {"CIE_VAL", "N_PRESTAMO = 'P-0001'", "CIE_VAL_I1"},
      {"MSP", "EMPLEADO = 'E-1001' ORDER BY N_PRESTAMO", "MSP_I3"},
  };
  for (const auto& [table, condition, index] : reads) {
    const std::string explain = (sqlite() ? "EXPLAIN QUERY PLAN SELECT * FROM " : "EXPLAIN SELECT * FROM ") +
                                std::string(table) + " WHERE " + condition;
    std::unique_ptr<payroll::Cursor> rows;
    ASSERT_TRUE(db->Query(explain, {}, &rows).ok());
    std::string plan;
    for (bool has_row = false; rows->Next(&has_row).ok() && has_row;)
      plan += rows->Get(rows->ColumnCount() - 1).AsText() + "\n";
    for (char& c : plan) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(plan.find(index), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SORT"), std::string::npos) << plan;
  }
  const std::string statement = "statement --db '" + location_ + "' --employee E-1001 --format json";
  std::string with_indexes, without;
  ASSERT_EQ(Tolvs(statement, &with_indexes), 0) << with_indexes;
  Exec(*db, "DROP INDEX TAB_N_I1");
  Exec(*db, "DROP INDEX CIE_VAL_I1");
  Exec(*db, "DROP INDEX MSP_I3");
  ASSERT_EQ(Tolvs(statement, &without), 0) << without;
  EXPECT_EQ(without, with_indexes);
}

// A run pages, numbers and shares out loans in the byte order of their keys: a key column another collation
// orders (a table not made by tolvs) is refused before anything is read, not run in an order of its own.
TEST_P(PayrollHostTest, KeyColumnsThatDoNotCompareByteForByteAreRefused) {
  if (sqlite()) GTEST_SKIP() << "SQLite's payroll tables compare bytes";
  const struct {
    const char* table_column;
    const char* collation;
    bool refused;
  } rows[] = {
      {"MSP N_PRESTAMO", "und-x-icu", true},
      {"SLD CONCEPTO", "und-x-icu", true},
      {"MSP N_PRESTAMO", "C.utf8", false},  // code point order, which is UTF-8's byte order
      {"MSP N_PRESTAMO", "POSIX", false},
      {"MSP MODO_INT", "und-x-icu", false},  // not a key: nothing is looked up or ordered by it
  };
  for (const auto& row : rows) {
    auto db = NewDatabase(true);
    const std::string name = std::string(row.table_column) + " " + row.collation;
    const std::string text = row.table_column;
    const std::string table = text.substr(0, text.find(' '));
    const std::string column = text.substr(text.find(' ') + 1);
    const Status altered = db->Execute("ALTER TABLE " + table + " ALTER COLUMN " + column +
                                       " TYPE VARCHAR(30) COLLATE \"" + row.collation + "\"");
    if (!altered.ok() && altered.message().find("collation") != std::string::npos) {
      std::printf("skipped %s: %s\n", name.c_str(), altered.message().c_str());
      continue;
    }
    ASSERT_TRUE(altered.ok()) << name << ": " << altered.message();
    const std::string message = payroll::CheckSchema(*db).message();
    if (row.refused) {
      EXPECT_EQ(message, "table " + table + ": column " + column + " compares text by the collation \"" +
                             row.collation +
                             "\", not byte for byte; loans are read, numbered and shared out in "
                             "the byte order of their keys, so the key and lookup columns need COLLATE \"C\" "
                             "(as tolvs init and "
                             "tolvs copy make them)")
          << name;
    } else {
      EXPECT_EQ(message, "") << name;
    }
  }
}

}  // namespace
}  // namespace tolvs
