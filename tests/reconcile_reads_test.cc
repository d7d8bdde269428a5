// A reconcile reads each table by loan and merges the reads a loan at a time: its report must not depend on
// the order the rows are stored or keyed in. The demo payroll, run and closed through April with a duplicate
// and a balance edited by hand, then May left open, has its loans renamed to numbers that byte order and a
// language's collation sort differently; then a loan is given rows in TAB_N only, one in MSP only, one in
// CIE_VAL only. The report is the one before the renaming with the loans renamed, in byte order of the new
// numbers, plus what the added rows give; the command prints the same bytes in every format. A value read as
// a number that is none is refused, naming its row, and nothing is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "payroll/close/period_close.h"
#include "payroll/mapping/schema.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_report.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::ReconcileReport;
using payroll::ReconcileRequest;
using payroll::Status;

// The demo's loans renamed: "B" < "Z" < "a" < "b" in byte order, "a" < "b" < "B" < "Z" by a language's;
// "10" before "9", "a 1" < "a-2" < "a1" by bytes (punctuation ignored by a collation), and the two bytes of
// "é" after every ASCII letter.
const std::map<std::string, std::string> kRenamed = {
    {"P-0001", "b"},  {"P-0002", "B"}, {"P-0003", "\xC3\xA9"}, {"P-0004", "a-2"}, {"P-0005", "a1"},
    {"P-0006", "10"}, {"P-0007", "9"}, {"P-0008", "Z"},        {"P-0009", "a 1"}};

// A report line as (type, loan, concept, check, the rest): balance lines have the check "balance line".
using Line = std::tuple<std::string, std::string, std::string, std::string, std::string>;

std::vector<Line> Lines(const ReconcileReport& r, bool rename) {
  const auto loan = [&](const std::string& number) {
    const auto renamed = kRenamed.find(number);
    return rename && renamed != kRenamed.end() ? renamed->second : number;
  };
  std::vector<Line> lines;
  for (const payroll::ReconcileFlag& f : r.flags) {
    std::string rest = f.severity + " " + f.message + " rows";
    for (const payroll::FlaggedRow& row : f.rows)
      rest += " " + row.period + "#" + std::to_string(row.sequence);
    lines.emplace_back(f.type, loan(f.loan), f.concept_code, f.check, rest);
  }
  for (const payroll::BalanceLine& b : r.balances) {
    std::ostringstream rest;
    rest << b.opening << " " << b.capital << " " << b.prepaid << " " << b.owed << " " << b.closing << " "
         << b.current << " " << b.holds;
    lines.emplace_back(b.type, loan(b.loan), b.concept_code, "balance line", rest.str());
  }
  return lines;
}

// Flags, then balance lines, each by type, loan, concept and check in byte order as the report sorts them;
// ties as they came.
void Sort(std::vector<Line>* lines) {
  const auto key = [](const Line& l) {
    return std::make_tuple(std::get<3>(l) == "balance line", std::get<0>(l), std::get<1>(l), std::get<2>(l),
                           std::get<3>(l));
  };
  std::stable_sort(lines->begin(), lines->end(),
                   [&](const Line& x, const Line& y) { return key(x) < key(y); });
}

class ReconcileReadsTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 public:
  ReconcileReadsTest() : PayrollFixture(GetParam()) {}

 protected:
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  void RunAndClose(int month, bool close) {
    payroll::RunOptions o;
    o.year = 2024;
    o.month = month;
    Status s = Run(*db, o);
    ASSERT_TRUE(s.ok()) << s.message();
    if (!close) return;
    payroll::CloseResult result;
    s = payroll::ClosePeriod(*db, {2024, month, "", false}, &result);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  ReconcileReport Report(const ReconcileRequest& request) {
    ReconcileReport report;
    const Status s = payroll::Reconcile(*db, request, &report);
    EXPECT_TRUE(s.ok()) << s.message();
    return report;
  }

  // Every table with a loan number gets the new numbers.
  void RenameLoans() {
    std::string cases = "CASE N_PRESTAMO";
    for (const auto& [from, to] : kRenamed) cases += " WHEN '" + from + "' THEN '" + to + "'";
    cases += " ELSE N_PRESTAMO END";
    std::vector<std::string> tables;
    for (const payroll::TableSpec& t : payroll::PayrollTables()) tables.emplace_back(t.name);
    tables.emplace_back(payroll::kEventsTable);
    for (const std::string& table : tables) {
      std::vector<std::string> columns;
      ASSERT_TRUE(db->TableColumns(table, &columns).ok());
      if (std::find(columns.begin(), columns.end(), "N_PRESTAMO") == columns.end()) continue;
      Exec(*db, "UPDATE " + table + " SET N_PRESTAMO = " + cases);
    }
  }

  std::unique_ptr<payroll::Database> db;
};

TEST_P(ReconcileReadsTest, TheReportIsTheSameWhateverOrderTheLoansRowsComeIn) {
  db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(RunAndClose(3, true));
  ASSERT_NO_FATAL_FAILURE(RunAndClose(4, true));
  Exec(*db,
       "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) SELECT "
       "TIPO_NOMINA, ANO, MES, (SELECT max(SECUENCIA) + 1 FROM TAB_N WHERE "
       "TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 4), EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N "
       "WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0001' AND CONCEPTO = 'S01'");
  Exec(*db, "UPDATE SLD SET SALDO = SALDO - 1000 WHERE N_PRESTAMO = 'P-0003'");
  ASSERT_NO_FATAL_FAILURE(RunAndClose(5, false));

  // March against February (no run), April against March with every move flagged, May open against April
  // and against March.
  const struct {
    int month, against_month;
    double threshold;
  } periods[] = {{3, 0, 0.5}, {4, 0, 0}, {5, 0, 0.5}, {5, 3, 0.5}};
  const auto request = [](const auto& p) {
    ReconcileRequest r;
    r.year = 2024;
    r.month = p.month;
    if (p.against_month != 0) {
      r.against_year = 2024;
      r.against_month = p.against_month;
    }
    r.threshold = p.threshold;
    return r;
  };
  std::vector<std::vector<Line>> expected;
  for (const auto& p : periods) expected.push_back(Lines(Report(request(p)), true));

  ASSERT_NO_FATAL_FAILURE(RenameLoans());
  // "a0" only in TAB_N (April), "A" only in MSP, "a" only in CIE_VAL (April's close raised its overdue part,
  // and moved a balance of it).
  Exec(*db,
       "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) VALUES "
       "('M', 2024, 4, 9001, 'E-X', 'a0', 'K01', 5)");
  std::vector<std::string> columns;
  ASSERT_TRUE(db->TableColumns("MSP", &columns).ok());
  std::string names, values;
  for (const std::string& c : columns) {
    names += (names.empty() ? "" : ", ") + c;
    values += (values.empty() ? "" : ", ") + (c == "N_PRESTAMO" ? std::string("'A'") : c);
  }
  Exec(*db, "INSERT INTO MSP (" + names + ") SELECT " + values + " FROM MSP WHERE N_PRESTAMO = 'b'");
  Exec(*db,
       "INSERT INTO CIE_VAL (TIPO_NOMINA, ANO, MES, SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, "
       "DESPUES) VALUES ('M', 2024, 4, 90001, 'SLD', 'a', 'K01', 'SALDO_MORA', '0', '7'), "
       "('M', 2024, 4, 90002, 'SLD', 'a', 'K01', 'SALDO', '10', '3')");
  expected[1].emplace_back("M", "a0", "", "absent",
                           "warn entries in 2024-04, none in 2024-03 rows 2024-04#9001");
  expected[1].emplace_back(
      "M", "a", "", "overdue-grew",
      "warn the close of 2024-04 raised the overdue part SLD.SALDO_MORA under 'K01' from 0 "
      "to 7 rows");
  expected[2].emplace_back("M", "a0", "", "absent",
                           "warn entries in 2024-04, none in 2024-05 rows 2024-04#9001");

  for (std::size_t i = 0; i < std::size(periods); ++i) {
    const ReconcileRequest r = request(periods[i]);
    SCOPED_TRACE("2024-0" + std::to_string(r.month) + " against " + std::to_string(r.against_month));
    Sort(&expected[i]);
    const ReconcileReport report = Report(r);
    EXPECT_EQ(Lines(report, false), expected[i]);
    // The command prints from its lines set aside as made: the same bytes as the report printed whole.
    for (const auto& [format, name] :
         {std::pair{payroll::ReportFormat::Table, "table"}, std::pair{payroll::ReportFormat::Csv, "csv"},
          std::pair{payroll::ReportFormat::Json, "json"}}) {
      std::ostringstream whole;
      ASSERT_TRUE(payroll::PrintReconcile(report, format, whole).ok());
      std::string out;
      const std::string args =
          "reconcile --db '" + location_ + "' --year 2024 --month " + std::to_string(r.month) +
          (r.against_month ? " --against 2024-0" + std::to_string(r.against_month) : "") + " --threshold " +
          (r.threshold == 0 ? "0" : "0.5") + " --format " + name;
      EXPECT_EQ(Tolvs(args, &out), 0) << out;
      EXPECT_EQ(out, whole.str()) << name;
    }
  }
}

TEST_P(ReconcileReadsTest, AValueThatIsNoNumberIsRefusedNamingItsRowAndNothingIsPrinted) {
  db = NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(RunAndClose(3, true));
  ASSERT_NO_FATAL_FAILURE(RunAndClose(4, true));
  const struct {
    bool sqlite_only;  // a server's REAL column holds no text
    std::string statement, undo;
    std::string says;
  } cases[] = {
      {false,
       "UPDATE CIE_VAL SET ANTES = 'x' WHERE N_PRESTAMO = 'P-0002' AND TABLA = 'SLD' AND COLUMNA = 'SALDO' "
       "AND "
       "MES = 3",
       "UPDATE CIE_VAL SET ANTES = DESPUES WHERE ANTES = 'x'",
       " of 2024-03 (loan 'P-0002'): ANTES holds 'x', which is not a number"},
      {false,
       "INSERT INTO CIE_VAL (TIPO_NOMINA, ANO, MES, SECUENCIA, TABLA, N_PRESTAMO, CONCEPTO, COLUMNA, ANTES, "
       "DESPUES) VALUES ('M', 2024, 4, 90001, 'SLD', 'P-0005', 'K03', 'SALDO_MORA', '0', 'y')",
       "DELETE FROM CIE_VAL WHERE SECUENCIA = 90001",
       "CIE_VAL row 90001 of 2024-04 (loan 'P-0005'): DESPUES holds 'y', which is not a number"},
      {true, "UPDATE SLD SET SALDO = 'abc' WHERE N_PRESTAMO = 'P-0004'",
       "UPDATE SLD SET SALDO = 1 WHERE N_PRESTAMO = 'P-0004'",
       "SLD.SALDO of loan 'P-0004' holds 'abc', which is not a number"},
  };
  for (const auto& c : cases) {
    if (c.sqlite_only && GetParam() != "sqlite") continue;
    SCOPED_TRACE(c.statement);
    Exec(*db, c.statement);
    std::string out;
    EXPECT_EQ(Tolvs("reconcile --db '" + location_ + "' --year 2024 --month 4 --format csv", &out), 1) << out;
    EXPECT_TRUE(out.starts_with("tolvs: error: ")) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    Exec(*db, c.undo);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ReconcileReadsTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
