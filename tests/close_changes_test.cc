// The changer that writes a close's (and a reopen's) changes, on SQLite and PostgreSQL: each changed row
// written once with all its changed columns, on rows with hostile keys and NULLs, the last value of a column
// set twice winning, every change still recorded in CIE_VAL in its order, and a refused value named by its
// loan, column and value with nothing applied, whichever of a row's columns it is.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "payroll/close/close_records.h"
#include "payroll/close/period_close.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Changer;
using payroll::CloseRecorder;
using payroll::FindTarget;
using payroll::Status;
using payroll::TypeClose;
using payroll::Value;

class CloseChangesTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  static constexpr int kLoans = 40;  // more than a server's rows of one statement

  CloseChangesTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  static std::string Loan(int i) {
    static const char* const kShapes[] = {"O'B-", "b\\s\\", "t\tab", "n\nl", "x;--", "\"q\"", "%_", "ñ-"};
    return kShapes[i % 8] + std::to_string(i);
  }

  // kLoans copies of the demo's first loan, each with SLD rows under K01 and K02 and a MAM row.
  void AddLoans(payroll::Database& db) {
    std::vector<std::string> columns;
    ASSERT_TRUE(db.TableColumns("MSP", &columns).ok());
    std::string others;
    for (const std::string& c : columns) others += c == "N_PRESTAMO" ? "" : ", " + c;
    ASSERT_TRUE(db.Begin(true).ok());
    for (int i = 0; i < kLoans; ++i) {
      const Value loan = Value::Of(Loan(i));
      Exec(db,
           "INSERT INTO MSP (N_PRESTAMO" + others + ") SELECT ?" + others +
               " FROM MSP WHERE N_PRESTAMO = 'P-0001'",
           {loan});
      for (const char* concept_code : {"K01", "K02"})
        Exec(db, "INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA) VALUES (?, ?, 5000.5, 7)",
             {loan, Value::Of(concept_code)});
      Exec(db, "INSERT INTO MAM (N_PRESTAMO, GEN_CUOTA) VALUES (?, 'G')", {loan});
    }
    ASSERT_TRUE(db.Commit().ok());
  }

  // The value of a target's column in one row, as text (a date as YYYY-MM-DD, a number by its double).
  std::string Held(payroll::Database& db, const std::string& table, const std::string& column,
                   const std::string& loan, const std::string& concept_code) {
    const bool by_concept = table == "SLD";
    std::unique_ptr<payroll::Cursor> rows;
    const std::string sql = "SELECT CAST(" + column + " AS TEXT) FROM " + table + " WHERE N_PRESTAMO = ?" +
                            (by_concept ? " AND CONCEPTO = ?" : "");
    std::vector<Value> key = {Value::Of(loan)};
    if (by_concept) key.push_back(Value::Of(concept_code));
    const Status s = db.Query(sql, key, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    bool has_row = false;
    if (!s.ok() || !rows->Next(&has_row).ok() || !has_row) return "(no row)";
    if (rows->Get(0).is_null()) return "NULL";
    const std::string text = rows->Get(0).AsText();
    if (column == "F_ULT_INT" || column == "GEN_CUOTA") return text;
    return std::to_string(std::stod(text));
  }
};

struct Change {
  const char* table;
  const char* column;
  int loan;
  const char* concept_code;
  Value after;
};

// Rows that change one, two or all of their columns, a column set twice (the second value stays), NULLs,
// two SLD rows of one loan changed differently, and rows whose loan keys need quoting.
TEST_P(CloseChangesTest, EachRowTakesTheLastValueOfEveryColumnChangedAndCieValKeepsEveryChange) {
  auto db = NewDatabase(true);
  AddLoans(*db);
  std::vector<Change> changes;
  for (int i = 0; i < kLoans; ++i) {
    switch (i % 4) {
      case 0:
        changes.push_back({"MSP", "TRANSCURRIDO", i, "", Value::Of(int64_t{i})});
        changes.push_back({"MSP", "F_ULT_INT", i, "", Value::Of("2024-03-31")});
        changes.push_back({"MSP", "CUOTA", i, "", Value::Of(100.5 + i)});
        changes.push_back({"SLD", "SALDO", i, "K01", Value::Of(10.25 * i)});
        break;
      case 1:
        changes.push_back({"MSP", "TRANSCURRIDO", i, "", Value::Of(int64_t{i})});
        changes.push_back({"MSP", "CUOTA", i, "", Value::Null()});
        changes.push_back({"MSP", "TRANSCURRIDO", i, "", Value::Of(int64_t{i + 1000})});
        break;
      case 2:
        changes.push_back({"SLD", "SALDO", i, "K01", Value::Of(1.5)});
        changes.push_back({"MSP", "F_ULT_INT", i, "", Value::Null()});
        changes.push_back({"SLD", "SALDO_MORA", i, "K01", Value::Of(2.5)});
        changes.push_back({"SLD", "SALDO", i, "K02", Value::Of(3.5)});
        changes.push_back({"SLD", "SALDO", i, "K01", Value::Of(4.5)});
        break;
      default:
        changes.push_back({"MAM", "GEN_CUOTA", i, "", Value::Null()});
        changes.push_back({"SLD", "SALDO_MORA", i, "K02", Value::Of(0.0)});
        break;
    }
  }
  // What each target's column holds before, and after the changes in order.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::string> expected;
  for (int i = 0; i < kLoans; ++i) {
    for (const auto& [table, column, concept_code] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"MSP", "TRANSCURRIDO", ""},
                                                                        {"MSP", "F_ULT_INT", ""},
                                                                        {"MSP", "CUOTA", ""},
                                                                        {"MAM", "GEN_CUOTA", ""},
                                                                        {"SLD", "SALDO", "K01"},
                                                                        {"SLD", "SALDO_MORA", "K01"},
                                                                        {"SLD", "SALDO", "K02"},
                                                                        {"SLD", "SALDO_MORA", "K02"}})
      expected[{table, column, Loan(i), concept_code}] = Held(*db, table, column, Loan(i), concept_code);
  }
  for (const Change& c : changes) {
    const std::string shown = c.after.is_null()                      ? "NULL"
                              : c.after.kind == Value::Kind::Text    ? c.after.text
                              : c.after.kind == Value::Kind::Integer ? std::to_string(double(c.after.integer))
                                                                     : std::to_string(c.after.real);
    expected[{c.table, c.column, Loan(c.loan), c.concept_code}] = shown;
  }

  ASSERT_TRUE(db->Begin(true).ok());
  TypeClose result;
  CloseRecorder record(*db, {2024, 3, 1}, "M", false);
  Changer change(*db, &result, &record, "test close");
  for (const Change& c : changes) {
    const Status s =
        change.Set(*FindTarget(c.table, c.column), Loan(c.loan), c.concept_code, Value::Null(), c.after);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  Status s = change.Flush();
  if (s.ok()) s = record.Flush();
  if (s.ok()) s = db->Commit();
  ASSERT_TRUE(s.ok()) << s.message();

  for (const auto& [where, value] : expected) {
    const auto& [table, column, loan, concept_code] = where;
    EXPECT_EQ(Held(*db, table, column, loan, concept_code), value)
        << table << "." << column << " of " << loan << " " << concept_code;
  }
  // Every change recorded, the one set twice twice, in the order made and numbered from 1.
  std::unique_ptr<payroll::Cursor> rows;
  ASSERT_TRUE(
      db->Query("SELECT SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA FROM CIE_VAL ORDER BY SECUENCIA", {},
                &rows)
          .ok());
  std::size_t n = 0;
  bool has_row = false;
  while (rows->Next(&has_row).ok() && has_row) {
    ASSERT_LT(n, changes.size());
    const Change& c = changes[n];
    EXPECT_EQ(rows->Get(0).AsText(), std::to_string(n + 1));
    EXPECT_EQ(rows->Get(1).AsText(), c.table);
    EXPECT_EQ(rows->Get(2).AsText(), Loan(c.loan));
    EXPECT_EQ(rows->Get(3).AsText(), c.concept_code);
    EXPECT_EQ(rows->Get(4).AsText(), c.column);
    ++n;
  }
  EXPECT_EQ(n, changes.size());
  EXPECT_EQ(result.changed, static_cast<long>(changes.size()));
}

// A value refused among others of its row, in a row with others or alone: the failure names its loan, the
// column and the value, and nothing is applied.
TEST_P(CloseChangesTest, ARefusedValueIsNamedWhicheverOfItsRowsColumnsItIs) {
  struct Case {
    const char* name;
    int rows;                          // loans changed, each row with every column of `columns`
    bool alone;                        // only loan 12's row is changed
    std::vector<const char*> columns;  // of `table`, in the order set
    const char* table;
    const char* refused;  // the column refused, for loan 12
    Value value;          // the value refused
    const char* sqlite_value;
    const char* postgres_value;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the middle one of three columns, among many rows",
       kLoans,
       false,
       {"TRANSCURRIDO", "F_ULT_INT", "CUOTA"},
       "MSP",
       "F_ULT_INT",
       Value::Of("2031-01-31"),
       "'2031-01-31'",
       "DATE '2031-01-31'",
       "test close: loan 'x;--12': MSP.F_ULT_INT set to '2031-01-31': "},
      {"the first of two columns, of a row sent alone",
       13,
       true,
       {"CUOTA", "TRANSCURRIDO"},
       "MSP",
       "TRANSCURRIDO",
       Value::Of(int64_t{999}),
       "999",
       "999",
       "test close: loan 'x;--12': MSP.TRANSCURRIDO set to '999': "},
      {"a balance beside its overdue part",
       kLoans,
       false,
       {"SALDO", "SALDO_MORA"},
       "SLD",
       "SALDO",
       Value::Of(77.5),
       "77.5",
       "77.5",
       "test close: loan 'x;--12': SLD.SALDO under concept 'K01' set to '77.5': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = NewDatabase(true);
    AddLoans(*db);
    const std::string loan = Loan(12);
    if (GetParam() == "postgresql") {
      Exec(*db, std::string("ALTER TABLE ") + c.table + " ADD CONSTRAINT REFUSED CHECK (N_PRESTAMO <> '" +
                    loan + "' OR " + c.refused + " IS NULL OR " + c.refused + " <> " + c.postgres_value +
                    ")");
    } else {
      Exec(*db, std::string("CREATE TRIGGER REFUSED BEFORE UPDATE OF ") + c.refused + " ON " + c.table +
                    " WHEN NEW.N_PRESTAMO = '" + loan + "' AND NEW." + c.refused + " = " + c.sqlite_value +
                    " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    const std::string content = Content(*db);
    ASSERT_TRUE(db->Begin(true).ok());
    TypeClose result;
    Changer change(*db, &result, nullptr, "test close");
    for (int i = c.alone ? 12 : 0; i < c.rows; ++i) {
      for (const char* column : c.columns) {
        const bool refused = i == 12 && std::string_view(column) == c.refused;
        const Value after = refused                                      ? c.value
                            : std::string_view(column) == "F_ULT_INT"    ? Value::Of("2024-03-31")
                            : std::string_view(column) == "TRANSCURRIDO" ? Value::Of(int64_t{i})
                                                                         : Value::Of(1.25 + i);
        ASSERT_TRUE(change.Set(*FindTarget(c.table, column), Loan(i), "K01", Value::Null(), after).ok());
      }
    }
    Status s = change.Flush();
    if (s.ok()) s = db->Flush();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    db->Rollback();
    EXPECT_EQ(Content(*db), content);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseChangesTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
