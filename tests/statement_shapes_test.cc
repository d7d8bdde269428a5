// Pass-through statements run as shapes on plans made without their values must give the rows of their own
// text in the text's order. Which texts leave only the order of their rows to the plan is read from the
// text (a table of cases); whether an execution's order is the one every plan gives is checked on a real
// server, with a table whose ties a generic plan orders otherwise than the text's own plan. On SQLite, the
// schema that lets a literal choose a plan its parameter could not turns shapes off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "payroll/backend/literal_params.h"
#include "payroll/backend/plan_free_rows.h"
#include "payroll/postgres/postgres_statement_shapes.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using payroll::Value;

TEST(RowsFixedByText, OnlyTheOrderOfRowsMayBeLeftToThePlan) {
  const struct {
    const char* sql;
    bool fixed;
    std::vector<std::string> order_by;
  } cases[] = {
      // The module's own statements.
      {"Select * from LIB  WHERE  LIB.EMPLEADO = $1 AND  LIB.N_PRESTAMO = $2 ORDER BY LIB.FECHA",
       true,
       {"fecha"}},
      {"SELECT * FROM MNDC  WHERE  MNDC.ORIGEN = $1 ORDER BY MNDC.FECHA", true, {"fecha"}},
      {" SELECT * FROM DCPT  WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE)  FROM DCPT  WHERE CNSDCP = $1 AND "
       "CNSMSPS = $2                    )  AND CNSDCP = $3 AND CNSMSPS = $4",
       true,
       {}},
      // Orders that name result columns only when the statement selects *.
      {"select * from t where a = $1 order by t.d desc, E asc", true, {"d", "e"}},
      {"SELECT A, D FROM T WHERE A = $1 ORDER BY D", true, {}},
      {"SELECT 'x', COUNT(*) FROM T WHERE A IN (SELECT A FROM U WHERE B = $1) AND NOT EXISTS (SELECT * FROM "
       "V)",
       true,
       {}},
      {"SELECT * FROM T WHERE A = $1 AND B <> $2 AND C >= 3 AND D IS NOT NULL", true, {}},
      {"SELECT * FROM T WHERE A = (SELECT MIN(A) FROM T WHERE B = $1 ORDER BY B)", true, {}},
      {"SELECT * FROM T -- ORDER BY (\nWHERE \"A(\" = $1 /* LIMIT */", true, {}},
      // Which rows, or which of equal values, or whether an error is raised, could be the plan's.
      {"SELECT * FROM T WHERE A = $1 LIMIT 1", false, {}},
      {"SELECT * FROM T WHERE A = $1 ORDER BY D OFFSET 2", false, {}},
      {"SELECT * FROM T WHERE A = $1 FETCH FIRST 1 ROWS ONLY", false, {}},
      {"SELECT DISTINCT N FROM T WHERE A = $1", false, {}},
      {"SELECT N FROM T WHERE A = $1 UNION SELECT N FROM U", false, {}},
      {"SELECT A, COUNT(*) FROM T WHERE A = $1 GROUP BY A", false, {}},
      {"SELECT SUM(F) FROM T WHERE A = $1", false, {}},
      {"SELECT MAX(N) FROM T WHERE A = $1", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND F = (SELECT SUM(F) FROM U)", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND B = (SELECT B FROM U)", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND 10 / N > 1", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND N + 1 > 2", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND B::int = 2", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND CAST(B AS int) = 2", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND lower(B) = $2", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND \"f\"(B) = $2", false, {}},
      {"SELECT row_number() OVER () FROM T WHERE A = $1", false, {}},
      {"SELECT * FROM T WHERE A = $1 FOR UPDATE", false, {}},
      {"WITH X AS (SELECT * FROM T) SELECT * FROM X WHERE A = $1", false, {}},
      {"SELECT * FROM T WHERE A = $1 ORDER BY lower(D)", false, {}},
      {"SELECT * FROM T WHERE A = $1 ORDER BY D NULLS FIRST", false, {}},
      {"SELECT * FROM T WHERE A = $1 ORDER BY 1", false, {}},
      {"SELECT * FROM T WHERE A = $1 AND B ~ $2", false, {}},
      {"SELECT * FROM T WHERE A = E'\\''", false, {}},
      {"SELECT * FROM T WHERE A = $1; DELETE FROM T", false, {}},
      {"SELECT * FROM T WHERE (A = $1", false, {}},
      {"SELECT * FROM T WHERE A = $1 /* open", false, {}},
      {"UPDATE T SET A = $1", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> order_by{"left over"};
    EXPECT_EQ(payroll::RowsFixedByText(c.sql, &order_by), c.fixed) << c.sql;
    if (c.fixed) {
      EXPECT_EQ(order_by, c.order_by) << c.sql;
    }
  }
}

class StatementShapesTest : public testing::PayrollFixture {
 protected:
  StatementShapesTest() : PayrollFixture("postgresql") {}
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }

  // The rows of `s`'s cursor, a line each; the test fails when anything does.
  static std::vector<std::string> Lines(Status s, payroll::Cursor* rows, const std::string& sql) {
    std::vector<std::string> out;
    bool has_row = false;
    while (s.ok() && (s = rows->Next(&has_row)).ok() && has_row) {
      std::string line;
      for (int c = 0; c < rows->ColumnCount(); ++c)
        line += rows->ColumnName(c) + "=" + rows->Get(c).AsText() + " ";
      out.push_back(std::move(line));
    }
    EXPECT_TRUE(s.ok()) << sql << ": " << s.message();
    return out;
  }
  static std::vector<std::string> PassThroughRows(payroll::Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.PassThrough(sql, &rows);
    return Lines(s, rows.get(), sql);
  }
};

TEST_F(StatementShapesTest, RowsComeInTheOrderOfTheStatementsOwnText) {
  auto db = NewDatabase(false);
  // Key 'a': 3,000 rows on three dates, stored out of order, so that the text's index scan and a generic
  // plan's bitmap scan and sort give the ties of a date in different orders. Key 'big': more rows than are
  // held to be checked. Key 'b': rows on distinct dates.
  Exec(*db, "CREATE TABLE TIES (K VARCHAR(10) COLLATE \"C\", D DATE, V INTEGER, F DOUBLE PRECISION)");
  Exec(*db, "CREATE INDEX TIES_I1 ON TIES (K, D)");
  Exec(*db,
       "INSERT INTO TIES SELECT k, d, v, f FROM (SELECT 'a' AS k, DATE '2024-01-01' + (i % 3) AS d, i AS v, "
       "i * 0.1 AS f FROM generate_series(1, 3000) i UNION ALL SELECT 'k' || i, DATE '2024-01-01', i + 3000, "
       "0 "
       "FROM generate_series(1, 300) i UNION ALL SELECT 'big', DATE '2000-01-01' + i, i, 0 FROM "
       "generate_series(1, " +
           std::to_string(payroll::PostgresStatementShapes::kMostHeldRows + 1) +
           ") i UNION ALL SELECT 'b', DATE '2024-01-01' + i, i, i FROM generate_series(1, 5) i) x "
           "ORDER BY (v * 7919) % 3301, v");
  Exec(*db, "ANALYZE TIES");

  const std::string ties = "SELECT * FROM TIES WHERE K = 'a' ORDER BY D";
  auto as_given = Reopen();
  setenv("TOLVS_STATEMENTS_AS_GIVEN", "1", 1);  // read at the connection's first statement
  const std::vector<std::string> given_ties = PassThroughRows(*as_given, ties);
  unsetenv("TOLVS_STATEMENTS_AS_GIVEN");

  // The fixture does what it is for: a generic plan gives the ties in another order.
  Exec(*db, "SET plan_cache_mode = force_generic_plan");
  const std::string generic_sql = "SELECT * FROM TIES WHERE K = ? ORDER BY D";
  std::unique_ptr<payroll::Cursor> rows;
  const Status queried = db->Query(generic_sql, {Value::Of("a")}, &rows);
  const std::vector<std::string> generic = Lines(queried, rows.get(), generic_sql);
  ASSERT_EQ(generic.size(), given_ties.size());
  ASSERT_NE(generic, given_ties) << "the generic plan no longer orders the ties otherwise; the fixture needs "
                                    "another shape of data";

  const std::string statements[] = {
      ties,
      "SELECT * FROM TIES WHERE K = 'b' ORDER BY D",         // distinct dates: the shape's rows
      "SELECT * FROM TIES WHERE K = 'a' AND V < 3",          // two rows and no order
      "SELECT * FROM TIES WHERE K = 'k7'",                   // one row
      "SELECT * FROM TIES WHERE K = 'none' ORDER BY D",      // none
      "SELECT * FROM TIES WHERE K = 'big' ORDER BY D DESC",  // more than are held
      "SELECT * FROM TIES WHERE K = 'b' ORDER BY D DESC",    // the shape that gave up, as its text
  };
  for (int round = 0; round < 2; ++round) {
    for (const std::string& sql : statements) {
      EXPECT_EQ(PassThroughRows(*db, sql), PassThroughRows(*as_given, sql))
          << sql << " (round " << round << ")";
    }
  }
  // Many executions whose rows are not used: the shape runs as its text from then on, with the same rows.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(PassThroughRows(*db, ties), given_ties) << "execution " << i;
}

// While the database has an sqlite_stat4 table or a partial or expression index on LIB, MNDC or DCPT, the
// planner can choose by a literal's value what it cannot by a parameter's, so the module's statements run as
// handed over: the connection keeps no shape of them. Seen through the connection's own list of prepared
// statements (SQLite's sqlite_stmt table).
class SqliteStatementShapesTest : public testing::PayrollFixture {};

TEST_F(SqliteStatementShapesTest, AnIndexOrStatisticsALiteralCanChooseByTurnShapesOff) {
  const std::string sql =
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-1003' AND  LIB.N_PRESTAMO = 'P-0003' ORDER BY LIB.FECHA";
  std::string shape;
  std::vector<std::string> literals;
  ASSERT_TRUE(payroll::ParameterizeLiterals(sql, "?", &shape, &literals));
  const struct {
    const char* name;
    std::vector<std::string> setup;
    bool shaped;
  } cases[] = {
      {"the payroll schema as made", {}, true},
      {"a partial index on another table", {"CREATE INDEX MSP_P ON MSP (CLASE_PRE) WHERE CUOTA > 0"}, true},
      {"a partial index on LIB",
       {"CREATE INDEX LIB_P ON LIB (EMPLEADO, N_PRESTAMO) WHERE APLICADO = 0"},
       false},
      {"an expression index on MNDC", {"CREATE INDEX MNDC_E ON MNDC (lower(ORIGEN))"}, false},
      {"a partial index on DCPT", {"CREATE INDEX DCPT_P ON DCPT (CNSMSPS) WHERE VALOR_AVALUO > 0"}, false},
      {"an sqlite_stat4 table",
       {"PRAGMA writable_schema = ON", "CREATE TABLE sqlite_stat4 (tbl, idx, neq, nlt, ndlt, sample)",
        "PRAGMA writable_schema = OFF"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = NewDatabase(true);
    for (const std::string& statement : c.setup) Exec(*db, statement);
    db = Reopen();  // shapes are allowed or not once, at a connection's first statement
    std::vector<std::string> given;
    {
      std::unique_ptr<payroll::Cursor> rows;
      Status s = db->PassThrough(sql, &rows);
      bool has_row = false;
      while (s.ok() && (s = rows->Next(&has_row)).ok() && has_row) given.push_back(rows->Get(2).AsText());
      ASSERT_TRUE(s.ok()) << s.message();
    }
    EXPECT_EQ(given, (std::vector<std::string>{"2024-01-15", "2024-02-15", "2024-02-20"}));
    std::unique_ptr<payroll::Cursor> kept;
    const Status listed = db->Query("SELECT sql FROM sqlite_stmt", {}, &kept);
    if (!listed.ok()) GTEST_SKIP() << "this SQLite lists no prepared statements: " << listed.message();
    std::vector<std::string> statements;
    bool has_row = false;
    while (kept->Next(&has_row).ok() && has_row) statements.push_back(kept->Get(0).AsText());
    const bool shaped = std::find(statements.begin(), statements.end(), shape) != statements.end();
    EXPECT_EQ(shaped, c.shaped);
  }
}

// Statements of one shape open at the same time each read their own text's rows, interleaved, and each goes
// back to the connection when its rows are done, for the next statement of the shape: the shape is prepared
// as often as it was open at once, and no statement is handed out twice or lost.
TEST_F(SqliteStatementShapesTest, StatementsOfOneShapeOpenTogetherReadTheirOwnRows) {
  auto db = NewDatabase(true);
  const auto lib = [](const std::string& employee, const std::string& loan) {
    return "Select * from LIB  WHERE  LIB.EMPLEADO = '" + employee + "' AND  LIB.N_PRESTAMO = '" + loan +
           "' ORDER BY LIB.FECHA";
  };
  std::string shape;
  std::vector<std::string> literals;
  ASSERT_TRUE(payroll::ParameterizeLiterals(lib("E-1003", "P-0003"), "?", &shape, &literals));
  const auto open = [&](const std::string& employee, const std::string& loan) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db->PassThrough(lib(employee, loan), &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    return rows;
  };
  const auto next = [](payroll::Cursor& rows) {
    bool has_row = false;
    const Status s = rows.Next(&has_row);
    EXPECT_TRUE(s.ok()) << s.message();
    return has_row ? rows.Get(2).AsText() + " " + rows.Get(1).AsText() : std::string("end");
  };
  // The connection's prepared statements of the shape; -1 when SQLite does not list them.
  const auto kept = [&]() -> int64_t {
    std::unique_ptr<payroll::Cursor> rows;
    if (!db->Query("SELECT count(*) FROM sqlite_stmt WHERE sql = ?", {Value::Of(shape)}, &rows).ok())
      return -1;
    bool has_row = false;
    EXPECT_TRUE(rows->Next(&has_row).ok() && has_row);
    return rows->Get(0).integer;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> seen;
    {
      auto first = open("E-1003", "P-0003");
      seen.push_back(next(*first));
      auto second = open("E-1006", "P-0006");
      seen.push_back(next(*second));
      seen.push_back(next(*first));
      {
        auto none = open("E-1003", "P-0006");  // a third at once, with no rows
        seen.push_back(next(*none));
      }
      seen.push_back(next(*second));
      seen.push_back(next(*first));
      seen.push_back(next(*first));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"2024-01-15 P-0003", "2024-02-01 P-0006", "2024-02-15 P-0003",
                                              "end", "end", "2024-02-20 P-0003", "end"}));
    const int64_t statements = kept();
    if (statements < 0) GTEST_SKIP() << "this SQLite lists no prepared statements";
    EXPECT_EQ(statements, 3);
  }
}

}  // namespace
}  // namespace tolvs
