// Closing a period whose pay could not bear every amount, on SQLite and PostgreSQL: the run's entries and
// what it kept as not deducted are written here directly, as a capped run leaves them, on the demo payroll.
// The close capitalises the charges cut, makes everything cut overdue, takes recovered arrears off both and
// holds a deferred loan's term; a reopen puts every value back; the next period charges late interest on
// the overdue part; a discard forgets the shortfall.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "payroll/close/period_close.h"
#include "payroll/close/period_discard.h"
#include "payroll/close/period_reopen.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::Database;
using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

class CappedCloseTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  CappedCloseTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

 public:
  void Sql(Database& db, const std::string& sql) { Exec(db, sql); }
  Status RunMonth(Database& db, int month) {
    RunOptions o;
    o.year = 2024;
    o.month = month;
    return Run(db, o);
  }
  Status Close(Database& db, int month, CloseResult* result) {
    return payroll::ClosePeriod(db, {2024, month, "", false}, result);
  }

  double Number(Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    const Status s = db.Query(sql, params, &rows);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.message();
    if (!s.ok() || !rows->Next(&has_row).ok() || !has_row) return std::nan("");
    const Value v = rows->Get(0);
    return v.is_null() ? 0 : v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
  std::string Text(Database& db, const std::string& sql, const std::string& loan) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {Value::Of(loan)}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return "(no row)";
    return rows->Get(0).AsText();
  }
  // The loan's entry under `concept_code` in the month, or 0.
  double Entry(Database& db, const std::string& loan, const std::string& concept_code, int month = 3) {
    return Number(db,
                  "SELECT coalesce(sum(VALOR), 0) FROM TAB_N WHERE ANO = 2024 AND MES = ? AND N_PRESTAMO = ? "
                  "AND CONCEPTO = ?",
                  {Value::Of(int64_t{month}), Value::Of(loan), Value::Of(concept_code)});
  }

  // What a capped run leaves of a part it did not deduct whole: TAB_N holds `deducted` (no row when 0), and
  // LIQ_FALTA the computed amount beside it.
  void Cut(Database& db, const std::string& loan, const std::string& part, const std::string& concept_code,
           double deducted, const std::string& reason = "TOPE") {
    const double computed = Entry(db, loan, concept_code);
    ASSERT_GT(computed, deducted) << loan << " " << concept_code;
    const std::vector<Value> key{Value::Of(loan), Value::Of(concept_code)};
    if (deducted == 0) {
      Exec(db, "DELETE FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = ? AND CONCEPTO = ?", key);
    } else {
      Exec(db, "UPDATE TAB_N SET VALOR = ? WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = ? AND CONCEPTO = ?",
           {Value::Of(deducted), key[0], key[1]});
    }
    Exec(db,
         "INSERT INTO LIQ_FALTA (TIPO_NOMINA, ANO, MES, N_PRESTAMO, EMPLEADO, PARTE, CONCEPTO, CALCULADO, "
         "DEDUCIDO, MOTIVO) SELECT TIPO_NOMINA, 2024, 3, N_PRESTAMO, EMPLEADO, ?, ?, ?, ?, ? FROM MSP WHERE "
         "N_PRESTAMO = ?",
         {Value::Of(part), Value::Of(concept_code), Value::Of(computed), Value::Of(deducted),
          Value::Of(reason), Value::Of(loan)});
  }
  // Arrears recovered under the class's recovery concept R01 (VIV).
  void Recover(Database& db, const std::string& loan, double amount) {
    Exec(db, "UPDATE CMP SET CPTO_REC = 'R01' WHERE CLASE_PRE = 'VIV'");
    Exec(db,
         "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) SELECT "
         "'M', 2024, 3, max(SECUENCIA) + 1, ?, ?, 'R01', ? FROM TAB_N WHERE TIPO_NOMINA = 'M' AND ANO = 2024 "
         "AND MES = 3",
         {Value::Of(Text(db, "SELECT EMPLEADO FROM MSP WHERE N_PRESTAMO = ?", loan)), Value::Of(loan),
          Value::Of(amount)});
  }

  struct Loan {
    double saldo = 0, mora = 0, elapsed = 0;
    std::string last_interest;
  };
  Loan Read(Database& db, const std::string& loan) {
    Loan l;
    l.saldo = Number(db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ?", {Value::Of(loan)});
    l.mora = Number(db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = ?", {Value::Of(loan)});
    l.elapsed = Number(db, "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)});
    l.last_interest = Text(db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = ?", loan);
    return l;
  }
};

// Each case cuts or defers one loan's March amounts as a capped run would, closes, checks the loan's
// balance, overdue part, term and last-interest date against the amounts, and reopens to the database as it
// was before the close, value for value.
TEST_P(CappedCloseTest, TheCloseOwesWhatWasNotDeductedAndTheReopenPutsItBack) {
  // The loan's March amounts as the module computed them, before any cut.
  struct Computed {
    double capital = 0, interest = 0, insurance = 0, late = 0;
  };
  struct Case {
    const char* what;
    const char* loan;
    std::function<void(CappedCloseTest&, Database&, const Computed&)> cut;
    // SALDO and SALDO_MORA after the close less before, from the amounts computed.
    std::function<double(const Computed&)> balance, overdue;
    bool term_advances;
  };
  const Case cases[] = {
      {"the capital cut in the middle: the part not deducted is overdue, the balance falls by what was",
       "P-0001",
       [](CappedCloseTest& t, Database& db, const Computed& c) {
         t.Cut(db, "P-0001", "K", "K01", std::floor(c.capital / 3));
       },
       [](const Computed& c) { return -std::floor(c.capital / 3); },
       [](const Computed& c) { return c.capital - std::floor(c.capital / 3); }, true},
      {"no capacity: every charge capitalised, everything overdue, the term and interest date move", "P-0002",
       [](CappedCloseTest& t, Database& db, const Computed&) {
         t.Cut(db, "P-0002", "IM", "M01", 0);
         t.Cut(db, "P-0002", "S", "S01", 0);
         t.Cut(db, "P-0002", "I", "I01", 0);
         t.Cut(db, "P-0002", "K", "K01", 0);
       },
       [](const Computed& c) { return c.late + c.insurance + c.interest; },
       [](const Computed& c) { return c.late + c.insurance + c.interest + c.capital; }, true},
      {"the interest cut in the middle and the capital not taken", "P-0003",
       [](CappedCloseTest& t, Database& db, const Computed&) {
         t.Cut(db, "P-0003", "I", "I02", 1000);
         t.Cut(db, "P-0003", "K", "K02", 0);
       },
       [](const Computed& c) { return c.interest - 1000; },
       [](const Computed& c) { return c.interest - 1000 + c.capital; }, true},
      {"arrears recovered lower the balance after the capital and the overdue part", "P-0002",
       [](CappedCloseTest& t, Database& db, const Computed&) { t.Recover(db, "P-0002", 400000); },
       [](const Computed& c) { return -c.capital - 400000; }, [](const Computed&) { return -400000.0; },
       true},
      {"a deferral: the interest capitalised, nothing overdue, the term held", "P-0003",
       [](CappedCloseTest& t, Database& db, const Computed&) {
         t.Cut(db, "P-0003", "IM", "M02", 0, "APLZ");
         t.Cut(db, "P-0003", "I", "I02", 0, "APLZ");
         t.Cut(db, "P-0003", "K", "K02", 0, "APLZ");
       },
       [](const Computed& c) { return c.late + c.interest; }, [](const Computed&) { return 0.0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = NewDatabase(true);
    ASSERT_TRUE(RunMonth(*db, 3).ok());
    const std::string loan = c.loan;
    const std::string k = Text(*db,
                               "SELECT CMP.CPTO_K FROM MSP JOIN CMP ON CMP.CLASE_PRE = MSP.CLASE_PRE "
                               "WHERE N_PRESTAMO = ?",
                               loan);
    const std::string codes[] = {"K", "I", "S", "M"};
    Computed computed;
    double* amounts[] = {&computed.capital, &computed.interest, &computed.insurance, &computed.late};
    for (int i = 0; i < 4; ++i) *amounts[i] = Entry(*db, loan, codes[i] + k.substr(1));
    ASSERT_GT(computed.capital, 0);
    ASSERT_GT(computed.interest, 0);
    c.cut(*this, *db, computed);
    const Loan before = Read(*db, loan);
    const std::string content = Content(*db);

    CloseResult result;
    const Status s = Close(*db, 3, &result);
    ASSERT_TRUE(s.ok()) << s.message();
    const Loan after = Read(*db, loan);
    EXPECT_EQ(after.saldo, before.saldo + c.balance(computed));
    EXPECT_EQ(after.mora, before.mora + c.overdue(computed));
    EXPECT_EQ(after.elapsed, before.elapsed + (c.term_advances ? 30 : 0));
    EXPECT_EQ(after.last_interest, "2024-03-31");

    ASSERT_TRUE(payroll::ReopenPeriod(*db, {2024, 3, "", false}, &result).ok());
    EXPECT_EQ(Content(*db), content);
  }
}

// A loan cut to nothing has no entries; its overdue part is charged late interest by the next period's run
// and its shortfall is gone with a discard.
TEST_P(CappedCloseTest, TheNextPeriodChargesLateInterestOnTheOverduePart) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(RunMonth(*db, 3).ok());
  ASSERT_EQ(Number(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0004'"), 0);
  const double interest = Entry(*db, "P-0004", "I02"), capital = Entry(*db, "P-0004", "K02");
  Cut(*db, "P-0004", "I", "I02", 0);
  Cut(*db, "P-0004", "K", "K02", 0);
  ASSERT_EQ(Entry(*db, "P-0004", "I02") + Entry(*db, "P-0004", "K02"), 0);
  CloseResult result;
  Status s = Close(*db, 3, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Number(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0004'"), interest + capital);
  // A copy carries the shortfall and the close's record of the overdue part: reopened there, it is put back.
  {
    const std::string copy = (dir_ / "copy.db").string();
    std::string out;
    ASSERT_EQ(Tolvs("copy --from '" + location_ + "' --to '" + copy + "'", &out), 0) << out;
    ASSERT_EQ(Tolvs("reopen --db '" + copy + "' --year 2024 --month 3", &out), 0) << out;
    std::unique_ptr<Database> copied;
    ASSERT_TRUE(payroll::OpenDatabase(copy, false, &copied).ok());
    EXPECT_EQ(Number(*copied, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0004'"), 0);
    EXPECT_EQ(Number(*copied, "SELECT count(*) FROM LIQ_FALTA WHERE MES = 3"), 2);
  }
  ASSERT_TRUE(RunMonth(*db, 4).ok());
  EXPECT_GT(Entry(*db, "P-0004", "M02", 4), 0);

  // A discard of April takes April's shortfall and leaves March's.
  Exec(*db,
       "INSERT INTO LIQ_FALTA (TIPO_NOMINA, ANO, MES, N_PRESTAMO, EMPLEADO, PARTE, CONCEPTO, CALCULADO, "
       "DEDUCIDO, MOTIVO) VALUES ('M', 2024, 4, 'P-0004', 'E-1004', 'IM', 'M02', 1, 0, 'TOPE')");
  payroll::DiscardResult discarded;
  s = payroll::DiscardPeriod(*db, {2024, 4, "", false}, &discarded);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Number(*db, "SELECT count(*) FROM LIQ_FALTA WHERE MES = 4"), 0);
  EXPECT_EQ(Number(*db, "SELECT count(*) FROM LIQ_FALTA WHERE MES = 3"), 2);
}

// What the run kept that does not fit the entries or the loans now is refused with nothing applied, naming
// the loan and the values.
TEST_P(CappedCloseTest, AShortfallThatDoesNotFitTheEntriesOrTheLoanIsRefused) {
  struct Case {
    const char* what;
    std::function<void(CappedCloseTest&, Database&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"the deducted amount kept is not what TAB_N holds",
       [](CappedCloseTest& t, Database& db) {
         t.Cut(db, "P-0001", "K", "K01", 1000);
         t.Sql(db,
               "UPDATE TAB_N SET VALOR = 999 WHERE MES = 3 AND N_PRESTAMO = 'P-0001' AND CONCEPTO = 'K01'");
       },
       "loan 'P-0001': the capital its run did not deduct whole has LIQ_FALTA.DEDUCIDO 1000, but TAB_N holds "
       "999 under 'K01'"},
      {"the class posts the part under another code since the run",
       [](CappedCloseTest& t, Database& db) {
         t.Cut(db, "P-0003", "I", "I02", 0);
         t.Sql(db, "UPDATE CMP SET CPTO_I = 'I09' WHERE CLASE_PRE = 'LIB'");
       },
       "loan 'P-0003': the interest its run did not deduct whole was computed under concept 'I02', but the "
       "class 'LIB' now posts it as 'I09'"},
      {"more recovered than is overdue now",
       [](CappedCloseTest& t, Database& db) {
         t.Recover(db, "P-0002", 400000);
         t.Sql(db, "UPDATE SLD SET SALDO_MORA = 300000 WHERE N_PRESTAMO = 'P-0002'");
       },
       "loan 'P-0002' recovered 400000 of arrears, more than the overdue part SLD.SALDO_MORA 300000 holds "
       "now"},
      {"a loan deducted nothing of without a record of what its run saw",
       [](CappedCloseTest& t, Database& db) {
         t.Cut(db, "P-0004", "I", "I02", 0);
         t.Cut(db, "P-0004", "K", "K02", 0);
         t.Sql(db, "DELETE FROM LIQ_PRE WHERE N_PRESTAMO = 'P-0004'");
       },
       "loan 'P-0004' has what its run did not deduct kept for the period but no record of what its run saw"},
      {"a part of no known code",
       [](CappedCloseTest& t, Database& db) {
         t.Cut(db, "P-0001", "K", "K01", 1000);
         t.Sql(db, "UPDATE LIQ_FALTA SET PARTE = 'X' WHERE N_PRESTAMO = 'P-0001'");
       },
       "LIQ_FALTA of loan 'P-0001': PARTE holds 'X', which is no part (IM, S, I or K)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = NewDatabase(true);
    ASSERT_TRUE(RunMonth(*db, 3).ok());
    c.spoil(*this, *db);
    const std::string content = Content(*db);
    CloseResult result;
    const Status s = Close(*db, 3, &result);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_EQ(Content(*db), content);
  }
}

// A database made before the pay cap (no NETO, APLZ or LIQ_FALTA, no TNM.TOPE, CMP.PRIORIDAD or
// CMP.CPTO_REC) closes as one made with them and nothing cut, and reconcile, explain and the statement read
// it.
TEST_P(CappedCloseTest, ADatabaseMadeBeforeThePayCapClosesAsBefore) {
  const auto closed = [&](bool older) {
    auto db = NewDatabase(true);
    if (older) {
      for (const char* sql :
           {"DROP TABLE NETO", "DROP TABLE APLZ", "DROP TABLE LIQ_FALTA", "ALTER TABLE TNM DROP COLUMN TOPE",
            "ALTER TABLE CMP DROP COLUMN PRIORIDAD", "ALTER TABLE CMP DROP COLUMN CPTO_REC"})
        Exec(*db, sql);
    }
    EXPECT_TRUE(RunMonth(*db, 3).ok());
    CloseResult result;
    const Status s = Close(*db, 3, &result);
    EXPECT_TRUE(s.ok()) << s.message();
    std::string out, all;
    for (const std::string& args :
         {"reconcile --db '" + location_ + "' --year 2024 --month 3 --format csv",
          "explain --db '" + location_ + "' --year 2024 --month 3 --loan P-0002 --format json",
          "statement --db '" + location_ + "' --employee E-1002 --to 2024-03 --format json"}) {
      EXPECT_EQ(Tolvs(args, &out), 0) << args << "\n" << out;
      // The note of when the period was closed aside.
      all += out.rfind("tolvs: ", 0) == 0 ? out.substr(out.find('\n') + 1) : out;
    }
    std::unique_ptr<payroll::Cursor> rows;
    EXPECT_TRUE(
        db->Query("SELECT SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, DESPUES FROM CIE_VAL "
                  "ORDER BY TIPO_NOMINA, SECUENCIA",
                  {}, &rows)
            .ok());
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row) {
      for (int i = 0; i < 7; ++i) all += rows->Get(i).AsText() + (i < 6 ? " " : "\n");
    }
    return all;
  };
  EXPECT_EQ(closed(true), closed(false));
}

INSTANTIATE_TEST_SUITE_P(Backends, CappedCloseTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
