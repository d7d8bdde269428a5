// `tolvs explain` and `tolvs run --explain`: every amount of a run's loans explained from the module's own
// trace, each shown formula recomputed here from the inputs shown, and the database left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "host/day_serial.h"
#include "host/decimal.h"
#include "payroll/close/period_close.h"
#include "payroll/command/command_support.h"
#include "payroll/entries/entries_report.h"
#include "payroll/explain/explanation_json.h"
#include "payroll/explain/explanation_text.h"
#include "payroll/explain/loan_explanation.h"
#include "payroll/loan_commands/explain_command.h"
#include "payroll/schedule/closed_explanation.h"
#include "payroll/setup/demo_data.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::LoanExplanation;
using payroll::Status;
using testing::PayrollFixture;

// With no loans named the request covers the whole payroll: the generated-period test gets one
// explanation for each of its loans this way. The year is fixed, but the month can be changed, as
// the February case does by passing 2.
payroll::ExplainRequest March2024(std::vector<std::string> loans = {}, int month = 3) {
  payroll::ExplainRequest r;
  r.year = 2024;
  r.month = month;
  r.loans = std::move(loans);
  r.module_path = TOLVS_MODULE_PATH;
  return r;
}

// Collects the explanations by copy, in the order ExplainLoans hands them to the callback. A
// failure is recorded without ending the test, so the vector returned may then hold only the loans
// explained before it; callers check its size before they index into it.
std::vector<LoanExplanation> ExplainAll(payroll::Database& db, const payroll::ExplainRequest& request) {
  std::vector<LoanExplanation> out;
  const Status s = payroll::ExplainLoans(db, request, [&](const LoanExplanation& e) {
    out.push_back(e);
    return Status::Ok();
  });
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

Real Round(Real value, int places) { return RoundReal(value, places); }

// Recomputes every formula the explanation shows from the inputs it shows, and checks that the parts add up
// to what the call posted.
void ExpectRecomputes(const LoanExplanation& e) {
  SCOPED_TRACE("loan " + e.loan);
  const payroll::InterestFacts& in = e.interest;
  const payroll::CapitalFacts& k = e.capital;
  const payroll::InsuranceFacts& s = e.insurance;
  const payroll::LateInterestFacts& m = e.late;

  Real total = 0;
  for (const payroll::PostedAmount& a : e.entries) total += a.amount;
  EXPECT_EQ(in.posted + k.posted + s.posted + m.posted, total) << "every entry belongs to one part";

  // Interest that is due is rebuilt in the order the amounts depend on each other: fraction,
  // uncorrected interest, capped installment, correction, posting.
  if (in.due) {
    // The trace carries 15 digits: the formulas are recomputed from the inputs, not from the traced fraction.
    const Real fraction = in.rate / 100 * in.days / in.day_base;
    // The tolerance is relative to the fraction, since a number traced with 15 digits need not
    // equal the one computed here bit for bit.
    EXPECT_NEAR(in.fraction, fraction, 1e-14 * fraction);
    EXPECT_EQ(in.uncorrected, Round(in.balance * fraction, 0));
    // Under generation type C the days come from the stored interest period, not from two dates,
    // so the date relations below would not hold for it.
    if (!in.generation_c) {
      EXPECT_EQ(in.balance, Round(in.stored_balance - in.excluded, 0));
      EXPECT_EQ(in.days, in.through - in.last_charged);
      EXPECT_LE(in.through, e.period_last);
      // This is the rule that makes interest due: the last charged day plus the interest period
      // may reach the period's last day plus its excess days, but not pass it. In the February
      // case 2024-01-31 plus 30 days is 2024-03-01, which equals 2024-02-29 plus 1, so interest is
      // due, for the 29 days up to 2024-02-29.
      EXPECT_LE(in.last_charged + in.period, e.period_last + in.excess);
    }
    // The correction takes off the same fraction of what the installment leaves after interest.
    // For P-0002 that is (1247279 - 764750) x 0.00958333333333333 = 4624.24, rounded to 4624, and
    // 764750 - 4624 = 760126.
    const Real interest =
        in.corrected ? in.uncorrected - Round((in.installment_after_cap - in.uncorrected) * fraction, 0)
                     : in.uncorrected;
    // Interest at or below zero posts nothing, while the capital part still subtracts the signed
    // figure. The two checks therefore compare against different values and cannot be merged.
    EXPECT_EQ(in.posted, interest > 0 ? interest : 0);
    EXPECT_EQ(k.interest, interest);
    // The installment is held to what would pay the loan off, balance plus uncorrected interest.
    // The cap comes before the correction, which works on the capped installment.
    EXPECT_EQ(in.installment_after_cap, std::min(e.installment.used, in.balance + in.uncorrected));
  } else {
    EXPECT_EQ(in.posted, 0);
    // A calculation that ran and found nothing due must show the due rule failing. With a last
    // charge on 2024-03-15, adding 30 days gives 2024-04-14, past 2024-03-31. Where no calculation
    // ran there are no dates to compare, so only the zero posting is checked.
    if (in.computed) {
      EXPECT_GT(in.last_charged + in.period, e.period_last + in.excess);
    }
  }

  if (e.installment.generated) {
    const payroll::InstallmentFacts& i = e.installment;
    EXPECT_EQ(i.used, Round(i.principal * i.factor, 0));
    // The factor is rebuilt only when the principal is still the full loan value and neither
    // divisor can be zero: the amortization divides the term, and a zero rate would make p - 1
    // zero.
    if (i.principal == i.loan_value && i.amortization != 0 && i.rate != 0) {
      // The subtraction is done before the division, and the cast keeps a fractional number of
      // installments. A count of 0 would also make p - 1 zero, so it is taken as 1; the factor is
      // then 1 + rate, the whole principal plus interest for one period.
      Real count = static_cast<Real>(i.term - i.elapsed) / i.amortization;
      if (count == 0) count = 1;
      const Real p = std::pow(1 + i.rate, count);
      EXPECT_NEAR(i.factor, i.rate * p / (p - 1), 1e-13 * i.factor);
    }
  }

  // A fatal assertion in this helper returns from the helper only. The calling test goes on with
  // its next statement, so one bad loan does not hide the others.
  ASSERT_TRUE(k.traced);
  // Capital starts as what the installment leaves after interest. When no interest is due the
  // installment has not been capped by the interest part, so the amount first used is the starting
  // point.
  EXPECT_EQ(k.before_caps, (in.due ? in.installment_after_cap : e.installment.used) - k.interest);
  if (!k.concept_code.empty()) {
    Real pending = 0;
    for (const payroll::PendingRow& r : k.pending) {
      // A pending row counts only with a reference and a positive value, and then only for the
      // part not yet applied. The flag is checked row by row, so a wrong choice shows even if the
      // total happens to agree.
      const bool counts = !r.reference.empty() && r.value > 0;
      EXPECT_EQ(r.counted, counts);
      if (counts) pending += r.value - r.applied;
    }
    EXPECT_EQ(k.pending_total, pending);
    // The balance cap has to come before the pending cap, because the room for pending amounts is
    // the balance less the capital already capped. With balance 9700000 and capital 276668 the
    // room is 9423332; pending 9500000 exceeds it, so capital falls to 9700000 - 9500000 = 200000.
    Real capital = std::min(k.before_caps, k.balance);
    if (pending > k.balance - capital) capital = k.balance - pending;
    EXPECT_NEAR(k.posted, capital > 0 ? capital : 0, 1e-12 * std::fabs(capital));  // the trace has 15 digits
  } else {
    EXPECT_EQ(k.posted, 0);
  }

  // A fixed insurance amount is posted as it stands, so neither rates nor days enter the check.
  if (s.fixed) {
    EXPECT_EQ(s.posted, s.fixed_amount);
  } else if (s.traced) {
    Decimal life, property, appraisal;
    ASSERT_TRUE(Decimal::Parse(s.life_rate, &life));
    ASSERT_TRUE(Decimal::Parse(s.property_rate, &property));
    ASSERT_TRUE(Decimal::Parse(s.appraisal_value, &appraisal));
    const Real factor = std::strtod(s.life_factor.c_str(), nullptr);
    // Half a unit of the eighth decimal is allowed because the daily rate is shown rounded to
    // eight places. For example, a factor of 0.25 over a 30-day base is 0.25 / 30000 =
    // 0.0000083333, shown as 0.00000833.
    EXPECT_NEAR(life.ToReal(), factor / (s.day_base * 1000), 0.5e-8);
    const Real l = life.ToReal() * s.balance * s.days;
    // The property part is multiplied out in Decimal and converted once at the end, while the life
    // part is multiplied as Real. The posted amount is compared exactly, so the arithmetic here
    // has to keep to those types.
    const Real p = (property * appraisal * Decimal::FromInteger(s.days)).ToReal();
    // The two parts are added before the single rounding. Rounding each one would differ: 10.4 +
    // 10.4 gives 21 this way, but 10 + 10 = 20 the other.
    const Real insurance = Round(l + p, 0);
    EXPECT_EQ(s.posted, insurance > 0 ? insurance : 0);
  } else {
    EXPECT_EQ(s.posted, 0);
  }

  // A currency rate is recomputed only if the conversion took place; a base rate of 400, for
  // instance, would divide by zero in the formula below.
  if (m.currency && m.converted) {
    EXPECT_EQ(m.base_rate, m.spread ? m.table_rate + m.points : m.table_rate);
    // Turns a yearly rate charged quarterly in advance into its monthly equivalent, again as a
    // yearly percentage. A base rate of 10.2 gives 1 / (1 - 0.0255) for a quarter; the fourth
    // power makes it a year, the twelfth root a month, and the result is about 10.3769.
    const Real converted = (std::pow(std::pow(1 / (1 - m.base_rate / 400), 4), 1.0 / 12) - 1) * 12 * 100;
    EXPECT_NEAR(m.rate, converted, 1e-9 * converted);
  } else if (!m.currency) {
    EXPECT_EQ(m.rate, m.class_rate);
  }
  if (m.charged) {
    // Rounding happens twice and the order matters: first the yearly rate to 4 places, then the
    // month's fraction to 6. A rate of 10.3769 gives 0.008647 a month, and 18 gives 0.015.
    EXPECT_EQ(m.rounded_rate, Round(m.rate, 4));
    EXPECT_EQ(m.month_fraction, Round(m.rounded_rate / 1200, 6));
    ASSERT_NE(m.fraction_times, 0) << "the amount is a product of what the explanation shows";
    // The exponent is the number of times the fraction enters the product; with 1 it is plain
    // overdue x fraction. Unlike interest and insurance, the result is not rounded to whole units:
    // 1070548 x 0.015 stays 16058.22.
    const Real late = m.overdue * std::pow(m.month_fraction, m.fraction_times);
    EXPECT_NEAR(m.posted, late > 0 ? late : 0, 1e-12 * std::fabs(late));
  } else {
    EXPECT_EQ(m.posted, 0);
  }

  // A loan needs a reason when it posts nothing, or when interest and capital together fall short
  // of the installment. Insurance and late interest are left out of that sum because they are not
  // paid from the installment.
  if (e.entries.empty() || in.posted + k.posted < e.installment.used) {
    // The reasons name the part that fell short (what the data lacks and stops may follow).
    const std::vector<std::string> reasons = payroll::ExplanationReasons(e);
    ASSERT_FALSE(reasons.empty()) << "a loan short of its installment says why";
    const std::string& r = reasons.front();
    EXPECT_TRUE(r.rfind("interest: ", 0) == 0 || r.rfind("capital: ", 0) == 0 ||
                r.rfind("insurance: ", 0) == 0 || r.rfind("late interest: ", 0) == 0)
        << r;
  }
}

class ExplainTest : public PayrollFixture {};

// Compares two independent results: what the explanations say would be posted, and what a real run
// then stores. Since the explaining leaves the content unchanged, the run starts from the same
// data the explanations saw.
TEST_F(ExplainTest, EveryLoanOfAGeneratedPeriodAddsUpToItsEntriesAndRecomputesFromWhatItShows) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions g;
  // TOLVS_EXPLAIN_LOANS=10000 (or more) for a larger period than CI runs.
  g.loans = std::getenv("TOLVS_EXPLAIN_LOANS") ? std::atol(std::getenv("TOLVS_EXPLAIN_LOANS")) : 3000;
  ASSERT_TRUE(bench::GeneratePayroll(*db, g).ok());
  // Explained before the run, so that the installments the run generates are explained too.
  const std::string before = Content(*db);
  const std::vector<LoanExplanation> explained = ExplainAll(*db, March2024());
  ASSERT_EQ(explained.size(), static_cast<std::size_t>(g.loans));
  EXPECT_EQ(Content(*db), before) << "explaining changes nothing";
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  std::map<std::string, std::vector<std::pair<std::string, Real>>> entries;  // by loan, in posting order
  std::vector<payroll::EntryRow> rows;
  ASSERT_TRUE(payroll::ReadEntries(*db, {2024, 3, "", {}}, &rows).ok());
  for (const payroll::EntryRow& r : rows) entries[r.loan].emplace_back(r.concept_code, r.amount);

  long nothing = 0, corrected = 0, pending_bound = 0, generated = 0, currency = 0;
  for (const LoanExplanation& e : explained) {
    std::vector<std::pair<std::string, Real>> posted;
    for (const payroll::PostedAmount& a : e.entries) posted.emplace_back(a.concept_code, a.amount);
    // Indexing the map with a loan that has no entries creates an empty list, so a loan that posts
    // nothing is compared as 0 to 0. The size check is fatal because the loop below indexes both
    // lists.
    ASSERT_EQ(posted.size(), entries[e.loan].size()) << e.loan;
    for (std::size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].first, entries[e.loan][i].first) << e.loan;
      EXPECT_EQ(posted[i].second, entries[e.loan][i].second) << e.loan;
    }
    ExpectRecomputes(e);
    nothing += e.entries.empty();
    corrected += e.interest.corrected;
    pending_bound += e.capital.pending_cap;
    generated += e.installment.generated;
    currency += e.late.converted;
  }
  // The generated mix reaches every path the checks above look at.
  EXPECT_GT(corrected, 0);
  EXPECT_GT(pending_bound, 0);
  EXPECT_GT(generated, 0);
  EXPECT_GT(currency, 0);
}

// A demo loan changed so that one rule decides its amounts: what the explanation must say.
TEST_F(ExplainTest, EachRuleThatDecidesAnAmountIsNamed) {
  // Each case pairs a change to the demo data with a check on the explanation's fields and a
  // phrase its printed text must hold, so a right number under a wrong reason still fails. An
  // empty setup uses the demo data as it is.
  const struct {
    const char* name;
    const char* setup;
    const char* loan;
    std::function<void(const LoanExplanation&)> check;
    const char* said;  // in the text
    int month = 3;
  } cases[] = {
      {"mode V corrects the interest by a share of the installment", "", "P-0002",
       [](const LoanExplanation& e) {
         EXPECT_TRUE(e.interest.corrected);
         EXPECT_EQ(e.interest.uncorrected, 764750);
         EXPECT_EQ(e.interest.posted, 760126);
       },
       "mode V: less ROUND((1247279 - 764750) x 0.00958333333333333) = 4624"},
      {"a period the last interest date reaches past has no interest",
       "UPDATE MSP SET F_ULT_INT = '2024-03-15' WHERE N_PRESTAMO = 'P-0001'", "P-0001",
       [](const LoanExplanation& e) {
         EXPECT_TRUE(e.interest.computed);
         EXPECT_FALSE(e.interest.due);
       },
       "no interest this period: last charged 2024-03-15 (MSP.F_ULT_INT) plus MSP.PER_I 30 days is "
       "2024-04-14"},
      {"the day cap ends interest before the period's last day", "", "P-0001",
       [](const LoanExplanation& e) { EXPECT_EQ(e.interest.through, *ParseIsoDate("2024-03-30")); },
       "counts at most TNM.DIAS_MAX 30 days"},
      {"no stored last interest date counts from the start",
       "UPDATE MSP SET F_ULT_INT = NULL, F_INICIO = '2024-02-29' WHERE N_PRESTAMO = 'P-0003'", "P-0003",
       [](const LoanExplanation& e) { EXPECT_TRUE(e.interest.from_start); },
       "(MSP.F_INICIO: no MSP.F_ULT_INT stored)"},
      {"pending amounts above what the capital leaves of the balance lower it",
       "INSERT INTO LIB VALUES ('E-1003', 'P-0003', '2024-03-01', 4300000, 0, 'EMB-2024-03')", "P-0003",
       [](const LoanExplanation& e) {
         // The added 4300000 brings the counted pending amounts to 9500000. The row at index 2 is
         // listed in the explanation but left out of that total.
         EXPECT_TRUE(e.capital.pending_cap);
         EXPECT_EQ(e.capital.pending_total, 9500000);
         EXPECT_EQ(e.capital.posted, 200000);
         EXPECT_FALSE(e.capital.pending[2].counted);
       },
       "pending cap: 9500000 is above balance less capital 9700000 - 276668 = 9423332: bound"},
      {"a balance below the installment caps the capital",
       "UPDATE SLD SET SALDO = 100000 WHERE N_PRESTAMO = 'P-0007'", "P-0007",
       [](const LoanExplanation& e) {
         EXPECT_TRUE(e.capital.balance_cap);
         EXPECT_EQ(e.capital.posted, 100000);
       },
       "balance cap: SLD.SALDO 100000 is below 196100: bound"},
      {"a loan value under the class minimum is not insured", "", "P-0008",
       [](const LoanExplanation& e) { EXPECT_TRUE(e.insurance.below_minimum); },
       "MSP.VALOR 800000 is below the class minimum CMP.VALOR_MIN_SEG 1000000"},
      {"a computed insurance names its appraisal row", "", "P-0001",
       [](const LoanExplanation& e) { EXPECT_EQ(e.insurance.appraisal_value, "165400000.50"); },
       "FCH_TRAMITE 2023-08-01, the latest"},
      {"a currency rate comes from the payroll month's row, with its points", "", "P-0002",
       [](const LoanExplanation& e) {
         // The table rate and the base rate are checked apart, so that points left out or added
         // twice would show: 8.2 plus 2 points is 10.2.
         EXPECT_EQ(e.late.table_rate, 8.2);
         EXPECT_EQ(e.late.base_rate, 10.2);
       },
       "MNDC row of 'UVR' dated 2024-03-01"},
      {"a loan that posts nothing says why for every part",
       "UPDATE SLD SET SALDO = 0, SALDO_MORA = 0 WHERE N_PRESTAMO = 'P-0007'", "P-0007",
       [](const LoanExplanation& e) {
         // With balance and overdue balance both 0, each of the four parts has to give its own
         // reason; a single reason for the whole loan would not be enough.
         EXPECT_TRUE(e.entries.empty());
         EXPECT_EQ(payroll::ExplanationReasons(e).size(), 4u);
       },
       "nothing posted, because:\n  interest: no interest this period"},
      {"a February period lets interest run up to its excess days",
       "UPDATE MSP SET F_ULT_INT = '2024-01-31' WHERE N_PRESTAMO = 'P-0001'", "P-0001",
       [](const LoanExplanation& e) {
         EXPECT_TRUE(e.interest.due);
         EXPECT_EQ(e.interest.excess, 1);
         EXPECT_EQ(e.interest.days, 29);
       },
       "is 2024-03-01, not after the period's last day 2024-02-29 plus 1 February excess day", 2},
      {"generation type C charges the stored interest period",
       "UPDATE VSV SET VALOR = 'C' WHERE NOMBRE = 'MSP:GenNomina'", "P-0001",
       [](const LoanExplanation& e) {
         EXPECT_TRUE(e.interest.generation_c);
         EXPECT_EQ(e.interest.days, 30);
       },
       "days 30: the stored interest period MSP.PER_I (MSP:GenNomina is C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps one case's update from changing the amounts of the next.
    auto db = NewDatabase(true);
    if (*c.setup) Exec(*db, c.setup);
    const std::vector<LoanExplanation> explained = ExplainAll(*db, March2024({c.loan}, c.month));
    ASSERT_EQ(explained.size(), 1u);
    ExpectRecomputes(explained[0]);
    c.check(explained[0]);
    std::ostringstream text;
    payroll::PrintExplanation(explained[0], text);
    EXPECT_NE(text.str().find(c.said), std::string::npos) << text.str();
  }
}

// Exit codes tell the failures apart: 1 when the command is well formed but the work fails, as for
// an unknown loan, and 2 when an option's value is not accepted, as for the format xml.
TEST_F(ExplainTest, TheCommandRefusesWhatItCannotExplainAndRunWritesOneLineALoan) {
  NewDatabase(true);
  std::string out;
  const std::string db = " --db " + location_ + " --year 2024 --month 3";
  EXPECT_EQ(Tolvs("explain" + db + " --loan P-0001 --format json", &out), 0) << out;
  EXPECT_EQ(out.rfind("{\"loan\": \"P-0001\"", 0), 0u) << out;
  EXPECT_EQ(Tolvs("explain" + db + " --loan P-9999", &out), 1);
  EXPECT_NE(out.find("tolvs: error:"), std::string::npos) << out;
  EXPECT_NE(out.find("P-9999"), std::string::npos) << out;
  EXPECT_EQ(Tolvs("explain" + db + " --loan P-0001 --format xml", &out), 2);

  const std::string file = (dir_ / "period.jsonl").string();
  ASSERT_EQ(Tolvs("run" + db + " --explain " + file, &out), 0) << out;
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u);
  // Besides their number, the order of the lines is checked: one JSON object a line, from P-0001
  // to P-0009.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("{\"loan\": \"P-000" + std::to_string(i + 1) + "\"", 0), 0u) << lines[i];
  }
  // Neither a finished nor a failed run may leave the .partial file behind, and after a failure
  // the final name must not exist either.
  EXPECT_FALSE(std::filesystem::exists(file + ".partial"));
  // A run that fails leaves no explanations.
  const std::string other = (dir_ / "failed.jsonl").string();
  EXPECT_EQ(Tolvs("run --db " + location_ + " --year 2024 --month 3 --type X --explain " + other, &out), 1);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(other + ".partial"));
}

class ExplainBackendsTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  ExplainBackendsTest() : PayrollFixture(GetParam()) {}
  // Skipping in SetUp keeps the test body from running, so the PostgreSQL half of the suite is
  // reported as skipped, not failed, where no server is configured.
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
};

// The same payroll explains the same on either database, and the explanation of a loan that generates its
// installment matches what the run then posts.
TEST_P(ExplainBackendsTest, EveryDemoLoanExplainsAsTheRunPostsIt) {
  auto db = NewDatabase(true);
  std::vector<std::string> json;
  std::map<std::string, Real> explained;  // by loan
  for (const LoanExplanation& e : ExplainAll(*db, March2024())) {
    ExpectRecomputes(e);
    // Amounts are added in posting order, and a loan without entries gets no key. The map built
    // from the stored rows behaves the same way, which lets the two be compared as a whole.
    for (const payroll::PostedAmount& a : e.entries) explained[e.loan] += a.amount;
    json.emplace_back();
    ASSERT_TRUE(payroll::ExplanationJson(e, &json.back()).ok());
  }
  ASSERT_EQ(json.size(), 9u);
  EXPECT_NE(json[1].find("\"generated\": true"), std::string::npos) << json[1];
  // What the SQLite demo explains, as exact JSON, is the reference for every backend.
  std::unique_ptr<payroll::Database> reference;
  // The reference is a second SQLite database filled with the same demo data. It is explained
  // separately, so the comparison also holds the SQLite backend to giving equal results from two
  // databases.
  ASSERT_TRUE(payroll::CreatePayroll((dir_ / "reference.db").string(), &reference).ok());
  ASSERT_TRUE(payroll::WriteDemoData(*reference).ok());
  std::vector<std::string> expected;
  for (const LoanExplanation& e : ExplainAll(*reference, March2024())) {
    expected.emplace_back();
    ASSERT_TRUE(payroll::ExplanationJson(e, &expected.back()).ok());
  }
  EXPECT_EQ(json, expected);
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  std::vector<payroll::EntryRow> rows;
  ASSERT_TRUE(payroll::ReadEntries(*db, {2024, 3, "", {}}, &rows).ok());
  std::map<std::string, Real> posted;
  for (const payroll::EntryRow& r : rows) posted[r.loan] += r.amount;
  EXPECT_EQ(posted, explained);
}

// A closed period explains as it did between its run and its close, text and JSON alike, with a later period
// closed too, and explaining it leaves the database as it was.
TEST_P(ExplainBackendsTest, AClosedMonthExplainsAsItDidBeforeItsClose) {
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  const auto both = [](const LoanExplanation& e) {
    std::string json;
    EXPECT_TRUE(payroll::ExplanationJson(e, &json).ok());
    std::ostringstream text;
    payroll::PrintExplanation(e, text);
    return json + "\n" + text.str();
  };
  std::vector<std::string> loans, before;
  // The explanations are taken after the run and before the close, which makes them the reference.
  // The loan names are kept in the same order so that the later list can be compared element by
  // element.
  for (const LoanExplanation& e : ExplainAll(*db, March2024())) {
    loans.push_back(e.loan);
    before.push_back(both(e));
  }
  ASSERT_EQ(loans.size(), 9u);
  payroll::CloseResult closed;
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 3, "", false}, &closed).ok());
  payroll::RunOptions april = testing::March2024();
  april.month = 4;
  ASSERT_TRUE(Run(*db, april).ok());
  ASSERT_TRUE(payroll::ClosePeriod(*db, {2024, 4, "", false}, &closed).ok());
  // The snapshot is taken after both closes, so a difference found later can only come from the
  // explaining.
  const std::string content = Content(*db);

  std::vector<std::string> after, notes;
  // A closed period is explained one loan at a time, since a request that names none is refused.
  // The calls share the notes vector, and each has to add exactly one note to it.
  for (const std::string& loan : loans) {
    const Status s = payroll::ExplainAnyPeriod(
        *db, March2024({loan}),
        [&](const LoanExplanation& e) {
          after.push_back(both(e));
          return Status::Ok();
        },
        &notes);
    ASSERT_TRUE(s.ok()) << loan << ": " << s.message();
  }
  EXPECT_EQ(after, before);
  ASSERT_EQ(notes.size(), loans.size());
  EXPECT_NE(notes[0].find("2024-03 was closed at"), std::string::npos) << notes[0];
  EXPECT_EQ(Content(*db), content) << "explaining a closed month changes nothing";
  // Without a loan named, a closed period is still refused, as a run refuses it.
  EXPECT_FALSE(payroll::ExplainAnyPeriod(
                   *db, March2024(), [](const LoanExplanation&) { return Status::Ok(); }, &notes)
                   .ok());
}

INSTANTIATE_TEST_SUITE_P(Backends, ExplainBackendsTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
