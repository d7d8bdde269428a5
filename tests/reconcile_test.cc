// `tolvs reconcile` on the demo payroll taken through three months of its cycle: March and April run and
// closed, May run and left open; then one entry posted twice and one balance edited by hand. Each fault gives
// its own flag and nothing else does; the report is the same on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "payroll/close/period_close.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_report.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::Database;
using payroll::ReconcileReport;
using payroll::ReconcileRequest;
using payroll::Status;
using payroll::Value;

// A demo payroll on one backend, through the cycle.
class Cycle : public testing::PayrollFixture {
 public:
  explicit Cycle(const std::string& backend) : PayrollFixture(backend) {}
  void TestBody() override {}
  using PayrollFixture::Exec;
  using PayrollFixture::NewDatabase;
  using PayrollFixture::Tolvs;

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

  // March and April run and closed, May run and left open. `broken`: between April's close and May's run,
  // P-0001's April insurance entry is posted again under a new sequence number and P-0003's balance is
  // lowered by hand.
  void Build(bool broken) {
    db = NewDatabase(true);
    RunAndClose(3, true);
    RunAndClose(4, true);
    if (broken) {
      Exec(*db,
           "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) "
           "SELECT TIPO_NOMINA, ANO, MES, (SELECT max(SECUENCIA) + 1 FROM TAB_N WHERE "
           "TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 4), EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N "
           "WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0001' AND CONCEPTO = "
           "'S01'");
      Exec(*db, "UPDATE SLD SET SALDO = SALDO - 1000 WHERE N_PRESTAMO = 'P-0003'");
    }
    RunAndClose(5, false);
  }

  // TAB_N.SECUENCIA of the loan's entries under the concept in 2024-`month`, type M, as "2024-MM#N" words.
  std::string Rows(int month, const std::string& loan, const std::string& concept_code) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db->Query(
        "SELECT SECUENCIA FROM TAB_N WHERE TIPO_NOMINA = 'M' AND ANO = 2024 AND MES = ? AND N_PRESTAMO = ? "
        "AND "
        "CONCEPTO = ? ORDER BY SECUENCIA",
        {Value::Of(int64_t{month}), Value::Of(loan), Value::Of(concept_code)}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    std::string text;
    bool has_row = false;
    while (s.ok() && rows->Next(&has_row).ok() && has_row)
      text += (text.empty() ? "2024-0" : " 2024-0") + std::to_string(month) + "#" + rows->Get(0).AsText();
    return text;
  }

  ReconcileReport Report(int month, double threshold = 0.5) {
    ReconcileRequest request;
    request.year = 2024;
    request.month = month;
    request.type = "M";
    request.threshold = threshold;
    ReconcileReport report;
    const Status s = payroll::Reconcile(*db, request, &report);
    EXPECT_TRUE(s.ok()) << s.message();
    return report;
  }

  std::string Location() const { return "'" + location_ + "'"; }
  std::unique_ptr<Database> db;
};

// Each flag as "severity check loan concept rows".
std::vector<std::string> Flags(const ReconcileReport& report) {
  std::vector<std::string> flags;
  for (const payroll::ReconcileFlag& f : report.flags) {
    std::string rows;
    for (const payroll::FlaggedRow& r : f.rows)
      rows += (rows.empty() ? "" : " ") + r.period + "#" + std::to_string(r.sequence);
    flags.push_back(f.severity + " " + f.check + " " + f.loan + " " + f.concept_code + " " + rows);
  }
  return flags;
}

class ReconcileTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
};

TEST_P(ReconcileTest, ADuplicateAHandEditedBalanceAndAnOpenPeriodGiveExactlyTheirFlags) {
  {
    // Two closed months in a row of steady installments: nothing to flag, every balance holds.
    Cycle clean(GetParam());
    ASSERT_NO_FATAL_FAILURE(clean.Build(false));
    const ReconcileReport april = clean.Report(4);
    EXPECT_EQ(Flags(april), std::vector<std::string>{});
    ASSERT_EQ(april.balances.size(), 6u);
    for (const payroll::BalanceLine& b : april.balances) EXPECT_TRUE(b.holds) << b.loan;
  }
  Cycle cycle(GetParam());
  ASSERT_NO_FATAL_FAILURE(cycle.Build(true));
  const ReconcileReport april = cycle.Report(4);
  EXPECT_EQ(Flags(april), (std::vector<std::string>{
                              "error duplicate P-0001 S01 " + cycle.Rows(4, "P-0001", "S01"),
                              "error balance P-0003 K02 " + cycle.Rows(4, "P-0003", "K02"),
                          }));
  EXPECT_EQ(april.errors, 2);
  EXPECT_EQ(april.warnings, 0);
  for (const payroll::BalanceLine& b : april.balances) {
    EXPECT_EQ(b.holds, b.loan != "P-0003") << b.loan;
    EXPECT_EQ(b.opening - b.capital, b.closing) << b.loan;
    if (b.loan == "P-0003") {
      EXPECT_EQ(b.current, b.closing - 1000);
    }
  }
  // March's balances still hold: April's close found what March's left, whatever was edited since.
  EXPECT_EQ(Flags(cycle.Report(3)).size(), 6u);  // every loan absent from February, which was not run
  for (const std::string& flag : Flags(cycle.Report(3)))
    EXPECT_TRUE(flag.starts_with("warn absent ")) << flag;

  // May was run and not closed: every capital entry is left off its balance, and that is all. April's
  // duplicate counts once, so P-0001's insurance did not move.
  std::vector<std::string> expected;
  for (const auto& [loan, code] : std::vector<std::pair<std::string, std::string>>{{"P-0001", "K01"},
                                                                                   {"P-0002", "K01"},
                                                                                   {"P-0003", "K02"},
                                                                                   {"P-0004", "K02"},
                                                                                   {"P-0005", "K03"},
                                                                                   {"P-0008", "K01"}})
    expected.push_back("error capital-not-applied " + loan + " " + code + " " + cycle.Rows(5, loan, code));
  const ReconcileReport may = cycle.Report(5);
  EXPECT_EQ(Flags(may), expected);
  EXPECT_TRUE(may.balances.empty());
}

// A payroll's first period has no period before it: without --against it is reconciled against its close
// alone, nothing flagged absent, and the report says it compared with none; a period named by --against
// must still be one.
TEST_P(ReconcileTest, APayrollsFirstPeriodIsCheckedAgainstItsCloseAlone) {
  Cycle cycle(GetParam());
  cycle.db = cycle.NewDatabase(true);
  ASSERT_NO_FATAL_FAILURE(cycle.RunAndClose(1, false));
  const ReconcileReport january = cycle.Report(1);
  EXPECT_EQ(january.against, "");
  ASSERT_FALSE(january.flags.empty());
  for (const std::string& flag : Flags(january))
    EXPECT_TRUE(flag.starts_with("error capital-not-applied ")) << flag;
  std::string out;
  const std::string reconcile = "reconcile --db " + cycle.Location() + " --year 2024 --month 1";
  EXPECT_EQ(cycle.Tolvs(reconcile + " --format json", &out), 0) << out;
  EXPECT_TRUE(out.starts_with("{\"period\": \"2024-01\", \"against\": null,")) << out;
  EXPECT_EQ(cycle.Tolvs(reconcile, &out), 0) << out;
  EXPECT_TRUE(out.starts_with("period 2024-01 against no period (the month before is none in CPR);")) << out;
  EXPECT_EQ(cycle.Tolvs(reconcile + " --against 2023-12", &out), 1) << out;
  EXPECT_EQ(out, "tolvs: error: no payroll type has the period 2023-12 in CPR\n");
}

// The report's tables show stored text as messages do: a line break in a loan's key is \x0a on its row.
TEST(ReconcileReportTest, TheTablesShowControlBytesOfStoredTextEscaped) {
  ReconcileReport report;
  report.period = "2024-04";
  report.against = "2024-03";
  report.closed_types = {"M\n"};
  report.concepts.push_back({"M", "K01\n", 1, 10, 1, 10});
  report.flags.push_back(
      {"warn", "absent", "M", "P-1\nerror balance", "", {{"2024-04", 3}}, "entries in one"});
  report.warnings = 1;
  std::ostringstream out;
  ASSERT_TRUE(payroll::PrintReconcile(report, payroll::ReportFormat::Table, out).ok());
  const std::string text = out.str();
  EXPECT_NE(text.find("closed in CIE: type M\\x0a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("K01\\x0a "), std::string::npos) << text;
  EXPECT_NE(text.find("P-1\\x0aerror balance  "), std::string::npos) << text;
  EXPECT_EQ(text.find("\nerror balance"), std::string::npos) << text;
}

// The warnings, each from one change to April's entries or loans, made and rolled back in a transaction.
TEST_P(ReconcileTest, AmountsThatMoveLoansThatGoAndDeductionsAboveTheInstallmentAreWarned) {
  Cycle cycle(GetParam());
  ASSERT_NO_FATAL_FAILURE(cycle.Build(false));
  const struct {
    const char* name;
    std::vector<std::string> statements;
    double threshold;
    std::vector<std::string> flags;  // "check loan concept", by loan and concept
  } cases[] = {
      {"interest doubled: moved, and capital plus interest above the installment",
       {"UPDATE TAB_N SET VALOR = VALOR * 2 WHERE ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0004' AND "
        "CONCEPTO = 'I02'"},
       0.5,
       {"moved P-0004 I02", "above-installment P-0004 K02"}},
      {"the same, under a threshold of 150%: only the installment",
       {"UPDATE TAB_N SET VALOR = VALOR * 2 WHERE ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0004' AND "
        "CONCEPTO = 'I02'"},
       1.5,
       {"above-installment P-0004 K02"}},
      {"a threshold of 0 flags every amount that changed at all",
       {},
       0,
       {"moved P-0001 I01", "moved P-0001 K01", "moved P-0001 S01", "moved P-0002 I01", "moved P-0002 K01",
        "moved P-0002 M01", "moved P-0002 S01", "moved P-0003 I02", "moved P-0003 K02", "moved P-0004 I02",
        "moved P-0004 K02", "moved P-0005 I03", "moved P-0005 K03", "moved P-0008 I01", "moved P-0008 K01"}},
      {"a loan without April entries, one without March entries",
       {"DELETE FROM TAB_N WHERE ANO = 2024 AND MES = 4 AND N_PRESTAMO = 'P-0008'",
        "DELETE FROM TAB_N WHERE ANO = 2024 AND MES = 3 AND N_PRESTAMO = 'P-0005'"},
       0.5,
       {"absent P-0005 ", "absent P-0008 "}},
      {"an installment lowered below what the run deducted",
       {"UPDATE MSP SET CUOTA = CUOTA - 1 WHERE N_PRESTAMO = 'P-0005'"},
       0.5,
       {"above-installment P-0005 K03"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cycle.db->Begin(true).ok());
    for (const std::string& sql : c.statements) cycle.Exec(*cycle.db, sql);
    const ReconcileReport report = cycle.Report(4, c.threshold);
    cycle.db->Rollback();
    std::vector<std::string> flags;
    for (const payroll::ReconcileFlag& f : report.flags) {
      EXPECT_EQ(f.severity, "warn") << f.message;
      EXPECT_FALSE(f.rows.empty()) << f.message;
      flags.push_back(f.check + " " + f.loan + " " + f.concept_code);
    }
    EXPECT_EQ(flags, c.flags);
  }
}

// Interest for other than the period's 30 days: P-0001 charged from 1 March (29 days), P-0003 from 31 January
// (59 days); the other mode A loans charged their 30 days and are not flagged.
TEST_P(ReconcileTest, InterestOfOtherThanThePeriodsDaysIsWarnedWithTheDaysItImplies) {
  Cycle cycle(GetParam());
  cycle.db = cycle.NewDatabase(true);
  cycle.Exec(*cycle.db, "UPDATE MSP SET F_ULT_INT = '2024-03-01' WHERE N_PRESTAMO = 'P-0001'");
  cycle.Exec(*cycle.db, "UPDATE MSP SET F_ULT_INT = '2024-01-31' WHERE N_PRESTAMO = 'P-0003'");
  ASSERT_NO_FATAL_FAILURE(cycle.RunAndClose(3, false));
  std::vector<std::string> flags;
  for (const payroll::ReconcileFlag& f : cycle.Report(3).flags) {
    if (f.check != "interest-days") continue;
    EXPECT_EQ(f.severity, "warn");
    flags.push_back(f.loan + " " + f.concept_code + " " + f.rows.at(0).period + "#" +
                    std::to_string(f.rows.at(0).sequence) + " " +
                    f.message.substr(f.message.rfind(": ") + 2));
  }
  EXPECT_EQ(flags,
            (std::vector<std::string>{"P-0001 I01 " + cycle.Rows(3, "P-0001", "I01") + " about 29.0 days",
                                      "P-0003 I02 " + cycle.Rows(3, "P-0003", "I02") + " about 59.0 days"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ReconcileTest, ::testing::Values("sqlite", "postgresql"));

// The command on both backends: the same bytes in every format, and the exit statuses a payroll gates on.
TEST(ReconcileCommandTest, TheReportIsTheSameOnSQLiteAndPostgreSQLAndFailOnSetsTheExitStatus) {
  Cycle lite("sqlite");
  ASSERT_NO_FATAL_FAILURE(lite.Build(true));
  std::unique_ptr<Cycle> pg;
  if (!testing::TestPostgres().empty()) {
    pg = std::make_unique<Cycle>("postgresql");
    ASSERT_NO_FATAL_FAILURE(pg->Build(true));
  }
  std::string out, pg_out;
  for (const char* format : {"table", "csv", "json"}) {
    for (const char* period :
         {"--month 3", "--month 4", "--month 5 --type M", "--month 5 --against 2024-03"}) {
      const std::string args = std::string(" --year 2024 ") + period + " --format " + format;
      SCOPED_TRACE(args);
      EXPECT_EQ(lite.Tolvs("reconcile --db " + lite.Location() + args, &out), 0) << out;
      if (pg) {
        EXPECT_EQ(pg->Tolvs("reconcile --db " + pg->Location() + args, &pg_out), 0) << pg_out;
        EXPECT_EQ(pg_out, out);
      }
    }
  }
  // April: two errors; March: warnings only.
  const struct {
    const char* args;
    int status;
    const char* says;  // in the output, "" for nothing to look for
  } cases[] = {
      {"--month 4 --type M", 0, "2 errors, 0 warnings"},
      {"--month 4 --type M --fail-on error", 1, "tolvs: 2 errors, 0 warnings: --fail-on error is met"},
      {"--month 4 --type M --fail-on warn", 1, "--fail-on warn is met"},
      {"--month 3 --type M --fail-on error", 0, "0 errors, 6 warnings"},
      {"--month 3 --type M --fail-on warn", 1, "tolvs: 0 errors, 6 warnings: --fail-on warn is met"},
      {"--month 4 --fail-on never", 2, "tolvs: --fail-on"},
      {"--month 4 --against 2024-13", 2, "is not a period YYYY-MM"},
      {"--month 4 --against 2024-04", 2, "tolvs: --against 2024-04 is the period itself"},
      {"--month 4 --threshold -1", 2, "tolvs: --threshold: '-1' is not a share of 0 or more"},
      {"--month 4 --type X", 1, "tolvs: error: unknown payroll type 'X'"},
      {"--month 4 --against 2023-12 --type M", 1,
       "tolvs: error: payroll type 'M' has no period 2023-12 in CPR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(lite.Tolvs("reconcile --db " + lite.Location() + " --year 2024 " + c.args, &out), c.status)
        << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tolvs
