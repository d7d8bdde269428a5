// A close or reopen when the world around it moves, as a run is tested: Ctrl-C and SIGTERM, the database
// file deleted or moved under it, a full disk at any write. Each ends with nothing applied, says why, and
// leaves the file in its own journal mode with no write-ahead log or mode note behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "payroll/close/period_close.h"
#include "payroll/close/period_reopen.h"
#include "payroll/sqlite/sqlite_journal.h"
#include "tests/faulty_vfs.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::CloseRequest;
using payroll::CloseResult;
using payroll::Status;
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

class CloseInterruptionsTest : public testing::PayrollFixture {
 protected:
  // What a close or reopen must not leave beside the file at `path`: the file, if there, in its own mode.
  void ExpectNoLogBeside(const std::string& path, const std::string& where) {
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(RawJournalMode(path), "delete") << where;
    }
    for (const std::string& file : {path + "-wal", path + "-journal", payroll::JournalModeNote(path)})
      EXPECT_FALSE(std::filesystem::exists(file)) << where << ": " << file;
  }
  Status Apply(bool reopen, payroll::Database& db) {
    CloseResult result;
    const CloseRequest request{2024, 3, "", false};
    return reopen ? payroll::ReopenPeriod(db, request, &result) : payroll::ClosePeriod(db, request, &result);
  }
  // A run period large enough that a close is still writing when the test acts on it.
  void MakeLargeRunPeriod() {
    auto db = NewDatabase(false);
    bench::GeneratorOptions generated;
    generated.loans = 60000;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
    ASSERT_TRUE(Run(*db, March2024()).ok());
  }
  // Starts `tolvs close` or `tolvs reopen` of the period and waits until it writes (its journal, or a log,
  // exists).
  pid_t StartWriting(const std::string& command) {
    const pid_t started =
        testing::StartTolvs({command, "--db", path_, "--year", "2024", "--month", "3"}, log_);
    for (int i = 0; i < 20000 && !std::filesystem::exists(path_ + "-journal") &&
                    !std::filesystem::exists(path_ + "-wal");
         ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    return started;
  }
  std::string Log() const {
    std::stringstream text;
    text << std::ifstream(log_).rdbuf();
    return text.str();
  }
  const std::string log_ = (dir_ / "close.log").string();
};

TEST_F(CloseInterruptionsTest, ASignalRollsBackAndSaysSo) {
  MakeLargeRunPeriod();
  const struct {
    const char* command;
    int signal;
    int exit_status;
    const char* message;
  } rows[] = {{"close", SIGINT, 130, "tolvs: interrupted: nothing was applied\n"},
              {"close", SIGTERM, 143, "tolvs: interrupted: nothing was applied\n"},
              {"reopen", SIGINT, 130, "tolvs: interrupted: nothing was restored\n"},
              {"reopen", SIGTERM, 143, "tolvs: interrupted: nothing was restored\n"}};
  bool closed = false;
  for (const auto& row : rows) {
    const bool reopen = std::string(row.command) == "reopen";
    if (reopen && !closed) {
      const Status s = Apply(false, *Reopen());
      ASSERT_TRUE(s.ok()) << s.message();
      closed = true;
    }
    const std::string name = std::string(row.command) + " with " + strsignal(row.signal);
    const std::string before = Content(*Reopen());
    const pid_t command = StartWriting(row.command);
    ASSERT_EQ(kill(command, row.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(command, &status, 0), command);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), row.exit_status) << name << ": " << Log();
    EXPECT_EQ(Log(), row.message) << name;
    ExpectNoLogBeside(path_, name);
    EXPECT_EQ(Content(*Reopen()), before) << name;
  }
}

TEST_F(CloseInterruptionsTest, ADatabaseDeletedOrMovedDuringACloseOrReopenFailsIt) {
  for (const bool reopen : {false, true}) {
    for (const bool moved : {false, true}) {
      const std::string name =
          std::string(reopen ? "reopen" : "close") + (moved ? ", file moved" : ", file deleted");
      const std::string work = reopen ? "reopen" : "close";
      std::filesystem::remove(path_);
      auto db = NewDatabase(true);
      ASSERT_TRUE(Run(*db, March2024()).ok()) << name;
      if (reopen) {
        ASSERT_TRUE(Apply(false, *db).ok()) << name;
      }
      const std::string elsewhere = (dir_ / "moved.db").string();
      const std::string content = Content(*db);
      if (moved) {
        std::filesystem::rename(path_, elsewhere);
      } else {
        std::filesystem::remove(path_);
      }
      const Status s = Apply(reopen, *db);
      EXPECT_EQ(s.message(), "the database file " + path_ + " was moved or deleted during the " + work +
                                 ": what the " + work + " wrote would be lost with it")
          << name;
      db.reset();
      ExpectNoLogBeside(path_, name);
      if (moved) {
        ExpectNoLogBeside(elsewhere, name);
        std::filesystem::rename(elsewhere, path_);
        EXPECT_EQ(Content(*Reopen()), content) << name;
      }
    }
  }
}

// Moved away while a close writes, the file is found where it went in its own journal mode, and the close
// says what happened.
TEST_F(CloseInterruptionsTest, AFileMovedWhileACloseWritesKeepsItsOwnMode) {
  MakeLargeRunPeriod();
  const std::string before = Content(*Reopen());
  const std::string elsewhere = (dir_ / "moved.db").string();
  const pid_t command = StartWriting("close");
  std::filesystem::rename(path_, elsewhere);
  int status = 0;
  ASSERT_EQ(waitpid(command, &status, 0), command);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << Log();
  EXPECT_NE(Log().find("was moved or deleted during the close: what the close wrote would be lost with it"),
            std::string::npos)
      << Log();
  ExpectNoLogBeside(elsewhere, "moved");
  ExpectNoLogBeside(path_, "where it was");
  std::filesystem::rename(elsewhere, path_);
  EXPECT_EQ(Content(*Reopen()), before);
}

// A full disk at every write of a close, from the first to the commit: each failed close leaves the content
// as it was, and the one with room enough commits; none leaves a log or a mode note for later.
TEST_F(CloseInterruptionsTest, AFullDiskAtAnyWriteLeavesNothingBehind) {
  testing::InstallFaultyVfs();
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  const std::string before = Content(*db);
  db.reset();
  for (long allowed = 0;; ++allowed) {
    std::unique_ptr<payroll::Database> faulty;
    ASSERT_TRUE(payroll::OpenSqlite("file:" + path_ + "?vfs=faulty", false, &faulty).ok());
    testing::FailWritesAfter(allowed, SQLITE_FULL);
    const Status s = Apply(false, *faulty);
    testing::FailWritesAfter(-1, SQLITE_FULL);
    const std::string where = "after " + std::to_string(allowed) + " writes";
    if (s.ok()) {
      ExpectNoLogBeside(path_, where);
      faulty.reset();
      break;
    }
    faulty.reset();
    EXPECT_NE(s.message().find("the disk is full"), std::string::npos) << where << ": " << s.message();
    EXPECT_EQ(Content(*Reopen()), before) << where;
    ExpectNoLogBeside(path_, where);
    ASSERT_LT(allowed, 200) << "the close never got through";
  }
}

}  // namespace
}  // namespace tolvs
