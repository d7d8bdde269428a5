// Writes queued on a database (Database::ExecuteQueued, BulkInsertQueued) on real databases: they run in
// order and before anything read after them, and one that fails is reported with its own context and leaves
// nothing written; in a period run, a loan's rewrite refused by the server in the middle of the pipeline
// fails that loan.
#include <gtest/gtest.h>

#include <regex>

#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

// Runs on SQLite and on the test run's PostgreSQL server (skipped when there is none).
class QueuedWritesTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  QueuedWritesTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // The rows of table Q as "n:text" lines, in the order of n, in *out.
  static Status Rows(payroll::Database& db, std::string* out) {
    out->clear();
    std::unique_ptr<payroll::Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT N, T FROM Q ORDER BY N", {}, &rows));
    while (true) {
      bool has_row = false;
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) return Status::Ok();
      *out += rows->Get(0).AsText() + ":" + rows->Get(1).AsText() + "\n";
    }
  }
  // The rows of table Q, or the failure to read them.
  static std::string Stored(payroll::Database& db) {
    std::string rows;
    const Status s = Rows(db, &rows);
    return s.ok() ? rows : s.message();
  }
};

// Statements and rows queued on table Q, each with the context of its failure.
struct Queued {
  bool rows;  // BulkInsertQueued of (N, T) pairs; else ExecuteQueued of `sql`
  std::string sql;
  std::vector<Value> values;
  std::string context;
};

// The values as a bulk insert takes them: views of `values`.
std::vector<payroll::ValueView> Views(const std::vector<Value>& values) {
  std::vector<payroll::ValueView> views;
  for (const Value& v : values) views.push_back(payroll::ValueView::Of(v));
  return views;
}

Status QueueAll(payroll::Database& db, const std::vector<Queued>& queued) {
  for (const Queued& q : queued) {
    TOLVS_RETURN_IF_ERROR(q.rows ? db.BulkInsertQueued("Q", {"N", "T"}, Views(q.values), q.context)
                                 : db.ExecuteQueued(q.sql, q.values, q.context));
  }
  return Status::Ok();
}

// Every operation after queued writes sees what they wrote, in the order queued (a statement queued while
// rows are being copied runs after them); a queued write that fails is reported as its own context says,
// whichever operation learns of it, and the rollback leaves none of them written.
TEST_P(QueuedWritesTest, QueuedWritesRunInOrderAndAFailureIsTheirOwn) {
  auto db = NewDatabase(false);
  Exec(*db, "CREATE TABLE Q (N INTEGER PRIMARY KEY, T TEXT NOT NULL)");
  const std::string insert = "INSERT INTO Q (N, T) VALUES (?, ?)";
  const std::string append = "UPDATE Q SET T = T || '+' WHERE N = ?";
  const auto n = [](int64_t v) { return Value::Of(v); };

  // Each operation that may follow the queued writes, with what it reads or does once they have run.
  using Then = std::function<Status(payroll::Database&, std::string*)>;
  int fresh = 0;
  const struct {
    const char* name;
    Then then;
  } operations[] = {{"a query", [&](payroll::Database& d, std::string* seen) { return Rows(d, seen); }},
                    {"a statement",
                     [&](payroll::Database& d, std::string* seen) {
                       TOLVS_RETURN_IF_ERROR(d.Execute("DELETE FROM Q WHERE N = ?", {n(2)}));
                       return Rows(d, seen);
                     }},
                    {"a statement queued for the first time",
                     [&](payroll::Database& d, std::string* seen) {
                       // Prepared first, once what was queued before has run.
                       const std::string sql =
                           "DELETE FROM Q WHERE N = ? AND T <> '" + std::to_string(++fresh) + "'";
                       TOLVS_RETURN_IF_ERROR(d.ExecuteQueued(sql, {n(2)}, "deleting row 2"));
                       return Rows(d, seen);
                     }},
                    {"a bulk insert",
                     [&](payroll::Database& d, std::string* seen) {
                       TOLVS_RETURN_IF_ERROR(d.BulkInsert("Q", {"N", "T"}, Views({n(4), Value::Of("d")})));
                       return Rows(d, seen);
                     }},
                    {"a flush", [&](payroll::Database& d, std::string* seen) {
                       TOLVS_RETURN_IF_ERROR(d.Flush());
                       return Rows(d, seen);
                     }}};
  const std::vector<Queued> writes = {
      {false, insert, {n(1), Value::Of("a")}, "row 1"},
      {true, "", {n(2), Value::Of("b"), n(3), Value::Of("c")}, "rows 2 and 3"},
      {false, append, {n(2)}, "row 2 again"},
      {false, append, {n(1)}, "row 1 again"}};
  const std::string written = "1:a+\n2:b+\n3:c\n";
  const std::string expected[] = {written, "1:a+\n3:c\n", "1:a+\n3:c\n", written + "4:d\n", written};
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE(operations[i].name);
    ASSERT_TRUE(db->Begin(true).ok());
    Status s = QueueAll(*db, writes);
    ASSERT_TRUE(s.ok()) << s.message();
    std::string seen;
    s = operations[i].then(*db, &seen);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(seen, expected[i]);
    db->Rollback();
    EXPECT_EQ(Stored(*db), "");
  }

  // The second of three writes fails, a statement or rows: the first operation to learn of it says so with
  // its context (on PostgreSQL so does every one after it until the rollback), and nothing stays written.
  const std::string refused = GetParam() == "sqlite"
                                  ? "UNIQUE constraint failed: Q.N"
                                  : "duplicate key value violates unique constraint \"q_pkey\"";
  for (const bool rows : {false, true}) {
    const std::string context = rows ? "loan 'L-2': writing its entries" : "loan 'L-2': rewriting the loan";
    const std::vector<Queued> failing = {
        {false, insert, {n(1), Value::Of("a")}, "loan 'L-1': rewriting the loan"},
        {rows, insert, {n(1), Value::Of("again")}, context},
        {false, insert, {n(3), Value::Of("c")}, "loan 'L-3': rewriting the loan"}};
    for (const auto& operation : operations) {
      SCOPED_TRACE(context + ", then " + operation.name);
      ASSERT_TRUE(db->Begin(true).ok());
      Status first = QueueAll(*db, failing);
      std::string seen;
      if (first.ok()) first = operation.then(*db, &seen);
      EXPECT_EQ(first.message(), context + ": " + refused);
      if (GetParam() == "postgresql") {
        EXPECT_EQ(db->Flush().message(), first.message());
      }
      db->Rollback();
      EXPECT_EQ(Stored(*db), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, QueuedWritesTest, ::testing::Values("sqlite", "postgresql"));

class PostgresRewriteTest : public PayrollFixture {
 protected:
  PostgresRewriteTest() : PayrollFixture("postgresql") {}
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
};

// The server refuses one loan's rewrite while the rewrites of the loans after it are already on their way:
// the run fails with that loan's name and the server's message, with and without workers, and leaves the
// database as it was.
TEST_F(PostgresRewriteTest, ARewriteRefusedInThePipelineFailsItsOwnLoanAndWritesNothing) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 1300;
  generated.rate_months = 24;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  // The 50th rewrite the server runs (of about a hundred) is refused, naming the loan it would have changed.
  Exec(*db, "CREATE SEQUENCE REWRITES");
  Exec(*db,
       "CREATE FUNCTION REFUSE_A_REWRITE() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
       "  IF nextval('rewrites') = 50 THEN"
       "    RAISE EXCEPTION 'the rewrite of % is refused', OLD.N_PRESTAMO;"
       "  END IF;"
       "  RETURN NEW; "
       "END $$");
  Exec(*db, "CREATE TRIGGER REFUSE BEFORE UPDATE ON MSP FOR EACH ROW EXECUTE FUNCTION REFUSE_A_REWRITE()");
  const std::string before = Content(*db);
  const std::regex names_its_loan("loan '([^']+)': rewriting the loan: the rewrite of \\1 is refused");
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Exec(*db, "ALTER SEQUENCE REWRITES RESTART");
    RunOptions o = testing::March2024();
    o.workers = workers;
    o.location = location_;
    const Status s = Run(*db, o);
    EXPECT_TRUE(std::regex_match(s.message(), names_its_loan)) << s.message();
    EXPECT_TRUE(Content(*db) == before);
  }
}

}  // namespace
}  // namespace tolvs
