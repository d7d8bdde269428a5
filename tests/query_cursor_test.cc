// The host's queries read a row at a time on real databases: inside a transaction every row comes, in order,
// whatever else the connection does between them, across the batches PostgreSQL fetches them in; a read
// that fails part way fails the query, never its end; and the reading commands print on PostgreSQL what they
// print on SQLite.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "payroll/cycle_commands/copy_database.h"
#include "payroll/mapping/schema.h"
#include "payroll/postgres/postgres_fetch_cursor.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::Cursor;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

constexpr long kBatch = payroll::postgres::kRowsPerFetch;

class QueryCursorTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  QueryCursorTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // A new database holding table Q of rows (N, T) for N from 1 to `rows`, T the text of N, and an empty
  // table W.
  std::unique_ptr<payroll::Database> WithRows(long rows) {
    auto db = NewDatabase(false);
    Exec(*db, "CREATE TABLE Q (N INTEGER NOT NULL, T TEXT NOT NULL)");
    Exec(*db, "CREATE TABLE W (N INTEGER NOT NULL)");
    std::vector<Value> values;
    for (long n = 1; n <= rows; ++n) {
      values.push_back(Value::Of(static_cast<int64_t>(n)));
      values.push_back(Value::Of("t" + std::to_string(n)));
    }
    std::vector<payroll::ValueView> views;
    for (const Value& v : values) views.push_back(payroll::ValueView::Of(v));
    EXPECT_TRUE(db->Begin(true).ok());
    const Status s = db->BulkInsert("Q", {"N", "T"}, views);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(db->Commit().ok());
    return db;
  }

  // The one integer a query answers, or -1.
  static int64_t Single(payroll::Database& db, const std::string& sql,
                        const std::vector<Value>& params = {}) {
    bool found = false;
    std::vector<Value> row;
    const Status s = payroll::QueryRow(db, sql, params, &found, &row);
    EXPECT_TRUE(s.ok()) << s.message();
    return s.ok() && found ? row[0].integer : -1;
  }
};

// Two queries read in turns, with a third query and queued writes between their rows, each give every row
// once and in order, at sizes about the batches a server fetches; after the end, reading on stays at the
// end; the writes commit.
TEST_P(QueryCursorTest, EveryRowComesInOrderWhateverRunsBetween) {
  for (const long rows : {0L, 1L, kBatch - 1, kBatch, kBatch + 1, 2 * kBatch + 7}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    auto db = WithRows(rows);
    ASSERT_TRUE(db->Begin(true).ok());
    std::unique_ptr<Cursor> up, down;
    ASSERT_TRUE(db->Query("SELECT N, T FROM Q ORDER BY N", {}, &up).ok());
    ASSERT_TRUE(db->Query("SELECT N FROM Q ORDER BY N DESC", {}, &down).ok());
    EXPECT_EQ(up->ColumnCount(), 2);
    long seen = 0;
    while (true) {
      bool has_row = false, has_other = false;
      ASSERT_TRUE(up->Next(&has_row).ok());
      ASSERT_TRUE(down->Next(&has_other).ok());
      ASSERT_EQ(has_row, has_other);
      if (!has_row) break;
      ++seen;
      ASSERT_EQ(up->View(0).integer, seen);
      ASSERT_EQ(up->Get(1).text, "t" + std::to_string(seen));
      ASSERT_EQ(down->View(0).integer, rows + 1 - seen);
      if (seen % 700 == 1) {
        const Value n = Value::Of(static_cast<int64_t>(seen));
        ASSERT_TRUE(db->ExecuteQueued("INSERT INTO W (N) VALUES (?)", {n}, "row " + n.AsText()).ok());
        EXPECT_EQ(Single(*db, "SELECT count(*) FROM Q WHERE N <= ?", {n}), seen);
      }
    }
    EXPECT_EQ(seen, rows);
    bool has_row = true;
    ASSERT_TRUE(up->Next(&has_row).ok());
    EXPECT_FALSE(has_row);
    const Status committed = db->Commit();
    ASSERT_TRUE(committed.ok()) << committed.message();
    EXPECT_EQ(Single(*db, "SELECT count(*) FROM W"), (rows + 699) / 700);
  }
}

// Queries left part read, many in one transaction, and one kept past its transaction's end, leave the
// transaction to commit or roll back as it would without them, and the next one to read as usual.
TEST_P(QueryCursorTest, AQueryLeftPartReadTroublesNothingAfterIt) {
  const long rows = 2 * kBatch + 7;
  auto db = WithRows(rows);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    ASSERT_TRUE(db->Begin(true).ok());
    for (int i = 0; i < 50; ++i) {
      std::unique_ptr<Cursor> part;
      ASSERT_TRUE(db->Query("SELECT N FROM Q WHERE N > ? ORDER BY N", {Value::Of(int64_t{i})}, &part).ok());
      bool has_row = false;
      ASSERT_TRUE(part->Next(&has_row).ok());
      ASSERT_TRUE(has_row);
      EXPECT_EQ(part->View(0).integer, i + 1);
    }
    ASSERT_TRUE(db->Execute("INSERT INTO W (N) VALUES (1)").ok());
    std::unique_ptr<Cursor> kept;
    ASSERT_TRUE(db->Query("SELECT N FROM Q ORDER BY N", {}, &kept).ok());
    for (long n = 1; n <= kBatch + 3; ++n) {
      bool has_row = false;
      ASSERT_TRUE(kept->Next(&has_row).ok());
      ASSERT_TRUE(has_row);
    }
    if (commit) {
      const Status s = db->Commit();
      ASSERT_TRUE(s.ok()) << s.message();
    } else {
      db->Rollback();
    }
    kept.reset();
    ASSERT_TRUE(db->Begin(true).ok());
    EXPECT_EQ(Single(*db, "SELECT count(*) FROM W"), 1);
    EXPECT_EQ(Single(*db, "SELECT max(N) FROM Q"), rows);
    ASSERT_TRUE(db->Execute("DELETE FROM W").ok());
    const Status s = db->Commit();
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(db->Execute("INSERT INTO W (N) VALUES (1)").ok());
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, QueryCursorTest, ::testing::Values("sqlite", "postgresql"));

class PostgresQueryCursorTest : public PayrollFixture {
 protected:
  PostgresQueryCursorTest() : PayrollFixture("postgresql") {}
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }

  // A payroll generated with `options` in the SQLite file `source`, its March run and closed, and an April in
  // CPR for every payroll type.
  void MarchClosed(const std::string& source, const bench::GeneratorOptions& options) {
    {
      std::unique_ptr<payroll::Database> db;
      ASSERT_TRUE(payroll::OpenSqlite(source, true, &db).ok());
      ASSERT_TRUE(payroll::CreateSchema(*db).ok());
      ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
    }
    std::string output;
    ASSERT_EQ(Tolvs("run --db " + source + " --year 2024 --month 3", &output), 0) << output;
    ASSERT_EQ(Tolvs("close --db " + source + " --year 2024 --month 3", &output), 0) << output;
    std::string types;
    ASSERT_EQ(testing::Shell("sqlite3 " + source + " 'SELECT TIPO_NOMINA FROM TNM'", &types), 0);
    std::istringstream type_lines(types);
    for (std::string type; std::getline(type_lines, type);) {
      ASSERT_EQ(Tolvs("periods add --db " + source + " --type " + type + " --through 2024-04", &output), 0)
          << output;
    }
  }
};

// Rows of a query read part way, then its next batch fails: on a value the server cannot compute, and on the
// connection ended by the server. The failure is the read's, with the server's words; the rows before it
// were given, and none after.
TEST_F(PostgresQueryCursorTest, AReadThatFailsPartWayFailsTheQuery) {
  const struct {
    const char* name;
    std::string sql;
    bool terminate;  // the writing session is ended by the server after the first row
    std::string message;
  } cases[] = {
      {"a value", "SELECT g, 1 / (g - " + std::to_string(kBatch + 5) + ") FROM generate_series(1, 9000) g",
       false, "division by zero"},
      {"the connection", "SELECT g FROM generate_series(1, 9000) g", true, "connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = NewDatabase(false);
    ASSERT_TRUE(db->Begin(false).ok());
    bool found = false;
    std::vector<Value> row;
    ASSERT_TRUE(payroll::QueryRow(*db, "SELECT pg_backend_pid()", {}, &found, &row).ok());
    std::unique_ptr<Cursor> rows;
    ASSERT_TRUE(db->Query(c.sql, {}, &rows).ok());
    bool has_row = false;
    ASSERT_TRUE(rows->Next(&has_row).ok());
    ASSERT_TRUE(has_row);
    if (c.terminate) {
      PGconn* admin = PQconnectdb(testing::TestPostgres().c_str());
      PQclear(PQexec(admin, ("SELECT pg_terminate_backend(" + row[0].AsText() + ")").c_str()));
      PQfinish(admin);
    }
    long read = 1;
    Status s;
    while (s.ok()) {
      s = rows->Next(&has_row);
      if (s.ok() && !has_row) break;
      if (s.ok()) ++read;
    }
    ASSERT_FALSE(s.ok()) << "read to the end, " << read << " rows";
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_EQ(read % kBatch, 0) << "a failure comes with a batch";
    ASSERT_TRUE(rows->Next(&has_row).ok());
    EXPECT_FALSE(has_row);
    rows.reset();
    db->Rollback();
  }
}

// A query run many times over a few rows is read whole from then on; when it gives many rows after all,
// they all come, and from then on it streams again: the session ended by the server after its first row
// fails the reading.
TEST_F(PostgresQueryCursorTest, AQueryOfFewRowsThatGivesManyStreamsAgain) {
  auto db = NewDatabase(false);
  Exec(*db, "CREATE TABLE Q (N INTEGER NOT NULL)");
  Exec(*db, "INSERT INTO Q (N) SELECT g FROM generate_series(1, " + std::to_string(3 * kBatch) + ") g");
  ASSERT_TRUE(db->Begin(false).ok());
  bool found = false;
  std::vector<Value> pid;
  ASSERT_TRUE(payroll::QueryRow(*db, "SELECT pg_backend_pid()", {}, &found, &pid).ok());
  const std::string sql = "SELECT N FROM Q WHERE N <= ? ORDER BY N";
  // The rows of `sql` up to `last`, or the failure to read them; the server ends the session after the
  // first row when `terminate`.
  const auto read = [&](int64_t last, bool terminate, long* count) {
    *count = 0;
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db->Query(sql, {Value::Of(last)}, &rows));
    for (bool has_row = false;;) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      if (rows->View(0).integer != ++*count)
        return Status::Error("out of order at " + std::to_string(*count));
      if (terminate && *count == 1) {
        PGconn* admin = PQconnectdb(testing::TestPostgres().c_str());
        PQclear(PQexec(admin, ("SELECT pg_terminate_backend(" + pid[0].AsText() + ")").c_str()));
        PQfinish(admin);
      }
    }
  };
  long count = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(read(3, false, &count).ok());
    ASSERT_EQ(count, 3);
  }
  const Status many = read(3 * kBatch, false, &count);
  ASSERT_TRUE(many.ok()) << many.message();
  EXPECT_EQ(count, 3 * kBatch);
  const Status ended = read(3 * kBatch, true, &count);
  EXPECT_FALSE(ended.ok()) << "read " << count << " rows";
  EXPECT_LT(count, 3 * kBatch);
}

// A generated payroll in SQLite, its March run and closed and its April run, copied to PostgreSQL: the
// reading commands print the same bytes on both, over periods of many batches (reconcile's reads by loan
// open together, each across its batches).
TEST_F(PostgresQueryCursorTest, TheReadingCommandsPrintWhatTheyPrintOnSqlite) {
  const std::string source = (dir_ / "source.db").string();
  bench::GeneratorOptions generated;
  generated.loans = 1500;
  generated.rate_months = 3;
  ASSERT_NO_FATAL_FAILURE(MarchClosed(source, bench::Varied(generated)));
  std::string output;
  ASSERT_EQ(Tolvs("run --db " + source + " --year 2024 --month 4", &output), 0) << output;
  auto target = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables())
    Exec(*target, "DROP TABLE " + std::string(t.name));
  long copied = 0;
  const Status s = payroll::CopyPayroll(source, location_, &copied);
  ASSERT_TRUE(s.ok()) << s.message();
  const std::string map = (dir_ / "accounts.csv").string();
  {
    std::string concepts;
    ASSERT_EQ(testing::Shell("sqlite3 " + source + " 'SELECT DISTINCT CONCEPTO FROM TAB_N'", &concepts), 0);
    std::ofstream out(map);
    out << "concept,debit,credit\n*rounding*,Expenses:Rounding,\n";
    std::istringstream lines(concepts);
    for (std::string c; std::getline(lines, c);) out << c << ",Liabilities:" << c << ",Assets:" << c << "\n";
  }
  std::string first;
  ASSERT_EQ(testing::Shell("sqlite3 -separator ' ' " + source +
                               " 'SELECT EMPLEADO, N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO LIMIT 1'",
                           &first),
            0);
  std::istringstream first_loan(first);
  std::string employee, loan;
  first_loan >> employee >> loan;
  const std::string period = " --year 2024 --month 4";
  for (const std::string& command :
       {"entries" + period + " --format csv", "entries" + period,
        "journal" + period + " --by-loan --map " + map, "journal" + period + " --format csv --map " + map,
        "check" + period + " --format json", "statement --employee '" + employee + "' --format json",
        "reconcile" + period, "reconcile" + period + " --against 2024-03 --format csv",
        std::string("reconcile --year 2024 --month 3 --format json"),
        "explain" + period + " --loan '" + loan + "'"}) {
    SCOPED_TRACE(command);
    std::string on_sqlite, on_postgres;
    const int sqlite_status = Tolvs(command + " --db " + source, &on_sqlite);
    EXPECT_EQ(Tolvs(command + " --db '" + location_ + "'", &on_postgres), sqlite_status);
    EXPECT_FALSE(on_sqlite.empty());
    EXPECT_TRUE(on_postgres == on_sqlite) << on_postgres.substr(0, 2000);
  }
  // And back into SQLite, as it was.
  const std::string back = (dir_ / "back.db").string();
  ASSERT_EQ(Tolvs("copy --from '" + location_ + "' --to " + back, &output), 0) << output;
  std::unique_ptr<payroll::Database> from, returned;
  ASSERT_TRUE(payroll::OpenSqlite(source, false, &from).ok());
  ASSERT_TRUE(payroll::OpenSqlite(back, false, &returned).ok());
  EXPECT_EQ(Content(*returned), Content(*from));
}

// A capped payroll, March and April run with March closed between: what the runs could not deduct reads by
// loan across many batches, and reconcile prints on PostgreSQL what it prints on SQLite, with one cut flag
// for each employee the cap cut.
TEST_F(PostgresQueryCursorTest, ACappedPeriodReconcilesAsOnSqlite) {
  const std::string source = (dir_ / "capped.db").string();
  bench::GeneratorOptions generated;
  generated.loans = 4500;
  generated.rate_months = 3;
  generated.cap = 30;
  ASSERT_NO_FATAL_FAILURE(MarchClosed(source, generated));
  std::string output;
  const std::string april = " --year 2024 --month 4";
  // April's net pay as March's, so that the cap cuts again.
  ASSERT_EQ(testing::Shell("sqlite3 " + source +
                               " 'INSERT INTO NETO (TIPO_NOMINA, ANO, MES, PERIODO, EMPLEADO, VALOR) SELECT "
                               "TIPO_NOMINA, ANO, 4, PERIODO, EMPLEADO, VALOR FROM NETO WHERE MES = 3'",
                           &output),
            0)
      << output;
  ASSERT_EQ(Tolvs("run --db " + source + april, &output), 0) << output;
  std::string counts;
  ASSERT_EQ(
      testing::Shell("sqlite3 " + source +
                         " \"SELECT count(*) FROM LIQ_FALTA WHERE MES = 4; SELECT count(DISTINCT EMPLEADO) "
                         "FROM LIQ_FALTA WHERE MES = 4 AND MOTIVO = 'TOPE'\"",
                     &counts),
      0);
  std::istringstream count_lines(counts);
  long rows = 0, employees = 0;
  count_lines >> rows >> employees;
  ASSERT_GT(rows, 2 * kBatch) << "LIQ_FALTA of April in more than two batches";
  std::string cut_loans;
  ASSERT_EQ(testing::Shell("sqlite3 " + source + " 'SELECT DISTINCT N_PRESTAMO FROM LIQ_FALTA'", &cut_loans),
            0);
  std::set<std::string> cut;
  std::istringstream cut_lines(cut_loans);
  for (std::string loan; std::getline(cut_lines, loan);) cut.insert(loan);
  auto target = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables())
    Exec(*target, "DROP TABLE " + std::string(t.name));
  long copied = 0;
  const Status s = payroll::CopyPayroll(source, location_, &copied);
  ASSERT_TRUE(s.ok()) << s.message();
  for (const std::string& command :
       {"reconcile" + april + " --format csv", "reconcile" + april + " --against 2024-03 --format csv",
        std::string("reconcile --year 2024 --month 3 --format json --type M")}) {
    SCOPED_TRACE(command);
    std::string on_sqlite, on_postgres;
    EXPECT_EQ(Tolvs(command + " --db " + source, &on_sqlite), 0) << on_sqlite.substr(0, 2000);
    EXPECT_EQ(Tolvs(command + " --db '" + location_ + "'", &on_postgres), 0);
    EXPECT_TRUE(on_postgres == on_sqlite) << on_postgres.substr(0, 2000);
    if (command == "reconcile" + april + " --format csv") {
      long cut_flags = 0;
      for (std::size_t at = on_sqlite.find("\nwarn,cut,"); at != std::string::npos;
           at = on_sqlite.find("\nwarn,cut,", at + 1))
        ++cut_flags;
      EXPECT_EQ(cut_flags, employees);
    }
    // A loan either run cut is flagged as cut, never as moved between the periods.
    std::istringstream lines(on_sqlite);
    long moved = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("warn,moved,", 0) != 0) continue;
      ++moved;
      std::istringstream fields(line);
      std::string severity, flag, type, loan;
      std::getline(fields, severity, ',');
      std::getline(fields, flag, ',');
      std::getline(fields, type, ',');
      std::getline(fields, loan, ',');
      EXPECT_EQ(cut.count(loan), 0u) << line;
    }
    if (command.find("--against") != std::string::npos) {
      EXPECT_GT(moved, 0) << "no loan moved at all";
    }
  }
}

}  // namespace
}  // namespace tolvs
