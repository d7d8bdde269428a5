// Pending amounts and appraisals read ahead for the loans about to be computed must be what each loan's own
// statement returns, in its order. The fixture is the demo payroll with loans whose keys quote, escape and
// brace (as SQL literals and as array elements), whose LIB rows tie on FECHA or have none, and whose latest
// appraisals tie or have no date; each statement the module hands over is compared, row by row, with the
// same statement run as its text, and a whole run with the run whose statements all run as given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "payroll/backend/committed_reads.h"
#include "payroll/backend/expected_loans.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

constexpr const char* kMspColumns =
    "EMPLEADO, CLASE_PRE, TIPO_NOMINA, F_INICIO, VALOR, PLAZO, AMORTIZACION, MODO_INT, I, PER_I, "
    "TRANSCURRIDO, "
    "F_ULT_INT, CUOTA, BASE_DIAS, CUOTAS_AJUSTE, GARANTIA, VLR_SEGURO";

class LoansAheadTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  LoansAheadTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
    db_ = NewDatabase(true);
    // A housing loan (insurance, so an appraisal statement) and a free-investment loan (pending amounts)
    // under keys that are hard to quote; the employee is hostile too.
    const struct {
      const char* loan;
      const char* employee;
      const char* like;
    } loans[] = {
        {"O'Brien", "E'1", "P-0001"},       {"X' OR 'a'='a", "E-2", "P-0003"},
        {"back\\slash", "{a,b}", "P-0003"}, {"\"quoted\"", "NULL", "P-0001"},
        {"ñandú {}", "é \"\\", "P-0003"},   {"TIE-LIB", "E-3", "P-0003"},
        {"NULLS-LIB", "E-4", "P-0003"},     {"TIE-DCPT", "E-5", "P-0001"},
        {"NULL-DCPT", "E-6", "P-0001"},
    };
    for (const auto& l : loans) {
      Exec(*db_,
           std::string("INSERT INTO MSP (N_PRESTAMO, ") + kMspColumns + ") SELECT ?, ?, " +
               std::string(kMspColumns).substr(std::string_view(kMspColumns).find(',') + 2) +
               " FROM MSP WHERE N_PRESTAMO = ?",
           {Value::Of(l.loan), Value::Of(l.employee), Value::Of(l.like)});
      Exec(*db_, "INSERT INTO SLD SELECT ?, CONCEPTO, SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO = ?",
           {Value::Of(l.loan), Value::Of(l.like)});
      if (std::string_view(l.like) == "P-0003") {
        // Amounts whose total depends on the order they are added in.
        Exec(*db_,
             "INSERT INTO LIB VALUES (?, ?, '2024-01-10', 1e16, 0, 'A'), (?, ?, '2024-01-11', 1, 0, 'B'), "
             "(?, ?, '2024-01-12', -1e16, 0, 'C'), (?, ?, '2024-01-13', 1, 0, 'D')",
             {Value::Of(l.employee), Value::Of(l.loan), Value::Of(l.employee), Value::Of(l.loan),
              Value::Of(l.employee), Value::Of(l.loan), Value::Of(l.employee), Value::Of(l.loan)});
      } else {
        Exec(
            *db_,
            "INSERT INTO DCPT VALUES ('HIPOTECA', ?, '2023-01-01', '1000.00'), ('HIPOTECA', ?, '2023-05-01', "
            "'2000.25'), ('OTRA', ?, '2023-09-01', '9.00')",
            {Value::Of(l.loan), Value::Of(l.loan), Value::Of(l.loan)});
      }
    }
    // LIB rows of the same date, and two without one: their order is the plan's.
    Exec(*db_,
         "INSERT INTO LIB VALUES ('E-3', 'TIE-LIB', '2024-01-12', 3e16, 0, 'T'), ('E-4', 'NULLS-LIB', NULL, "
         "-1e16, 0, 'N1'), ('E-4', 'NULLS-LIB', NULL, 1e16, 0, 'N2')");
    // A second appraisal on the latest date; appraisals without a date only.
    Exec(*db_, "INSERT INTO DCPT VALUES ('HIPOTECA', 'TIE-DCPT', '2023-05-01', '7000.75')");
    Exec(*db_, "UPDATE DCPT SET FCH_TRAMITE = NULL WHERE CNSMSPS = 'NULL-DCPT'");
    Exec(*db_, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  }

  // Runs March 2024 on `db`: the entries, the loans and the trace.
  std::string RunOutput(payroll::Database& db, std::vector<std::string>* statements = nullptr,
                        int workers = 1) {
    payroll::RunOptions o = testing::March2024();
    o.workers = workers;
    o.location = location_;
    o.trace_path = (dir_ / "trace").string();
    if (statements != nullptr) o.observe_statement = [&](std::string_view s) { statements->emplace_back(s); };
    const Status s = Run(db, o);
    EXPECT_TRUE(s.ok()) << s.message();
    std::stringstream out;
    for (const std::string& e : Entries(db, 2024, 3)) out << e << "\n";
    out << std::ifstream(o.trace_path, std::ios::binary).rdbuf();
    std::unique_ptr<payroll::Cursor> rows;
    EXPECT_TRUE(
        db.Query("SELECT N_PRESTAMO, CUOTA, TRANSCURRIDO FROM MSP ORDER BY N_PRESTAMO", {}, &rows).ok());
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row)
      out << rows->Get(0).AsText() << " " << rows->Get(1).AsText() << " " << rows->Get(2).AsText() << "\n";
    return out.str();
  }

  std::unique_ptr<payroll::Database> AsGiven() {
    setenv("TOLVS_STATEMENTS_AS_GIVEN", "1", 1);  // read at the connection's first statement
    auto db = Reopen();
    std::unique_ptr<payroll::Cursor> rows;
    EXPECT_TRUE(db->PassThrough("SELECT * FROM LIB WHERE N_PRESTAMO = 'x'", &rows).ok());
    rows.reset();
    unsetenv("TOLVS_STATEMENTS_AS_GIVEN");
    return db;
  }

  // Every row of a pass-through statement as text, column names first; or its failure.
  static std::string Rows(payroll::Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    Status s = db.PassThrough(sql, &rows);
    std::string out;
    bool has_row = false;
    while (s.ok() && (s = rows->Next(&has_row)).ok() && has_row) {
      for (int c = 0; c < rows->ColumnCount(); ++c)
        out += rows->ColumnName(c) + "=" + rows->Get(c).AsText() + "|";
      out += "\n";
    }
    return s.ok() ? out : "failed: " + s.message();
  }

  std::unique_ptr<payroll::Database> db_;
};

TEST_P(LoansAheadTest, ARunWritesWhatTheRunOfStatementsAsGivenWrites) {
  auto as_given = AsGiven();
  const std::string expected = RunOutput(*as_given);
  as_given.reset();
  std::vector<std::string> statements;
  EXPECT_EQ(RunOutput(*db_, &statements), expected);
  if (payroll::ExpectedLoans* ahead = db_->expected_loans()) {
    // Every LIB and DCPT statement but the three whose rows tie came from rows read ahead.
    long module_statements = 0;
    for (const std::string& s : statements) module_statements += s.find("MNDC") == std::string::npos;
    EXPECT_EQ(ahead->statements_answered(), module_statements - 3);
    EXPECT_EQ(ahead->batches_read(), 2);  // one page of loans, one appraisal code
  }
  // Worker processes read ahead for their chunks of loans.
  EXPECT_EQ(RunOutput(*db_, nullptr, 2), expected);
}

// A page of many loans is read ahead in pieces sent together, the appraisals of a page in pieces too once
// the page before asked for their code: each loan's statements still read its own rows. 1,100 loans with
// pending amounts and appraisals of their own come before the hostile and tied ones, which fall in a later
// page and piece.
TEST_P(LoansAheadTest, LoansReadAheadInPiecesReadTheirOwnRows) {
  std::string lib, dcpt;
  for (int i = 0; i < 1100; ++i) {
    const std::string n = std::to_string(1000 + i), loan = "'PAD-" + n + "'", employee = "'EP-" + n + "'";
    Exec(*db_, std::string("INSERT INTO MSP (N_PRESTAMO, ") + kMspColumns + ") SELECT " + loan + ", " +
                   employee + ", " +
                   std::string(kMspColumns).substr(std::string_view(kMspColumns).find(',') + 2) +
                   " FROM MSP WHERE N_PRESTAMO = '" + (i % 2 ? "P-0001" : "P-0003") + "'");
    lib += std::string(lib.empty() ? "" : ", ") + "(" + employee + ", " + loan + ", '2024-01-1" +
           std::to_string(i % 10) + "', " + n + ", 0, 'R')";
    dcpt += std::string(dcpt.empty() ? "" : ", ") + "('HIPOTECA', " + loan + ", '2023-0" +
            std::to_string(1 + i % 9) + "-01', '" + n + ".50')";
  }
  Exec(*db_,
       "INSERT INTO SLD SELECT M.N_PRESTAMO, S.CONCEPTO, S.SALDO, S.SALDO_MORA FROM MSP M, SLD S "
       "WHERE M.N_PRESTAMO LIKE 'PAD-%' AND S.N_PRESTAMO = 'P-0001'");
  Exec(*db_, "INSERT INTO LIB VALUES " + lib);
  Exec(*db_, "INSERT INTO DCPT VALUES " + dcpt);
  auto as_given = AsGiven();
  const std::string expected = RunOutput(*as_given);
  as_given.reset();
  std::vector<std::string> statements;
  EXPECT_EQ(RunOutput(*db_, &statements), expected);
  if (payroll::ExpectedLoans* ahead = db_->expected_loans()) {
    long module_statements = 0;
    for (const std::string& s : statements) module_statements += s.find("MNDC") == std::string::npos;
    EXPECT_EQ(ahead->statements_answered(), module_statements - 3);
    // Three pages of LIB pieces; the appraisals of the first page in one query, of the others in pieces.
    EXPECT_GT(ahead->batches_read(), 12);
  }
  // The second and third pages of loans came in the pipeline of the page before.
  if (payroll::CommittedReads* reads = db_->committed_reads()) {
    EXPECT_EQ(reads->queries_answered_ahead(), 2);
  }
}

// A host query sent ahead answers the same query of the same values once, sent or held whatever the reading
// session did meanwhile; anything else, and a query ahead that fails, runs as it comes.
TEST_P(LoansAheadTest, AQuerySentAheadAnswersOnlyItself) {
  payroll::CommittedReads* reads = db_->committed_reads();
  if (reads == nullptr) GTEST_SKIP() << "this backend reads nothing ahead";
  payroll::ExpectedLoans* ahead = db_->expected_loans();
  const std::string keys = "SELECT N_PRESTAMO FROM MSP WHERE N_PRESTAMO > ? ORDER BY N_PRESTAMO LIMIT 2";
  const std::string classes = "SELECT CLASE_PRE FROM MSP WHERE N_PRESTAMO > ? ORDER BY N_PRESTAMO LIMIT 2";
  const std::string number = "SELECT CAST(? AS integer)";
  const auto rows_of = [&](const std::string& sql, const char* value) {
    std::unique_ptr<payroll::Cursor> rows;
    Status s = reads->QueryCommitted(sql, {Value::Of(value)}, &rows);
    std::string out;
    bool has_row = false;
    while (s.ok() && (s = rows->Next(&has_row)).ok() && has_row) out += rows->Get(0).AsText() + "|";
    return s.ok() ? out : "failed: " + s.message();
  };
  const struct {
    const char* name;
    std::string sql;  // sent ahead with P-0001 (`number` with 'x'), then asked with `value`
    std::string asked;
    const char* value;
    bool told;       // the loans told after, which sends it
    bool meanwhile;  // a statement of the module's run as its text in between
    bool answered;
  } cases[] = {
      {"the same", keys, keys, "P-0001", true, false, true},
      {"held while a statement ran", keys, keys, "P-0001", true, true, true},
      {"other values", keys, keys, "P-0002", true, false, false},
      {"another text", keys, classes, "P-0001", true, false, false},
      {"never sent", keys, keys, "P-0001", false, false, false},
      {"failed ahead", number, number, "x", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = rows_of(c.asked, c.value);
    reads->QueryCommittedAhead(c.sql, {Value::Of(c.sql == number ? "x" : "P-0001")});
    if (c.told) ahead->ExpectLoans({{"E-1001", "P-0001"}});
    if (c.meanwhile) {
      EXPECT_EQ(Rows(*db_, "SELECT N_PRESTAMO FROM MSP WHERE N_PRESTAMO = 'P-0002'"), "n_prestamo=P-0002|\n");
    }
    const long before = reads->queries_answered_ahead();
    EXPECT_EQ(rows_of(c.asked, c.value), expected);
    EXPECT_EQ(reads->queries_answered_ahead() - before, c.answered ? 1 : 0);
    // Once only: asked again, it runs.
    EXPECT_EQ(rows_of(c.asked, c.value), expected);
    EXPECT_EQ(reads->queries_answered_ahead() - before, c.answered ? 1 : 0);
  }
  EXPECT_NE(rows_of(number, "x").find("failed: "), std::string::npos);
}

TEST_P(LoansAheadTest, EachStatementReadsTheRowsOfItsOwnText) {
  payroll::ExpectedLoans* ahead = db_->expected_loans();
  if (ahead == nullptr) GTEST_SKIP() << "this backend reads nothing ahead";
  std::vector<std::string> statements;
  RunOutput(*db_, &statements);
  auto as_given = AsGiven();
  std::vector<payroll::ExpectedLoan> loans;
  std::unique_ptr<payroll::Cursor> rows;
  ASSERT_TRUE(db_->Query("SELECT EMPLEADO, N_PRESTAMO FROM MSP ORDER BY N_PRESTAMO", {}, &rows).ok());
  bool has_row = false;
  while (rows->Next(&has_row).ok() && has_row)
    loans.push_back({rows->Get(0).AsText(), rows->Get(1).AsText()});
  ahead->ExpectLoans(loans);
  const long before = ahead->statements_answered();
  std::set<std::string> tied;
  for (const std::string& sql : statements) {
    const long answered = ahead->statements_answered();
    EXPECT_EQ(Rows(*db_, sql), Rows(*as_given, sql)) << sql;
    if (ahead->statements_answered() == answered) tied.insert(sql);
  }
  // The statements that ran as their text: the rates, and the LIB and DCPT statements whose rows tie.
  std::set<std::string> expected;
  for (const std::string& sql : statements) {
    const bool lib = sql.find("from LIB") != std::string::npos;
    if (sql.find("MNDC") != std::string::npos || (lib && sql.find("'TIE-LIB'") != std::string::npos) ||
        (lib && sql.find("'NULLS-LIB'") != std::string::npos) ||
        (!lib && sql.find("'TIE-DCPT'") != std::string::npos))
      expected.insert(sql);
  }
  EXPECT_EQ(tied, expected);
  EXPECT_GT(ahead->statements_answered(), before);

  // The same statement with a space more, of another loan, or of a loan not expected, runs as its text.
  const std::string lib = "Select * from LIB  WHERE  LIB.EMPLEADO = 'E-1003' AND  LIB.N_PRESTAMO = 'P-0003'";
  const long answered = ahead->statements_answered();
  for (const std::string& sql : {lib + " ORDER BY LIB.FECHA ", lib + "  ORDER BY LIB.FECHA",
                                 std::string("Select * from LIB  WHERE  LIB.EMPLEADO = 'E-1004' AND  "
                                             "LIB.N_PRESTAMO = 'P-0003' ORDER BY LIB.FECHA")}) {
    EXPECT_EQ(Rows(*db_, sql), Rows(*as_given, sql)) << sql;
  }
  ahead->ExpectLoans({{"E-1003", "P-0004"}});
  EXPECT_EQ(Rows(*db_, lib + " ORDER BY LIB.FECHA"), Rows(*as_given, lib + " ORDER BY LIB.FECHA"));
  EXPECT_EQ(ahead->statements_answered(), answered);
}

INSTANTIATE_TEST_SUITE_P(Backends, LoansAheadTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
