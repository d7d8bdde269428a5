// The writing thread of a worker run: results and tasks run in the order handed over, and its first failure
// ends the writing and is what every later call answers.
#include "payroll/run/writer_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvs {
namespace {

using payroll::LoanResult;
using payroll::Status;
using payroll::WriterThread;

LoanResult Loan(int n) {
  LoanResult r;
  r.loan = "L" + std::to_string(n);
  return r;
}

TEST(WriterThreadTest, ResultsAndTasksRunInTheOrderHandedOver) {
  std::vector<std::string> ran;  // touched by the writing thread only, read after Finish
  WriterThread thread([&](LoanResult& r) {
    ran.push_back(r.loan);
    return Status::Ok();
  });
  std::vector<std::string> expected;
  for (int n = 0; n < 1000; ++n) {
    LoanResult r = Loan(n);
    expected.push_back(r.loan);
    ASSERT_TRUE(thread.Sink()(r).ok());
    if (n % 150 == 149) {
      // A task sees every result handed over before it.
      const std::size_t before = expected.size();
      std::size_t seen = 0;
      ASSERT_TRUE(thread
                      .Run([&] {
                        seen = ran.size();
                        ran.push_back("task");
                        return Status::Ok();
                      })
                      .ok());
      EXPECT_EQ(seen, before) << "task after loan " << n;
      expected.push_back("task");
    }
  }
  ASSERT_TRUE(thread.Finish().ok());
  EXPECT_EQ(ran, expected);
}

// A task started and waited for later (a page read ahead) runs after the results handed over before it was
// started and before those handed over after, whenever it is waited for.
TEST(WriterThreadTest, AStartedTaskRunsInItsPlaceWhileResultsGoOn) {
  std::vector<std::string> ran;
  WriterThread thread([&](LoanResult& r) {
    ran.push_back(r.loan);
    return Status::Ok();
  });
  std::vector<std::string> expected;
  WriterThread::Task task;
  std::size_t seen = 0, started_after = 0;
  for (int n = 0; n < 1000; ++n) {
    if (n % 200 == 199) {
      ASSERT_TRUE(thread.Wait(&task).ok());
      EXPECT_EQ(seen, started_after) << "task waited for before loan " << n;
    }
    if (n % 200 == 0) {
      task.run = [&] {
        seen = ran.size();
        ran.push_back("task");
        return Status::Ok();
      };
      started_after = expected.size();
      thread.Start(&task);
      expected.push_back("task");
    }
    LoanResult r = Loan(n);
    expected.push_back(r.loan);
    ASSERT_TRUE(thread.Sink()(r).ok());
  }
  ASSERT_TRUE(thread.Finish().ok());
  EXPECT_EQ(ran, expected);
}

TEST(WriterThreadTest, TheFirstFailureEndsTheWritingAndIsEveryLaterAnswer) {
  const struct {
    const char* name;
    bool task_fails;  // else loan 300's result fails
  } rows[] = {{"a result fails", false}, {"a task fails", true}};
  for (const auto& row : rows) {
    int last_written = -1;
    WriterThread thread([&](LoanResult& r) {
      const int n = std::stoi(r.loan.substr(1));
      if (!row.task_fails && n == 300) return Status::Error("loan L300 failed");
      last_written = n;
      return Status::Ok();
    });
    Status first;
    for (int n = 0; n < 2000 && first.ok(); ++n) {
      LoanResult r = Loan(n);
      first = thread.Sink()(r);
      if (first.ok() && row.task_fails && n == 299)
        first = thread.Run([] { return Status::Error("page failed"); });
    }
    const std::string failure = row.task_fails ? "page failed" : "loan L300 failed";
    // The failure reaches the handing side within a bounded number of results, never as success.
    EXPECT_EQ(first.message(), failure) << row.name;
    EXPECT_EQ(thread.Run([] { return Status::Ok(); }).message(), failure) << row.name;
    EXPECT_EQ(thread.Finish().message(), failure) << row.name;
    EXPECT_EQ(last_written, 299) << row.name;  // nothing after the failure was written
  }
}

}  // namespace
}  // namespace tolvs
