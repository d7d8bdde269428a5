// Loans the module rewrote are stored in batches, on PostgreSQL as one pipeline a batch: each statement runs
// as it would alone and in order, and a failure names the loan whose statement failed.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

class LoanRewritesTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  LoanRewritesTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // The values of T's rows, "a=..,b=..".
  std::string Values(payroll::Database& db) {
    std::unique_ptr<payroll::Cursor> rows;
    EXPECT_TRUE(db.Query("SELECT K, N FROM T ORDER BY K", {}, &rows).ok());
    std::string out;
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row)
      out += (out.empty() ? "" : ",") + rows->Get(0).AsText() + "=" + rows->Get(1).AsText();
    return out;
  }
};

// Each statement of a batch sees what the ones before it did; the first that fails stops the batch and is
// named by its index, whatever comes after it.
TEST_P(LoanRewritesTest, ExecuteEachRunsInOrderAndStopsAtTheFirstFailure) {
  auto db = NewDatabase(false);
  Exec(*db, "CREATE TABLE T (K TEXT PRIMARY KEY, N INTEGER NOT NULL CONSTRAINT UNDER_1000 CHECK (N < 1000))");
  Exec(*db, "INSERT INTO T VALUES ('a', 0), ('b', 0)");
  const std::string sql = "UPDATE T SET N = N * ? + ? WHERE K = ?";
  // Appends N = N * 10 + digit to `key`'s value.
  const auto digit = [](int d, const char* key) {
    return std::vector<Value>{Value::Of(int64_t{10}), Value::Of(int64_t{d}), Value::Of(key)};
  };
  const std::vector<std::vector<Value>> writers_batch(
      256, {Value::Of(int64_t{1}), Value::Of(int64_t{1}), Value::Of("b")});
  struct Case {
    const char* name;
    std::vector<std::vector<Value>> params;
    std::size_t failed;  // the index of the statement that fails; params.size() when none does
    const char* after;   // T once the batch is committed, or rolled back after its failure
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0, "a=0,b=0"},
      {"one key after another", {digit(1, "a"), digit(2, "a"), digit(5, "b"), digit(3, "a")}, 4, "a=123,b=5"},
      {"a batch as large as the writer's", writers_batch, 256, "a=0,b=256"},
      {"the fourth over the limit",
       {digit(1, "a"), digit(2, "a"), digit(3, "a"), digit(4, "a"), digit(5, "b")},
       3,
       "a=0,b=0"},
      {"the first over the limit",
       {{Value::Of(int64_t{1}), Value::Of(int64_t{1000}), Value::Of("b")}},
       0,
       "a=0,b=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(*db, "UPDATE T SET N = 0");
    ASSERT_TRUE(db->Begin(true).ok());
    std::size_t failed = 99;
    const Status s = db->ExecuteEach(sql, c.params, &failed);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(s.ok(), c.failed == c.params.size()) << s.message();
    if (s.ok()) {
      ASSERT_TRUE(db->Commit().ok());
    } else {
      std::string message = s.message();  // the backend's own words, which name the constraint
      for (char& ch : message) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(message.find("under_1000"), std::string::npos) << s.message();
      db->Rollback();
    }
    EXPECT_EQ(Values(*db), c.after);
  }
}

// A rewrite refused in the middle of a batch (here by a trigger, as a lock held too long or a value the
// server refuses would) fails the run with its loan named, on one worker or several, and nothing is
// written; without the refusal every loan's installment is stored.
TEST_P(LoanRewritesTest, ARefusedRewriteNamesItsLoanAndNothingIsWritten) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 1000;  // four of the writer's batches of rewrites
  generated.rate_months = 12;
  generated.generated_share = 1;  // every installment is generated and stored
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  if (GetParam() == "sqlite") {
    Exec(*db,
         "CREATE TRIGGER REFUSE BEFORE UPDATE ON MSP WHEN OLD.N_PRESTAMO = 'L000000600' "
         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  } else {
    Exec(*db,
         "CREATE FUNCTION REFUSE() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$");
    Exec(*db,
         "CREATE TRIGGER REFUSE BEFORE UPDATE ON MSP FOR EACH ROW WHEN (OLD.N_PRESTAMO = 'L000000600') "
         "EXECUTE FUNCTION REFUSE()");
  }
  const std::string before = Content(*db);
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    RunOptions o = testing::March2024();
    o.workers = workers;
    o.location = location_;
    const Status s = Run(*db, o);
    EXPECT_EQ(s.message(), "loan 'L000000600': rewriting the loan: refused by the test");
    EXPECT_EQ(Content(*db), before);
  }

  Exec(*db, "DROP TRIGGER REFUSE" + std::string(GetParam() == "sqlite" ? "" : " ON MSP"));
  RunOptions o = testing::March2024();
  o.workers = 3;
  o.location = location_;
  const Status s = Run(*db, o);
  ASSERT_TRUE(s.ok()) << s.message();
  std::unique_ptr<payroll::Cursor> rows;
  ASSERT_TRUE(db->Query("SELECT count(*) FROM MSP WHERE CUOTA > 0", {}, &rows).ok());
  bool has_row = false;
  ASSERT_TRUE(rows->Next(&has_row).ok() && has_row);
  EXPECT_EQ(rows->Get(0).integer, 1000);
}

INSTANTIATE_TEST_SUITE_P(Backends, LoanRewritesTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
