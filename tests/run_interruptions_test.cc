// A run when the world around it moves: Ctrl-C and SIGTERM, a run killed outright, the database file deleted
// under it, and another connection holding the file. Real processes and real signals on real SQLite files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "payroll/sqlite/sqlite_journal.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using testing::PayrollFixture;

using testing::March2024;

// The journal mode as the file says, read without the host (which would put it back).
std::string RawJournalMode(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return mode;
}

class RunInterruptionsTest : public PayrollFixture {
 protected:
  // A payroll large enough that a run is still going when the test acts on it.
  void MakeLargePayroll() {
    auto db = NewDatabase(false);
    bench::GeneratorOptions generated;
    generated.loans = 60000;
    generated.rate_months = 12;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  }
  // Starts `tolvs run` and waits until it is writing (its write-ahead log exists).
  pid_t StartWriting(const std::vector<std::string>& extra = {}) {
    const pid_t run = StartRun(path_, log_, extra);
    for (int i = 0; i < 10000 && !std::filesystem::exists(path_ + "-wal"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return run;
  }
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(log_).rdbuf();
    return text.str();
  }
  const std::string log_ = (dir_ / "run.log").string();
};

TEST_F(RunInterruptionsTest, ASignalRollsBackPutsTheJournalModeBackAndSaysSo) {
  MakeLargePayroll();
  const struct {
    int signal;
    const char* workers;
    int exit_status;
  } rows[] = {{SIGINT, "1", 130}, {SIGTERM, "1", 143}, {SIGINT, "4", 130}, {SIGTERM, "4", 143}};
  for (const auto& row : rows) {
    const std::string name = std::string(strsignal(row.signal)) + " with " + row.workers + " workers";
    const pid_t run = StartWriting({"--workers", row.workers});
    ASSERT_EQ(kill(run, row.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), row.exit_status) << name;
    EXPECT_EQ(Log(), "tolvs: interrupted: nothing was written\n") << name;
    EXPECT_EQ(RawJournalMode(path_), "delete") << name;
    EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_))) << name;
    EXPECT_TRUE(Entries(*Reopen(), 2024, 3).empty()) << name;
  }
}

// A terminal's Ctrl-C or `timeout` signals the process and its group, so one request can come twice: the
// run still rolls back and says so, as for one signal.
TEST_F(RunInterruptionsTest, ASignalDeliveredTwiceAtOnceIsOneRequest) {
  MakeLargePayroll();
  for (const char* workers : {"1", "4"}) {
    const pid_t run = StartWriting({"--workers", workers});
    ASSERT_EQ(kill(run, SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(kill(run, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status)) << workers << " workers: killed by the second signal";
    EXPECT_EQ(WEXITSTATUS(status), 130) << workers;
    EXPECT_EQ(Log(), "tolvs: interrupted: nothing was written\n") << workers;
    EXPECT_EQ(RawJournalMode(path_), "delete") << workers;
    EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_))) << workers;
  }
}

// A close started while a run writes waits for it; the run cannot put the file's journal mode back while the
// close has the file open, so the close does when it lets go of it.
TEST_F(RunInterruptionsTest, ACloseThatWaitedForARunLeavesTheFileInItsOwnJournalMode) {
  MakeLargePayroll();
  const pid_t run = StartWriting();
  std::string output;
  // However long the run takes here (a sanitizer build is slow), the close waits for it.
  EXPECT_EQ(testing::Shell("TOLVS_LOCK_TIMEOUT_MS=600000 " TOLVS_CLI_PATH " close --db " + path_ +
                               " --year 2024 --month 3 2>&1",
                           &output),
            0)
      << output;
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  EXPECT_EQ(RawJournalMode(path_), "delete");
  EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_)));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
}

TEST_F(RunInterruptionsTest, AFileLeftInTheWriteAheadLogByAKilledRunIsPutBackByTheNextCommand) {
  MakeLargePayroll();
  const pid_t run = StartWriting();
  ASSERT_EQ(kill(run, SIGKILL), 0);
  ASSERT_EQ(waitpid(run, nullptr, 0), run);
  EXPECT_EQ(RawJournalMode(path_), "wal");
  std::string output;
  EXPECT_EQ(Tolvs("entries --db " + path_ + " --year 2024 --month 3", &output), 0) << output;
  EXPECT_EQ(RawJournalMode(path_), "delete");
  EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_)));

  // A run that finds the file in the write-ahead log with the note still there takes the note's mode for the
  // file's own, not the log.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::ofstream(payroll::JournalModeNote(path_)) << "delete\n";
  }
  auto db = Reopen();  // puts it back at once; make it write-ahead again under the open connection
  ASSERT_EQ(RawJournalMode(path_), "delete");
  std::ofstream(payroll::JournalModeNote(path_)) << "delete\n";
  Exec(*db, "PRAGMA journal_mode = WAL");
  RunOptions o = March2024();
  o.loans = {"L000000001"};
  const Status s = Run(*db, o);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(RawJournalMode(path_), "delete");
  EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_)));
}

TEST_F(RunInterruptionsTest, ADatabaseDeletedDuringTheRunFailsIt) {
  auto db = NewDatabase(true);
  bool removed = false;
  RunOptions o = March2024();
  o.observe_statement = [&](std::string_view) {
    if (!removed) removed = std::filesystem::remove(path_);
  };
  const Status s = Run(*db, o);
  EXPECT_TRUE(removed);
  EXPECT_EQ(s.message(),
            "the database file " + path_ +
                " was moved or deleted during the run: what the run wrote would be lost with it");
}

// Another connection holding the file makes a run wait the lock timeout, then fail saying who held it.
TEST_F(RunInterruptionsTest, ALockIsWaitedForAndTheMessageSaysWhoHeldIt) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  setenv("TOLVS_LOCK_TIMEOUT_MS", "300", 1);
  const struct {
    const char* holder;
    const char* statement;
    const char* expected;
  } rows[] = {
      {"writer", "BEGIN IMMEDIATE", "the database is locked by another writer; gave up after 300 ms"},
      {"reader", "BEGIN; SELECT count(*) FROM MSP",
       "the database is being read by another connection, and a run needs it to itself to switch to the "
       "write-ahead log; gave up after 300 ms"},
  };
  for (const auto& row : rows) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, row.statement, nullptr, nullptr, nullptr), SQLITE_OK) << row.holder;
    const auto started = std::chrono::steady_clock::now();
    const Status s = Run(*db, March2024());
    const auto waited = std::chrono::steady_clock::now() - started;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(s.message().rfind(row.expected, 0), 0u) << row.holder << ": " << s.message();
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << row.holder;  // the timeout was honoured, not skipped
    EXPECT_EQ(Content(*db), before) << row.holder;
    EXPECT_EQ(RawJournalMode(path_), "delete") << row.holder;
    // No note is left to claim a mode for the file later, when it may be in the log by its owner's choice.
    EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_))) << row.holder;
  }
  unsetenv("TOLVS_LOCK_TIMEOUT_MS");
}

}  // namespace
}  // namespace tolvs
