// `tolvs explain --audience employee`: each amount of a loan's deduction in a sentence its employee reads
// without the schema, from the same explanation the office's text is made of.
#include <gtest/gtest.h>

#include <regex>

#include "payroll/explain/explanation_parts.h"
#include "payroll/explain/explanation_plain.h"
#include "payroll/explain/loan_explanation.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::LoanExplanation;
using payroll::Status;
using testing::PayrollFixture;

class ExplainPlainTest : public PayrollFixture {};

// Collects the explanations in the order the callback receives them, copying each one because it
// arrives by const reference. A failed status is recorded without stopping the test, so the result
// may then be short or empty; callers that index into it must check its size first.
std::vector<LoanExplanation> ExplainMarch(payroll::Database& db) {
  payroll::ExplainRequest r;
  r.year = 2024;
  r.month = 3;
  r.module_path = TOLVS_MODULE_PATH;
  std::vector<LoanExplanation> out;
  const Status s = payroll::ExplainLoans(db, r, [&](const LoanExplanation& e) {
    out.push_back(e);
    return Status::Ok();
  });
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

// The cases sit on the edges of grouping: 999 takes no comma and 1000 takes one, the minus sign
// does not count as a digit, and decimals are not padded, so 1234.5 gives "1,234.5".
TEST(GroupedAmountTest, GroupsTheWholePartByThousandsAndKeepsTheDecimals) {
  const struct {
    double value;
    const char* shown;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {985000, "985,000"},
               {9413.36, "9,413.36"},
               {-1234567, "-1,234,567"},
               {98500000, "98,500,000"},
               {1234.5, "1,234.5"}};
  for (const auto& c : cases) EXPECT_EQ(payroll::GroupedAmount(c.value), c.shown) << c.value;
}

// Every demo loan: each posted amount is said, in the employee's grouping, and no sentence names a table, a
// column or a concept variable.
TEST_F(ExplainPlainTest, EveryPostedAmountIsSaidWithoutTheSchema) {
  auto db = NewDatabase(true);
  // Table names match only as whole words. The second alternative catches a qualified column of
  // any table, such as MSP.CUOTA, even one missing from the list.
  const std::regex schema(
      R"(\b(MSP|CMP|SLD|LIB|DCPT|CPTVAR|MNDC|TNM|CPR|TAB_N|MAM|VSV)\b|[A-Z]{2,}\.[A-Z_]{2,}|Fct_|GenNomina)");
  const std::vector<LoanExplanation> all = ExplainMarch(*db);
  // Fatal, because all[0] and all[1] are indexed below.
  ASSERT_EQ(all.size(), 9u);
  for (const LoanExplanation& e : all) {
    const std::vector<std::string> sentences = payroll::PlainSentences(e);
    std::string said;
    for (const std::string& s : sentences) {
      EXPECT_FALSE(std::regex_search(s, schema)) << e.loan << ": " << s;
      said += s + "\n";
    }
    for (const payroll::ExplainedPart& p : payroll::ExplainedParts(e)) {
      // Only amounts above zero must be said; a part that posted zero or less may go without a
      // sentence.
      if (!(p.posted > 0)) continue;
      std::string name = p.name;
      name[0] = static_cast<char>(std::toupper(name[0]));
      EXPECT_NE(said.find(name + ": "), std::string::npos) << said;
      EXPECT_NE(said.find(payroll::GroupedAmount(p.posted)), std::string::npos) << p.name << "\n" << said;
    }
  }
  const std::vector<std::string> p0001 = payroll::PlainSentences(all[0]);
  // 98,500,000 x 12 % x 30 / 360 = 985,000.
  EXPECT_EQ(p0001[2], "Interest: 30 days on 98,500,000 at 12 % a year, 360-day year: 985,000");
  // Mode V: the correction is said with what it takes off.
  const std::vector<std::string> p0002 = payroll::PlainSentences(all[1]);
  // 764,750 - 4,624 = 760,126, the figure the same sentence must end up giving.
  EXPECT_NE(p0002[2].find(": 764,750, less 4,624 "), std::string::npos) << p0002[2];
  EXPECT_NE(p0002[2].find(": 760,126"), std::string::npos) << p0002[2];
}

TEST_F(ExplainPlainTest, TheOfficeTextStaysTheDefaultAndTheEmployeeOneIsAsked) {
  // The returned handle is dropped at once, since the commands below open the database themselves
  // through location_. March is not run first: explaining it does not need posted entries.
  NewDatabase(true);
  const std::string args = "explain --db " + location_ + " --year 2024 --month 3 --loan P-0001";
  std::string office, named, employee, json;
  ASSERT_EQ(Tolvs(args, &office), 0) << office;
  ASSERT_EQ(Tolvs(args + " --audience office", &named), 0) << named;
  EXPECT_EQ(office, named);
  EXPECT_NE(office.find("MSP.CUOTA"), std::string::npos) << office;
  ASSERT_EQ(Tolvs(args + " --audience employee", &employee), 0) << employee;
  // The line breaks at both ends make this match a whole line, not part of a longer one.
  EXPECT_NE(employee.find("\nInterest: 30 days on 98,500,000 at 12 % a year, 360-day year: 985,000\n"),
            std::string::npos)
      << employee;
  EXPECT_EQ(employee.find("MSP."), std::string::npos) << employee;
  ASSERT_EQ(Tolvs(args + " --audience employee --format json", &json), 0) << json;
  // rfind from position 0 can match only at the start, so this is a prefix check that also fixes
  // the order of the JSON keys.
  EXPECT_EQ(
      json.rfind("{\"loan\": \"P-0001\", \"employee\": \"E-1001\", \"period\": \"2024-03\", \"sentences\": [",
                 0),
      0u)
      << json;
  // An unknown audience exits with 2.
  EXPECT_EQ(Tolvs(args + " --audience boss", &json), 2) << json;
}

}  // namespace
}  // namespace tolvs
