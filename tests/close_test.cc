// Closing and reopening run periods on the demo payroll, on SQLite and PostgreSQL: what a close moves and
// what it leaves alone, a reopen that puts every value back bit for bit, and the refusals that keep the cycle
// in order.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "payroll/close/period_close.h"
#include "payroll/close/period_reopen.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseRequest;
using payroll::CloseResult;
using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

class CloseTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CloseTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  RunOptions Period(int month) {
    RunOptions o;
    o.year = 2024;
    o.month = month;
    return o;
  }

  // The one value of a query, as text.
  std::string One(payroll::Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query(sql, params, &rows);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.message();
    bool has_row = false;
    if (!s.ok() || !rows->Next(&has_row).ok() || !has_row) return "(no row)";
    return rows->Get(0).is_null() ? "NULL" : rows->Get(0).AsText();
  }

  double Saldo(payroll::Database& db, const std::string& loan) {
    return std::stod(One(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ?", {Value::Of(loan)}));
  }

  // The loan's entry under `concept_code` in March 2024, or 0.
  double Entry(payroll::Database& db, const std::string& loan, const std::string& concept_code) {
    const std::string v = One(db,
                              "SELECT VALOR FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = ? AND "
                              "CONCEPTO = ?",
                              {Value::Of(loan), Value::Of(concept_code)});
    return v == "(no row)" ? 0 : std::stod(v);
  }

  std::string Db() { return "'" + location_ + "'"; }
};

TEST_P(CloseTest, CloseAppliesCapitalAndInterestAndReopenPutsEveryValueBackExactly) {
  auto db = NewDatabase(true);
  // Values that only the exact double keeps: a balance with a 17th significant digit, no last-interest
  // date, a lower-case regeneration request.
  const double odd = std::nextafter(9700000.1, 1e300);
  Exec(*db, "UPDATE SLD SET SALDO = ? WHERE N_PRESTAMO = 'P-0003'", {Value::Of(odd)});
  Exec(*db, "UPDATE MSP SET F_ULT_INT = NULL WHERE N_PRESTAMO = 'P-0004'");
  Exec(*db, "UPDATE MAM SET GEN_CUOTA = 'g' WHERE N_PRESTAMO = 'P-0003'");
  ASSERT_TRUE(Run(*db, Period(3)).ok());
  const std::string before = Content(*db);
  // P-0007's class has an interest code, but its period carried no interest.
  const std::string no_interest = One(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0007'");
  ASSERT_NE(no_interest, "NULL");
  const double capital = Entry(*db, "P-0003", "K02");
  ASSERT_GT(capital, 0);
  ASSERT_GT(Entry(*db, "P-0002", "M01"), 0);  // late interest, which the close leaves alone

  // A dry run writes nothing.
  CloseResult result;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "", true}, &result).ok());
  EXPECT_EQ(Content(*db), before);

  Status s = payroll::ClosePeriod(*db, {2024, 3, "", false}, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(result.types.size(), 2u);  // M and Q
  EXPECT_EQ(Saldo(*db, "P-0003"), odd - capital);
  EXPECT_EQ(One(*db, "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = 'P-0003'"), "210");
  EXPECT_EQ(One(*db, "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = 'P-0003'"), "NULL");
  EXPECT_EQ(One(*db, "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = 'P-0009'"), "NULL");  // 'G', type Q
  // Interest moves the last-interest date to the period's last day of the loan's type.
  EXPECT_EQ(One(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0004'"), "2024-03-31");
  EXPECT_EQ(One(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0009'"), "2024-03-15");
  // Every balance falls by exactly its capital entry; overdue balances, pending amounts and the loans without
  // interest stay.
  EXPECT_EQ(Saldo(*db, "P-0001"), 98500000 - Entry(*db, "P-0001", "K01"));
  EXPECT_EQ(One(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0002'"), "1500000");
  EXPECT_EQ(One(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0007'"), no_interest);
  EXPECT_EQ(One(*db, "SELECT count(*) FROM CIE"), "2");
  double total = 0;
  for (const auto& t : result.types) total += t.capital;
  EXPECT_EQ(One(*db, "SELECT sum(CAPITAL) FROM CIE"), Value::Of(total).AsText());

  s = payroll::ReopenPeriod(*db, {2024, 3, "", false}, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), before);
  // Reopened, the period runs again.
  EXPECT_TRUE(Run(*db, Period(3)).ok());
}

TEST_P(CloseTest, OutOfOrderStepsOfTheCycleAreRefusedWithNothingChanged) {
  const struct {
    const char* name;
    std::vector<std::string> before;  // commands that succeed first
    std::string refused;
    const char* message;
  } rows[] = {
      {"close twice", {"run 3", "close 3"}, "close 3", "period 2024-03 is already closed (at 20"},
      {"close before an earlier run period",
       {"run 3", "run 4"},
       "close 4",
       "the earlier period 2024-03 was run and is still open; close it first"},
      {"run a closed period", {"run 3", "close 3"}, "run 3", "period 2024-03 was closed at 20"},
      {"run a loan of a closed period",
       {"run 3", "close 3"},
       "run 3 --loan P-0006",
       "payroll type 'Q', period 2024-03 was closed at"},
      {"reopen before a later closed period",
       {"run 3", "close 3", "run 4", "close 4"},
       "reopen 3",
       "the later period 2024-04 is closed (at 20"},
      {"reopen a period that is open",
       {"run 3"},
       "reopen 3",
       "period 2024-03 is not closed for any payroll type"},
      {"close a period never run", {}, "close 3", "period 2024-03 has no entries of any payroll type"},
      {"close under a later period already run",
       {"run 3", "run 4"},
       "close 3",
       "the later period 2024-04 already has entries, computed from the loans as they were before this "
       "close"},
      {"run after an open run period, once the type has closes",
       {"run 3", "close 3", "run 4"},
       "run 5",
       "the earlier period 2024-04 was run and is still open; close it first"},
      {"run before a closed period",
       {"run 3", "close 3"},
       "run 2",
       "the later period 2024-03 is closed (at 20"},
      {"close an unknown type",
       {"run 3"},
       "close 3 --type X",
       "unknown payroll type 'X': it has no row in TNM"},
      {"close a type without entries",
       {"run 3 --type M"},
       "close 3 --type Q",
       "payroll type 'Q', period 2024-03 has no entries; run the period before closing it"},
  };
  for (const auto& row : rows) {
    auto db = NewDatabase(true);
    std::string output;
    const auto command = [&](const std::string& text) {
      const std::string verb = text.substr(0, text.find(' '));
      std::string rest = text.substr(text.find(' ') + 1);
      const std::string month = rest.substr(0, rest.find(' '));
      rest = rest.size() > month.size() ? rest.substr(month.size()) : "";
      return Tolvs(verb + " --db " + Db() + " --year 2024 --month " + month + rest, &output);
    };
    for (const std::string& step : row.before)
      ASSERT_EQ(command(step), 0) << row.name << ": " << step << "\n" << output;
    const std::string content = Content(*db);
    EXPECT_EQ(command(row.refused), 1) << row.name << "\n" << output;
    EXPECT_EQ(output.rfind("tolvs: error: ", 0), 0u) << row.name << "\n" << output;
    EXPECT_NE(output.find(row.message), std::string::npos) << row.name << "\n" << output;
    EXPECT_EQ(Content(*db), content) << row.name;
  }
}

// A month no payroll type has in CPR is a mistyped month: the close says so instead of asking for a run.
TEST_P(CloseTest, AMonthOutsideTheCalendarIsNamedAsSuch) {
  auto db = NewDatabase(true);
  Exec(*db, "DELETE FROM CPR WHERE ANO = 2024 AND MES = 7");
  std::string output;
  EXPECT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 7", &output), 1);
  EXPECT_EQ(output,
            "tolvs: error: nothing was applied: period 2024-07 is not in CPR for any payroll type; `tolvs "
            "periods` lists the periods\n");
}

// The command a refused close offers to remove a later period's run quotes the payroll type as the shell
// does: run as shown, it removes that period's entries and nothing else, whatever the type's code holds.
TEST_P(CloseTest, TheRemovalItOffersForALaterRunPeriodTouchesOnlyThatPeriod) {
  auto db = NewDatabase(true);
  for (const char* table : {"TNM", "CPR", "MSP"})
    Exec(*db, std::string("UPDATE ") + table + " SET TIPO_NOMINA = 'M''--' WHERE TIPO_NOMINA = 'M'");
  ASSERT_TRUE(Run(*db, Period(3)).ok());
  ASSERT_TRUE(Run(*db, Period(4)).ok());
  CloseResult result;
  const Status s = payroll::ClosePeriod(*db, {2024, 3, "M'--", false}, &result);
  const std::size_t at = s.message().find("(tolvs discard");
  ASSERT_NE(at, std::string::npos) << s.message();
  const std::string removal = s.message().substr(at + 1, s.message().find(')', at) - at - 1);
  EXPECT_EQ(removal, "tolvs discard --db FILE --year 2024 --month 4 --type 'M'\\''--'");
  const std::size_t march = Entries(*db, 2024, 3).size(), april = Entries(*db, 2024, 4).size();
  std::string out;
  const std::string args = removal.substr(std::string("tolvs ").size());
  EXPECT_EQ(Tolvs(args.substr(0, args.find("FILE")) + Db() + args.substr(args.find("FILE") + 4), &out), 0)
      << out;
  EXPECT_EQ(Entries(*db, 2024, 3).size(), march);
  EXPECT_LT(Entries(*db, 2024, 4).size(), april);
  EXPECT_EQ(One(*db, "SELECT count(*) FROM TAB_N WHERE MES = 4 AND TIPO_NOMINA = 'M''--'"), "0");
  EXPECT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "M'--", false}, &result).ok());
}

// A class whose capital or interest code posts as another of its codes merges their amounts: the close cannot
// tell what to apply, names the class and its loans, and applies nothing, not even to other classes' loans.
TEST_P(CloseTest, CodesOfAClassThatPostAsOneAreRefusedNamingClassAndLoans) {
  const struct {
    const char* setup;
    const char* message;
  } rows[] = {
      {"UPDATE CMP SET CPTO_S = 'K01' WHERE CLASE_PRE = 'VIV'",
       "loan class 'VIV': CMP.CPTO_K and CMP.CPTO_S are both posted as 'K01', so the close cannot tell their "
       "entries apart; its loans with entries: 'P-0001', 'P-0002', 'P-0008'"},
      {"UPDATE CMP SET CPTO_IM = 'I02' WHERE CLASE_PRE = 'LIB'",
       "loan class 'LIB': CMP.CPTO_I and CMP.CPTO_IM are both posted as 'I02'"},
  };
  for (const auto& row : rows) {
    auto db = NewDatabase(true);
    Exec(*db, row.setup);
    ASSERT_TRUE(Run(*db, Period(3)).ok()) << row.setup;
    const std::string content = Content(*db);
    CloseResult result;
    const Status s = payroll::ClosePeriod(*db, {2024, 3, "", false}, &result);
    EXPECT_NE(s.message().find(row.message), std::string::npos) << s.message();
    EXPECT_EQ(Content(*db), content) << row.setup;
  }
}

// A reopen restores only what the close left: a value changed since is named, and nothing is restored.
TEST_P(CloseTest, AReopenRefusesAValueChangedSinceTheClose) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, Period(3)).ok());
  CloseResult result;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "M", false}, &result).ok());
  Exec(*db, "UPDATE SLD SET SALDO = 1 WHERE N_PRESTAMO = 'P-0002'");
  const std::string content = Content(*db);
  const Status s = payroll::ReopenPeriod(*db, {2024, 3, "M", false}, &result);
  EXPECT_NE(s.message().find("SLD.SALDO of loan 'P-0002' under concept 'K01': holds '1', not "),
            std::string::npos)
      << s.message();
  EXPECT_EQ(Content(*db), content);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseTest, ::testing::Values("sqlite", "postgresql"));

// Copies of loan P-0001 under loan numbers that quoting, escaping or copying could break, enough of them
// that the close reads, writes and records them in several batches and a reopen reads them back in several.
class ManyLoansTest : public CloseTest {
 protected:
  static constexpr int kCopies = 2300;

  static std::string Number(int i) {
    static const char* const kShapes[] = {"O'B-", "b\\s\\", "t\tab", "n\nl", "x;--", "\"q\"", "%_", "ñ-"};
    return kShapes[i % 8] + std::to_string(i);
  }

  // The copies, each with its balance and a regeneration request (which the close clears to NULL); every
  // third has no last-interest date.
  void AddCopies(payroll::Database& db) {
    std::vector<std::string> columns;
    ASSERT_TRUE(db.TableColumns("MSP", &columns).ok());
    std::string others;
    for (const std::string& c : columns) others += c == "N_PRESTAMO" ? "" : ", " + c;
    ASSERT_TRUE(db.Begin(true).ok());
    for (int i = 0; i < kCopies; ++i) {
      const Value loan = Value::Of(Number(i));
      Exec(db,
           "INSERT INTO MSP (N_PRESTAMO" + others + ") SELECT ?" + others +
               " FROM MSP WHERE N_PRESTAMO = 'P-0001'",
           {loan});
      Exec(db, "INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA) VALUES (?, 'K01', ?, 0)",
           {loan, Value::Of(1000000.0 + i + 0.125)});
      Exec(db, "INSERT INTO MAM (N_PRESTAMO, GEN_CUOTA) VALUES (?, 'G')", {loan});
      if (i % 3 == 0) Exec(db, "UPDATE MSP SET F_ULT_INT = NULL WHERE N_PRESTAMO = ?", {loan});
    }
    ASSERT_TRUE(db.Commit().ok());
  }
};

TEST_P(ManyLoansTest, ACloseInBatchesChangesEachLoanByItsOwnEntriesAndTheReopenPutsAllBack) {
  auto db = NewDatabase(true);
  AddCopies(*db);
  ASSERT_TRUE(Run(*db, Period(3)).ok());
  const std::string before = Content(*db);
  CloseResult result;
  Status s = payroll::ClosePeriod(*db, {2024, 3, "M", false}, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  for (const int i : {0, 1, 2, 3, 4, 5, 6, 7, 999, 1000, 1001, kCopies - 1}) {
    const std::string loan = Number(i);
    EXPECT_EQ(Saldo(*db, loan), 1000000.0 + i + 0.125 - Entry(*db, loan, "K01")) << loan;
    EXPECT_EQ(One(*db, "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = ?", {Value::Of(loan)}), "NULL") << loan;
    EXPECT_EQ(One(*db, "SELECT CAST(F_ULT_INT AS TEXT) FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}),
              "2024-03-31")
        << loan;
  }
  // Every change is recorded once, numbered without a gap.
  EXPECT_EQ(One(*db, "SELECT count(*) FROM CIE_VAL"), std::to_string(result.types[0].changed));
  EXPECT_EQ(One(*db, "SELECT count(DISTINCT SECUENCIA) FROM CIE_VAL"),
            std::to_string(result.types[0].changed));
  EXPECT_EQ(One(*db, "SELECT max(SECUENCIA) FROM CIE_VAL"), std::to_string(result.types[0].changed));
  s = payroll::ReopenPeriod(*db, {2024, 3, "M", false}, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), before);
}

// A value the database refuses, in the middle of a batch, fails the close naming its loan, the column and
// the value, with nothing applied.
TEST_P(ManyLoansTest, AValueTheDatabaseRefusesNamesItsLoan) {
  auto db = NewDatabase(true);
  AddCopies(*db);
  ASSERT_TRUE(Run(*db, Period(3)).ok());
  const std::string loan = Number(1004);
  const std::string elapsed =
      One(*db, "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)});
  // The loan's elapsed term may not grow.
  if (GetParam() == "postgresql") {
    Exec(*db, "ALTER TABLE MSP ADD CONSTRAINT FROZEN CHECK (N_PRESTAMO <> 'x;--1004' OR TRANSCURRIDO <= " +
                  elapsed + ")");
  } else {
    Exec(*db,
         "CREATE TRIGGER FROZEN BEFORE UPDATE OF TRANSCURRIDO ON MSP WHEN NEW.N_PRESTAMO = 'x;--1004' "
         "AND NEW.TRANSCURRIDO > " +
             elapsed + " BEGIN SELECT RAISE(ABORT, 'frozen'); END");
  }
  const std::string content = Content(*db);
  CloseResult result;
  const Status s = payroll::ClosePeriod(*db, {2024, 3, "M", false}, &result);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("payroll type 'M', period 2024-03: loan 'x;--1004': MSP.TRANSCURRIDO set to '" +
                             std::to_string(std::stoi(elapsed) + 30) + "': "),
            std::string::npos)
      << s.message();
  EXPECT_EQ(Content(*db), content);
}

INSTANTIATE_TEST_SUITE_P(Backends, ManyLoansTest, ::testing::Values("sqlite", "postgresql"));

// A database made before periods were closed has no CIE tables: it runs and copies as it did, and its first
// close makes them.
class OlderDatabaseTest : public testing::PayrollFixture {};

TEST_F(OlderDatabaseTest, ItRunsAndCopiesAndItsFirstCloseMakesTheClosedPeriodTables) {
  auto db = NewDatabase(true);
  Exec(*db, "DROP TABLE CIE_VAL");
  Exec(*db, "DROP TABLE CIE");
  std::string output;
  ASSERT_EQ(Tolvs("run --db " + location_ + " --year 2024 --month 3", &output), 0) << output;
  ASSERT_EQ(Tolvs("copy --from " + location_ + " --to " + (dir_ / "copy.db").string(), &output), 0) << output;
  ASSERT_EQ(Tolvs("close --db " + location_ + " --year 2024 --month 3", &output), 0) << output;
  EXPECT_NE(output.find("closed payroll type M, period 2024-03: 6 loans"), std::string::npos) << output;
  EXPECT_EQ(Tolvs("run --db " + location_ + " --year 2024 --month 3", &output), 1) << output;
}

// A table made without column types keeps the kind of each value it is given: a reopen puts back an integer
// as an integer and a whole real as a real, through a close and a reopen of two months.
class UntypedColumnsTest : public testing::PayrollFixture {};

TEST_F(UntypedColumnsTest, AReopenPutsBackTheKindOfEachValue) {
  auto db = NewDatabase(true);
  Exec(*db,
       "CREATE TABLE SLD_UNTYPED (N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA, PRIMARY KEY (N_PRESTAMO, "
       "CONCEPTO))");
  Exec(*db, "INSERT INTO SLD_UNTYPED SELECT * FROM SLD");
  Exec(*db, "DROP TABLE SLD");
  Exec(*db, "ALTER TABLE SLD_UNTYPED RENAME TO SLD");
  Exec(*db, "UPDATE SLD SET SALDO = CAST(SALDO AS INTEGER) WHERE N_PRESTAMO = 'P-0001'");
  Exec(*db, "UPDATE SLD SET SALDO = 79800000.0 WHERE N_PRESTAMO = 'P-0002'");
  Exec(*db, "UPDATE SLD SET SALDO = 9700000.25 WHERE N_PRESTAMO = 'P-0003'");
  const auto kinds = [&] {
    std::unique_ptr<payroll::Cursor> rows;
    EXPECT_TRUE(db->Query("SELECT N_PRESTAMO || ' ' || typeof(SALDO) || ' ' || SALDO FROM SLD WHERE "
                          "N_PRESTAMO IN ('P-0001', 'P-0002', 'P-0003') ORDER BY N_PRESTAMO",
                          {}, &rows)
                    .ok());
    std::vector<std::string> out;
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row) out.push_back(rows->Get(0).AsText());
    return out;
  };
  const std::vector<std::string> before = kinds();
  ASSERT_EQ(before, (std::vector<std::string>{"P-0001 integer 98500000", "P-0002 real 79800000.0",
                                              "P-0003 real 9700000.25"}));
  CloseResult result;
  for (const int month : {3, 4}) {
    RunOptions o;
    o.year = 2024;
    o.month = month;
    ASSERT_TRUE(Run(*db, o).ok());
    ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, month, "", false}, &result).ok());
  }
  const std::vector<std::string> march_closed = [&] {
    Status s = payroll::ReopenPeriod(*db, {2024, 4, "", false}, &result);
    EXPECT_TRUE(s.ok()) << s.message();
    return kinds();
  }();
  for (const std::string& balance : march_closed)
    EXPECT_NE(balance.find(" real "), std::string::npos) << balance;
  const Status s = payroll::ReopenPeriod(*db, {2024, 3, "", false}, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(kinds(), before);
}

}  // namespace
}  // namespace tolvs
