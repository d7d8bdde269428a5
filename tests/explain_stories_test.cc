// `tolvs explain` on loans whose trace lines end in a blank value or whose rate stops before its
// conversion: the explanation tells what the run did, not what an unread line leaves at zero.
#include <gtest/gtest.h>

#include <sstream>

#include "payroll/explain/explanation_text.h"
#include "payroll/explain/loan_explanation.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::LoanExplanation;
using payroll::Status;
using testing::PayrollFixture;

class ExplainStoriesTest : public PayrollFixture {};

// A demo loan changed so that an input is blank or out of range: what the text says, and what it must not.
TEST_F(ExplainStoriesTest, BlankCodesAndRatesOutOfRangeAreExplainedAsTheRunPostsThem) {
  const struct {
    const char* name;
    const char* setup;
    const char* loan;
    std::vector<const char*> said;
    const char* not_said;
  } cases[] = {
      {"late interest under a blank concept is posted and explained",
       "UPDATE CMP SET CPTO_IM = '' WHERE CLASE_PRE = 'VEH'",
       "P-0005",
       {"late interest: 16058.22\n  rate 18 % a year",
        "late interest = overdue balance SLD.SALDO_MORA 1070548 x 0.015 = 16058.22, not rounded"},
       "nothing charged"},
      {"insurance without an appraisal code shows both daily rates",
       "DELETE FROM CPTVAR WHERE VARIABLE LIKE 'CAVA%'",
       "P-0001",
       {"life rate 0.00000833 a day", "property rate 0.00000333 a day", "appraisal code ''"},
       "rate  a day"},
      {"points that take the table rate to 0 or below stop the late interest",
       "UPDATE CMP SET PUNTOS_IM = -40 WHERE CLASE_PRE = 'VIV'",
       "P-0002",
       {"8.2 + -40 = -31.8", "why: the table rate plus the points is -31.8, not above 0: nothing charged"},
       "= 0\n"},
      {"points that take the table rate to 400 or more stop the late interest",
       "UPDATE CMP SET PUNTOS_IM = 400 WHERE CLASE_PRE = 'VIV'",
       "P-0002",
       {"8.2 + 400 = 408.2", "quarterly rate in advance of 400 or more has no monthly equivalent"},
       "= 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = NewDatabase(true);
    Exec(*db, c.setup);
    payroll::ExplainRequest request;
    request.year = 2024;
    request.month = 3;
    request.loans = {c.loan};
    request.module_path = TOLVS_MODULE_PATH;
    std::ostringstream text;
    const Status s = payroll::ExplainLoans(*db, request, [&](const LoanExplanation& e) {
      payroll::PrintExplanation(e, text);
      return Status::Ok();
    });
    ASSERT_TRUE(s.ok()) << s.message();
    for (const char* said : c.said)
      EXPECT_NE(text.str().find(said), std::string::npos) << said << "\n" << text.str();
    EXPECT_EQ(text.str().find(c.not_said), std::string::npos) << text.str();
  }
}

}  // namespace
}  // namespace tolvs
