// Worker processes on both backends: the same entries and trace as one process, and a stop in a worker
// ending the run with nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/payroll_host_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::OnStop;
using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using testing::March2024;
using testing::PayrollHostTest;
using testing::StopModuleTest;

// Worker processes share out the loans; what the run writes is the same as with one, byte for byte.
TEST_P(PayrollHostTest, WorkersWriteExactlyWhatOneRunWrites) {
  std::string contents[2];
  std::string traces[2];
  const int workers[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    auto db = NewDatabase(false);
    bench::GeneratorOptions generated;
    generated.loans = 700;
    generated.rate_months = 24;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
    Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
    RunOptions o = March2024();
    o.workers = workers[i];
    o.location = location_;
    o.trace_path = (dir_ / ("trace" + std::to_string(i))).string();
    RunResult result;
    const Status s = Run(*db, o, &result);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(result.loans, 700);
    contents[i] = Content(*db);
    std::stringstream trace;
    trace << std::ifstream(o.trace_path).rdbuf();
    traces[i] = trace.str();
  }
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_GT(traces[0].size(), 100000u);

  // Named loans, with others between them, on workers.
  auto db = NewDatabase(false);
  bench::GeneratorOptions generated;
  generated.loans = 300;
  ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  RunOptions some = March2024();
  for (int i = 0; i < 300; i += 7)
    some.loans.push_back("L" +
                         std::string(i < 10    ? "00000000"
                                     : i < 100 ? "0000000"
                                               : "000000") +
                         std::to_string(i));
  std::string named[2];
  for (int i = 0; i < 2; ++i) {
    Exec(*db, "DELETE FROM TAB_N");
    some.workers = workers[i];
    some.location = location_;
    RunResult result;
    const Status s = Run(*db, some, &result);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(result.loans, 43);
    named[i] = Content(*db);
  }
  EXPECT_EQ(named[0], named[1]);
}

TEST_P(StopModuleTest, AStopInAWorkerEndsTheRunWithNothingWritten) {
  auto db = NewDatabase(true);
  for (int i = 0; i < 200; ++i) AddLoan(*db, "W-" + std::to_string(1000 + i), i == 150 ? "STOP" : "");
  const std::string before = Content(*db);
  RunOptions o = Options(OnStop::End);
  o.workers = 3;
  o.location = location_;
  RunResult result;
  EXPECT_FALSE(Run(*db, o, &result).ok());
  ASSERT_TRUE(result.ended_at.has_value());
  EXPECT_EQ(result.ended_at->loan, "W-1150");
  EXPECT_EQ(Content(*db), before);
}

}  // namespace
}  // namespace tolvs
