// `tolvs statement`: one employee's loans after three closed months of the demo, as JSON and CSV, as a page a
// real browser renders, prints and shows every deduction of, and a year's certificate of closed periods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "payroll/entries/period_entries.h"
#include "payroll/explain/explanation_plain.h"
#include "payroll/mapping/report_text.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using testing::PayrollFixture;

// Reads in binary so that PNG and PDF signatures and the kept file's text compare byte for byte. A
// file that cannot be opened comes back as an empty string, not as an error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The JSON object of one period of the statement's loan, from its opening brace to its closing one.
std::string PeriodObject(const std::string& json, const std::string& period) {
  // The type key is matched along with the period, so an object that opens with the same period
  // but goes on with another key is passed over.
  const std::size_t at = json.find("{\"period\": \"" + period + "\", \"type\"");
  if (at == std::string::npos) return "";
  // The first closing brace is taken as the object's end, which holds while the object nests no
  // other. That brace is kept, so a caller can match a last value together with it and pin where
  // the number ends.
  return json.substr(at, json.find('}', at) - at + 1);
}

// The parameter is the backend's name, handed on to the fixture. The suites derived from this
// class reuse its helpers but choose their own backends.
class StatementTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  StatementTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so without a server the postgresql
    // cases are reported as skipped, not failed.
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // The demo with March, April and May run and closed; answers the entries of loan P-0001 (employee E-1001)
  // by month.
  std::map<int, std::vector<payroll::EntryRow>> ThreeClosedMonths() {
    // The database stays open in the member, so a test can query or change it after the commands
    // have run.
    db_ = NewDatabase(true);
    std::map<int, std::vector<payroll::EntryRow>> entries;
    for (int month = 3; month <= 5; ++month) {
      std::string out;
      const std::string period = " --db '" + location_ + "' --year 2024 --month " + std::to_string(month);
      // The checks here are EXPECT, not ASSERT, because a fatal assertion returns void and this
      // method returns a map. A failed command is recorded and the loop goes on.
      EXPECT_EQ(Tolvs("run" + period, &out), 0) << out;
      EXPECT_EQ(Tolvs("close" + period, &out), 0) << out;
      EXPECT_TRUE(payroll::ReadEntries(*db_, {2024, month, "", {"P-0001"}}, &entries[month]).ok());
      EXPECT_EQ(entries[month].size(), 3u) << "interest, capital and insurance";
    }
    return entries;
  }
  // Runs the command on the fixture's database, checks its exit status and returns what it
  // printed. The arguments go through a shell, so callers quote them and may use command
  // substitution.
  std::string Statement(const std::string& args, int expected = 0) {
    std::string out;
    EXPECT_EQ(Tolvs("statement --db '" + location_ + "' " + args, &out), expected) << out;
    return out;
  }

  // Null until ThreeClosedMonths has run; a test that dereferences it must call that first.
  std::unique_ptr<payroll::Database> db_;
};

// Every deduction of the closed months is in the JSON under its kind, and each balance after a close is what
// the close left.
TEST_P(StatementTest, TheJsonCarriesEveryDeductionAndTheBalanceEachCloseLeft) {
  const auto entries = ThreeClosedMonths();
  const std::string json = Statement("--employee E-1001 --format json");
  double capital = 0;
  for (const auto& [month, rows] : entries) {
    const std::string object = PeriodObject(json, "2024-0" + std::to_string(month));
    ASSERT_FALSE(object.empty()) << json;
    EXPECT_NE(object.find("\"closed\": true"), std::string::npos) << object;
    double total = 0;
    for (const payroll::EntryRow& r : rows) {
      const std::string amount = payroll::NumberText(r.amount);
      // The class after the amount marks the number's end: 1500 must not be found inside 15000 or
      // 1500.25.
      const std::regex kind("\"(capital|interest|insurance|late_interest)\": " + amount + "[,}]");
      EXPECT_TRUE(std::regex_search(object, kind)) << r.concept_code << " " << amount << " in " << object;
      total += r.amount;
      if (r.concept_code[0] == 'K') capital += r.amount;
    }
    EXPECT_NE(object.find("\"total\": " + payroll::NumberText(total) + ","), std::string::npos) << object;
  }
  bool found = false;
  std::vector<payroll::Value> row;
  // The balance is read straight from the table, so the statement is held against stored data and
  // not against its own arithmetic.
  ASSERT_TRUE(
      payroll::QueryRow(*db_, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P-0001'", {}, &found, &row).ok());
  ASSERT_TRUE(found);
  const std::string now = payroll::NumberText(row[0].real);
  EXPECT_EQ(payroll::NumberText(98500000 - capital), now) << "the demo's balance less the capital applied";
  EXPECT_NE(PeriodObject(json, "2024-05").find("\"balance_after\": " + now + "}"), std::string::npos) << json;
  // March must still show its own balance after two later closes: 98500000 less 98044808 means
  // 455192 of capital was applied by then. A statement that repeated today's balance for each
  // month would pass for May and fail here.
  EXPECT_NE(PeriodObject(json, "2024-03").find("\"balance_after\": 98044808}"), std::string::npos) << json;
  // The schedule goes on from June to the payoff month, and June is explained in plain words.
  EXPECT_NE(
      json.find(
          "\"ahead\": {\"paid\": true, \"payoff\": \"2033-10\", \"periods\": [{\"period\": \"2024-06\""),
      std::string::npos)
      << json;
  // June's interest is explained on the balance that May's close left, the same figure just read
  // from the table.
  EXPECT_NE(json.find("\"Interest: 30 days on " + payroll::GroupedAmount(row[0].real)), std::string::npos)
      << json;
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementTest, ::testing::Values("sqlite", "postgresql"));

// A suite is instantiated by its class name, so a class of its own lets these tests run on one
// backend while the JSON test runs on two.
class StatementPageTest : public StatementTest {};

// The page in headless Chromium: its rendered text holds every deduction, and it makes a screenshot and a
// PDF.
TEST_P(StatementPageTest, ABrowserRendersEveryDeductionAndPrintsThePage) {
  // Checked before the months are run, so a machine without the browser skips at once.
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  const auto entries = ThreeClosedMonths();
  const std::filesystem::path page = dir_ / "statement.html";
  Statement("--employee E-1001 --out '" + page.string() + "'");
  const std::string html = ReadAll(page);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Both searches give the same offset when the first http in the page is the one that opens the
  // SVG namespace. An address before it would make the second offset smaller.
  EXPECT_EQ(html.find("http://www.w3.org/2000/svg\" width"), html.find("http"))
      << "nothing fetched: the only address is the SVG namespace";
  EXPECT_NE(html.find("@media print"), std::string::npos);
  // The timeout turns a browser that hangs into a non-zero status after 120 seconds, so the test
  // fails instead of blocking.
  const std::string chromium = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run ";
  const std::string url = " 'file://" + page.string() + "'";
  std::string dom, out;
  // Standard error is dropped here so that browser messages do not mix with the page's markup; the
  // later runs keep it to explain a failure.
  ASSERT_EQ(testing::Shell(chromium + "--dump-dom" + url + " 2>/dev/null", &dom), 0);
  for (const auto& [month, rows] : entries) {
    for (const payroll::EntryRow& r : rows) {
      // The angle brackets require the amount to be the whole text between two tags, not part of a
      // longer number.
      EXPECT_NE(dom.find(">" + payroll::GroupedAmount(r.amount) + "<"), std::string::npos)
          << month << " " << r.concept_code << " " << r.amount;
    }
  }
  const std::filesystem::path png = dir_ / "statement.png", pdf = dir_ / "statement.pdf";
  ASSERT_EQ(
      testing::Shell(chromium + "--window-size=1200,2000 --screenshot='" + png.string() + "'" + url + " 2>&1",
                     &out),
      0)
      << out;
  ASSERT_EQ(testing::Shell(chromium + "--print-to-pdf='" + pdf.string() + "'" + url + " 2>&1", &out), 0)
      << out;
  // A PNG file starts with one non-text byte before its three letters, hence the offset of 1.
  EXPECT_EQ(ReadAll(png).substr(1, 3), "PNG");
  EXPECT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-");
  // The variable is a path prefix: with /tmp/page the copies are /tmp/page.png and /tmp/page.pdf,
  // replaced on each run.
  if (const char* keep = std::getenv("TOLVS_KEEP_STATEMENT")) {
    std::filesystem::copy_file(png, std::string(keep) + ".png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(pdf, std::string(keep) + ".pdf",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

INSTANTIATE_TEST_SUITE_P(SQLite, StatementPageTest, ::testing::Values("sqlite"));

class StatementCommandTest : public StatementTest {};

TEST_P(StatementCommandTest, BadRequestsAreRefusedNamingWhatIsWrongAndWriteNothing) {
  ThreeClosedMonths();
  const std::filesystem::path kept = dir_ / "kept.html";
  // The temporary stream closes at the end of this statement, so the text is on disk before any
  // command runs.
  std::ofstream(kept) << "before";
  // In these cases status 2 answers arguments that are wrong or do not go together, and status 1 a
  // well-formed request that fails on what it names.
  const struct {
    const char* args;
    int status;
    const char* said;
  } cases[] = {
      {"--employee E-9999 --out <KEPT>", 1, "employee 'E-9999' has no loan in MSP"},
      {"--employee E-1001 --out <DB>", 1, "database"},
      {"--employee E-1001 --certificate", 2, "--certificate needs --year"},
      {"--employee E-1001 --year 2024", 2, "give --certificate too"},
      {"--employee E-1001 --from 2024-13", 2, "--from 2024-13 is not a period"},
      {"--employee E-1001 --from 2024-05 --to 2024-04", 2, "--from 2024-05 is after --to 2024-04"},
      {"--employee E-1001 --year 2024 --certificate --from 2024-01", 2,
       "--from and --to are for the statement"},
      {"--employee E-1001 --format xml", 2, "--format"},
  };
  // One case aims the output at the database file itself, so the contents are compared before and
  // after all the refusals.
  const std::string before = Content(*db_);
  for (const auto& c : cases) {
    // Placeholders no temporary folder's name holds (mkdtemp makes letters and digits only).
    std::string args = std::regex_replace(c.args, std::regex("<KEPT>"), kept.string());
    args = std::regex_replace(args, std::regex("<DB>"), path_);
    const std::string out = Statement(args, c.status);
    EXPECT_NE(out.find(c.said), std::string::npos) << c.args << ": " << out;
  }
  EXPECT_EQ(ReadAll(kept), "before");
  EXPECT_EQ(Content(*db_), before);
}

TEST_P(StatementCommandTest, StoredTextIsEscapedAndTheMonthsAreChosen) {
  ThreeClosedMonths();
  Exec(*db_, "UPDATE MSP SET EMPLEADO = '<i>&' WHERE N_PRESTAMO = 'P-0001'");
  const std::string html = Statement("--employee '<i>&'");
  // Each special character becomes its entity, so the stored name shows as text and cannot open an
  // italic element.
  EXPECT_NE(html.find("Employee &lt;i&gt;&amp;:"), std::string::npos) << html.substr(0, 2000);
  EXPECT_EQ(html.find("<i>&"), std::string::npos);
  const std::string csv = Statement("--employee '<i>&' --format csv --from 2024-04 --to 2024-04");
  // CSV carries the name unescaped, and the leading newline anchors the match at the start of a
  // row.
  EXPECT_NE(csv.find("\n<i>&,P-0001,2024-04,M,closed,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find(",2024-03,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find(",2024-05,M,closed"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",2024-06,M,ahead,"), std::string::npos) << "the schedule ahead is not cut";
  // Text that is not UTF-8: the page shows its bytes, JSON refuses it naming what it is.
  Exec(*db_, "UPDATE MSP SET EMPLEADO = CAST(X'45E9' AS TEXT) WHERE N_PRESTAMO = 'P-0001'");
  // Octal 351 is the byte E9, so the shell rebuilds the two stored bytes 45 E9. In UTF-8, E9 opens
  // a three-byte sequence and cannot end a text.
  EXPECT_NE(Statement("--employee \"$(printf 'E\\351')\"").find("Employee E\\xE9:"), std::string::npos);
  EXPECT_NE(Statement("--employee \"$(printf 'E\\351')\" --format json", 1).find("is not UTF-8"),
            std::string::npos);
}

// Interest and insurance of the year's closed periods only: a month run and not closed counts for nothing.
TEST_P(StatementCommandTest, TheCertificateAddsUpTheClosedPeriodsOfItsYear) {
  const auto entries = ThreeClosedMonths();
  std::string out;
  // June is run but left open, and the expected sums below hold only March to May, so counting
  // June would break the match.
  ASSERT_EQ(Tolvs("run --db '" + location_ + "' --year 2024 --month 6", &out), 0) << out;
  double interest = 0, insurance = 0;
  for (const auto& [month, rows] : entries) {
    for (const payroll::EntryRow& r : rows) {
      if (r.concept_code[0] == 'I') interest += r.amount;
      if (r.concept_code[0] == 'S') insurance += r.amount;
    }
  }
  // Without amounts above zero, a certificate that added up nothing would still match.
  ASSERT_GT(interest, 0);
  ASSERT_GT(insurance, 0);
  EXPECT_EQ(
      Statement("--employee E-1001 --year 2024 --certificate --format json"),
      "{\"employee\": \"E-1001\", \"year\": 2024, \"loans\": [{\"loan\": \"P-0001\", \"class\": \"VIV\", "
      "\"closed_periods\": 3, \"interest\": " +
          payroll::NumberText(interest) + ", \"insurance\": " + payroll::NumberText(insurance) + "}]}\n");
  // A year with no closed period still lists the loan, with zeros for its periods, interest and
  // insurance.
  EXPECT_NE(Statement("--employee E-1001 --year 2023 --certificate --format csv")
                .find("E-1001,2023,P-0001,VIV,0,0,0\n"),
            std::string::npos);
  const std::string html = Statement("--employee E-1001 --year 2024 --certificate");
  EXPECT_NE(html.find(payroll::GroupedAmount(interest)), std::string::npos) << html;
}

INSTANTIATE_TEST_SUITE_P(SQLite, StatementCommandTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace tolvs
