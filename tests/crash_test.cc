// Crash safety: `tolvs run` killed with SIGKILL at many points of a long period, during the loans and around
// the commit. Each time the database must pass its integrity check, hold either none or all of the period's
// entries, and a rerun must give exactly the entries of an uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "payroll/close/period_close.h"
#include "payroll/close/period_reopen.h"
#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

class CrashTest : public testing::PayrollFixture {
 protected:
  // Starts `tolvs run` on `db`, kills it after `delay`; true when it had already finished.
  bool RunAndKill(const std::string& db, std::chrono::microseconds delay) {
    const pid_t pid = StartRun(db);
    // Waits for the delay or the end of the run, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      finished = waitpid(pid, nullptr, WNOHANG) == pid;
      if (!finished) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!finished) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return finished;
  }

  std::string IntegrityCheck(payroll::Database& db) {
    std::unique_ptr<payroll::Cursor> rows;
    EXPECT_TRUE(db.Query("PRAGMA integrity_check", {}, &rows).ok());
    bool has_row = false;
    EXPECT_TRUE(rows->Next(&has_row).ok());
    return has_row ? rows->Get(0).AsText() : "";
  }
};

TEST_F(CrashTest, AKilledRunCommitsAllOrNothing) {
  {
    auto db = NewDatabase(false);
    bench::GeneratorOptions options;
    options.loans = 5000;
    options.rate_months = 24;
    ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
  }
  const std::string pristine = (dir_ / "pristine.db").string();
  std::filesystem::copy_file(path_, pristine);

  // The uninterrupted run, timed twice on fresh copies: the shorter is the kill points' scale (the first run
  // of a test may find the files and the machine cold, which put later points past the run's end).
  const std::string timed = (dir_ / "timed.db").string();
  std::chrono::microseconds duration = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    std::filesystem::remove(timed);
    std::filesystem::copy_file(pristine, timed);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunAndKill(timed, std::chrono::seconds(120)));
    duration = std::min(duration, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started));
  }
  ASSERT_TRUE(RunAndKill(path_, std::chrono::seconds(120)));
  std::vector<std::string> expected = Entries(*Reopen(), 2024, 3);
  ASSERT_GT(expected.size(), 3000u);

  const std::string work = (dir_ / "work.db").string();
  int killed = 0, all = 0, none = 0;
  const double points[] = {0.02, 0.1,  0.2,  0.3,  0.4,  0.5,  0.6, 0.7,  0.8,  0.85,
                           0.9,  0.93, 0.95, 0.97, 0.98, 0.99, 1.0, 1.01, 1.03, 1.1};
  for (double point : points) {
    std::filesystem::remove(work);
    std::filesystem::remove(work + "-journal");
    std::filesystem::copy_file(pristine, work);
    const auto delay =
        std::chrono::microseconds(static_cast<long>(static_cast<double>(duration.count()) * point));
    if (!RunAndKill(work, delay)) ++killed;
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(work, false, &db).ok());
    EXPECT_EQ(IntegrityCheck(*db), "ok") << "killed at " << point;
    std::vector<std::string> entries = Entries(*db, 2024, 3);
    if (entries.empty()) {
      ++none;
    } else {
      ++all;
      EXPECT_EQ(entries, expected) << "killed at " << point;
    }
    ASSERT_TRUE(Run(*db, testing::March2024()).ok()) << "killed at " << point;
    EXPECT_EQ(Entries(*db, 2024, 3), expected) << "killed at " << point;
  }
  RecordProperty("killed", killed);
  std::printf("kill points: %zu, killed before the end: %d, committed: %d, nothing written: %d\n",
              std::size(points), killed, all, none);
  // Most points must land inside the run, a few past its commit.
  EXPECT_GE(killed, 8);
  EXPECT_GE(none, 5);
}

// Content without the CIE rows, whose close time differs from one close to the next.
std::string WithoutCloseTimes(const std::string& content) {
  const std::size_t from = content.find("[CIE]\n"), to = content.find("[CIE_VAL]\n");
  return content.substr(0, from) + content.substr(to);
}

// Starts `tolvs close` for March 2024 on `db` and kills it after `delay`; true when it had finished first
// and succeeded.
bool CloseAndKill(const std::string& db, std::chrono::microseconds delay) {
  const pid_t pid = testing::StartTolvs({"close", "--db", db, "--year", "2024", "--month", "3"}, "");
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// Starts `tolvs <command>` (close or reopen) for March 2024 on `db` and kills it after `delay`; true when it
// had finished first and succeeded.
bool PeriodCommandAndKill(const std::string& command, const std::string& db,
                          std::chrono::microseconds delay) {
  const pid_t pid = testing::StartTolvs({command, "--db", db, "--year", "2024", "--month", "3"}, "");
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// The kill points, as shares of an uninterrupted command's time: `points`, or with TOLVS_KILL_POINTS=n (the
// torture script's) n points spread evenly up to 1.2.
std::vector<double> KillPoints(std::vector<double> points) {
  const char* many = std::getenv("TOLVS_KILL_POINTS");
  const int n = many != nullptr ? std::atoi(many) : 0;
  if (n <= 0) return points;
  points.clear();
  for (int i = 1; i <= n; ++i) points.push_back(1.2 * i / n);
  return points;
}

// `tolvs close` killed with SIGKILL at points through a close of a long period: the database holds either the
// period open with every value as the run left it, or the whole close.
TEST_F(CrashTest, AKilledCloseLeavesThePeriodOpenOrWhollyClosed) {
  {
    auto db = NewDatabase(false);
    bench::GeneratorOptions options;
    options.loans = 5000;
    options.rate_months = 2;
    ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
    ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  }
  const std::string run_content = WithoutCloseTimes(Content(*Reopen()));
  const std::string pristine = (dir_ / "pristine.db").string();
  std::filesystem::copy_file(path_, pristine);

  // Timed twice on fresh copies, the shorter the scale (a cold first close puts the points past its end).
  const std::string timed = (dir_ / "timed.db").string();
  std::chrono::microseconds duration = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(timed + suffix);
    std::filesystem::copy_file(pristine, timed);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(CloseAndKill(timed, std::chrono::seconds(120)));
    duration = std::min(duration, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started));
  }
  ASSERT_TRUE(CloseAndKill(path_, std::chrono::seconds(120)));
  const std::string closed_content = WithoutCloseTimes(Content(*Reopen()));
  ASSERT_NE(closed_content, run_content);

  const std::string work = (dir_ / "work.db").string();
  int open = 0, closed = 0;
  for (double point : {0.1, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 1.0, 1.1}) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(pristine, work);
    CloseAndKill(work,
                 std::chrono::microseconds(static_cast<long>(static_cast<double>(duration.count()) * point)));
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(work, false, &db).ok());
    EXPECT_EQ(IntegrityCheck(*db), "ok") << "killed at " << point;
    const std::string content = WithoutCloseTimes(Content(*db));
    if (content == run_content) {
      ++open;
    } else {
      ++closed;
      EXPECT_EQ(content, closed_content) << "killed at " << point;
    }
  }
  std::printf("close of 5000 loans: %.3f s; killed with the period open: %d, closed: %d\n",
              static_cast<double>(duration.count()) / 1e6, open, closed);
  EXPECT_GE(open, 3);
}

// `tolvs reopen` killed with SIGKILL at points through the reopen of a long period's close: the database
// holds either the whole close, or every value back as the run left it; a reopen after a kill that left the
// close ends exactly there too.
TEST_F(CrashTest, AKilledReopenLeavesThePeriodClosedOrWhollyReopened) {
  {
    auto db = NewDatabase(false);
    bench::GeneratorOptions options;
    options.loans = 3000;
    options.rate_months = 2;
    ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
    ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  }
  const std::string run_content = WithoutCloseTimes(Content(*Reopen()));
  ASSERT_TRUE(PeriodCommandAndKill("close", path_, std::chrono::seconds(120)));
  const std::string closed_content = WithoutCloseTimes(Content(*Reopen()));
  ASSERT_NE(closed_content, run_content);
  const std::string pristine = (dir_ / "closed.db").string();
  std::filesystem::copy_file(path_, pristine);
  const std::string work = (dir_ / "work.db").string();
  const auto fresh_copy = [&] {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(pristine, work);
  };

  // Timed twice, the shorter the scale.
  std::chrono::microseconds duration = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    fresh_copy();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(PeriodCommandAndKill("reopen", work, std::chrono::seconds(120)));
    duration = std::min(duration, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started));
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(work, false, &db).ok());
    ASSERT_EQ(WithoutCloseTimes(Content(*db)), run_content);
  }

  int closed = 0, reopened = 0;
  for (double point : KillPoints({0.1, 0.3, 0.5, 0.7, 0.9, 1.1})) {
    fresh_copy();
    PeriodCommandAndKill(
        "reopen", work,
        std::chrono::microseconds(static_cast<long>(static_cast<double>(duration.count()) * point)));
    std::unique_ptr<payroll::Database> db;
    ASSERT_TRUE(payroll::OpenSqlite(work, false, &db).ok());
    EXPECT_EQ(IntegrityCheck(*db), "ok") << "killed at " << point;
    const std::string content = WithoutCloseTimes(Content(*db));
    if (content == run_content) {
      ++reopened;
      continue;
    }
    ++closed;
    EXPECT_EQ(content, closed_content) << "killed at " << point;
    db.reset();
    ASSERT_TRUE(PeriodCommandAndKill("reopen", work, std::chrono::seconds(120))) << "killed at " << point;
    ASSERT_TRUE(payroll::OpenSqlite(work, false, &db).ok());
    EXPECT_EQ(WithoutCloseTimes(Content(*db)), run_content) << "killed at " << point;
  }
  std::printf("reopen of 3000 loans: %.3f s; killed with the period closed: %d, reopened: %d\n",
              static_cast<double>(duration.count()) / 1e6, closed, reopened);
  EXPECT_GE(closed, 2);
}

// On PostgreSQL a killed close's transaction dies with its session: the period is open and every value as the
// run left it, or the close committed whole (and a reopen then brings the run's values back for the next
// kill).
class PostgresCloseKillTest : public CrashTest {
 protected:
  PostgresCloseKillTest() { backend_ = "postgresql"; }
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
};

TEST_F(PostgresCloseKillTest, AKilledCloseLeavesThePeriodOpenOrWhollyClosed) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions options;
  options.loans = 3000;
  options.rate_months = 2;
  ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  const std::string run_content = WithoutCloseTimes(Content(*db));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(CloseAndKill(location_, std::chrono::seconds(120)));
  const auto duration =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const std::string closed_content = WithoutCloseTimes(Content(*db));
  ASSERT_NE(closed_content, run_content);
  payroll::CloseResult reopened;
  ASSERT_TRUE(payroll::ReopenPeriod(*db, {2024, 3, "", false}, &reopened).ok());
  ASSERT_EQ(WithoutCloseTimes(Content(*db)), run_content);

  int open = 0, closed = 0;
  for (double point : {0.2, 0.4, 0.6, 0.8, 0.9, 1.2}) {
    CloseAndKill(location_,
                 std::chrono::microseconds(static_cast<long>(static_cast<double>(duration.count()) * point)));
    const std::string content = WithoutCloseTimes(Content(*db));
    if (content == run_content) {
      ++open;
      continue;
    }
    ++closed;
    EXPECT_EQ(content, closed_content) << "killed at " << point;
    ASSERT_TRUE(payroll::ReopenPeriod(*db, {2024, 3, "", false}, &reopened).ok()) << "killed at " << point;
  }
  std::printf("close of 3000 loans on PostgreSQL: %.3f s; killed with the period open: %d, closed: %d\n",
              static_cast<double>(duration.count()) / 1e6, open, closed);
  EXPECT_GE(open, 2);
}

// On PostgreSQL a killed reopen's transaction dies with its session too: the close is there whole, or every
// value is back as the run left it (and a close then makes the next kill's starting point again).
TEST_F(PostgresCloseKillTest, AKilledReopenLeavesThePeriodClosedOrWhollyReopened) {
  auto db = NewDatabase(false);
  bench::GeneratorOptions options;
  options.loans = 1500;
  options.rate_months = 2;
  ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
  ASSERT_TRUE(Run(*db, testing::March2024()).ok());
  const std::string run_content = WithoutCloseTimes(Content(*db));
  ASSERT_TRUE(PeriodCommandAndKill("close", location_, std::chrono::seconds(120)));
  const std::string closed_content = WithoutCloseTimes(Content(*db));
  ASSERT_NE(closed_content, run_content);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(PeriodCommandAndKill("reopen", location_, std::chrono::seconds(120)));
  const auto duration =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(WithoutCloseTimes(Content(*db)), run_content);

  int closed = 0, reopened = 0;
  for (double point : KillPoints({0.2, 0.4, 0.6, 0.8, 0.9, 1.2})) {
    ASSERT_TRUE(PeriodCommandAndKill("close", location_, std::chrono::seconds(120))) << "killed at " << point;
    PeriodCommandAndKill(
        "reopen", location_,
        std::chrono::microseconds(static_cast<long>(static_cast<double>(duration.count()) * point)));
    const std::string content = WithoutCloseTimes(Content(*db));
    if (content == run_content) {
      ++reopened;
      continue;
    }
    ++closed;
    EXPECT_EQ(content, closed_content) << "killed at " << point;
    ASSERT_TRUE(PeriodCommandAndKill("reopen", location_, std::chrono::seconds(120)))
        << "killed at " << point;
    ASSERT_EQ(WithoutCloseTimes(Content(*db)), run_content) << "killed at " << point;
  }
  std::printf("reopen of 1500 loans on PostgreSQL: %.3f s; killed with the period closed: %d, reopened: %d\n",
              static_cast<double>(duration.count()) / 1e6, closed, reopened);
  EXPECT_GE(closed, 2);
}

}  // namespace
}  // namespace tolvs
