// The entries report as other programs read it: numbers in CSV and JSON read back to the same double, JSON
// text is valid UTF-8 with control characters escaped, and stored values the report cannot carry are refused
// by name with nothing printed.
#include "payroll/entries/entries_report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::EntryRow;
using payroll::PrintEntries;
using payroll::ReportFormat;
using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

EntryRow Row(double amount, std::string employee = "E-1001") {
  return {"M", 2024, 3, 3, std::move(employee), "P-0001", "K01", amount};
}

std::string Print(const std::vector<EntryRow>& rows, ReportFormat format, Status* status = nullptr) {
  std::ostringstream out;
  const Status s = PrintEntries(rows, format, out);
  if (status != nullptr) *status = s;
  EXPECT_TRUE(status != nullptr || s.ok()) << s.message();
  return out.str();
}

double ReadBack(const std::string& text) {
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
  return value;
}

TEST(EntriesReport, NumbersInCsvAndJsonReadBackToTheSameDouble) {
  struct Case {
    double amount;
    const char* text;
  };
  const Case cases[] = {
      // Amounts as a run posts them look as they always did.
      {41139, "41139"},
      {985000, "985000"},
      {120000000, "120000000"},
      {12970.5, "12970.5"},
      {9413.36, "9413.36"},
      {-455192.25, "-455192.25"},
      {0.0000001, "0.0000001"},
      {-0.0, "0"},
      // Digits beyond the fifteenth are written where the double needs them.
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345.67, "123456789012345.67"},
      {100000000000000000000.0, "100000000000000000000"},
      // Far from any amount: the shortest form, with an exponent.
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1.5e-8, "1.5e-08"},
  };
  for (const Case& c : cases) {
    const std::string csv = Print({Row(c.amount)}, ReportFormat::Csv);
    const std::string line = csv.substr(csv.find('\n') + 1);
    const std::string csv_amount = line.substr(line.rfind(',') + 1, line.size() - line.rfind(',') - 2);
    EXPECT_EQ(csv_amount, c.text) << c.text;
    EXPECT_EQ(ReadBack(csv_amount), c.amount) << c.text;

    const std::string json = Print({Row(c.amount)}, ReportFormat::Json);
    const std::size_t at = json.find("\"amount\": ") + 10;
    const std::string json_amount = json.substr(at, json.find('}', at) - at);
    EXPECT_EQ(json_amount, c.text) << c.text;
  }
}

TEST(EntriesReport, JsonTextIsUtf8WithControlCharactersEscaped) {
  struct Case {
    std::string stored;
    std::string json;
  };
  const Case cases[] = {
      {"Peña Ñandú € \xf0\x9d\x84\x9e", "\"Peña Ñandú € \xf0\x9d\x84\x9e\""},  // 2-, 3- and 4-byte characters
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\""},
      {std::string("nul\0x", 5) + "\x01\x1f", "\"nul\\u0000x\\u0001\\u001f\""},
      {"del\x7f c1\xc2\x80\xc2\x9f", "\"del\\u007f c1\\u0080\\u009f\""},
  };
  for (const Case& c : cases) {
    const std::string json = Print({Row(1, c.stored)}, ReportFormat::Json);
    EXPECT_NE(json.find("\"employee\": " + c.json + ","), std::string::npos) << json;
  }
}

// JSON carries only UTF-8: text that is not is refused, naming the entry, the field and the bytes, and
// nothing is printed; CSV and the table write the stored bytes as they are.
TEST(EntriesReport, TextThatIsNotUtf8IsRefusedInJson) {
  struct Case {
    const char* name;
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"a byte that starts nothing", "E-\xff", "'E-\\xff'"},
      {"a lone continuation byte", "E\x80", "'E\\x80'"},
      {"a character cut short", "Pe\xc3", "'Pe\\xc3'"},
      {"a character cut short by another", "\xe2\x82x", "'\\xe2\\x82x'"},
      {"an overlong form", "\xc0\xaf", "'\\xc0\\xaf'"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "'\\xe0\\x80\\xaf'"},
      {"a surrogate", "\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
  };
  for (const Case& c : cases) {
    const std::vector<EntryRow> rows = {Row(1), Row(2, c.stored)};
    Status s;
    EXPECT_EQ(Print(rows, ReportFormat::Json, &s), "") << c.name;
    EXPECT_EQ(s.message(), "TAB_N entry M 3 (loan 'P-0001'): TAB_N.EMPLEADO holds " + c.shown +
                               ", which is not UTF-8 text; JSON carries only UTF-8")
        << c.name;
    EXPECT_NE(Print(rows, ReportFormat::Csv).find(c.stored), std::string::npos) << c.name;
  }
}

// Columns as a terminal shows them: one per character, whatever its bytes.
std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, separator);) {
    if (!field.empty()) out.push_back(field);
  }
  return out;
}

// Every column of the table starts at the same character on every line, with text of 1 to 4 bytes a
// character; and the three formats name the columns alike.
TEST(EntriesReport, TheTableAlignsCharactersAndEveryFormatNamesTheColumnsAlike) {
  std::vector<EntryRow> rows = {Row(41139), Row(985000, "Peña Ñandú"), Row(12970.5, "€ \xf0\x9d\x84\x9e"),
                                Row(-1, "Ana Ruiz Gómez de la Peña")};
  rows[1].loan = "Préstamo-ñ";
  rows[2].concept_code = "Señal";
  rows[3].sequence = 1234567890;
  const std::vector<std::string> lines = Split(Print(rows, ReportFormat::Table), '\n');
  ASSERT_EQ(lines.size(), rows.size() + 2);
  EXPECT_EQ(lines.back(), "4 entries");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(Columns(lines[i]), Columns(lines[0])) << lines[i];
    // The loan column starts where its header does, after employees of one- and two-byte characters.
    const std::size_t loan_at = Columns(lines[0].substr(0, lines[0].find("loan")));
    const std::string& loan = rows[i - 1].loan;
    EXPECT_EQ(Columns(lines[i].substr(0, lines[i].find(loan))), loan_at) << lines[i];
  }

  const std::vector<std::string> table_header = Split(lines[0], ' ');
  EXPECT_EQ(table_header,
            (std::vector<std::string>{"type", "sequence", "employee", "loan", "concept", "amount"}));
  std::vector<std::string> csv_header = Split(Split(Print(rows, ReportFormat::Csv), '\n')[0], ',');
  EXPECT_EQ(csv_header, (std::vector<std::string>{"type", "year", "month", "period", "sequence", "employee",
                                                  "loan", "concept", "amount"}));
  const std::string json = Print({rows[0]}, ReportFormat::Json);
  for (const std::string& name : csv_header)
    EXPECT_NE(json.find("\"" + name + "\": "), std::string::npos) << name;
}

// Stored text in the table is shown as messages show it: a line break or other control byte in a key, or a
// byte outside any UTF-8 character, is written as \xNN, so that no stored value makes a line of its own or
// shifts the columns; UTF-8 stays as it is.
TEST(EntriesReport, TheTableShowsControlBytesOfStoredTextEscaped) {
  std::vector<EntryRow> rows = {Row(41139, "E-1\nM 4 E-2 P-0002 K01 999"), Row(985000,
                                                                               "Pe\xf1"
                                                                               "a\t\x1b[2J")};
  rows[0].loan = "P-0001\r";
  rows[1].concept_code = "Señ";
  const std::vector<std::string> lines = Split(Print(rows, ReportFormat::Table), '\n');
  ASSERT_EQ(lines.size(), rows.size() + 2) << Print(rows, ReportFormat::Table);
  EXPECT_NE(lines[1].find("E-1\\x0aM 4 E-2 P-0002 K01 999  P-0001\\x0d"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Pe\\xf1a\\x09\\x1b[2J"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("Señ"), std::string::npos) << lines[2];
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(Columns(lines[i]), Columns(lines[0])) << lines[i];
}

// With --safe-csv a text cell a spreadsheet would run as a formula begins with ' and is quoted; a cell that
// is wholly a number, and every amount, stays as it is; without it every cell is as stored.
TEST(EntriesReport, SafeCsvMarksCellsASpreadsheetWouldRunAsFormulas) {
  const struct {
    const char* employee;
    const char* safe;  // the employee cell with --safe-csv
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+cmd|' /C calc'!A0", "\"'+1+cmd|' /C calc'!A0\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"-5", "-5"},
      {"+1.5e3", "+1.5e3"},
      {"-.5E-2", "-.5E-2"},
      {"E-1=2", "E-1=2"},
      {"-", "\"'-\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.employee);
    std::vector<EntryRow> rows = {Row(-5, c.employee)};
    std::ostringstream safe;
    ASSERT_TRUE(PrintEntries(rows, ReportFormat::Csv, safe, payroll::CsvCells::SpreadsheetSafe).ok());
    EXPECT_EQ(Split(safe.str(), '\n').back(), std::string("M,2024,3,1,3,") + c.safe + ",P-0001,K01,-5");
    EXPECT_EQ(Print(rows, ReportFormat::Csv),
              "type,year,month,period,sequence,employee,loan,concept,amount\nM,2024,3,1,3," +
                  payroll::CsvField(c.employee) + ",P-0001,K01,-5\n");
  }
}

class EntriesCommandTest : public testing::PayrollFixture {
 protected:
  // Runs `tolvs entries` on the database; its standard output and standard error apart.
  int Entries(const std::string& args, std::string* out, std::string* err) {
    const std::string err_file = (dir_ / "stderr.txt").string();
    const std::string command =
        std::string(TOLVS_CLI_PATH) + " entries --db " + path_ + " " + args + " 2>" + err_file;
    const int status = testing::Shell(command, out);
    std::ifstream in(err_file);
    *err = std::string(std::istreambuf_iterator<char>(in), {});
    return status;
  }
};

// The checks of `tolvs run` for the same period, the loan filter, and a period without entries: an empty but
// valid report on standard output and the reason on standard error, with exit 0.
TEST_F(EntriesCommandTest, ThePeriodTheTypeAndTheLoansAsked) {
  auto db = NewDatabase(true);
  struct Case {
    std::string args;
    int exit_status;
    std::string out;
    std::string err;  // standard error starts with this
  };
  const std::string never_run =
      "tolvs: no entries for period 2024-03: it has not been run, or its run posted none\n";
  const std::string csv_header = "type,year,month,period,sequence,employee,loan,concept,amount\n";
  const std::vector<Case> before_the_run = {
      {"--year 2024 --month 3", 0, "", never_run},
      {"--year 2024 --month 3 --format csv", 0, csv_header, never_run},
      {"--year 2024 --month 3 --format json", 0, "[]\n", never_run},
      {"--year 2024 --month 3 --type Q --loan P-0006", 0, "",
       "tolvs: no entries of loan 'P-0006' for period 2024-03 of type 'Q': it has not been run, or its run "
       "posted none\n"},
  };
  const std::vector<Case> after_the_run = {
      {"--year 2024 --month 13", 2, "", "tolvs: --month: "},
      {"--year 1800 --month 3", 2, "", "tolvs: --year: "},
      {"--year 2024 --month 3 --type ZZ", 1, "",
       "tolvs: error: unknown payroll type 'ZZ': it has no row in TNM\n"},
      {"--year 2025 --month 1 --type M", 1, "",
       "tolvs: error: payroll type 'M' has no period 2025-01 in CPR\n"},
      {"--year 2024 --month 3 --loan P-0001 --loan NOPE", 1, "",
       "tolvs: error: unknown loan 'NOPE': it has no row in MSP\n"},
      {"--year 2024 --month 3 --type M --loan P-0006", 1, "",
       "tolvs: error: loan 'P-0006' is of payroll type 'Q', not 'M'\n"},
      {"--year 2024 --month 3 --loan P-0009 --loan P-0001 --format csv", 0,
       csv_header + "M,2024,3,1,1,E-1001,P-0001,I01,985000\nM,2024,3,1,2,E-1001,P-0001,K01,455192\n"
                    "M,2024,3,1,3,E-1001,P-0001,S01,41139\nQ,2024,3,1,3,E-1009,P-0009,I03,168094\n"
                    "Q,2024,3,1,4,E-1009,P-0009,K03,542968\nQ,2024,3,1,5,E-1009,P-0009,S03,62000\n"
                    "Q,2024,3,1,6,E-1009,P-0009,M03,11100\n",
       ""},
      // A loan deleted since the run still shows what the run posted for it.
      {"--year 2024 --month 3 --loan P-0004 --format csv", 0,
       csv_header + "M,2024,3,1,11,E-1004,P-0004,I02,102161\nM,2024,3,1,12,E-1004,P-0004,K02,231713\n", ""},
      {"--year 2024 --month 4 --type M", 0, "",
       "tolvs: no entries for period 2024-04 of type 'M': it has not been run, or its run posted none\n"},
  };
  std::string out, err;
  for (const Case& c : before_the_run) {
    EXPECT_EQ(Entries(c.args, &out, &err), c.exit_status) << c.args << ": " << err;
    EXPECT_EQ(out, c.out) << c.args;
    EXPECT_TRUE(err.starts_with(c.err)) << c.args << ": " << err;
  }
  RunOptions march;
  march.year = 2024;
  march.month = 3;
  ASSERT_TRUE(Run(*db, march).ok());
  Exec(*db, "DELETE FROM MSP WHERE N_PRESTAMO = 'P-0004'");
  for (const Case& c : after_the_run) {
    EXPECT_EQ(Entries(c.args, &out, &err), c.exit_status) << c.args << ": " << err;
    EXPECT_EQ(out, c.out) << c.args;
    EXPECT_TRUE(err.starts_with(c.err)) << c.args << ": " << err;
  }
}

// Every command that writes CSV takes --safe-csv: a loan that would run as a formula is written as text.
TEST_F(EntriesCommandTest, EachCommandThatWritesCsvTakesSafeCsv) {
  auto db = NewDatabase(true);
  RunOptions march;
  march.year = 2024;
  march.month = 3;
  ASSERT_TRUE(Run(*db, march).ok());
  Exec(*db, "UPDATE TAB_N SET N_PRESTAMO = '=1+2' WHERE N_PRESTAMO = 'P-0001'");
  const std::string period = " --db " + path_ + " --year 2024 --month 3 --format csv";
  for (const std::string& command :
       {"entries" + period,
        "journal" + period + " --by-loan --map " + TOLVS_SOURCE_DIR + "/docs/accounts-demo.csv",
        "reconcile" + period}) {
    SCOPED_TRACE(command);
    std::string out;
    ASSERT_EQ(Tolvs(command + " --safe-csv", &out), 0) << out;
    EXPECT_NE(out.find(",\"'=1+2\","), std::string::npos) << out;
    EXPECT_EQ(out.find(",=1+2,"), std::string::npos) << out;
    ASSERT_EQ(Tolvs(command, &out), 0) << out;
    EXPECT_NE(out.find(",=1+2,"), std::string::npos) << out;
  }
}

TEST_F(EntriesCommandTest, StoredValuesTheReportCannotCarryAreRefusedByName) {
  struct Case {
    std::string setup;
    std::string format;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"UPDATE TAB_N SET VALOR = 'mucho' WHERE SECUENCIA = 3", "csv",
       "TAB_N entry M 3 (loan 'P-0001'): TAB_N.VALOR holds 'mucho', which is not a number"},
      {"UPDATE TAB_N SET VALOR = 9e999 WHERE SECUENCIA = 3", "json",
       "TAB_N entry M 3 (loan 'P-0001'): TAB_N.VALOR holds 'inf', which is not a finite number"},
      {"UPDATE TAB_N SET EMPLEADO = 'E-' || CAST(X'FF' AS TEXT) WHERE SECUENCIA = 3", "json",
       "TAB_N entry M 3 (loan 'P-0001'): TAB_N.EMPLEADO holds 'E-\\xff', which is not UTF-8 text; JSON "
       "carries "
       "only UTF-8"},
  };
  for (const Case& c : cases) {
    auto db = NewDatabase(false);
    Exec(*db,
         "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) VALUES "
         "('M', 2024, 3, 3, 'E-1001', 'P-0001', 'K01', 41139)");
    Exec(*db, c.setup);
    std::string out;
    EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format " + c.format, &out), 1)
        << c.setup;
    EXPECT_EQ(out, "tolvs: error: " + c.expected + "\n") << c.setup;
  }
  // The largest double comes back from CSV as itself, not as infinity.
  auto db = NewDatabase(false);
  Exec(*db,
       "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) VALUES "
       "('M', 2024, 3, 1, 'E-1001', 'P-0001', 'K01', ?)",
       {Value::Of(std::numeric_limits<double>::max())});
  std::string out;
  ASSERT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format csv", &out), 0) << out;
  EXPECT_EQ(out,
            "type,year,month,period,sequence,employee,loan,concept,amount\nM,2024,3,1,1,E-1001,P-0001,K01,1."
            "7976931348623157e+"
            "308\n");
}

// The report checks the rows before it prints them, reading them in whatever order the database gives; what
// it refuses is still the first refusal in entry order, an amount that does not read before text that JSON
// cannot carry, and nothing is printed. The rows are stored from the last sequence to the first.
TEST_F(EntriesCommandTest, TheRefusalNamedIsTheFirstInEntryOrderHoweverTheRowsAreStored) {
  struct Case {
    std::vector<std::string> setup;
    std::string format;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"UPDATE TAB_N SET VALOR = 'x' WHERE SECUENCIA IN (2, 9)"},
       "csv",
       "TAB_N entry M 2 (loan 'P-0002'): TAB_N.VALOR holds 'x', which is not a number"},
      {{"UPDATE TAB_N SET VALOR = 'x' WHERE SECUENCIA IN (4, 8)"},
       "table",
       "TAB_N entry M 4 (loan 'P-0004'): TAB_N.VALOR holds 'x', which is not a number"},
      {{"UPDATE TAB_N SET EMPLEADO = 'E-' || CAST(X'FF' AS TEXT) WHERE SECUENCIA IN (1, 8)",
        "UPDATE TAB_N SET VALOR = 'x' WHERE SECUENCIA = 6"},
       "json",
       "TAB_N entry M 6 (loan 'P-0006'): TAB_N.VALOR holds 'x', which is not a number"},
      {{"UPDATE TAB_N SET EMPLEADO = 'E-' || CAST(X'FF' AS TEXT) WHERE SECUENCIA IN (3, 7)"},
       "json",
       "TAB_N entry M 3 (loan 'P-0003'): TAB_N.EMPLEADO holds 'E-\\xff', which is not UTF-8 text; JSON "
       "carries only UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto db = NewDatabase(false);
    for (int sequence = 9; sequence >= 1; --sequence) {
      const std::string n = std::to_string(sequence);
      Exec(*db,
           "INSERT INTO TAB_N (TIPO_NOMINA, ANO, MES, SECUENCIA, EMPLEADO, N_PRESTAMO, CONCEPTO, VALOR) "
           "VALUES ('M', 2024, 3, " +
               n + ", 'E-100" + n + "', 'P-000" + n + "', 'K01', " + n + "00)");
    }
    for (const std::string& sql : c.setup) Exec(*db, sql);
    std::string out;
    EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format " + c.format, &out), 1);
    EXPECT_EQ(out, "tolvs: error: " + c.expected + "\n");
  }
}

// The note of a period without entries comes before the report, as a reader of both streams at once sees it.
TEST_F(EntriesCommandTest, TheNoteOfAnEmptyPeriodComesBeforeItsEmptyReport) {
  auto db = NewDatabase(true);
  std::string out;
  ASSERT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format csv", &out), 0);
  EXPECT_EQ(out,
            "tolvs: no entries for period 2024-03: it has not been run, or its run posted none\n"
            "type,year,month,period,sequence,employee,loan,concept,amount\n");
}

}  // namespace
}  // namespace tolvs
