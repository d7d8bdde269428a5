// Writes queued on a database (Database::ExecuteQueued, UpdateQueued, BulkInsertQueued) on real databases:
// they run in order and before anything read after them, and one that fails is reported with its own context
// and leaves nothing written; in a period run, a loan's rewrite refused by the server in the middle of the
// pipeline fails that loan.
#include <gtest/gtest.h>

#include <regex>

#include "payroll/backend/row_contexts.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

// The context of a refused row is its run's, whether the run was given its text or a subject to make it of
// when asked; a row before the first run has none; rows not told apart are the first run's with a count.
// Cleared, the contexts start again from row 0.
TEST(RowContexts, ARowIsNamedByItsRunTextGivenOrMadeWhenAsked) {
  const auto loan = [](std::string_view key) {
    return "loan '" + std::string(key) + "': writing its entries";
  };
  payroll::RowContexts contexts;
  contexts.From(2, "L-1", +loan);
  contexts.From(3, "the class's rows");
  contexts.From(5, "L'2", +loan);
  const struct {
    std::size_t row;
    std::string context;
  } cases[] = {{0, ""},
               {1, ""},
               {2, "loan 'L-1': writing its entries"},
               {3, "the class's rows"},
               {4, "the class's rows"},
               {5, "loan 'L'2': writing its entries"},
               {900, "loan 'L'2': writing its entries"}};
  for (const auto& c : cases) EXPECT_EQ(contexts.Of(c.row), c.context) << "row " << c.row;
  EXPECT_EQ(contexts.Unknown(7), "loan 'L-1': writing its entries or one of the 7 rows written with it");
  const payroll::RowContexts copied = contexts;  // kept past the call that made it (a copy in progress)
  contexts.Clear();
  EXPECT_EQ(contexts.Of(3), "");
  EXPECT_EQ(contexts.Unknown(7), "");
  contexts.From(0, "L-3", +loan);
  EXPECT_EQ(contexts.Unknown(1), "loan 'L-3': writing its entries");
  EXPECT_EQ(copied.Of(5), "loan 'L'2': writing its entries");
  EXPECT_EQ(payroll::RowContexts("every row").Of(0), "every row");
}

// Contexts appended after the rows already named keep naming their own rows, counted on from there.
TEST(RowContexts, AppendedContextsNameTheirOwnRows) {
  payroll::RowContexts contexts("the first batch");
  payroll::RowContexts later;
  later.From(0, "L-7");
  later.From(2, "L-8");
  contexts.Append(later, 4);
  contexts.Append(payroll::RowContexts("the last batch"), 9);
  const struct {
    std::size_t row;
    const char* context;
  } cases[] = {{0, "the first batch"}, {3, "the first batch"}, {4, "L-7"}, {5, "L-7"}, {6, "L-8"}, {8, "L-8"},
               {9, "the last batch"},  {20, "the last batch"}};
  for (const auto& c : cases) EXPECT_EQ(contexts.Of(c.row), c.context) << "row " << c.row;
}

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

// Rows queued for one table in several batches, with a statement and an update of the same table queued
// between them (PostgreSQL holds the rows to copy many batches at once): each write sees the rows queued
// before it, and a row refused in a later batch is named by its own batch's context.
TEST_P(QueuedWritesTest, RowsQueuedInBatchesComeBeforeTheWritesQueuedAfterThem) {
  auto db = NewDatabase(false);
  Exec(*db, "CREATE TABLE Q (N INTEGER PRIMARY KEY, T TEXT NOT NULL)");
  const auto n = [](int64_t v) { return Value::Of(v); };
  payroll::RowUpdate update;
  update.sql = "UPDATE Q SET T = ? WHERE N = ?";
  update.table = "q";  // the table named as the schema does not spell it
  update.set = {"T"};
  update.key = {"N"};
  const auto batch = [&](int64_t first, int64_t count, const std::string& context) {
    std::vector<Value> values;
    for (int64_t i = first; i < first + count; ++i) {
      values.push_back(n(i));
      values.push_back(Value::Of("r"));
    }
    payroll::RowContexts contexts;
    contexts.From(0, context + ", first row");
    contexts.From(1, context);
    return db->BulkInsertQueued("Q", {"N", "T"}, Views(values), contexts);
  };
  ASSERT_TRUE(db->Begin(true).ok());
  // Made ready first and sent alone, so that the update of row 3 goes out as it is, preparing nothing.
  Status s = db->UpdateQueued(update, {Value::Of("none"), n(99)}, "update of no row");
  if (s.ok()) s = db->Flush();
  if (s.ok()) s = batch(1, 3, "batch 1");
  if (s.ok()) s = db->UpdateQueued(update, {Value::Of("u"), n(3)}, "update of row 3");
  if (s.ok()) s = batch(4, 2, "batch 2");
  if (s.ok()) s = db->ExecuteQueued("UPDATE Q SET T = T || '+' WHERE N >= ?", {n(5)}, "append");
  if (s.ok()) s = batch(6, 1, "batch 3");
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Stored(*db), "1:r\n2:r\n3:u\n4:r\n5:r+\n6:r\n");
  db->Rollback();

  ASSERT_TRUE(db->Begin(true).ok());
  s = batch(1, 3, "batch 1");
  if (s.ok()) s = batch(4, 2, "batch 2");
  if (s.ok()) s = batch(5, 2, "batch 3");  // its first row is row 5 again
  if (s.ok()) s = db->Flush();
  EXPECT_EQ(s.message().rfind("batch 3, first row: ", 0), 0u) << s.message();
  db->Rollback();
  EXPECT_EQ(Stored(*db), "");
}

// Rows queued (PostgreSQL copies them in binary format where every column's type allows it) store what the
// same rows inserted one by one store: integers, doubles of every kind, text with quotes, backslashes, tabs,
// line ends and UTF-8 (cut at a NUL byte), dates of the calendar, NULLs. A value the binary form cannot
// carry as it is (a date that is no day, an integer too large for its column, a double for an integer
// column) is read by PostgreSQL from its text, which refuses it as it refuses the statement's parameter,
// naming the row's own context.
TEST_P(QueuedWritesTest, QueuedRowsStoreWhatTheirInsertsStore) {
  auto db = NewDatabase(false);
  const std::string columns =
      " (N INTEGER PRIMARY KEY, B BIGINT, R DOUBLE PRECISION, T VARCHAR(12), D DATE, X TEXT)";
  Exec(*db, "CREATE TABLE QB" + columns);
  Exec(*db, "CREATE TABLE QI" + columns);
  const std::vector<std::string> names = {"N", "B", "R", "T", "D", "X"};
  const auto text = [](std::string_view t) { return Value::Of(std::string(t)); };
  const std::vector<std::vector<Value>> rows = {
      {Value::Of(int64_t{1}), Value::Of(int64_t{9007199254740993}), Value::Of(0.1), text("it's"),
       text("2024-02-29"), text("a\\b")},
      {Value::Of(int64_t{2}), Value::Of(int64_t{-1}), Value::Of(-0.0), text("tab\there"), text("1900-01-01"),
       text("line\nend\r")},
      {Value::Of(int64_t{3}), Value::Null(), Value::Of(1e300), text("ñandú €"), Value::Null(),
       text(std::string_view("cut\0here", 8))},
      {Value::Of(int64_t{4}), Value::Of(int64_t{0}), Value::Of(4.9e-324), text(""), text("2099-12-31"),
       Value::Null()},
      {Value::Of(int64_t{5}), Value::Of(int64_t{1}), Value::Of(-123456.789), text("\"quoted\""),
       text("2000-01-01"), text("x")}};
  const auto dump = [&](const std::string& table) {
    std::unique_ptr<payroll::Cursor> cursor;
    const Status s = db->Query("SELECT N, B, R, T, D, X FROM " + table + " ORDER BY N", {}, &cursor);
    if (!s.ok()) return s.message();
    std::string out;
    bool has_row = false;
    while (cursor->Next(&has_row).ok() && has_row) {
      for (int c = 0; c < 6; ++c) {
        const Value v = cursor->Get(c);
        out += v.is_null() ? "NULL" : v.AsText();
        out += "|";
      }
      out += "\n";
    }
    return out;
  };
  ASSERT_TRUE(db->Begin(true).ok());
  std::vector<Value> all;
  for (const auto& row : rows) {
    std::string marks;
    for (std::size_t i = 0; i < row.size(); ++i) marks += i ? ", ?" : "?";
    Exec(*db, "INSERT INTO QI (N, B, R, T, D, X) VALUES (" + marks + ")", row);
    all.insert(all.end(), row.begin(), row.end());
  }
  // Two batches, held and copied together.
  const std::vector<Value> first(all.begin(), all.begin() + 12), rest(all.begin() + 12, all.end());
  Status s = db->BulkInsertQueued("QB", names, Views(first), "first");
  if (s.ok()) s = db->BulkInsertQueued("QB", names, Views(rest), "rest");
  ASSERT_TRUE(s.ok()) << s.message();
  const std::string inserted = dump("QI");
  EXPECT_EQ(dump("QB"), inserted);
  EXPECT_NE(inserted.find("ñandú €"), std::string::npos) << inserted;
  db->Rollback();
  // SQLite keeps any value in any column.
  if (GetParam() == "sqlite") return;

  const struct {
    const char* name;
    std::size_t column;
    Value value;
    const char* refused;  // part of the server's message
  } refusals[] = {
      {"a date that is no day", 4, text("2024-02-30"), "2024-02-30"},
      {"an integer too large for its column", 0, Value::Of(int64_t{1} << 40), "1099511627776"},
      {"a double for an integer column", 0, Value::Of(2.5), "2.5"},
      {"a text too long for its column", 3, text("thirteen char"), "12"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    std::vector<Value> refused = rest;
    refused[6 + r.column] = r.value;  // the second row of the later batch
    ASSERT_TRUE(db->Begin(true).ok());
    s = db->BulkInsertQueued("QB", names, Views(first), "first");
    payroll::RowContexts contexts;
    contexts.From(0, "row 3");
    contexts.From(1, "row 4");
    if (s.ok()) s = db->BulkInsertQueued("QB", names, Views(refused), contexts);
    if (s.ok()) s = db->Flush();
    EXPECT_EQ(s.message().rfind("row 4: ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(r.refused), std::string::npos) << s.message();
    db->Rollback();
  }
}

// Updates of rows by key queued one after another (UpdateQueued; PostgreSQL sends them together) store what
// their statements run one by one store: values of every kind, NULLs, the same key twice in a row, more rows
// than go together; and a row that fails is reported with its own context, with nothing written.
TEST_P(QueuedWritesTest, RowUpdatesStoreWhatTheirStatementsStoreOneByOne) {
  auto db = NewDatabase(false);
  Exec(*db,
       "CREATE TABLE U (N INTEGER PRIMARY KEY, T VARCHAR(8) CHECK (T <> 'refused'), R DOUBLE PRECISION, D "
       "DATE, "
       "M NUMERIC(18,2))");
  for (int i = 1; i <= 40; ++i) Exec(*db, "INSERT INTO U (N) VALUES (" + std::to_string(i) + ")");
  payroll::RowUpdate update;
  update.sql = "UPDATE U SET T = ?, R = ?, D = ?, M = ? WHERE N = ?";
  update.table = "U";
  update.set = {"T", "R", "D", "M"};
  update.key = {"N"};
  const auto row = [](int64_t n, const char* t) {
    return std::vector<Value>{t == nullptr ? Value::Null() : Value::Of(t),
                              Value::Of(0.1 * static_cast<double>(n)),
                              n % 3 == 0 ? Value::Null() : Value::Of("2024-03-" + std::to_string(n % 28 + 1)),
                              Value::Of(1.005 * static_cast<double>(n)), Value::Of(n)};
  };
  std::vector<std::vector<Value>> rows;
  for (int64_t n = 1; n <= 40; ++n) rows.push_back(row(n, n % 4 == 0 ? nullptr : "it's"));
  rows.insert(rows.begin() + 10, row(11, "first"));  // the same key twice in a row: the later one stays
  const auto content = [&](payroll::Database& d) {
    std::unique_ptr<payroll::Cursor> cursor;
    EXPECT_TRUE(d.Query("SELECT N, T, R, D, M FROM U ORDER BY N", {}, &cursor).ok());
    std::string out;
    bool has_row = false;
    while (cursor->Next(&has_row).ok() && has_row) {
      for (int c = 0; c < 5; ++c) out += cursor->Get(c).AsText() + "|";
      out += "\n";
    }
    return out;
  };
  std::string one_by_one;
  for (const bool together : {false, true}) {
    ASSERT_TRUE(db->Begin(true).ok());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string context = "row " + std::to_string(i);
      const Status s = together ? db->UpdateQueued(update, rows[i], context)
                                : db->ExecuteQueued(update.sql, rows[i], context);
      ASSERT_TRUE(s.ok()) << s.message();
    }
    ASSERT_TRUE(db->Flush().ok());
    if (together) {
      EXPECT_EQ(content(*db), one_by_one);
    } else {
      one_by_one = content(*db);
    }
    db->Rollback();
  }
  EXPECT_NE(one_by_one.find("11|it's|"), std::string::npos) << one_by_one;

  // Row 35 is refused: the failure is its own, and nothing is written.
  const std::string before = content(*db);
  rows[35] = row(35, "refused");
  ASSERT_TRUE(db->Begin(true).ok());
  Status s;
  for (std::size_t i = 0; i < rows.size() && s.ok(); ++i) {
    s = db->UpdateQueued(update, rows[i], "row " + std::to_string(i));
  }
  if (s.ok()) s = db->Flush();
  EXPECT_EQ(s.message().rfind("row 35: ", 0), 0u) << s.message();
  db->Rollback();
  EXPECT_EQ(content(*db), before);
}

// A run whose entries the database refuses for one loan (a trigger, a constraint) fails with that loan's
// name, wherever its entries fall: the first entry of the run, inside a batch and a statement of rows, a
// later batch, the last one; with and without workers; and nothing is written. SQLite's RAISE(FAIL) keeps
// the rows before the refused one (after an AFTER trigger's, that one too) and RAISE(ABORT) undoes its
// whole statement: each is found.
TEST_P(QueuedWritesTest, AnEntryRefusedByTheDatabaseFailsItsOwnLoan) {
  const bool sqlite = GetParam() == "sqlite";
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 1300;
  generated.rate_months = 24;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  RunOptions o = testing::March2024();
  o.location = location_;
  ASSERT_TRUE(Run(*db, o).ok());
  std::vector<std::string> loans, keys;  // of the entries by type and sequence; keys "type:sequence"
  {
    std::unique_ptr<payroll::Cursor> rows;
    ASSERT_TRUE(
        db->Query("SELECT N_PRESTAMO, TIPO_NOMINA, SECUENCIA FROM TAB_N ORDER BY TIPO_NOMINA, SECUENCIA", {},
                  &rows)
            .ok());
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row) {
      loans.push_back(rows->Get(0).AsText());
      keys.push_back(rows->Get(1).AsText() + ":" + rows->Get(2).AsText());
    }
  }
  ASSERT_GT(loans.size(), 2100u);  // more than two batches of entries
  const std::string before = Content(*db);
  // How each backend is made to refuse the entries of loan `$` (or only its last one, `@`, so that the row
  // after it is another loan's), and how it is undone.
  using Statements = std::vector<std::string>;
  const std::vector<Statements> refusals =
      sqlite ? std::vector<
                   Statements>{{"CREATE TRIGGER REFUSE BEFORE INSERT ON TAB_N WHEN NEW.N_PRESTAMO = '$' "
                                "BEGIN SELECT RAISE(FAIL, 'entry under review'); END"},
                               {"CREATE TRIGGER REFUSE AFTER INSERT ON TAB_N WHEN NEW.N_PRESTAMO = '$' "
                                "BEGIN SELECT RAISE(ABORT, 'entry under review'); END"},
                               {"CREATE TRIGGER REFUSE AFTER INSERT ON TAB_N WHEN NEW.TIPO_NOMINA || ':' || "
                                "NEW.SECUENCIA = '@' BEGIN SELECT RAISE(FAIL, 'entry under review'); END"}}
             : std::vector<Statements>{
                   {"CREATE OR REPLACE FUNCTION REFUSE_AN_ENTRY() RETURNS trigger LANGUAGE plpgsql AS $$ "
                    "BEGIN IF NEW.N_PRESTAMO = '$' THEN RAISE EXCEPTION 'entry under review'; END IF; "
                    "RETURN NEW; END $$",
                    "CREATE TRIGGER REFUSE BEFORE INSERT ON TAB_N FOR EACH ROW EXECUTE FUNCTION "
                    "REFUSE_AN_ENTRY()"},
                   {"ALTER TABLE TAB_N ADD CONSTRAINT REFUSE CHECK (N_PRESTAMO <> '$') NOT VALID"}};
  const Statements undo = sqlite ? Statements{"DROP TRIGGER REFUSE"}
                                 : Statements{"DROP TRIGGER IF EXISTS REFUSE ON TAB_N",
                                              "ALTER TABLE TAB_N DROP CONSTRAINT IF EXISTS REFUSE"};
  for (const std::size_t entry : {std::size_t{0}, std::size_t{517}, std::size_t{1500}, loans.size() - 1}) {
    const std::string& loan = loans[entry];
    std::size_t last = entry;
    while (last + 1 < loans.size() && loans[last + 1] == loan) ++last;
    for (const Statements& refusal : refusals) {
      for (const std::string& sql : refusal) {
        Exec(*db, std::regex_replace(std::regex_replace(sql, std::regex("'\\$'"), "'" + loan + "'"),
                                     std::regex("'@'"), "'" + keys[last] + "'"));
      }
      for (const int workers : {1, 2}) {
        SCOPED_TRACE(loan + ", " + refusal.back().substr(0, 40) + ", " + std::to_string(workers) +
                     " workers");
        o.workers = workers;
        const Status s = Run(*db, o);
        EXPECT_EQ(s.message().rfind("loan '" + loan + "': writing its entries: ", 0), 0u) << s.message();
        EXPECT_TRUE(Content(*db) == before);
      }
      for (const std::string& sql : undo) Exec(*db, sql);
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

// The server refuses a loan's rewrite while the rewrites of the loans after it are already on their way:
// the run fails with that loan's name and the server's message, with and without workers, and leaves the
// database as it was. Rewrites go to the server 32 together, and a refusal of theirs is found again loan by
// loan; one that does not come again when its loan is rewritten alone (here: the 50th rewrite the server
// runs, counted by a sequence, which rolling back does not set back) names the first loan of the rewrites
// written together.
TEST_F(PostgresRewriteTest, ARewriteRefusedInThePipelineFailsItsOwnLoanAndWritesNothing) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 1300;
  generated.rate_months = 24;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  Exec(*db, "CREATE SEQUENCE REWRITES");
  const struct {
    const char* refused;  // the condition on the rewrite the server refuses
    const char* message;
  } cases[] = {
      {"OLD.N_PRESTAMO > 'L000000650'", "loan '([^']+)': rewriting the loan: the rewrite of \\1 is refused"},
      {"nextval('rewrites') = 50",
       "loan '[^']+': rewriting the loan or one of the [0-9]+ rows written with it: the rewrite of [^ ]+ is "
       "refused"},
  };
  for (const auto& c : cases) {
    Exec(*db,
         std::string("CREATE OR REPLACE FUNCTION REFUSE_A_REWRITE() RETURNS trigger LANGUAGE plpgsql AS $$ "
                     "BEGIN IF ") +
             c.refused +
             " THEN RAISE EXCEPTION 'the rewrite of % is refused', OLD.N_PRESTAMO; END IF; RETURN NEW; "
             "END $$");
    Exec(*db,
         "CREATE OR REPLACE TRIGGER REFUSE BEFORE UPDATE ON MSP FOR EACH ROW EXECUTE FUNCTION "
         "REFUSE_A_REWRITE()");
    const std::string before = Content(*db);
    const std::regex names_its_loan(c.message);
    for (const int workers : {1, 3}) {
      SCOPED_TRACE(std::string(c.refused) + ", " + std::to_string(workers) + " workers");
      Exec(*db, "ALTER SEQUENCE REWRITES RESTART");
      RunOptions o = testing::March2024();
      o.workers = workers;
      o.location = location_;
      const Status s = Run(*db, o);
      EXPECT_TRUE(std::regex_match(s.message(), names_its_loan)) << s.message();
      EXPECT_TRUE(Content(*db) == before);
    }
  }
}

// The refusal is learnt by whatever uses the writing session next, here the next loan's read of its class:
// the message is still the refused loan's alone.
TEST_F(PostgresRewriteTest, ARefusalLearntWhileReadingTheNextLoanIsStillItsOwnLoans) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO IN ('P-0003', 'P-0005', 'P-0007')");
  Exec(
      *db,
      "CREATE FUNCTION REFUSE_P5() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF OLD.N_PRESTAMO = 'P-0005' "
      "THEN RAISE EXCEPTION 'loan % is under review', OLD.N_PRESTAMO; END IF; RETURN NEW; END $$");
  Exec(*db, "CREATE TRIGGER REFUSE BEFORE UPDATE ON MSP FOR EACH ROW EXECUTE FUNCTION REFUSE_P5()");
  const std::string before = Content(*db);
  for (const int workers : {1, 2}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    RunOptions o = testing::March2024();
    o.workers = workers;
    o.location = location_;
    const Status s = Run(*db, o);
    EXPECT_EQ(s.message(), "loan 'P-0005': rewriting the loan: loan P-0005 is under review");
    EXPECT_TRUE(Content(*db) == before);
  }
}

}  // namespace
}  // namespace tolvs
