// What the module hands the payroll host, on both backends: pass-through statements that stop the run or
// are listed, postings and statements refused, and hostile values in every field that reaches a statement.
#include <gtest/gtest.h>

#include <tuple>

#include "host/text.h"
#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::OnStop;
using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using payroll::Value;
using testing::March2024;
using testing::PayrollHostTest;
using testing::StopModuleTest;

// The first run fills March before the stopping loan is added, so the second run meets entries
// that already exist. A run that replaced them and then ended at the stop without undoing that
// would fail the last comparison.
TEST_P(StopModuleTest, AStopThatEndsTheRunLeavesTheDatabaseAsItWas) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  AddLoan(*db, "P-0004A", "STOP");
  // Taken after AddLoan, so the added loan is part of what must stay unchanged.
  const std::string before = Content(*db);
  RunResult result;
  const Status s = Run(*db, Options(OnStop::End), &result);
  EXPECT_FALSE(s.ok());
  ASSERT_TRUE(result.ended_at.has_value());
  EXPECT_EQ(result.ended_at->loan, "P-0004A");
  // PostgreSQL folds an unquoted name to lower case while SQLite reports it as written, so the
  // expected texts differ in the table name too.
  EXPECT_EQ(result.ended_at->message,
            "Pass-through statement failed LIB  " +
                std::string(sqlite() ? "no such table: NO_SUCH_TABLE"
                                     : "relation \"no_such_table\" does not exist"));
  EXPECT_EQ(result.ended_at->statement, "SELECT * FROM NO_SUCH_TABLE");
  EXPECT_EQ(Content(*Reopen()), before);
}

// With OnStop::Continue the failed statement becomes an item of result.stops: the run still
// returns ok and the loan's own entries are kept.
TEST_P(StopModuleTest, AContinuedStopIsListedWithItsClipboard) {
  auto db = NewDatabase(true);
  AddLoan(*db, "P-0004A", "STOP");
  RunResult result;
  const Status s = Run(*db, Options(OnStop::Continue), &result);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(result.stops.size(), 1u);
  EXPECT_EQ(result.stops[0].clipboard, "SELECT * FROM NO_SUCH_TABLE");
  std::vector<std::string> mine;
  for (const std::string& e : Entries(*db, 2024, 3)) {
    // "P-0004A" does not occur in "P-0004", so entries of a loan with the shorter number are not
    // picked up.
    if (e.find("P-0004A") != std::string::npos) mine.push_back(e);
  }
  // The number after the payroll type runs over that type's entries, not the loan's, so these two
  // start at 5 and shift if earlier loans post more or fewer.
  EXPECT_EQ(mine, (std::vector<std::string>{"M 5 E P-0004A T1 1", "M 6 E P-0004A T2 2"}));
}

TEST_P(StopModuleTest, RefusedPostingsAndStatements) {
  struct Row {
    const char* behaviour;
    const char* expected_error;  // empty: the run succeeds
  };
  const Row rows[] = {
      {"NAN", "loan 'P-0004A': the module posted nan under concept 'T1', which is not an amount"},
      {"WRITE", ""},
  };
  for (const Row& row : rows) {
    // Both rows add a loan with the same number, so they need separate databases.
    auto db = NewDatabase(true);
    AddLoan(*db, "P-0004A", row.behaviour);
    const std::string before = Content(*db);
    const Status s = Run(*db, Options(OnStop::End));
    if (*row.expected_error != 0) {
      EXPECT_EQ(s.message(), row.expected_error) << row.behaviour;
      EXPECT_EQ(Content(*db), before) << row.behaviour;
    } else {
      ASSERT_TRUE(s.ok()) << s.message();
      // The writing statement was refused: MSP still holds every loan.
      std::unique_ptr<payroll::Cursor> rows_left;
      // This run succeeds and posts entries, so comparing the whole content with the earlier copy
      // would not work here; the count looks at the loans alone.
      ASSERT_TRUE(db->Query("SELECT count(*) FROM MSP", {}, &rows_left).ok());
      bool has_row = false;
      ASSERT_TRUE(rows_left->Next(&has_row).ok());
      // The 10 includes the loan added above.
      EXPECT_EQ(rows_left->Get(0).integer, 10) << row.behaviour;
    }
  }
}

// Hostile values in every field that reaches a statement: each loan must select exactly its own rows, so its
// entries are those of the same loan with plain values.
TEST_P(PayrollHostTest, HostileValuesSelectExactlyTheirOwnRows) {
  // The cuts below count bytes, not characters. "Peña Ñandú" cut to 6 bytes ends after the space
  // and cut to 10 ends after "Ñan"; a new value whose cut splits a two-byte letter would be
  // invalid UTF-8, which a UTF-8 PostgreSQL database refuses.
  const std::vector<std::string> hostile = {
      "O'Brien", "''",           "a\"b",     "back\\slash\\",      "x' OR '1'='1",
      "--",      "a -- comment", "/* c */",  "1; DELETE FROM MSP", "%",
      "_",       "Peña Ñandú",   " leading", "tab\tctl\x01",       "'); DROP TABLE LIB; --",
  };
  for (const std::string& v : hostile) {
    auto db = NewDatabase(false);
    // Each field holds the value cut to its size; stored text has no trailing spaces.
    auto cut = [&](std::size_t n) { return std::string(RTrim(v.substr(0, n))); };
    // For "1; DELETE FROM MSP" the loan, employee and code keep the whole text, garantia becomes
    // "1; DEL" and currency "1; DELETE", its trailing space trimmed.
    const std::string loan = cut(20), employee = cut(30), garantia = cut(6), code = cut(20),
                      currency = cut(10);
    // The plain loan is a decoy with different amounts, so a statement that picks up its rows
    // changes an expected figure or adds entries.
    for (const auto& [l, e, g, c, cur, rate] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, double>>{
             {loan, employee, garantia, code, currency, 20}, {"PLAIN", "EPLAIN", "G", "CODE", "CUR", 40}}) {
      Exec(*db,
           "INSERT INTO CMP ("
           "CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO, CPTO_S, VALOR_MIN_SEG, CPTO_IM, TIPINT_IM, "
           "SUMA_PUNTOS, PUNTOS_IM, TASA_IM, MONEDAINTM) VALUES (?, 'K', 'I', 0, 'S', 0, 'MO', 'Moneda', "
           "'N', 0, 0, ?)",
           {Value::Of(l == loan ? "C1" : "C2"), Value::Of(cur)});
      Exec(*db,
           "INSERT INTO MSP VALUES (?, ?, ?, 'M', '2024-01-01', 1000000, 12, 1, 'A', 24, 30, 0, "
           "'2024-02-29', 100000, "
           "'N', '0', ?, 0)",
           {Value::Of(l), Value::Of(e), Value::Of(l == loan ? "C1" : "C2"), Value::Of(g)});
      Exec(*db, "INSERT INTO SLD VALUES (?, 'K', 1000000, 1000)", {Value::Of(l)});
      // Pending 950000 against a balance of 1000000 leaves 50000 for capital; the decoy's 990000
      // would leave 10000.
      Exec(*db, "INSERT INTO LIB VALUES (?, ?, '2024-01-01', ?, 0, 'R')",
           {Value::Of(e), Value::Of(l), Value::Of(l == loan ? 950000.0 : 990000.0)});
      // The garantia leads to the code through this row, and the code to the property value in
      // DCPT, so both hostile values are used as lookup keys.
      Exec(*db, "INSERT INTO CPTVAR VALUES ('S', ?, ?)", {Value::Of("CAVA" + g), Value::Of(c)});
      // Reading the decoy's 300000000 would make the property entry 999 instead of 333.
      Exec(*db, "INSERT INTO DCPT VALUES (?, ?, '2024-01-01', ?)",
           {Value::Of(c), Value::Of(l), Value::Of(l == loan ? "100000000.00" : "300000000.00")});
      Exec(*db, "INSERT INTO MNDC VALUES (?, '2024-03-01', ?, 0)", {Value::Of(cur), Value::Of(rate)});
    }
    Exec(*db, "INSERT INTO CPTVAR VALUES ('S', 'Fct_Seg_Inm', '1.2')");
    Exec(*db, "INSERT INTO TNM (TIPO_NOMINA, DIAS_MAX) VALUES ('M', 30)");
    Exec(*db,
         "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES ('M', 2024, 3, '2024-03-01', "
         "'2024-03-31')");
    RunOptions o = March2024();
    // The plain loan stays in the tables but is not asked for, so entries of its own would also
    // break the expected list.
    o.loans = {loan};
    const std::string before = Content(*db);
    const Status s = Run(*db, o);
    ASSERT_TRUE(s.ok()) << "value \"" << v << "\": " << s.message();
    // Interest 20000; capital 80000 capped by the 950,000 pending to 50000; property 0.00000333 x 100,000,000
    // x 1; late interest 1000 x 20.6937/1200 rounded to 0.017245.
    std::vector<std::string> entries = Entries(*db, 2024, 3);
    const std::string prefix = "M ";
    EXPECT_EQ(entries, (std::vector<std::string>{
                           prefix + "1 " + employee + " " + loan + " I 20000",
                           prefix + "2 " + employee + " " + loan + " K 50000",
                           prefix + "3 " + employee + " " + loan + " S 333",
                           prefix + "4 " + employee + " " + loan + " MO 17.245",
                       }))
        << "value \"" << v << "\"";
    // Nothing but the entries and the run's record of the loan changed.
    Exec(*db, "DELETE FROM TAB_N");
    // The test put no rows in TAB_N or LIQ_PRE before the run, so emptying both must give back the
    // earlier content; a table changed or dropped by a hostile value would still show.
    Exec(*db, "DELETE FROM LIQ_PRE");
    EXPECT_EQ(Content(*db), before) << "value \"" << v << "\"";
  }
}

}  // namespace
}  // namespace tolvs
