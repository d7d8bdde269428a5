// What reads a capped period, on SQLite and PostgreSQL: reconcile, explain and the employee's statement on
// the demo payroll with employee E-1001 holding two loans, the second's capital cut in the middle by the
// cap, and another loan deferred. The run's rows are written here as a capped run leaves them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "payroll/close/period_close.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Database;
using payroll::Status;
using payroll::Value;

// Checks the command line's reports against a capped March whose rows CapMarch writes by hand, so
// that what is tested is the reading of the rows and not the cap's own arithmetic. Each test
// creates a database, calls CapMarch, closes the month where the report needs it, then runs a
// command and searches its output. CapMarch leaves the amounts it derived in the fixture's fields,
// and the expected texts are built from those. The fields are therefore meaningful only after it
// has run, and the database must still hold the rows they describe.
class PayReportsTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PayReportsTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // NaN stands for a failed query or no row, so a comparison with it fails; a NULL value counts as
  // 0.
  double Number(Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return std::nan("");
    const Value v = rows->Get(0);
    return v.is_null() ? 0 : v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
  double Entry(Database& db, const std::string& loan, const std::string& code) {
    return Number(
        db, "SELECT coalesce(sum(VALOR), 0) FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = '" +
                loan + "' AND CONCEPTO = '" + code + "'");
  }
  void Shortfall(Database& db, const std::string& loan, const std::string& employee, const std::string& part,
                 const std::string& code, double computed, double deducted, const std::string& reason) {
    Exec(db,
         "INSERT INTO LIQ_FALTA (TIPO_NOMINA, ANO, MES, N_PRESTAMO, EMPLEADO, PARTE, CONCEPTO, CALCULADO, "
         "DEDUCIDO, MOTIVO) VALUES ('M', 2024, 3, ?, ?, ?, ?, ?, ?, ?)",
         {Value::Of(loan), Value::Of(employee), Value::Of(part), Value::Of(code), Value::Of(computed),
          Value::Of(deducted), Value::Of(reason)});
  }
  // The quotes keep the location one argument when the command line is split, even if it contains
  // spaces.
  std::string Db() { return "'" + location_ + "'"; }

  // March run on the demo, then cut as a cap of 50 % of E-1001's net pay would: P-0001 whole, P-0008's
  // charges whole and its capital cut to `kept`; P-0004 (E-1004) deferred. Fills the amounts below.
  void CapMarch(Database& db) {
    // Done before the run, so that the entries posted for P-0008 carry E-1001.
    Exec(db, "UPDATE MSP SET EMPLEADO = 'E-1001' WHERE N_PRESTAMO = 'P-0008'");
    // The cap and the net pay are written only further down, so this run posts every amount whole,
    // and the cut is derived from those amounts. A failed ASSERT leaves only this helper, which is
    // why the tests call it inside ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Run(db, testing::March2024()).ok());
    first_ =
        Number(db, "SELECT sum(VALOR) FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = 'P-0001'");
    capital_ = Entry(db, "P-0008", "K01");
    const double charges =
        Number(db,
               "SELECT sum(VALOR) FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = "
               "'P-0008' AND CONCEPTO <> 'K01'");
    ASSERT_GT(capital_, 1000);
    // Rounded down to a whole amount, because the tests print the amounts as integers. With the
    // demo's capital of 30,323 this keeps 7,580 and cuts 22,743; the capacity is then 1,481,331 +
    // 7,377 + 7,580 = 1,496,288.
    kept_ = std::floor(capital_ / 4);
    capacity_ = first_ + charges + kept_;
    Exec(db, "UPDATE TNM SET TOPE = 50 WHERE TIPO_NOMINA = 'M'");
    // Twice the capacity, because TOPE takes 50 % of it: a net pay of 2,992,576 gives back
    // 1,496,288.
    Exec(db, "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 3, 'E-1001', ?)",
         {Value::Of(capacity_ * 2)});
    Exec(db,
         "UPDATE TAB_N SET VALOR = ? WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = 'P-0008' AND CONCEPTO = "
         "'K01'",
         {Value::Of(kept_)});
    // The capital alone gets a row: P-0008's charges were deducted whole, and only parts that were
    // not are recorded.
    Shortfall(db, "P-0008", "E-1001", "K", "K01", capital_, kept_, "TOPE");
    // P-0004's amounts are read from its entries, so this and the two rows below must come before
    // the DELETE that removes them.
    deferred_interest_ = Entry(db, "P-0004", "I02");
    Shortfall(db, "P-0004", "E-1004", "I", "I02", deferred_interest_, 0, "APLZ");
    Shortfall(db, "P-0004", "E-1004", "K", "K02", Entry(db, "P-0004", "K02"), 0, "APLZ");
    Exec(db, "INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 3, 'P-0004')");
    Exec(db, "DELETE FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = 'P-0004'");
  }

  // Set by CapMarch: what P-0001 took, P-0008's computed capital and the part of it deducted,
  // E-1001's capacity, and P-0004's interest that was not deducted.
  double first_ = 0, capital_ = 0, kept_ = 0, capacity_ = 0, deferred_interest_ = 0;
};

// `tolvs entries --shortfall` reads the rows as the close does: by type and loan, each loan's parts in the
// order it posts them, each loan asked for once; and a row the close refuses it refuses in the same words,
// printing nothing.
TEST_P(PayReportsTest, TheShortfallIsPrintedAsTheCloseReadsIt) {
  auto db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(CapMarch(*db));
  // A lambda, not a string, so that each command names the database location as it stands when the
  // command is built, after any later NewDatabase.
  const auto period = [this] { return " --db " + Db() + " --year 2024 --month 3"; };
  std::string out;
  // The loans are asked for out of order and one of them twice; the output must still list P-0004
  // first and only once.
  ASSERT_EQ(
      Tolvs("entries" + period() + " --shortfall --format csv --loan P-0008 --loan P-0004 --loan P-0004",
            &out),
      0)
      << out;
  const auto amount = [](double v) { return payroll::Value::Of(v).AsText(); };
  // P-0004 precedes P-0008 although its employee, E-1004, sorts after E-1001: the rows go by loan,
  // not by employee. P-0004's computed capital is read back from LIQ_FALTA because CapMarch keeps
  // no field for it and has deleted the entry.
  EXPECT_EQ(
      out,
      "type,year,month,period,employee,loan,part,concept,computed,deducted,reason\n"
      "M,2024,3,1,E-1004,P-0004,I,I02," +
          amount(deferred_interest_) + ",0,APLZ\nM,2024,3,1,E-1004,P-0004,K,K02," +
          amount(Number(*db, "SELECT CALCULADO FROM LIQ_FALTA WHERE N_PRESTAMO = 'P-0004' AND PARTE = 'K'")) +
          ",0,APLZ\nM,2024,3,1,E-1001,P-0008,K,K01," + amount(capital_) + "," + amount(kept_) + ",TOPE\n");
  struct Spoil {
    std::string sql;
    // Bound to the statement's placeholders; needed for infinity, which the SQL text does not
    // spell out.
    std::vector<Value> values;
    std::string message;
  };
  const Spoil spoils[] = {
      {"UPDATE LIQ_FALTA SET PARTE = 'X' WHERE N_PRESTAMO = 'P-0008'",
       {},
       "LIQ_FALTA of loan 'P-0008': PARTE holds 'X', which is no part (IM, S, I or K)"},
      {"UPDATE LIQ_FALTA SET MOTIVO = 'CAP' WHERE N_PRESTAMO = 'P-0008'",
       {},
       "LIQ_FALTA of loan 'P-0008', part 'K': MOTIVO holds 'CAP', which is no reason (TOPE or APLZ)"},
      {"UPDATE LIQ_FALTA SET CALCULADO = ? WHERE N_PRESTAMO = 'P-0008'",
       {Value::Of(HUGE_VAL)},
       "LIQ_FALTA of loan 'P-0008', part 'K': CALCULADO holds 'inf', which is not a finite number"},
      {"UPDATE LIQ_FALTA SET DEDUCIDO = NULL WHERE N_PRESTAMO = 'P-0008'",
       {},
       "LIQ_FALTA of loan 'P-0008', part 'K': DEDUCIDO holds NULL, which is not a number"},
  };
  // Each case gets a fresh database, so a row spoilt earlier cannot be the one that is reported.
  for (const Spoil& spoil : spoils) {
    SCOPED_TRACE(spoil.sql);
    auto spoilt = NewDatabase(true);
    ASSERT_NO_FATAL_FAILURE(CapMarch(*spoilt));
    Exec(*spoilt, spoil.sql, spoil.values);
    // Drops this handle before the commands open the same database themselves.
    spoilt.reset();
    EXPECT_EQ(Tolvs("entries" + period() + " --shortfall --format json", &out), 1);
    // Compared whole, not searched: the error must be the entire output, with no opening bracket
    // or first row of JSON before it.
    EXPECT_EQ(out, "tolvs: error: " + spoil.message + "\n");
    // The close must refuse the same row even when it is only asked for a dry run.
    EXPECT_EQ(Tolvs("close" + period() + " --dry-run", &out), 1);
    EXPECT_NE(out.find(spoil.message), std::string::npos) << out;
  }
}

TEST_P(PayReportsTest, ReconcileFlagsTheCutAndTheOverdueGrowthAndHoldsTheCappedBalances) {
  auto db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(CapMarch(*db));
  std::string out;
  // Reconcile needs the closed month here, since the overdue growth it reports is written by the
  // close.
  ASSERT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  ASSERT_EQ(Tolvs("reconcile --db " + Db() + " --year 2024 --month 3 --format csv", &out), 0) << out;
  const std::string cut = std::to_string(static_cast<long>(capital_ - kept_));
  EXPECT_NE(out.find("warn,cut,M,P-0008,,,the pay of employee 'E-1001' could not bear " + cut),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("warn,overdue-grew,M,P-0008"), std::string::npos) << out;
  // The deferred loan's interest went onto its balance: it holds, owed and all.
  EXPECT_NE(
      out.find("M,P-0004,K02,5800000,0,0," + std::to_string(static_cast<long>(deferred_interest_)) + ","),
      std::string::npos)
      << out;
  // No line may end in "no" and no finding may be an error: the cut and the overdue growth are
  // warnings, and the command still exits with 0.
  EXPECT_EQ(out.find(",no\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("error,"), std::string::npos) << out;
}

TEST_P(PayReportsTest, ExplainSaysWhatWasComputedDeductedAndWhy) {
  auto db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(CapMarch(*db));
  // Drops decimals, so the expected texts match only because the demo's amounts here are whole.
  const auto text = [](double v) { return std::to_string(static_cast<long>(v)); };
  const std::string base = "explain --db " + Db() + " --year 2024 --month 3 --loan ";
  struct Case {
    const char* what;
    std::string args;
    // Texts that must all appear in the output; an empty list instead means that the pay cap must
    // not be mentioned.
    std::vector<std::string> shows;
  };
  // With the demo's amounts, P-0008 is left 1,496,288 - 1,481,331 = 14,957, which pays its
  // interest of 7,377 and 7,580 of its capital.
  const Case cases[] = {
      {"the office's text",
       "P-0008",
       {"cut by the pay cap: capacity " + text(capacity_) + " = TNM.TOPE 50 % of NETO.VALOR " +
            text(capacity_ * 2),
        "MSP.N_PRESTAMO: P-0001 " + text(first_) + "; left for this loan " + text(capacity_ - first_),
        "capital K01: computed " + text(capital_) + ", deducted " + text(kept_) + ", not deducted " +
            text(capital_ - kept_) + ": overdue (SLD.SALDO_MORA) at the close"}},
      {"JSON",
       "P-0008 --format json",
       {"\"pay\": {\"deferred\": false, \"capacity\": " + text(capacity_),
        "\"taken_before\": [{\"loan\": \"P-0001\", \"taken\": " + text(first_) + "}]",
        "{\"part\": \"capital\", \"concept\": \"K01\", \"computed\": " + text(capital_) +
            ", \"deducted\": " + text(kept_) + ", \"reason\": \"cap\"}"}},
      {"the employee's words", "P-0008 --audience employee", {"Your pay could not bear", "Capital: "}},
      {"a deferral",
       "P-0004",
       {"deferred (APLZ for the period): nothing deducted",
        "interest I02: computed " + text(deferred_interest_)}},
      {"a loan the pay bore whole shows none of it", "P-0001", {}},
  };
  // Open comes first because the second pass closes the same database. The expected texts do not
  // change, so the explanation must not depend on balances the close has moved.
  for (bool closed : {false, true}) {
    if (closed) {
      std::string out;
      ASSERT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (closed ? ", closed" : ", open"));
      std::string out;
      ASSERT_EQ(Tolvs(base + c.args, &out), 0) << out;
      for (const std::string& shown : c.shows)
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
      if (c.shows.empty()) {
        EXPECT_EQ(out.find("pay cap"), std::string::npos) << out;
      }
    }
  }
}

// What the loans before took is their entries of the explained period, type and employee only: entries of
// the same loan in another month, period of the month or payroll type, or posted for another employee,
// count for nothing.
TEST_P(PayReportsTest, WhatTheLoansBeforeTookIsTheirEntriesOfThePeriodOnly) {
  auto db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(CapMarch(*db));
  // Each row differs from the explained period in one respect only: month, period, type or
  // employee. If any were counted, P-0001 would show 777 too much, 1,482,108 instead of 1,481,331.
  const struct {
    const char* type;
    int month, period;
    const char* employee;
  } others[] = {{"M", 4, 1, "E-1001"}, {"M", 3, 2, "E-1001"}, {"Q", 3, 1, "E-1001"}, {"M", 3, 1, "E-9999"}};
  // Incremented before each use, so the added rows are numbered from 9001 and no two share a
  // number.
  int64_t sequence = 9000;
  for (const auto& o : others) {
    Exec(*db,
         "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, PERIODO, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, "
         "VALOR) "
         "VALUES (?, 2024, ?, ?, ?, ?, 'P-0001', 'K01', 777)",
         {Value::Of(std::string(o.type)), Value::Of(int64_t{o.month}), Value::Of(int64_t{o.period}),
          Value::Of(++sequence), Value::Of(std::string(o.employee))});
  }
  std::string out;
  ASSERT_EQ(Tolvs("explain --db " + Db() + " --year 2024 --month 3 --loan P-0008 --format json", &out), 0)
      << out;
  EXPECT_NE(out.find("\"taken_before\": [{\"loan\": \"P-0001\", \"taken\": " +
                     std::to_string(static_cast<long>(first_)) + "}]"),
            std::string::npos)
      << out;
}

TEST_P(PayReportsTest, TheStatementShowsTheCutTheDeferralAndTheOverduePart) {
  auto db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(CapMarch(*db));
  std::string out;
  // The overdue part exists only once the close has written it, so the statements are taken after
  // it.
  ASSERT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  const std::string cut = std::to_string(static_cast<long>(capital_ - kept_));
  ASSERT_EQ(Tolvs("statement --db " + Db() + " --employee E-1001 --format json", &out), 0) << out;
  // The overdue part of the balance and the amount not deducted are the same figure here, as only
  // capital was cut and nothing was recovered.
  EXPECT_NE(out.find("\"overdue\": " + cut), std::string::npos) << out;
  EXPECT_NE(out.find("\"not_deducted\": " + cut + ", \"deferred\": 0"), std::string::npos) << out;
  // A deferred loan keeps its line for the month, closed and with zeros, instead of disappearing
  // from the statement.
  ASSERT_EQ(Tolvs("statement --db " + Db() + " --employee E-1004 --format csv", &out), 0) << out;
  EXPECT_NE(out.find("E-1004,P-0004,2024-03,M,closed,0,0,0,0,0,0,"), std::string::npos) << out;
  ASSERT_EQ(Tolvs("statement --db " + Db() + " --employee E-1001 --format html", &out), 0) << out;
  EXPECT_NE(out.find("Not deducted (owed)"), std::string::npos);
  EXPECT_NE(out.find("Of it overdue"), std::string::npos);
}

// Every test above runs once for each name; the name goes to the fixture's constructor and decides
// in SetUp whether a server is required.
INSTANTIATE_TEST_SUITE_P(Backends, PayReportsTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
