// The payroll schema a database must have before anything is read, on both backends.
#include <gtest/gtest.h>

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
