// A run of a capped payroll type on both backends: what TAB_N deducts within each employee's capacity, what
// LIQ_FALTA keeps of the rest, arrears recovered, deferrals, employees without net pay, a run of some loans,
// and workers writing what one process writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "host/decimal.h"
#include "host/real_text.h"
#include "tests/payroll_host_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using payroll::Value;
using testing::March2024;
using testing::PayrollHostTest;

// "loan concept" -> amount of the period's entries.
std::map<std::string, Amount> Deducted(payroll::Database& db) {
  std::map<std::string, Amount> out;
  std::unique_ptr<payroll::Cursor> rows;
  EXPECT_TRUE(
      db.Query("SELECT N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE ANO = 2024 AND MES = 3", {}, &rows).ok());
  bool has_row = false;
  while (rows->Next(&has_row).ok() && has_row) {
    const Amount v = rows->View(2).kind == Value::Kind::Real ? rows->View(2).real
                                                             : static_cast<Amount>(rows->View(2).integer);
    out[rows->View(0).AsText() + " " + rows->View(1).AsText()] = v;
  }
  return out;
}

// LIQ_FALTA of the period as "loan employee part concept computed deducted reason" lines, in key order.
std::vector<std::string> Shortfall(payroll::Database& db) {
  std::vector<std::string> out;
  std::unique_ptr<payroll::Cursor> rows;
  EXPECT_TRUE(
      db.Query("SELECT N_PRESTAMO, EMPLEADO, PARTE, CONCEPTO, CALCULADO, DEDUCIDO, MOTIVO FROM LIQ_FALTA "
               "WHERE ANO = 2024 AND MES = 3 ORDER BY TIPO_NOMINA, N_PRESTAMO, PARTE",
               {}, &rows)
          .ok());
  bool has_row = false;
  while (rows->Next(&has_row).ok() && has_row) {
    std::string line;
    for (int i = 0; i < 7; ++i) {
      const payroll::ValueView v = rows->View(i);
      line += (i ? " " : "") + (v.kind == Value::Kind::Real ? RealToText(v.real) : rows->Get(i).AsText());
    }
    out.push_back(line);
  }
  return out;
}

std::string Text(Amount a) { return RealToText(a); }

class PayRunTest : public PayrollHostTest {
 protected:
  // The demo payroll with three loans of one employee, E-1001: P-0001 (class VIV, started 2022-03-01),
  // P-0003 and P-0004 (class LIB, started 2023-09-01 and 2024-01-10); LIB comes first, VIV after every
  // number. Run without a cap: what the module computes of each.
  void SetUp() override {
    PayrollHostTest::SetUp();
    if (IsSkipped()) return;
    db_ = NewDatabase(true);
    Exec(*db_, "UPDATE MSP SET EMPLEADO = 'E-1001' WHERE N_PRESTAMO IN ('P-0003', 'P-0004')");
    Exec(*db_, "UPDATE LIB SET EMPLEADO = 'E-1001' WHERE N_PRESTAMO = 'P-0003'");
    Exec(*db_, "UPDATE CMP SET PRIORIDAD = 1 WHERE CLASE_PRE = 'LIB'");
    ASSERT_TRUE(Run(*db_, March2024()).ok());
    computed_ = Deducted(*db_);
    for (const char* part : {"P-0001 I01", "P-0001 K01", "P-0001 S01", "P-0003 I02", "P-0003 K02",
                             "P-0003 M02", "P-0004 I02", "P-0004 K02"})
      ASSERT_GT(computed_[part], 0) << part << " is not computed by the demo";
  }
  // Runs March 2024 with type M capped at 50 % and E-1001's net pay twice `capacity`.
  Status RunCapped(Amount capacity, RunResult* result) {
    Exec(*db_, "UPDATE TNM SET TOPE = 50 WHERE TIPO_NOMINA = 'M'");
    Exec(*db_, "DELETE FROM NETO");
    Exec(*db_, "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 3, 'E-1001', ?)",
         {Value::Of(capacity * 2)});
    return Run(*db_, March2024(), result);
  }
  Amount Total(const std::string& loan) {
    Amount sum = 0;
    for (const auto& [key, v] : computed_)
      if (key.starts_with(loan + " ")) sum += v;
    return sum;
  }

  std::unique_ptr<payroll::Database> db_;
  std::map<std::string, Amount> computed_;
};

// LIB's loans are taken first, P-0003 (the earlier start) before P-0004; P-0004's capital is cut in the
// middle; VIV's P-0001 comes after every number and gets nothing. The other employees are not capped.
TEST_P(PayRunTest, TheCapTakesTheEmployeesLoansInOrderAndKeepsWhatItCut) {
  const Amount capacity = Total("P-0003") + computed_["P-0004 I02"] + 1000.25;
  RunResult result;
  const Status s = RunCapped(capacity, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  std::map<std::string, Amount> expected = computed_;
  expected["P-0004 K02"] = 1000.25;
  for (const char* part : {"P-0001 I01", "P-0001 K01", "P-0001 S01", "P-0001 M01"}) expected.erase(part);
  EXPECT_EQ(Deducted(*db_), expected);
  std::vector<std::string> shortfall = {
      "P-0001 E-1001 I I01 " + Text(computed_["P-0001 I01"]) + " 0 TOPE",
      "P-0001 E-1001 K K01 " + Text(computed_["P-0001 K01"]) + " 0 TOPE",
      "P-0001 E-1001 S S01 " + Text(computed_["P-0001 S01"]) + " 0 TOPE",
      "P-0004 E-1001 K K02 " + Text(computed_["P-0004 K02"]) + " 1000.25 TOPE",
  };
  EXPECT_EQ(Shortfall(*db_), shortfall);
  EXPECT_EQ(result.pay.employees_capped, 1);
  EXPECT_EQ(result.pay.employees_cut, 1);
  EXPECT_DOUBLE_EQ(result.pay.cut, Total("P-0001") + computed_["P-0004 K02"] - 1000.25);
  // Every other employee of M has no net pay: not capped, and listed.
  EXPECT_EQ(result.pay.without_net_pay, 3);
  EXPECT_EQ(result.pay.without_net_pay_first, (std::vector<std::string>{"E-1002", "E-1005", "E-1008"}));
  // A rerun with room for everything replaces the cut and its record.
  ASSERT_TRUE(RunCapped(Total("P-0001") + Total("P-0003") + Total("P-0004"), &result).ok());
  EXPECT_EQ(Deducted(*db_), computed_);
  EXPECT_TRUE(Shortfall(*db_).empty());
  EXPECT_EQ(result.pay.employees_cut, 0);
}

// Capacity at the edges: none at all, exactly the loans, and a cut inside late interest's decimals.
TEST_P(PayRunTest, CapacityAtItsEdges) {
  struct Case {
    const char* what;
    Amount capacity;
    std::map<std::string, Amount> deducted;  // of E-1001's loans that are not as computed; absent: none
    std::size_t shortfall_rows;
  };
  const Amount all = Total("P-0001") + Total("P-0003") + Total("P-0004");
  const Amount late = computed_["P-0003 M02"];
  const Case cases[] = {
      {"no capacity: nothing of the employee is deducted", 0, {}, 8},
      {"capacity for every amount: all deducted, nothing kept", all, {}, 0},
      {"late interest comes first in its loan, cut in its decimals", late / 2, {}, 8},
  };
  for (const Case& c : cases) {
    RunResult result;
    ASSERT_TRUE(RunCapped(c.capacity, &result).ok()) << c.what;
    const std::map<std::string, Amount> got = Deducted(*db_);
    Amount employee_total = 0;
    for (const auto& [key, v] : got)
      if (key.starts_with("P-0001 ") || key.starts_with("P-0003 ") || key.starts_with("P-0004 "))
        employee_total += v;
    EXPECT_NEAR(employee_total, std::min(c.capacity, all), 1e-9) << c.what;
    EXPECT_EQ(Shortfall(*db_).size(), c.shortfall_rows) << c.what;
  }
  // The last case: P-0003's late interest is the one amount deducted, half of it.
  const std::map<std::string, Amount> got = Deducted(*db_);
  EXPECT_EQ(got.count("P-0003 I02"), 0u);
  EXPECT_EQ(got.at("P-0003 M02"), late / 2);
}

// P-0003 is taken first: a capacity of exactly its amounts but the capital keeps those whole and cuts the
// capital to nothing. Its interest entry, posted before the capital, stays as it was, concept and all.
TEST_P(PayRunTest, AnEntryPostedBeforeOneCutToNothingStaysWhole) {
  Decimal fits;
  for (const auto& [key, v] : computed_)
    if (key.starts_with("P-0003 ") && key != "P-0003 K02") fits = fits + Decimal::FromReal(v);
  const Amount capacity = fits.ToReal();
  ASSERT_TRUE(Decimal::FromReal(capacity) == fits) << "the capacity is not the loan's amounts exactly";
  Exec(*db_, "UPDATE TNM SET TOPE = 100 WHERE TIPO_NOMINA = 'M'");
  Exec(*db_, "DELETE FROM NETO");
  Exec(*db_, "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 3, 'E-1001', ?)",
       {Value::Of(capacity)});
  ASSERT_TRUE(Run(*db_, March2024()).ok());
  std::map<std::string, Amount> expected;
  for (const auto& [key, v] : computed_)
    if (!key.starts_with("P-0001 ") && !key.starts_with("P-0004 ") && key != "P-0003 K02") expected[key] = v;
  EXPECT_EQ(Deducted(*db_), expected);
  const std::vector<std::string> shortfall = Shortfall(*db_);
  EXPECT_NE(std::find(shortfall.begin(), shortfall.end(),
                      "P-0003 E-1001 K K02 " + Text(computed_["P-0003 K02"]) + " 0 TOPE"),
            shortfall.end());
}

// What the cap leaves recovers arrears under the class's recovery concept, at most the overdue part and never
// more than the balance left after the capital.
TEST_P(PayRunTest, WhatIsLeftRecoversArrears) {
  Exec(*db_, "UPDATE CMP SET CPTO_REC = 'R02' WHERE CLASE_PRE = 'LIB'");
  const Amount all = Total("P-0001") + Total("P-0003") + Total("P-0004");
  RunResult result;
  // P-0003 owes 470668; 300000 is left after every amount.
  ASSERT_TRUE(RunCapped(all + 300000, &result).ok());
  std::map<std::string, Amount> expected = computed_;
  expected["P-0003 R02"] = 300000;
  EXPECT_EQ(Deducted(*db_), expected);
  EXPECT_EQ(result.pay.recoveries, 1);
  // Room for more than is owed: the overdue part whole.
  ASSERT_TRUE(RunCapped(all + 9000000, &result).ok());
  expected["P-0003 R02"] = 470668;
  EXPECT_EQ(Deducted(*db_), expected);
  // A recovery concept posted as another concept of the run's classes is refused.
  Exec(*db_, "UPDATE CMP SET CPTO_REC = 'K01' WHERE CLASE_PRE = 'LIB'");
  const Status s = Run(*db_, March2024());
  EXPECT_EQ(
      s.message(),
      "loan class 'LIB': CMP.CPTO_REC 'K01' is posted as 'K01', as loan class 'VIV', CMP.CPTO_K is: the "
      "arrears recovered would merge with those amounts")
      << s.message();
}

// A deferred loan is computed and deducts nothing, capped or not; under a cap it takes no capacity.
TEST_P(PayRunTest, ADeferralDeductsNothingAndTakesNoCapacity) {
  Exec(*db_,
       "INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 3, 'P-0002'), ('M', 2024, 3, "
       "'P-0003')");
  RunResult result;
  ASSERT_TRUE(Run(*db_, March2024(), &result).ok());  // no cap
  std::map<std::string, Amount> expected = computed_;
  std::erase_if(expected, [](const auto& e) {
    return e.first.starts_with("P-0002 ") || e.first.starts_with("P-0003 ");
  });
  EXPECT_EQ(Deducted(*db_), expected);
  EXPECT_EQ(result.pay.loans_deferred, 2);
  for (const std::string& line : Shortfall(*db_)) EXPECT_TRUE(line.ends_with(" 0 APLZ")) << line;
  EXPECT_EQ(Shortfall(*db_).size(), 7u);  // P-0002: I, K, S, IM; P-0003: I, K, IM
  // Capped to P-0004 and P-0001: the deferred P-0003 leaves them its place.
  ASSERT_TRUE(RunCapped(Total("P-0004") + Total("P-0001"), &result).ok());
  EXPECT_EQ(Deducted(*db_), expected);
  // A deferral of a loan MSP does not hold, or of a period CPR does not hold, is refused.
  Exec(*db_, "INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 3, 'P-9999')");
  EXPECT_EQ(Run(*db_, March2024()).message(),
            "the deferral (APLZ) of loan 'P-9999' in 'M' 2024-03: MSP has no loan 'P-9999'; nothing can be "
            "deferred");
  Exec(*db_, "DELETE FROM APLZ WHERE N_PRESTAMO = 'P-9999'");
  Exec(*db_, "INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2031, 7, 'P-0001')");
  EXPECT_EQ(
      Run(*db_, March2024()).message(),
      "the deferral (APLZ) of loan 'P-0001' in 'M' 2031-07: payroll type 'M' has no such period in CPR");
}

// A period whose every loan was deferred posts no entry, only its shortfall: it was run all the same, so the
// calendar says so and the next period is not closed before it.
TEST_P(PayRunTest, APeriodWhoseEveryAmountWasHeldBackIsARunPeriod) {
  Exec(*db_,
       "INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('Q', 2024, 3, 'P-0006'), ('Q', 2024, 3, "
       "'P-0007'), ('Q', 2024, 3, 'P-0009')");
  std::string out;
  ASSERT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3 --type Q", &out), 0) << out;
  ASSERT_EQ(Tolvs("periods --db " + Db() + " --type Q --format csv", &out), 0) << out;
  EXPECT_NE(out.find("Q,2024,3,1,2024-03-01,2024-03-15,run,,0,0"), std::string::npos) << out;
  ASSERT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 4 --type Q", &out), 0) << out;
  EXPECT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 4 --type Q", &out), 1);
  EXPECT_NE(out.find("the earlier period 2024-03 was run and is still open; close it first"),
            std::string::npos)
      << out;
  // April was computed before March's close: it is run again after it.
  ASSERT_EQ(Tolvs("discard --db " + Db() + " --year 2024 --month 4 --type Q", &out), 0) << out;
  ASSERT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 3 --type Q", &out), 0) << out;
  ASSERT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 4 --type Q", &out), 0) << out;
  ASSERT_EQ(Tolvs("close --db " + Db() + " --year 2024 --month 4 --type Q", &out), 0) << out;
}

// A run of one loan of a capped type takes the employee's other loans with it, and says so.
TEST_P(PayRunTest, ARunOfOneLoanOfACappedTypeTakesTheEmployeesOtherLoans) {
  const Amount capacity = Total("P-0003") + computed_["P-0004 I02"] + 1000.25;
  RunResult result;
  ASSERT_TRUE(RunCapped(capacity, &result).ok());
  const std::map<std::string, Amount> whole = Deducted(*db_);
  const std::vector<std::string> kept = Shortfall(*db_);
  RunOptions one = March2024();
  one.loans = {"P-0001"};
  ASSERT_TRUE(Run(*db_, one, &result).ok());
  EXPECT_EQ(result.loans, 3);
  ASSERT_FALSE(result.warnings.empty());
  EXPECT_EQ(result.warnings.back(),
            "loan 'P-0001': payroll type 'M' is capped, and an employee's loans share the cap: the run takes "
            "employee 'E-1001''s other loans with it: 'P-0003', 'P-0004'");
  EXPECT_EQ(Deducted(*db_), whole);
  EXPECT_EQ(Shortfall(*db_), kept);
}

// `tolvs entries --shortfall` prints LIQ_FALTA as a table, CSV or JSON, a loan's parts in posting order.
TEST_P(PayRunTest, TheShortfallIsPrintedAsTheEntriesAre) {
  const Amount capacity = Total("P-0003") + computed_["P-0004 I02"] + 1000.25;
  RunResult result;
  ASSERT_TRUE(RunCapped(capacity, &result).ok());
  std::string out;
  ASSERT_EQ(
      Tolvs("entries --db " + Db() + " --year 2024 --month 3 --shortfall --format csv --loan P-0004", &out),
      0)
      << out;
  EXPECT_EQ(out,
            "type,year,month,period,employee,loan,part,concept,computed,deducted,reason\nM,2024,3,1,E-1001,P-"
            "0004,K,K02," +
                Text(computed_["P-0004 K02"]) + ",1000.25,TOPE\n");
  ASSERT_EQ(
      Tolvs("entries --db " + Db() + " --year 2024 --month 3 --shortfall --format json --loan P-0001", &out),
      0);
  EXPECT_TRUE(
      out.starts_with("[\n {\"type\": \"M\", \"year\": 2024, \"month\": 3, \"period\": 1, \"employee\": "
                      "\"E-1001\", \"loan\": \"P-0001\", "
                      "\"part\": \"I\", \"concept\": \"I01\", \"computed\": " +
                      Text(computed_["P-0001 I01"]) + ", \"deducted\": 0, \"reason\": \"TOPE\"},\n"))
      << out;
  ASSERT_EQ(Tolvs("entries --db " + Db() + " --year 2024 --month 3 --shortfall", &out), 0);
  EXPECT_NE(out.find("4 parts not deducted whole\n"), std::string::npos) << out;
  // Discarding the run takes its shortfall with it.
  ASSERT_EQ(Tolvs("discard --db " + Db() + " --year 2024 --month 3 --type M", &out), 0) << out;
  EXPECT_TRUE(Shortfall(*db_).empty());
  // Nothing kept of a period not run is no answer that all was deducted.
  ASSERT_EQ(Tolvs("entries --db " + Db() + " --year 2024 --month 3 --type M --shortfall", &out), 0);
  EXPECT_NE(out.find("it has not been run, or its run posted none"), std::string::npos) << out;
}

// A cap without any net pay in the period caps nothing: the run writes and traces what it does without one.
TEST_P(PayRunTest, ACapWithoutNetPayRunsAsWithoutACap) {
  std::string contents[2], traces[2];
  for (int i = 0; i < 2; ++i) {
    if (i == 1) Exec(*db_, "UPDATE TNM SET TOPE = 10");
    RunOptions o = March2024();
    o.trace_path = (dir_ / ("trace" + std::to_string(i))).string();
    Exec(*db_, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
    RunResult result;
    ASSERT_TRUE(Run(*db_, o, &result).ok());
    contents[i] = Content(*db_);
    std::stringstream trace;
    trace << std::ifstream(o.trace_path).rdbuf();
    traces[i] = trace.str();
    if (i == 1) {
      EXPECT_EQ(
          result.warnings.back(),
          "payroll type 'Q' has a cap (TNM.TOPE 10) but NETO holds no net pay of 2024-03: nothing is capped");
    }
  }
  const std::size_t tnm = contents[1].find("[TNM]");
  contents[1] = contents[1].substr(0, tnm) + contents[0].substr(tnm, contents[0].find("[CPR]") - tnm) +
                contents[1].substr(contents[1].find("[CPR]"));
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_GT(traces[0].size(), 1000u);
}

// A cap, a net pay or a deferral a run cannot take is refused by the run, naming its row, and `tolvs check`
// lists it with the others; nothing is written.
TEST_P(PayRunTest, BadCapsNetPayAndDeferralsAreRefusedNamingTheirRow) {
  struct Case {
    const char* setup;
    const char* message;
    bool sqlite_only;  // PostgreSQL's REAL column refuses text itself
  };
  const Case cases[] = {
      {"UPDATE TNM SET TOPE = -1 WHERE TIPO_NOMINA = 'M'",
       "payroll type 'M': TNM.TOPE holds -1, which is not a percent from 0 to 100 of the net pay", false},
      {"UPDATE TNM SET TOPE = 100.5 WHERE TIPO_NOMINA = 'M'",
       "payroll type 'M': TNM.TOPE holds 100.5, which is not a percent from 0 to 100 of the net pay", false},
      {"UPDATE TNM SET TOPE = 'half' WHERE TIPO_NOMINA = 'M'",
       "payroll type 'M': TNM.TOPE holds 'half', which is not a number (a percent from 0 to 100)", true},
      {"UPDATE NETO SET VALOR = -0.01",
       "the net pay (NETO) of employee 'E-1001' in 'M' 2024-03: VALOR holds -0.01, which is below 0", false},
      {"UPDATE NETO SET VALOR = 'n/a'",
       "the net pay (NETO) of employee 'E-1001' in 'M' 2024-03: VALOR holds 'n/a', which is not a number",
       true},
      {"UPDATE NETO SET VALOR = NULL",
       "the net pay (NETO) of employee 'E-1001' in 'M' 2024-03: VALOR holds no value, which is not a number",
       false},
      {"INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 3, 'P-0007')",
       "the deferral (APLZ) of loan 'P-0007' in 'M' 2024-03: the loan is of payroll type 'Q', so no run of "
       "type 'M' computes it",
       false},
      {"INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 3, 'P-0404')",
       "the deferral (APLZ) of loan 'P-0404' in 'M' 2024-03: MSP has no loan 'P-0404'; nothing can be "
       "deferred",
       false},
      {"INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 13, 'P-0001')",
       "the deferral (APLZ) of loan 'P-0001' in 'M' 2024-13: payroll type 'M' has no such period in CPR",
       false},
  };
  RunResult result;
  ASSERT_TRUE(RunCapped(1000000, &result).ok());
  const std::string content = Content(*db_);
  for (const Case& c : cases) {
    if (c.sqlite_only && !sqlite()) continue;
    Exec(*db_, c.setup);
    EXPECT_EQ(Run(*db_, March2024()).message(), c.message) << c.setup;
    std::string out;
    EXPECT_EQ(Tolvs("check --db " + Db() + " --year 2024 --month 3", &out), 1) << c.setup;
    EXPECT_NE(out.find("error: " + std::string(c.message) + "\n"), std::string::npos) << c.setup << "\n"
                                                                                      << out;
    // Put back.
    Exec(*db_, "UPDATE TNM SET TOPE = CASE TIPO_NOMINA WHEN 'M' THEN 50 END");
    Exec(*db_, "UPDATE NETO SET VALOR = 2000000");
    Exec(*db_, "DELETE FROM APLZ");
    EXPECT_EQ(Content(*db_), content) << c.setup;
  }
}

// Before a run, `tolvs check` lists the employees whose computed deductions exceed their cap.
TEST_P(PayRunTest, CheckListsTheEmployeesACapWouldCut) {
  Exec(*db_, "UPDATE TNM SET TOPE = 50 WHERE TIPO_NOMINA = 'M'");
  Exec(*db_,
       "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 3, 'E-1001', 1000000), "
       "('M', 2024, 3, 'E-1002', 90000000)");
  const std::string content = Content(*db_);
  std::string out;
  EXPECT_EQ(Tolvs("check --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  const Amount all = Total("P-0001") + Total("P-0003") + Total("P-0004");
  EXPECT_NE(
      out.find("warning: employee 'E-1001' of payroll type 'M': the 2024-03 loans compute " + Text(all) +
               ", above the cap of 500000 (TNM.TOPE 50 % of NETO.VALOR 1000000): a run deducts 500000 "
               "and keeps the rest as owed\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("'E-1002'"), std::string::npos) << out;
  EXPECT_EQ(Content(*db_), content);  // the check's run wrote nothing
}

INSTANTIATE_TEST_SUITE_P(Backends, PayRunTest, ::testing::Values("sqlite", "postgresql"));

// Workers compute a capped period's loans, an employee's in different chunks, and the run writes what one
// process writes: entries, shortfall and all.
TEST_P(PayrollHostTest, ACappedPeriodOnWorkersIsWhatOneProcessWrites) {
  std::string contents[3];
  const int workers[3] = {1, 2, 8};
  for (int i = 0; i < 3; ++i) {
    auto db = NewDatabase(false);
    bench::GeneratorOptions generated;
    generated.loans = 700;
    generated.rate_months = 24;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
    // About seven loans an employee, of every type, far apart in key order.
    Exec(*db, "UPDATE MSP SET EMPLEADO = 'E' || SUBSTR(N_PRESTAMO, 9, 2)");
    Exec(*db, "UPDATE LIB SET EMPLEADO = 'E' || SUBSTR(N_PRESTAMO, 9, 2)");
    Exec(*db, "UPDATE TNM SET TOPE = 30");
    Exec(*db, "UPDATE CMP SET CPTO_REC = 'REC', PRIORIDAD = LENGTH(CPTO_I)");
    Exec(*db,
         "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) SELECT DISTINCT TIPO_NOMINA, 2024, 3, "
         "EMPLEADO, "
         "CAST(SUBSTR(EMPLEADO, 2, 2) AS INTEGER) * 40000.5 FROM MSP WHERE SUBSTR(EMPLEADO, 3, 1) <> '7'");
    RunOptions o = March2024();
    o.workers = workers[i];
    o.location = location_;
    RunResult result;
    const Status s = Run(*db, o, &result);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(result.loans, 700);
    EXPECT_GT(result.pay.employees_cut, 20);
    EXPECT_GT(result.pay.recoveries, 0);
    EXPECT_GT(result.pay.without_net_pay, 0);
    contents[i] = Content(*db);
  }
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_EQ(contents[0], contents[2]);
}

}  // namespace
}  // namespace tolvs
