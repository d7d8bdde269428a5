// What a generated period writes, pinned: its TAB_N entries, its loans as the module left them and its trace,
// on each backend, through the paths a run takes (pages of loans with one worker, ranges of loans on
// workers, a run of one type). Changes that make a run faster must leave every byte of these as it was; a
// change meant to alter the output updates the fingerprints here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "payroll/backend/literal_params.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using testing::PayrollFixture;

// FNV-1a, 64 bits.
uint64_t Fingerprint(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string Hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

class PeriodOutputTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PeriodOutputTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // Every row of `table` as text, in the order of all its columns but the period number (1 throughout a
  // monthly period), so that the fingerprints stay those of the rows as they were always written.
  std::string Rows(payroll::Database& db, const std::string& table) {
    std::string columns;
    for (const payroll::ColumnSpec& c : payroll::PayrollTable(table).columns) {
      if (std::string_view(c.name) != payroll::kPeriodNumberColumn)
        columns += (columns.empty() ? "" : ", ") + std::string(c.name);
    }
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query("SELECT " + columns + " FROM " + table + " ORDER BY " + columns, {}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    std::string out;
    bool has_row = false;
    while (s.ok() && rows->Next(&has_row).ok() && has_row) {
      for (int i = 0; i < rows->ColumnCount(); ++i) out += rows->Get(i).AsText() + "|";
      out += "\n";
    }
    return out;
  }

  // Runs March 2024 and returns the fingerprints of TAB_N, MSP and the trace, with the entries written.
  std::string RunAndFingerprint(payroll::Database& db, RunOptions o, long* entries) {
    o.year = 2024;
    o.month = 3;
    o.location = location_;
    o.trace_path = (dir_ / "trace").string();
    RunResult result;
    const Status s = Run(db, o, &result);
    EXPECT_TRUE(s.ok()) << s.message();
    *entries = result.entries;
    std::stringstream trace;
    trace << std::ifstream(o.trace_path, std::ios::binary).rdbuf();
    return "TAB_N " + Hex(Fingerprint(Rows(db, "TAB_N"))) + " MSP " + Hex(Fingerprint(Rows(db, "MSP"))) +
           " trace " + Hex(Fingerprint(trace.str()));
  }
};

TEST_P(PeriodOutputTest, AGeneratedPeriodWritesWhatItAlwaysWrote) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 1300;  // pages of 500: three, the last one short
  generated.rate_months = 24;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  // The same on both backends.
  const std::string entries_and_loans = "TAB_N 2edef4c45594d3f7 MSP 28a3834041254ed6";
  long entries = 0;
  EXPECT_EQ(RunAndFingerprint(*db, {}, &entries), entries_and_loans + " trace 5ec2f22c66df0d01");
  EXPECT_GT(entries, 1300);
  // Reruns replace the period with the same entries: on workers, then of one type. A rerun first puts back
  // the installments the first run generated, so it generates them again: its trace is the first run's.
  RunOptions workers;
  workers.workers = 3;
  EXPECT_EQ(RunAndFingerprint(*db, workers, &entries), entries_and_loans + " trace 5ec2f22c66df0d01");
  RunOptions one_type;
  one_type.type = "Q";
  EXPECT_EQ(RunAndFingerprint(*db, one_type, &entries), entries_and_loans + " trace ac5ad61e86afa34d");
  // With every statement run as the module handed it over, on a connection of its own, the same bytes as the
  // runs above.
  setenv("TOLVS_STATEMENTS_AS_GIVEN", "1", 1);
  auto as_given = Reopen();
  EXPECT_EQ(RunAndFingerprint(*as_given, {}, &entries), entries_and_loans + " trace 5ec2f22c66df0d01");
  unsetenv("TOLVS_STATEMENTS_AS_GIVEN");
}

// The backend's bulk load stores what the plain multi-row INSERT stores, value for value and bit for bit.
TEST_P(PeriodOutputTest, ABulkInsertStoresWhatInsertStatementsStore) {
  auto db = NewDatabase(false);
  for (const char* table : {"LOADED", "INSERTED"})
    Exec(*db, std::string("CREATE TABLE ") + table + " (N BIGINT, I BIGINT, R DOUBLE PRECISION, T TEXT)");
  using payroll::Value;
  const std::vector<Value> kinds = {
      Value::Null(),
      Value::Of(std::numeric_limits<int64_t>::min()),
      Value::Of(std::numeric_limits<int64_t>::max()),
      Value::Of(0.1),
      Value::Of(1.0 / 3),
      Value::Of(-0.0),
      Value::Of(5e-324),
      Value::Of(2.2250738585072009e-308),
      Value::Of(std::numeric_limits<double>::max()),
      Value::Of(123456789012345678.0),
      Value::Of(-985000.125),
      Value::Of(""),
      Value::Of("plain"),
      Value::Of("tab\there\tand\\there"),
      Value::Of("line\nend\r\n"),
      Value::Of("\\."),
      Value::Of("\\N"),
      Value::Of("\\"),
      Value::Of("it's \"quoted\""),
      Value::Of("\x01\x08\x0b\x0c\x7f"),
      Value::Of("a\xc3\xb1"
                "and\xc3\xba \xe2\x82\xac"),
  };
  std::vector<Value> rows;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Each value in its own column's type, the others NULL; then 40 rows more, past one INSERT's rows.
    const Value& v = kinds[i];
    rows.push_back(Value::Of(static_cast<int64_t>(i)));
    rows.push_back(v.kind == Value::Kind::Integer ? v : Value::Null());
    rows.push_back(v.kind == Value::Kind::Real ? v : Value::Null());
    rows.push_back(v.kind == Value::Kind::Text ? v : Value::Null());
  }
  for (int64_t i = 0; i < 40; ++i) {
    for (const Value& v : {Value::Of(100 + i), Value::Of(i * 7), Value::Of(static_cast<double>(i) / 7),
                           Value::Of("row " + std::to_string(i))})
      rows.push_back(v);
  }
  std::vector<payroll::ValueView> views;
  for (const Value& v : rows) views.push_back(payroll::ValueView::Of(v));
  const std::vector<std::string> columns = {"N", "I", "R", "T"};
  Status s = db->BulkInsert("LOADED", columns, views);
  ASSERT_TRUE(s.ok()) << s.message();
  s = db->Database::BulkInsert("INSERTED", columns, views);
  ASSERT_TRUE(s.ok()) << s.message();
  std::vector<Value> stored[2];
  for (int t = 0; t < 2; ++t) {
    std::unique_ptr<payroll::Cursor> read;
    ASSERT_TRUE(
        db->Query(std::string("SELECT N, I, R, T FROM ") + (t ? "INSERTED" : "LOADED") + " ORDER BY N", {},
                  &read)
            .ok());
    bool has_row = false;
    while (read->Next(&has_row).ok() && has_row) {
      for (int c = 0; c < 4; ++c) stored[t].push_back(read->Get(c));
    }
  }
  ASSERT_EQ(stored[0].size(), rows.size());
  ASSERT_EQ(stored[1].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value &loaded = stored[0][i], &inserted = stored[1][i];
    ASSERT_EQ(loaded.kind, rows[i].kind) << "value " << i;
    EXPECT_EQ(loaded.integer, rows[i].integer) << "value " << i;
    EXPECT_EQ(loaded.real, rows[i].real) << "value " << i;  // SQLite keeps no negative zero
    EXPECT_EQ(loaded.text, rows[i].text) << "value " << i;
    ASSERT_EQ(loaded.kind, inserted.kind) << "value " << i;
    EXPECT_EQ(loaded.integer, inserted.integer) << "value " << i;
    EXPECT_EQ(std::memcmp(&loaded.real, &inserted.real, sizeof loaded.real), 0) << "value " << i;
    EXPECT_EQ(loaded.text, inserted.text) << "value " << i;
  }
}

// Late interest under a blank CMP.CPTO_IM is posted under an empty concept: stored as empty text, not NULL,
// on both backends, so that the same SQL finds it on either.
TEST_P(PeriodOutputTest, AnEntryWithABlankConceptIsStoredAsEmptyText) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE CMP SET CPTO_IM = '' WHERE CLASE_PRE = 'VEH'");
  RunOptions o = testing::March2024();
  ASSERT_TRUE(Run(*db, o).ok());
  std::unique_ptr<payroll::Cursor> rows;
  ASSERT_TRUE(
      db->Query("SELECT N_PRESTAMO, CASE WHEN CONCEPTO IS NULL THEN 'NULL' ELSE 'empty' END FROM TAB_N "
                "WHERE CONCEPTO IS NULL OR CONCEPTO = '' ORDER BY N_PRESTAMO",
                {}, &rows)
          .ok());
  std::vector<std::string> blank;
  bool has_row = false;
  while (rows->Next(&has_row).ok() && has_row)
    blank.push_back(rows->Get(0).AsText() + " " + rows->Get(1).AsText());
  EXPECT_EQ(blank, (std::vector<std::string>{"P-0005 empty", "P-0009 empty"}));
}

TEST(LiteralParams, OnlyLiteralsAfterTheStatementsOwnWhereBecomeParameters) {
  std::string shape;
  std::vector<std::string> values;
  ASSERT_TRUE(payroll::ParameterizeLiterals(
      "SELECT 'k' AS K, (SELECT MAX(F) FROM T WHERE A = 'x') FROM T WHERE A = 'it''s' -- 'note'\n"
      "AND B IN ('1', (SELECT C FROM U WHERE D = 'y')) /* 'c' */ AND \"Q'\" = 'z'",
      "$", &shape, &values));
  EXPECT_EQ(shape,
            "SELECT 'k' AS K, (SELECT MAX(F) FROM T WHERE A = 'x') FROM T WHERE A = $1 -- 'note'\n"
            "AND B IN ($2, (SELECT C FROM U WHERE D = $3)) /* 'c' */ AND \"Q'\" = $4");
  EXPECT_EQ(values, (std::vector<std::string>{"it's", "1", "y", "z"}));
  // WHERE in any case, and only as a word of its own.
  const struct {
    const char* sql;
    const char* shape;
  } words[] = {
      {"select 'k' from t where a = 'v'", "select 'k' from t where a = ?"},
      {"SELECT 'k' FROM T_WHERE, NOWHERE WHERE_ WhErE A = 'v'",
       "SELECT 'k' FROM T_WHERE, NOWHERE WHERE_ WhErE A = ?"},
      {"SELECT '\xc3\xa9' FROM T\nWHERE\tA='v'", "SELECT '\xc3\xa9' FROM T\nWHERE\tA=?"},
  };
  for (const auto& row : words) {
    ASSERT_TRUE(payroll::ParameterizeLiterals(row.sql, "?", &shape, &values)) << row.sql;
    EXPECT_EQ(shape, row.shape);
    EXPECT_EQ(values, std::vector<std::string>{"v"}) << row.sql;
  }
  // What is not read for certain is left as it came.
  for (const char* sql : {"SELECT * FROM T", "SELECT 'a' FROM T", "SELECT * FROM T WHERE A = ? AND B = 'b'",
                          "SELECT * FROM T WHERE A = :a OR B = 'b'",
                          "SELECT * FROM T WHERE A = X'00' OR B = 'b'", "SELECT * FROM T WHERE A = 'open",
                          "SELECT * FROM T WHERE A = 'a' /* open", "SELECT 'a' FROM NOWHERE_T"}) {
    EXPECT_FALSE(payroll::ParameterizeLiterals(sql, "?", &shape, &values)) << sql;
  }
}

// Pass-through statements: column names, rows for each literal, and messages are those of the text handed
// over, whether or not its shape is kept.
TEST_P(PeriodOutputTest, PassThroughStatementsAnswerAsTheirOwnText) {
  auto db = NewDatabase(true);
  for (const char* name : {"MSP:DEBUGTOLVU", "nothing such", "MSP:DEBUGTOLVU"}) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db->PassThrough(
        std::string("SELECT 'a''b', NOMBRE FROM VSV WHERE NOMBRE = '") + name + "' ORDER BY NOMBRE", &rows);
    ASSERT_TRUE(s.ok()) << s.message();
    bool has_row = false;
    ASSERT_TRUE(rows->Next(&has_row).ok());
    ASSERT_EQ(has_row, std::string_view(name) != "nothing such") << name;
    if (!has_row) continue;
    EXPECT_EQ(rows->Get(0).AsText(), "a'b");
    EXPECT_EQ(rows->Get(1).AsText(), name);
    if (GetParam() == "sqlite") {
      EXPECT_EQ(rows->ColumnName(0), "'a''b'");
    }
  }
  std::unique_ptr<payroll::Cursor> rows;
  const Status s = db->PassThrough("SELECT * FROM VSV WHERE NOMBRE = 'x' 'y'", &rows);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("'y'"), std::string::npos) << s.message();
  EXPECT_FALSE(
      db->PassThrough("SELECT * FROM VSV WHERE NOMBRE = 'x'; DELETE FROM VSV WHERE NOMBRE = 'x'", &rows)
          .ok());

  // A statement that fails only once its values are read fails with the message of its own text.
  auto as_given = Reopen();
  for (const char* sql : {"SELECT NOMBRE FROM VSV WHERE length(NOMBRE) = 'abc'",
                          "SELECT NOMBRE FROM VSV WHERE NOMBRE = 'x' OR 1 / (length('a') - 1) = 0",
                          "SELECT NOMBRE FROM VSV WHERE NOMBRE = 'x' AND NO_SUCH_COLUMN = 'y'"}) {
    std::unique_ptr<payroll::Cursor> shaped_rows, given_rows;
    Status shaped = db->PassThrough(sql, &shaped_rows);
    setenv("TOLVS_STATEMENTS_AS_GIVEN", "1", 1);  // read at the connection's first statement
    Status given = as_given->PassThrough(sql, &given_rows);
    unsetenv("TOLVS_STATEMENTS_AS_GIVEN");
    bool has_row = false;
    if (shaped.ok()) shaped = shaped_rows->Next(&has_row);
    if (given.ok()) given = given_rows->Next(&has_row);
    EXPECT_EQ(shaped.ok(), given.ok()) << sql;
    EXPECT_EQ(shaped.message(), given.message()) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PeriodOutputTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
