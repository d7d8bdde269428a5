// What a generated period writes, pinned: its TAB_N entries, its loans as the module left them and its trace,
// on each backend, through the paths a run takes (pages of loans with one worker, ranges of loans on
// workers, a run of one type). Changes that make a run faster must leave every byte of these as it was; a
// change meant to alter the output updates the fingerprints here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using testing::PayrollFixture;

// FNV-1a, 64 bits.
uint64_t Fingerprint(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string Hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

class PeriodOutputTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PeriodOutputTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // Every row of `table` as text, in the order of all its columns.
  std::string Rows(payroll::Database& db, const std::string& table) {
    std::string order;
    const std::size_t width = payroll::PayrollTable(table).columns.size();
    for (std::size_t i = 1; i <= width; ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query("SELECT * FROM " + table + " ORDER BY " + order, {}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    std::string out;
    bool has_row = false;
    while (s.ok() && rows->Next(&has_row).ok() && has_row) {
      for (int i = 0; i < rows->ColumnCount(); ++i) out += rows->Get(i).AsText() + "|";
      out += "\n";
    }
    return out;
  }

  // Runs March 2024 and returns the fingerprints of TAB_N, MSP and the trace, with the entries written.
  std::string RunAndFingerprint(payroll::Database& db, RunOptions o, long* entries) {
    o.year = 2024;
    o.month = 3;
    o.location = location_;
    o.trace_path = (dir_ / "trace").string();
    RunResult result;
    const Status s = Run(db, o, &result);
    EXPECT_TRUE(s.ok()) << s.message();
    *entries = result.entries;
    std::stringstream trace;
    trace << std::ifstream(o.trace_path, std::ios::binary).rdbuf();
    return "TAB_N " + Hex(Fingerprint(Rows(db, "TAB_N"))) + " MSP " + Hex(Fingerprint(Rows(db, "MSP"))) +
           " trace " + Hex(Fingerprint(trace.str()));
  }
};

TEST_P(PeriodOutputTest, AGeneratedPeriodWritesWhatItAlwaysWrote) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 1300;  // pages of 500: three, the last one short
  generated.rate_months = 24;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  // The same on both backends.
  const std::string entries_and_loans = "TAB_N 2edef4c45594d3f7 MSP 28a3834041254ed6";
  long entries = 0;
  EXPECT_EQ(RunAndFingerprint(*db, {}, &entries), entries_and_loans + " trace 5ec2f22c66df0d01");
  EXPECT_GT(entries, 1300);
  // Reruns replace the period with the same entries: on workers, then of one type.
  RunOptions workers;
  workers.workers = 3;
  EXPECT_EQ(RunAndFingerprint(*db, workers, &entries), entries_and_loans + " trace 250264036773cd58");
  RunOptions one_type;
  one_type.type = "Q";
  EXPECT_EQ(RunAndFingerprint(*db, one_type, &entries), entries_and_loans + " trace 90df5e48053ab128");
}

INSTANTIATE_TEST_SUITE_P(Backends, PeriodOutputTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
