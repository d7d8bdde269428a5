// The payroll host on real SQLite files: the demo period, reruns, stops, simulation, refusals of bad input,
// and hostile values in every field that reaches a statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "payroll/cli/copy_database.h"
#include "payroll/cli/demo_data.h"
#include "payroll/mapping/schema.h"
#include "payroll/schedule/simulation.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::OnStop;
using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

using testing::March2024;

// Amounts checked by hand: P-0001 interest 98,500,000 x 12% x 30/360 = 985000, capital 1440192 - 985000, life
// 0.00000833 x 98,500,000 x 30 plus property 0.00000333 x 165,400,000.50 x 30 = 41139; P-0003 pending amounts
// (4,000,000 + 1,200,000) stay under balance less capital; P-0005 interest on 33,200,000 less 50,000
// excluded, fixed insurance 85000.5, late interest 1,070,548 x 0.015; P-0008 below the insurance minimum.
const std::vector<std::string> kDemoMarch2024 = {
    "M 1 E-1001 P-0001 I01 985000",    "M 2 E-1001 P-0001 K01 455192",  "M 3 E-1001 P-0001 S01 41139",
    "M 4 E-1002 P-0002 I01 760126",    "M 5 E-1002 P-0002 K01 487153",  "M 6 E-1002 P-0002 S01 30931",
    "M 7 E-1002 P-0002 M01 12970.5",   "M 8 E-1003 P-0003 I02 194000",  "M 9 E-1003 P-0003 K02 276668",
    "M 10 E-1003 P-0003 M02 9413.36",  "M 11 E-1004 P-0004 I02 102161", "M 12 E-1004 P-0004 K02 231713",
    "M 13 E-1005 P-0005 I03 414375",   "M 14 E-1005 P-0005 K03 656173", "M 15 E-1005 P-0005 S03 85000.5",
    "M 16 E-1005 P-0005 M03 16058.22", "M 17 E-1008 P-0008 I01 7377",   "M 18 E-1008 P-0008 K01 30323",
    "Q 1 E-1006 P-0006 K04 125000",    "Q 2 E-1007 P-0007 K02 196100",  "Q 3 E-1009 P-0009 I03 168094",
    "Q 4 E-1009 P-0009 K03 542968",    "Q 5 E-1009 P-0009 S03 62000",   "Q 6 E-1009 P-0009 M03 11100",
};

// Runs on SQLite and on the test run's PostgreSQL server (skipped when there is none).
class PayrollHostTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PayrollHostTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
  bool sqlite() const { return GetParam() == "sqlite"; }
  std::string Db() const { return "'" + location_ + "'"; }
};

TEST_P(PayrollHostTest, TheDemoPeriodAndItsRerun) {
  auto db = NewDatabase(true);
  RunResult result;
  Status s = Run(*db, March2024(), &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Entries(*db, 2024, 3), kDemoMarch2024);
  EXPECT_EQ(result.loans, 9);
  EXPECT_EQ(result.entries, 24);
  EXPECT_EQ(result.concepts["K01"].entries, 3);
  // Generated installments were stored: P-0002 had none, P-0009 asked for a new one.
  std::unique_ptr<payroll::Cursor> rows;
  ASSERT_TRUE(db->Query("SELECT CUOTA FROM MSP WHERE N_PRESTAMO = 'P-0002'", {}, &rows).ok());
  bool has_row = false;
  ASSERT_TRUE(rows->Next(&has_row).ok() && has_row);
  EXPECT_EQ(rows->Get(0).real, 1247279);
  rows.reset();

  const std::string after_first = Content(*db);
  s = Run(*db, March2024());
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Content(*db), after_first);
}

TEST_P(PayrollHostTest, ARunOfOneTypeOrOneLoanReplacesOnlyItsEntries) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  RunOptions only_q = March2024();
  only_q.type = "Q";
  ASSERT_TRUE(Run(*db, only_q).ok());
  RunOptions one_loan = March2024();
  one_loan.loans = {"P-0003"};
  ASSERT_TRUE(Run(*db, one_loan).ok());
  std::vector<std::string> entries = Entries(*db, 2024, 3);
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> expected = kDemoMarch2024;
  // The rerun loan's entries come after the period's others.
  for (std::string& e : expected) {
    if (e == "M 8 E-1003 P-0003 I02 194000") e = "M 19 E-1003 P-0003 I02 194000";
    if (e == "M 9 E-1003 P-0003 K02 276668") e = "M 20 E-1003 P-0003 K02 276668";
    if (e == "M 10 E-1003 P-0003 M02 9413.36") e = "M 21 E-1003 P-0003 M02 9413.36";
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

class StopModuleTest : public PayrollHostTest {
 protected:
  void AddLoan(payroll::Database& db, const std::string& loan, const std::string& behaviour) {
    Exec(db,
         "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, CLASE_PRE, TIPO_NOMINA, CUOTA, GARANTIA) VALUES (?, 'E', "
         "'LIB', 'M', 5, "
         "?)",
         {Value::Of(loan), Value::Of(behaviour)});
  }
  RunOptions Options(OnStop on_stop) {
    RunOptions o = March2024();
    o.module_path = TOLVS_STOP_MODULE_PATH;
    o.on_stop = on_stop;
    return o;
  }
};

TEST_P(StopModuleTest, AStopThatEndsTheRunLeavesTheDatabaseAsItWas) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  AddLoan(*db, "P-0004A", "STOP");
  const std::string before = Content(*db);
  RunResult result;
  const Status s = Run(*db, Options(OnStop::End), &result);
  EXPECT_FALSE(s.ok());
  ASSERT_TRUE(result.ended_at.has_value());
  EXPECT_EQ(result.ended_at->loan, "P-0004A");
  EXPECT_EQ(result.ended_at->message,
            "Pass-through statement failed LIB  " +
                std::string(sqlite() ? "no such table: NO_SUCH_TABLE"
                                     : "relation \"no_such_table\" does not exist"));
  EXPECT_EQ(result.ended_at->statement, "SELECT * FROM NO_SUCH_TABLE");
  EXPECT_EQ(Content(*Reopen()), before);
}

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
    if (e.find("P-0004A") != std::string::npos) mine.push_back(e);
  }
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
      ASSERT_TRUE(db->Query("SELECT count(*) FROM MSP", {}, &rows_left).ok());
      bool has_row = false;
      ASSERT_TRUE(rows_left->Next(&has_row).ok());
      EXPECT_EQ(rows_left->Get(0).integer, 10) << row.behaviour;
    }
  }
}

TEST_P(PayrollHostTest, SimulationWritesNothing) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  const payroll::SimulationOptions o =
      testing::SimulationInMarch2024("P-0004", 24, 6000000, TOLVS_MODULE_PATH);
  payroll::SimulationResult result;
  ASSERT_TRUE(payroll::SimulateLoan(*db, o, &result).ok());
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].Concepto.trimmed(), "I02");
  EXPECT_EQ(result.entries[0].Valor, 106310);  // interest on the supplied 6,000,000 less the V correction
  EXPECT_EQ(Content(*db), before);
}

// The supplied amount is the loan's principal and its balance, whatever SLD holds; a loan MSP does not hold
// is made of the options. Amounts checked by hand: P-0004 (22%, 30 days, base 360, mode V) over 24
// installments of 6,000,000: rate 0.01833333, installment 311269, interest 110000 less ROUND((311269 -
// 110000) x 0.0183333) = 106310, capital the rest. A new LIB loan at 24% over 12 installments of 1,200,000:
// rate 0.02, installment 113472, interest 1,200,000 x 0.24 x 30 / 360 = 24000 for the 30 days from the day
// before the period.
TEST_P(PayrollHostTest, ASimulationRestsOnTheSuppliedAmount) {
  auto db = NewDatabase(true);
  struct Case {
    const char* name;
    std::string setup;
    payroll::SimulationOptions options;
    std::vector<std::pair<std::string, double>> entries;
    double installment;
  };
  const payroll::SimulationOptions p4 =
      testing::SimulationInMarch2024("P-0004", 24, 6000000, TOLVS_MODULE_PATH);
  payroll::SimulationOptions fresh = p4;
  fresh.loan = "NEW-1";
  fresh.class_code = "LIB";
  fresh.rate = 24;
  fresh.installments = 12;
  fresh.amount = 1200000;
  const std::vector<Case> cases = {
      {"stored loan", "", p4, {{"I02", 106310}, {"K02", 204959}}, 311269},
      {"stored loan whose balance differs",
       "UPDATE SLD SET SALDO = 1 WHERE N_PRESTAMO = 'P-0004'",
       p4,
       {{"I02", 106310}, {"K02", 204959}},
       311269},
      {"loan not in MSP", "", fresh, {{"I02", 24000}, {"K02", 89472}}, 113472},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) Exec(*db, c.setup);
    payroll::SimulationResult result;
    const Status s = payroll::SimulateLoan(*db, c.options, &result);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.message();
    std::vector<std::pair<std::string, double>> got;
    for (const TabNEntry& e : result.entries) got.emplace_back(std::string(e.Concepto.trimmed()), e.Valor);
    EXPECT_EQ(got, c.entries) << c.name;
    EXPECT_EQ(result.installment, c.installment) << c.name;
  }

  // The command prints the entries and the installment; bad values are bad usage.
  std::string out;
  const std::string p4_args = "simulate --db " + Db() + " --loan P-0004 --year 2024 --month 3 ";
  EXPECT_EQ(Tolvs(p4_args + "--installments 24 --amount 6000000", &out), 0) << out;
  EXPECT_EQ(out,
            "concept                amount\n"
            "I02                    106310\n"
            "K02                    204959\n"
            "installment            311269\n");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--installments 0 --amount 6000000", "tolvs: --installments 0 is below 1\n"},
      {"--installments 24 --amount -1", "tolvs: --amount -1 is not an amount of 0 or more\n"},
      {"--installments 24 --amount 5 --rate -5", "tolvs: --rate -5 is not a rate of 0 or more\n"},
      {"--installments 24 --amount 1 --day-base j", "tolvs: --day-base 'j' is neither J nor 360\n"},
      {"--installments 24 --amount 1 --term -30", "tolvs: --term -30 is below 0\n"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_EQ(Tolvs(p4_args + args, &out), 2) << args;
    EXPECT_EQ(out, message) << args;
  }
  EXPECT_EQ(Tolvs("simulate --db " + Db() + " --loan NEW-1 --year 2024 --month 3 --installments 2 --amount 1",
                  &out),
            1);
  EXPECT_NE(out.find("unknown loan 'NEW-1': it has no row in MSP; give its --class"), std::string::npos)
      << out;
}

TEST_P(PayrollHostTest, BadInputIsRefusedAndNothingIsWritten) {
  struct Row {
    const char* name;
    std::string setup;  // a statement that breaks the data, or empty
    RunOptions options;
    std::string expected;
    bool typed_columns_refuse = false;  // PostgreSQL's column types refuse such a value before it is stored
  };
  RunOptions unknown_loan = March2024();
  unknown_loan.loans = {"NOPE"};
  RunOptions unknown_type = March2024();
  unknown_type.type = "X";
  RunOptions no_period = March2024();
  no_period.year = 2025;
  RunOptions bad_month = March2024();
  bad_month.month = 13;
  RunOptions loan_of_other_type = March2024();
  loan_of_other_type.type = "M";
  loan_of_other_type.loans = {"P-0006"};
  RunOptions among_loans_of_the_type = loan_of_other_type;
  among_loans_of_the_type.loans = {"P-0003", "P-0006", "P-0001"};
  const std::vector<Row> rows = {
      {"unknown loan", "", unknown_loan, "unknown loan 'NOPE': it has no row in MSP"},
      {"unknown type", "", unknown_type, "unknown payroll type 'X': it has no row in TNM"},
      {"no CPR row", "", no_period, "payroll type 'M' has no period 2025-03 in CPR"},
      {"bad month", "", bad_month, "invalid period: month 13 is not 1 to 12"},
      {"named loan of another type", "", loan_of_other_type, "loan 'P-0006' is of payroll type 'Q', not 'M'"},
      {"named loan of another type among loans of the type", "", among_loans_of_the_type,
       "loan 'P-0006' is of payroll type 'Q', not 'M'"},
      {"class without a CMP row", "UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: its loan class 'ZZZ' has no row in CMP"},
      {"text longer than its field",
       "UPDATE MSP SET EMPLEADO = 'E-0123456789012345678901234567890' WHERE N_PRESTAMO = "
       "'P-0003'",
       March2024(),
       "loan P-0003: MSP.EMPLEADO holds 'E-0123456789012345678901234567890', which is 33 bytes long; "
       "the field holds 30 bytes",
       true},
      {"accented text longer than its field in bytes",
       "UPDATE MSP SET EMPLEADO = 'José María Ñúñez Peñaranda Ó' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.EMPLEADO holds 'José María Ñúñez Peñaranda Ó', which is 35 bytes long (28 "
       "characters); "
       "the field holds 30 bytes",
       true},
      {"a loan number far longer than its field, with a control byte",
       "UPDATE MSP SET N_PRESTAMO = 'P-0003' || char(9) || printf('%.*c', 100000, 'x') WHERE N_PRESTAMO = "
       "'P-0003'",
       March2024(),
       "loan P-0003\\x09" + std::string(33, 'x') + "...: MSP.N_PRESTAMO holds 'P-0003\\x09" +
           std::string(33, 'x') + "...', which is 100007 bytes long; the field holds 20 bytes",
       true},
      {"not a number", "UPDATE MSP SET VALOR = 'mucho' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.VALOR holds 'mucho', which is not a number", true},
      {"infinite", "UPDATE MSP SET I = 9e999 WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.I holds 'inf', which is not a finite number", true},
      {"not a date", "UPDATE MSP SET F_ULT_INT = '2024-02-30' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003: MSP.F_ULT_INT holds '2024-02-30', which is not a date (YYYY-MM-DD)", true},
      {"fraction in a whole-number field", "UPDATE MSP SET PLAZO = 12.5 WHERE N_PRESTAMO = 'P-0003'",
       March2024(), "loan P-0003: MSP.PLAZO holds '12.5', which is not a whole number", true},
      // A loan number with trailing spaces beside the same number without: the lookups drop the spaces, so
      // it would be computed on P-0001's balance and appraisal and post under P-0001 a second time.
      {"a loan number ending in a space beside the same number",
       "INSERT INTO MSP SELECT 'P-0001 ', 'E-2001', CLASE_PRE, TIPO_NOMINA, F_INICIO, VALOR, PLAZO, "
       "AMORTIZACION, MODO_INT, I, PER_I, TRANSCURRIDO, F_ULT_INT, CUOTA, BASE_DIAS, CUOTAS_AJUSTE, "
       "GARANTIA, "
       "VLR_SEGURO FROM MSP WHERE N_PRESTAMO = 'P-0001'",
       March2024(),
       "loan P-0001 : MSP.N_PRESTAMO holds 'P-0001 ', which ends in 1 space; it is stored without them: "
       "lookups drop them and would take it for 'P-0001'"},
      {"an employee ending in spaces", "UPDATE MSP SET EMPLEADO = 'E-1003  ' WHERE N_PRESTAMO = 'P-0003'",
       March2024(),
       "loan P-0003: MSP.EMPLEADO holds 'E-1003  ', which ends in 2 spaces; it is stored without them: "
       "lookups drop them and would take it for 'E-1003'"},
      {"a capital concept ending in a space", "UPDATE CMP SET CPTO_K = 'K02 ' WHERE CLASE_PRE = 'LIB'",
       March2024(),
       "loan P-0003: loan class LIB: CMP.CPTO_K holds 'K02 ', which ends in 1 space; it is stored without "
       "them: lookups drop them and would take it for 'K02'"},
      // The host would never find these variables, and their loans' insurance would silently be 0.
      {"a concept variable's concept ending in a space",
       "UPDATE CPTVAR SET CONCEPTO = 'S03 ' WHERE CONCEPTO = 'S03'", March2024(),
       "a row of CPTVAR: CPTVAR.CONCEPTO holds 'S03 ', which ends in 1 space; it is stored without them: "
       "lookups drop them and would take it for 'S03'"},
      {"a system variable's name ending in a space",
       "UPDATE VSV SET NOMBRE = 'MSP:GenNomina ' WHERE NOMBRE = 'MSP:GenNomina'", March2024(),
       "a row of VSV: VSV.NOMBRE holds 'MSP:GenNomina ', which ends in 1 space; it is stored without them: "
       "lookups drop them and would take it for 'MSP:GenNomina'"},
      {"bad pending row", "UPDATE LIB SET VALOR = 'x' WHERE N_PRESTAMO = 'P-0003'", March2024(),
       "loan P-0003, a row of LIB: LIB.VALOR holds 'x', which is not a number", true},
      {"bad appraisal", "UPDATE DCPT SET VALOR_AVALUO = '1.005' WHERE CNSMSPS = 'P-0002'", March2024(),
       "loan P-0002, a row of DCPT: DCPT.VALOR_AVALUO holds '1.005', which has more than 2 decimal places",
       true},
  };
  for (const Row& row : rows) {
    if (row.typed_columns_refuse && !sqlite()) continue;
    auto db = NewDatabase(true);
    ASSERT_TRUE(Run(*db, March2024()).ok());
    if (!row.setup.empty()) Exec(*db, row.setup);
    const std::string before = Content(*db);
    const Status s = Run(*db, row.options);
    EXPECT_EQ(s.message(), row.expected) << row.name;
    EXPECT_EQ(Content(*db), before) << row.name;
  }
}

TEST_P(PayrollHostTest, ADatabaseWithoutThePayrollSchemaIsRefused) {
  auto db = NewDatabase(false);
  Exec(*db, "ALTER TABLE MSP DROP COLUMN CUOTA");
  EXPECT_EQ(payroll::CheckSchema(*db).message(), "not a payroll database: table MSP has no column CUOTA");
  db = NewDatabase(false);
  Exec(*db, "DROP TABLE SLD");
  EXPECT_EQ(payroll::CheckSchema(*db).message(), "not a payroll database: it has no table SLD");
}

// A run pages, numbers and shares out loans in the byte order of their keys: a key column another collation
// orders (a table not made by tolvs) is refused before anything is read, not run in an order of its own.
TEST_P(PayrollHostTest, KeyColumnsThatDoNotCompareByteForByteAreRefused) {
  if (sqlite()) GTEST_SKIP() << "SQLite's payroll tables compare bytes";
  const struct {
    const char* table_column;
    const char* collation;
    bool refused;
  } rows[] = {
      {"MSP N_PRESTAMO", "und-x-icu", true},
      {"SLD CONCEPTO", "und-x-icu", true},
      {"MSP N_PRESTAMO", "C.utf8", false},  // code point order, which is UTF-8's byte order
      {"MSP N_PRESTAMO", "POSIX", false},
      {"MSP MODO_INT", "und-x-icu", false},  // not a key: nothing is looked up or ordered by it
  };
  for (const auto& row : rows) {
    auto db = NewDatabase(true);
    const std::string name = std::string(row.table_column) + " " + row.collation;
    const std::string text = row.table_column;
    const std::string table = text.substr(0, text.find(' '));
    const std::string column = text.substr(text.find(' ') + 1);
    const Status altered = db->Execute("ALTER TABLE " + table + " ALTER COLUMN " + column +
                                       " TYPE VARCHAR(30) COLLATE \"" + row.collation + "\"");
    if (!altered.ok() && altered.message().find("collation") != std::string::npos) {
      std::printf("skipped %s: %s\n", name.c_str(), altered.message().c_str());
      continue;
    }
    ASSERT_TRUE(altered.ok()) << name << ": " << altered.message();
    const std::string message = payroll::CheckSchema(*db).message();
    if (row.refused) {
      EXPECT_EQ(message, "table " + table + ": column " + column + " compares text by the collation \"" +
                             row.collation +
                             "\", not byte for byte; loans are read, numbered and shared out in "
                             "the byte order of their keys, so the key and lookup columns need COLLATE \"C\" "
                             "(as tolvs init and "
                             "tolvs copy make them)")
          << name;
    } else {
      EXPECT_EQ(message, "") << name;
    }
  }
}

TEST_P(PayrollHostTest, TheTraceFileHasOneRecordALine) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  RunOptions o = March2024();
  o.loans = {"P-0003"};
  o.trace_path = (dir_ / "trace.txt").string();
  ASSERT_TRUE(Run(*db, o).ok());
  std::ifstream in(o.trace_path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            " INICIA TOLVU P-0003               EMPLEADO E-1003                         MSP:Cuota 470668 Ano "
            "2024 Mes 3");
  EXPECT_EQ(lines[7], " MOra SldTtl$ 470668 wiNT 24 wFact$ 0.02 Vlr$ 9413.36 CMP:Cpto_iM M02");

  // A trace that cannot be written fails the run before it commits.
  Exec(*db, "DELETE FROM TAB_N");
  const std::string before = Content(*db);
  o.trace_path = "/dev/full";
  EXPECT_EQ(Run(*db, o).message(), "writing the trace file /dev/full");
  EXPECT_EQ(Content(*db), before);
}

// Hostile values in every field that reaches a statement: each loan must select exactly its own rows, so its
// entries are those of the same loan with plain values.
TEST_P(PayrollHostTest, HostileValuesSelectExactlyTheirOwnRows) {
  const std::vector<std::string> hostile = {
      "O'Brien", "''",           "a\"b",     "back\\slash\\",      "x' OR '1'='1",
      "--",      "a -- comment", "/* c */",  "1; DELETE FROM MSP", "%",
      "_",       "Peña Ñandú",   " leading", "tab\tctl\x01",       "'); DROP TABLE LIB; --",
  };
  for (const std::string& v : hostile) {
    auto db = NewDatabase(false);
    // Each field holds the value cut to its size; stored text has no trailing spaces.
    auto cut = [&](std::size_t n) { return std::string(RTrim(v.substr(0, n))); };
    const std::string loan = cut(20), employee = cut(30), garantia = cut(6), code = cut(20),
                      currency = cut(10);
    for (const auto& [l, e, g, c, cur, rate] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string, double>>{
             {loan, employee, garantia, code, currency, 20}, {"PLAIN", "EPLAIN", "G", "CODE", "CUR", 40}}) {
      Exec(*db, "INSERT INTO CMP VALUES (?, 'K', 'I', 0, 'S', 0, 'MO', 'Moneda', 'N', 0, 0, ?)",
           {Value::Of(l == loan ? "C1" : "C2"), Value::Of(cur)});
      Exec(*db,
           "INSERT INTO MSP VALUES (?, ?, ?, 'M', '2024-01-01', 1000000, 12, 1, 'A', 24, 30, 0, "
           "'2024-02-29', 100000, "
           "'N', '0', ?, 0)",
           {Value::Of(l), Value::Of(e), Value::Of(l == loan ? "C1" : "C2"), Value::Of(g)});
      Exec(*db, "INSERT INTO SLD VALUES (?, 'K', 1000000, 1000)", {Value::Of(l)});
      Exec(*db, "INSERT INTO LIB VALUES (?, ?, '2024-01-01', ?, 0, 'R')",
           {Value::Of(e), Value::Of(l), Value::Of(l == loan ? 950000.0 : 990000.0)});
      Exec(*db, "INSERT INTO CPTVAR VALUES ('S', ?, ?)", {Value::Of("CAVA" + g), Value::Of(c)});
      Exec(*db, "INSERT INTO DCPT VALUES (?, ?, '2024-01-01', ?)",
           {Value::Of(c), Value::Of(l), Value::Of(l == loan ? "100000000.00" : "300000000.00")});
      Exec(*db, "INSERT INTO MNDC VALUES (?, '2024-03-01', ?, 0)", {Value::Of(cur), Value::Of(rate)});
    }
    Exec(*db, "INSERT INTO CPTVAR VALUES ('S', 'Fct_Seg_Inm', '1.2')");
    Exec(*db, "INSERT INTO TNM VALUES ('M', 30)");
    Exec(*db, "INSERT INTO CPR VALUES ('M', 2024, 3, '2024-03-01', '2024-03-31')");
    RunOptions o = March2024();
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
    Exec(*db, "DELETE FROM LIQ_PRE");
    EXPECT_EQ(Content(*db), before) << "value \"" << v << "\"";
  }
}

TEST_P(PayrollHostTest, TheCommandLine) {
  std::string out;
  EXPECT_EQ(Tolvs("--help", &out), 0);
  EXPECT_NE(out.find("simulate"), std::string::npos);
  EXPECT_EQ(Tolvs("run --help", &out), 0);
  EXPECT_EQ(Tolvs("", &out), 2);
  EXPECT_EQ(Tolvs("run --db x.db --year 2024", &out), 2);
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 13", &out), 2);
  EXPECT_EQ(Tolvs("frobnicate", &out), 2);
  if (!sqlite()) NewDatabase(false).reset();  // an empty PostgreSQL database to make the demo in
  if (!sqlite()) Exec(*Reopen(), "DROP TABLE TAB_N");
  EXPECT_EQ(Tolvs("demo --db " + Db(), &out), sqlite() ? 0 : 1) << out;
  if (!sqlite()) {
    // A database that holds tables is refused; an empty one takes the demo.
    EXPECT_NE(out.find("already holds tables"), std::string::npos) << out;
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    db.reset();
    EXPECT_EQ(Tolvs("demo --db " + Db(), &out), 0) << out;
  }
  EXPECT_EQ(Tolvs("init --db " + Db(), &out), 1);
  EXPECT_NE(out.find("already holds tables"), std::string::npos) << out;
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3 --loan NOPE", &out), 1);
  EXPECT_NE(out.find("unknown loan 'NOPE'"), std::string::npos) << out;
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  EXPECT_NE(out.find("9 loans, 24 entries"), std::string::npos) << out;
  EXPECT_EQ(Tolvs("entries --db " + Db() + " --year 2024 --month 3 --format csv", &out), 0);
  EXPECT_TRUE(out.starts_with(
      "type,year,month,sequence,employee,loan,concept,amount\nM,2024,3,1,E-1001,P-0001,I01,985000\n"))
      << out;
  EXPECT_EQ(Tolvs("entries --db " + Db() + " --year 2024 --month 3 --type Q --format json", &out), 0);
  EXPECT_TRUE(out.starts_with(
      "[\n {\"type\": \"Q\", \"year\": 2024, \"month\": 3, \"sequence\": 1, \"employee\": \"E-1006\", "
      "\"loan\": \"P-0006\", \"concept\": \"K04\", \"amount\": 125000}"))
      << out;
  EXPECT_EQ(Tolvs("simulate --db " + Db() +
                      " --loan P-0004 --installments 24 --amount 6000000 --year 2024 --month 3",
                  &out),
            0);
  EXPECT_NE(out.find("I02                    106310"), std::string::npos) << out;
  if (!sqlite()) return;
  const std::string not_db = (dir_ / "notes.txt").string();
  std::ofstream(not_db) << "hello";
  EXPECT_EQ(Tolvs("run --db " + not_db + " --year 2024 --month 3", &out), 1);
  EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
}

// `tolvs copy` from an SQLite file into a new database of the backend under test. The copy is exact or it
// writes nothing: text with a NUL byte, which PostgreSQL would cut there, is refused by table, row and
// column, and a target file the copy made is removed again.
// A large copy reports its progress as it goes: the table and the rows copied so far.
TEST_P(PayrollHostTest, ACopyReportsItsProgress) {
  const std::string source = (dir_ / "large.db").string();
  {
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(source, true, &db).ok());
    ASSERT_TRUE(payroll::CreateSchema(*db).ok());
    bench::GeneratorOptions generated;
    generated.loans = 12000;
    generated.rate_months = 1;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  }
  {
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
  }
  std::vector<std::pair<std::string, long>> calls;
  long rows = 0;
  const Status s = payroll::CopyPayroll(source, location_, &rows, [&](std::string_view table, long copied) {
    calls.emplace_back(table, copied);
  });
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().second, 10000);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.first == "MSP"; }));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].second, calls[i - 1].second);
  EXPECT_LE(calls.back().second, rows);
}

TEST_P(PayrollHostTest, ACopyIsExactOrWritesNothing) {
  const std::string source = (dir_ / "source.db").string();
  // The demo payroll with `setup` run on it.
  auto make_source = [&](const std::string& setup) {
    std::filesystem::remove(source);
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(source, true, &db).ok());
    ASSERT_TRUE(payroll::CreateSchema(*db).ok());
    ASSERT_TRUE(payroll::WriteDemoData(*db).ok());
    if (!setup.empty()) Exec(*db, setup);
  };
  const std::string target_file = (dir_ / "copy.db").string();
  // A new, empty target: a file that is not there yet, or a PostgreSQL database without tables.
  auto new_target = [&]() {
    std::filesystem::remove(target_file);
    if (sqlite()) return target_file;
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    return location_;
  };
  make_source("");
  std::unique_ptr<payroll::Database> from;
  ASSERT_TRUE(payroll::OpenSqlite(source, false, &from).ok());
  std::string out;
  std::string target = new_target();
  ASSERT_EQ(Tolvs("copy --from " + source + " --to '" + target + "'", &out), 0) << out;
  std::unique_ptr<payroll::Database> copied;
  ASSERT_TRUE(payroll::OpenDatabase(target, false, &copied).ok());
  EXPECT_EQ(Content(*copied), Content(*from));
  copied.reset();
  from.reset();

  struct Row {
    const char* setup;
    const char* expected;
  };
  const Row rows[] = {
      {"UPDATE MSP SET GARANTIA = 'H' || char(0) || 'X' WHERE N_PRESTAMO = 'P-0001'",
       "copying MSP: the row N_PRESTAMO 'P-0001': MSP.GARANTIA holds 'H\\x00X', which holds a NUL byte"},
      {"UPDATE SLD SET CONCEPTO = 'K02' || char(0) WHERE N_PRESTAMO = 'P-0003'",
       "copying SLD: the row N_PRESTAMO 'P-0003', CONCEPTO 'K02\\x00': SLD.CONCEPTO holds 'K02\\x00', which "
       "holds a "
       "NUL byte"},
      {"UPDATE LIB SET REFERENCIA = char(0) || 'EMB' WHERE REFERENCIA = 'ANT-01'",
       "copying LIB: the row EMPLEADO 'E-1006', N_PRESTAMO 'P-0006', FECHA '2024-02-01': LIB.REFERENCIA "
       "holds "
       "'\\x00EMB', which holds a NUL byte"},
  };
  for (const Row& row : rows) {
    make_source(row.setup);
    target = new_target();
    EXPECT_EQ(Tolvs("copy --from " + source + " --to '" + target + "'", &out), 1) << row.setup;
    EXPECT_EQ(out, std::string("tolvs: error: nothing was copied: ") + row.expected + "\n") << row.setup;
    if (sqlite()) {
      EXPECT_FALSE(std::filesystem::exists(target_file)) << row.setup;
      EXPECT_FALSE(std::filesystem::exists(target_file + "-journal")) << row.setup;
    } else {
      bool any = true;
      ASSERT_TRUE(Reopen()->HoldsTables(&any).ok());
      EXPECT_FALSE(any) << row.setup;
    }
  }

  // A target file that was there before stays, empty as it was (the source still holds the last NUL byte).
  if (!sqlite()) return;
  std::filesystem::remove(target_file);
  std::ofstream(target_file).close();
  EXPECT_EQ(Tolvs("copy --from " + source + " --to " + target_file, &out), 1) << out;
  EXPECT_TRUE(std::filesystem::exists(target_file));
  std::unique_ptr<payroll::Database> empty;
  ASSERT_TRUE(payroll::OpenSqlite(target_file, false, &empty).ok());
  bool any = true;
  ASSERT_TRUE(empty->HoldsTables(&any).ok());
  EXPECT_FALSE(any);
}

// Worker processes share out the loans; what the run writes is the same as with one, byte for byte.
TEST_P(PayrollHostTest, WorkersWriteExactlyWhatOneRunWrites) {
  std::string contents[2];
  std::string traces[2];
  const int workers[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    auto db = NewDatabase(false);
    bench::GeneratorOptions generated;
    generated.loans = 700;
    generated.rate_months = 24;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
    Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
    RunOptions o = March2024();
    o.workers = workers[i];
    o.location = location_;
    o.trace_path = (dir_ / ("trace" + std::to_string(i))).string();
    RunResult result;
    const Status s = Run(*db, o, &result);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(result.loans, 700);
    contents[i] = Content(*db);
    std::stringstream trace;
    trace << std::ifstream(o.trace_path).rdbuf();
    traces[i] = trace.str();
  }
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_GT(traces[0].size(), 100000u);

  // Named loans, with others between them, on workers.
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 300;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  RunOptions some = March2024();
  for (int i = 0; i < 300; i += 7)
    some.loans.push_back("L" +
                         std::string(i < 10    ? "00000000"
                                     : i < 100 ? "0000000"
                                               : "000000") +
                         std::to_string(i));
  std::string named[2];
  for (int i = 0; i < 2; ++i) {
    Exec(*db, "DELETE FROM TAB_N");
    some.workers = workers[i];
    some.location = location_;
    RunResult result;
    const Status s = Run(*db, some, &result);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(result.loans, 43);
    named[i] = Content(*db);
  }
  EXPECT_EQ(named[0], named[1]);
}

TEST_P(StopModuleTest, AStopInAWorkerEndsTheRunWithNothingWritten) {
  auto db = NewDatabase(true);
  for (int i = 0; i < 200; ++i) AddLoan(*db, "W-" + std::to_string(1000 + i), i == 150 ? "STOP" : "");
  const std::string before = Content(*db);
  RunOptions o = Options(OnStop::End);
  o.workers = 3;
  o.location = location_;
  RunResult result;
  EXPECT_FALSE(Run(*db, o, &result).ok());
  ASSERT_TRUE(result.ended_at.has_value());
  EXPECT_EQ(result.ended_at->loan, "W-1150");
  EXPECT_EQ(Content(*db), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, PayrollHostTest, ::testing::Values("sqlite", "postgresql"));
INSTANTIATE_TEST_SUITE_P(Backends, StopModuleTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
