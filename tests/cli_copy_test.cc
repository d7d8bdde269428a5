// `tolvs copy` from an SQLite file into a new database of either backend: exact or nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "payroll/cycle_commands/copy_database.h"
#include "payroll/mapping/schema.h"
#include "payroll/setup/demo_data.h"
#include "tests/payroll_host_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::Status;
using testing::PayrollHostTest;

// `tolvs copy` from an SQLite file into a new database of the backend under test. The copy is exact or it
// writes nothing: text with a NUL byte, which PostgreSQL would cut there, is refused by table, row and
// column, and a target file the copy made is removed again.
// A large copy reports its progress as it goes: the table and the rows copied so far.
TEST_P(PayrollHostTest, ACopyReportsItsProgress) {
  const std::string source = (dir_ / "large.db").string();
  {
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(source, true, &db).ok());
    ASSERT_TRUE(payroll::CreateSchema(*db).ok());
    bench::GeneratorOptions generated;
    generated.loans = 12000;
    generated.rate_months = 1;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  }
  {
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
  }
  std::vector<std::pair<std::string, long>> calls;
  long rows = 0;
  const Status s = payroll::CopyPayroll(source, location_, &rows, [&](std::string_view table, long copied) {
    calls.emplace_back(table, copied);
  });
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().second, 10000);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.first == "MSP"; }));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].second, calls[i - 1].second);
  EXPECT_LE(calls.back().second, rows);
}

TEST_P(PayrollHostTest, ACopyIsExactOrWritesNothing) {
  const std::string source = (dir_ / "source.db").string();
  // The demo payroll with `setup` run on it.
  auto make_source = [&](const std::string& setup) {
    std::filesystem::remove(source);
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(source, true, &db).ok());
    ASSERT_TRUE(payroll::CreateSchema(*db).ok());
    ASSERT_TRUE(payroll::WriteDemoData(*db).ok());
    if (!setup.empty()) Exec(*db, setup);
  };
  const std::string target_file = (dir_ / "copy.db").string();
  // A new, empty target: a file that is not there yet, or a PostgreSQL database without tables.
  auto new_target = [&]() {
    std::filesystem::remove(target_file);
    if (sqlite()) return target_file;
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    return location_;
  };
  make_source("");
  std::unique_ptr<payroll::Database> from;
  ASSERT_TRUE(payroll::OpenSqlite(source, false, &from).ok());
  std::string out;
  std::string target = new_target();
  ASSERT_EQ(Tolvs("copy --from " + source + " --to '" + target + "'", &out), 0) << out;
  std::unique_ptr<payroll::Database> copied;
  ASSERT_TRUE(payroll::OpenDatabase(target, false, &copied).ok());
  EXPECT_EQ(Content(*copied), Content(*from));
  copied.reset();
  from.reset();

  struct Row {
    const char* setup;
    const char* expected;
  };
  const Row rows[] = {
      {"UPDATE MSP SET GARANTIA = 'H' || char(0) || 'X' WHERE N_PRESTAMO = 'P-0001'",
       "copying MSP: the row N_PRESTAMO 'P-0001': MSP.GARANTIA holds 'H\\x00X', which holds a NUL byte"},
      {"UPDATE SLD SET CONCEPTO = 'K02' || char(0) WHERE N_PRESTAMO = 'P-0003'",
       "copying SLD: the row N_PRESTAMO 'P-0003', CONCEPTO 'K02\\x00': SLD.CONCEPTO holds 'K02\\x00', which "
       "holds a "
       "NUL byte"},
      {"UPDATE LIB SET REFERENCIA = char(0) || 'EMB' WHERE REFERENCIA = 'ANT-01'",
       "copying LIB: the row EMPLEADO 'E-1006', N_PRESTAMO 'P-0006', FECHA '2024-02-01': LIB.REFERENCIA "
       "holds "
       "'\\x00EMB', which holds a NUL byte"},
  };
  for (const Row& row : rows) {
    make_source(row.setup);
    target = new_target();
    EXPECT_EQ(Tolvs("copy --from " + source + " --to '" + target + "'", &out), 1) << row.setup;
    EXPECT_EQ(out, std::string("tolvs: error: nothing was copied: ") + row.expected + "\n") << row.setup;
    if (sqlite()) {
      EXPECT_FALSE(std::filesystem::exists(target_file)) << row.setup;
      EXPECT_FALSE(std::filesystem::exists(target_file + "-journal")) << row.setup;
    } else {
      bool any = true;
      ASSERT_TRUE(Reopen()->HoldsTables(&any).ok());
      EXPECT_FALSE(any) << row.setup;
    }
  }

  // A target file that was there before stays, empty as it was (the source still holds the last NUL byte).
  if (!sqlite()) return;
  std::filesystem::remove(target_file);
  std::ofstream(target_file).close();
  EXPECT_EQ(Tolvs("copy --from " + source + " --to " + target_file, &out), 1) << out;
  EXPECT_TRUE(std::filesystem::exists(target_file));
  std::unique_ptr<payroll::Database> empty;
  ASSERT_TRUE(payroll::OpenSqlite(target_file, false, &empty).ok());
  bool any = true;
  ASSERT_TRUE(empty->HoldsTables(&any).ok());
  EXPECT_FALSE(any);
}

// A payroll of the varied shape (mixed keys, ties, many rows a loan), and the demo's, copied into the
// backend under test and from there into a new SQLite file come back as they were, row for row and value for
// value.
TEST_P(PayrollHostTest, ACopyThereAndBackIsExact) {
  for (const bool demo : {false, true}) {
    const std::string source = (dir_ / "source.db").string();
    const std::string back = (dir_ / "back.db").string();
    for (const std::string& file : {source, (dir_ / "there.db").string(), back})
      std::filesystem::remove(file);
    {
      std::unique_ptr<payroll::Database> db;
      ASSERT_TRUE(payroll::OpenSqlite(source, true, &db).ok());
      ASSERT_TRUE(payroll::CreateSchema(*db).ok());
      bench::GeneratorOptions generated;
      generated.loans = 3000;
      ASSERT_TRUE(
          (demo ? payroll::WriteDemoData(*db) : bench::GeneratePayroll(*db, bench::Varied(generated))).ok());
    }
    std::unique_ptr<payroll::Database> target;  // the server's database, kept while the test uses it
    if (!sqlite()) {
      target = NewDatabase(false);
      for (const payroll::TableSpec& t : payroll::PayrollTables())
        Exec(*target, "DROP TABLE " + std::string(t.name));
    }
    const std::string there = sqlite() ? (dir_ / "there.db").string() : location_;
    long rows = 0;
    Status s = payroll::CopyPayroll(source, there, &rows);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_GT(rows, demo ? 10 : 20000);
    s = payroll::CopyPayroll(there, back, &rows);
    ASSERT_TRUE(s.ok()) << s.message();
    std::unique_ptr<payroll::Database> from, copied;
    ASSERT_TRUE(payroll::OpenSqlite(source, false, &from).ok());
    ASSERT_TRUE(payroll::OpenSqlite(back, false, &copied).ok());
    EXPECT_EQ(Content(*copied), Content(*from)) << (demo ? "the demo" : "the varied payroll");
  }
}

// Rows go to the server many at a time, and a value it refuses is still named by its table and its row:
// the first and the last row of a batch, and a row of a table that starts in the middle of one.
TEST_P(PayrollHostTest, ARefusedValueAmongManyRowsIsNamedByItsRow) {
  if (sqlite()) GTEST_SKIP() << "SQLite stores any value";
  const std::string source = (dir_ / "large.db").string();
  bench::GeneratorOptions generated;
  generated.loans = 12000;
  generated.rate_months = 1;
  // Rows copied before `table`, which goes after these in the copy's order.
  const auto rows_before = [&](payroll::Database& db, std::string_view table) {
    long before = 0;
    for (const payroll::TableSpec& t : payroll::PayrollTables()) {
      if (t.name == table) break;
      std::unique_ptr<payroll::Cursor> count;
      EXPECT_TRUE(db.Query("SELECT COUNT(*) FROM " + std::string(t.name), {}, &count).ok());
      bool has_row = false;
      EXPECT_TRUE(count->Next(&has_row).ok());
      before += count->Get(0).integer;
    }
    return before;
  };
  struct Case {
    const char* table;
    long at;  // the row's place in the copy, counted from 1 over every table
    const char* set;
    const char* name;     // the columns the row is named by, as a query of that row gives them
    const char* refusal;  // the server's message
  };
  const Case cases[] = {
      {"MSP", 10000, "F_INICIO = 'mañana'", "'the row N_PRESTAMO ' || quote(N_PRESTAMO)",
       "invalid input syntax for type date"},
      {"MSP", 10001, "F_INICIO = 'mañana'", "'the row N_PRESTAMO ' || quote(N_PRESTAMO)",
       "invalid input syntax for type date"},
      {"LIB", 0, "FECHA = '2024-02-30'",
       "'the row EMPLEADO ' || quote(EMPLEADO) || ', N_PRESTAMO ' || quote(N_PRESTAMO) || ', FECHA ' || "
       "quote(FECHA)",
       "date/time field value out of range"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(source);
    std::unique_ptr<payroll::Database> from;
    ASSERT_TRUE(payroll::OpenSqlite(source, true, &from).ok());
    ASSERT_TRUE(payroll::CreateSchema(*from).ok());
    ASSERT_TRUE(bench::GeneratePayroll(*from, generated).ok());
    // The table's row at that place, as the copy reads them (a LIB row 37 rows into a batch).
    const long before = rows_before(*from, c.table);
    const long offset = c.at != 0 ? c.at - before - 1 : 10000 * ((before + 1000) / 10000 + 1) - before + 36;
    ASSERT_GE(offset, 0) << c.table;
    const std::string row =
        "(SELECT rowid FROM " + std::string(c.table) + " LIMIT 1 OFFSET " + std::to_string(offset) + ")";
    Exec(*from, std::string("UPDATE ") + c.table + " SET " + c.set + " WHERE rowid = " + row);
    bool found = false;
    std::vector<payroll::Value> named;
    ASSERT_TRUE(payroll::QueryRow(
                    *from, std::string("SELECT ") + c.name + " FROM " + c.table + " WHERE rowid = " + row, {},
                    &found, &named)
                    .ok());
    ASSERT_TRUE(found) << c.table;
    from.reset();
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    long rows = 0;
    const Status s = payroll::CopyPayroll(source, location_, &rows);
    ASSERT_FALSE(s.ok()) << c.table << " " << c.at;
    EXPECT_TRUE(
        s.message().starts_with("copying " + std::string(c.table) + ": " + named[0].text + ": " + c.refusal))
        << s.message();
    bool any = true;
    ASSERT_TRUE(db->HoldsTables(&any).ok());
    EXPECT_FALSE(any) << c.table;
  }
}

}  // namespace
}  // namespace tolvs
