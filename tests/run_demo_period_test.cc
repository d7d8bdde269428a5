// A whole period on both backends: the demo period's entries, reruns of a type or a loan replacing only
// their own, and the trace file a line per record.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using testing::March2024;
using testing::PayrollHostTest;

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

}  // namespace
}  // namespace tolvs
