// The entries report as other programs read it: numbers in CSV and JSON read back to the same double, JSON
// text is valid UTF-8 with control characters escaped, and stored values the report cannot carry are refused
// by name with nothing printed.
#include "payroll/commands/entries_report.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <sstream>

#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::EntryRow;
using payroll::PrintEntries;
using payroll::ReportFormat;
using payroll::Status;
using payroll::Value;

EntryRow Row(double amount, std::string employee = "E-1001") {
  return {"M", 3, std::move(employee), "P-0001", "K01", amount};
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

class EntriesCommandTest : public testing::PayrollFixture {};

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
    Exec(*db, "INSERT INTO TAB_N VALUES ('M', 2024, 3, 3, 'E-1001', 'P-0001', 'K01', 41139)");
    Exec(*db, c.setup);
    std::string out;
    EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format " + c.format, &out), 1)
        << c.setup;
    EXPECT_EQ(out, "tolvs: error: " + c.expected + "\n") << c.setup;
  }
  // The largest double comes back from CSV as itself, not as infinity.
  auto db = NewDatabase(false);
  Exec(*db, "INSERT INTO TAB_N VALUES ('M', 2024, 3, 1, 'E-1001', 'P-0001', 'K01', ?)",
       {Value::Of(std::numeric_limits<double>::max())});
  std::string out;
  ASSERT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3 --format csv", &out), 0) << out;
  EXPECT_EQ(out,
            "type,sequence,employee,loan,concept,amount\nM,1,E-1001,P-0001,K01,1.7976931348623157e+308\n");
}

}  // namespace
}  // namespace tolvs
