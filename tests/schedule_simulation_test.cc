// `tolvs simulate` on both backends: one loan on supplied values, nothing written.
#include <gtest/gtest.h>

#include <utility>

#include "payroll/schedule/simulation.h"
#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using payroll::Status;
using testing::PayrollHostTest;

TEST_P(PayrollHostTest, SimulationWritesNothing) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  const payroll::SimulationOptions o =
      testing::SimulationInMarch2024("P-0004", 24, 6000000, TOLVS_MODULE_PATH);
  payroll::SimulationResult result;
  ASSERT_TRUE(payroll::SimulateLoan(*db, o, &result).ok());
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].Concepto.trimmed(), "I02");
  EXPECT_EQ(result.entries[0].Valor, 106310);  // interest on the supplied 6,000,000 less the V correction
  EXPECT_EQ(Content(*db), before);
}

// The supplied amount is the loan's principal and its balance, whatever SLD holds; a loan MSP does not hold
// is made of the options. Amounts checked by hand: P-0004 (22%, 30 days, base 360, mode V) over 24
// installments of 6,000,000: rate 0.01833333, installment 311269, interest 110000 less ROUND((311269 -
// 110000) x 0.0183333) = 106310, capital the rest. A new LIB loan at 24% over 12 installments of 1,200,000:
// rate 0.02, installment 113472, interest 1,200,000 x 0.24 x 30 / 360 = 24000 for the 30 days from the day
// before the period.
TEST_P(PayrollHostTest, ASimulationRestsOnTheSuppliedAmount) {
  auto db = NewDatabase(true);
  struct Case {
    const char* name;
    std::string setup;
    payroll::SimulationOptions options;
    std::vector<std::pair<std::string, double>> entries;
    double installment;
  };
  const payroll::SimulationOptions p4 =
      testing::SimulationInMarch2024("P-0004", 24, 6000000, TOLVS_MODULE_PATH);
  payroll::SimulationOptions fresh = p4;
  fresh.loan = "NEW-1";
  fresh.class_code = "LIB";
  fresh.rate = 24;
  fresh.installments = 12;
  fresh.amount = 1200000;
  const std::vector<Case> cases = {
      {"stored loan", "", p4, {{"I02", 106310}, {"K02", 204959}}, 311269},
      {"stored loan whose balance differs",
       "UPDATE SLD SET SALDO = 1 WHERE N_PRESTAMO = 'P-0004'",
       p4,
       {{"I02", 106310}, {"K02", 204959}},
       311269},
      {"loan not in MSP", "", fresh, {{"I02", 24000}, {"K02", 89472}}, 113472},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) Exec(*db, c.setup);
    payroll::SimulationResult result;
    const Status s = payroll::SimulateLoan(*db, c.options, &result);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.message();
    std::vector<std::pair<std::string, double>> got;
    for (const TabNEntry& e : result.entries) got.emplace_back(std::string(e.Concepto.trimmed()), e.Valor);
    EXPECT_EQ(got, c.entries) << c.name;
    EXPECT_EQ(result.installment, c.installment) << c.name;
  }

  // The command prints the entries and the installment; bad values are bad usage.
  std::string out;
  const std::string p4_args = "simulate --db " + Db() + " --loan P-0004 --year 2024 --month 3 ";
  EXPECT_EQ(Tolvs(p4_args + "--installments 24 --amount 6000000", &out), 0) << out;
  EXPECT_EQ(out,
            "concept                amount\n"
            "I02                    106310\n"
            "K02                    204959\n"
            "installment            311269\n");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--installments 0 --amount 6000000", "tolvs: --installments 0 is below 1\n"},
      {"--installments 24 --amount -1", "tolvs: --amount -1 is not an amount of 0 or more\n"},
      {"--installments 24 --amount 5 --rate -5", "tolvs: --rate -5 is not a rate of 0 or more\n"},
      {"--installments 24 --amount 1 --day-base j", "tolvs: --day-base 'j' is neither J nor 360\n"},
      {"--installments 24 --amount 1 --term -30", "tolvs: --term -30 is below 0\n"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_EQ(Tolvs(p4_args + args, &out), 2) << args;
    EXPECT_EQ(out, message) << args;
  }
  EXPECT_EQ(Tolvs("simulate --db " + Db() + " --loan NEW-1 --year 2024 --month 3 --installments 2 --amount 1",
                  &out),
            1);
  EXPECT_NE(out.find("unknown loan 'NEW-1': it has no row in MSP; give its --class"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace tolvs
