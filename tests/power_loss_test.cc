// Power loss during a period run on SQLite. The run writes its period in one transaction through the
// write-ahead log and puts the file's journal mode back afterwards; whenever the power goes, the database
// after the reboot must pass its integrity check and hold the period entirely or not at all: every table as
// it was before the run, or exactly as an uninterrupted run leaves it. A rerun then gives exactly the
// uninterrupted result.
//
// The run goes through the power-loss VFS (tests/power_loss_vfs.h) in a forked process, which the VFS ends at
// the chosen write, sync, truncation or deletion, leaving on disk only what had been synced (or that with
// some unsynced writes torn). The points cover the switch into the write-ahead log, the transaction's
// writes to the log (at the commit, and, with SQLite held to a small heap, spilled while the loans run), the
// commit's sync, the checkpoint and the journal-mode switch back after the commit, and the moment after the
// run returned; the reboot opens the file through the default VFS, as the next run would.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "payroll/mapping/schema.h"
#include "tests/payroll_fixture.h"
#include "tests/power_loss_vfs.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::Database;
using payroll::RunOptions;
using payroll::Status;
using testing::FileEvent;
using testing::Unsynced;

using testing::March2024;

class PowerLossTest : public testing::PayrollFixture {
 protected:
  void TearDown() override { sqlite3_soft_heap_limit64(0); }

  // Makes the payroll and runs it uninterrupted through the VFS, recording its events. With `spill`, a larger
  // payroll and SQLite held to a heap small enough that the transaction's pages go to the log while the loans
  // run, long before the commit; the limit stays for the test, so the runs that lose power spill the same
  // way.
  void Prepare(bool spill) {
    testing::InstallPowerLossVfs();
    {
      auto db = NewDatabase(false);
      bench::GeneratorOptions options;
      options.loans = spill ? 600 : 300;
      options.rate_months = 12;
      ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
    }
    pristine_ = (dir_ / "pristine.db").string();
    std::filesystem::copy_file(path_, pristine_);
    before_ = Content(*Reopen());
    if (spill) sqlite3_soft_heap_limit64(100 * 1024);
    testing::ResetPowerLoss();
    {
      std::unique_ptr<Database> db;
      ASSERT_TRUE(payroll::OpenSqlite("file:" + path_ + "?vfs=powerloss", false, &db).ok());
      const Status s = Run(*db, March2024());
      ASSERT_TRUE(s.ok()) << s.message();
    }
    events_ = testing::PowerLossEvents();
    auto db = Reopen();
    after_ = Content(*db);
    expected_ = Entries(*db, 2024, 3);
    ASSERT_FALSE(expected_.empty());
  }

  std::string Role(const std::string& file) const {
    if (file == path_) return "db";
    if (file == path_ + "-wal") return "wal";
    if (file == path_ + "-journal") return "journal";
    return file;
  }

  std::string Describe(long at) const {
    if (at == static_cast<long>(events_.size())) return "after event " + std::to_string(at - 1);
    static const char* kKinds[] = {"write", "sync", "truncate", "delete"};
    const FileEvent& e = events_[static_cast<std::size_t>(at)];
    return "event " + std::to_string(at) + ": " + kKinds[static_cast<int>(e.kind)] + " " + Role(e.file) +
           " at " + std::to_string(e.offset) + " size " + std::to_string(e.size);
  }

  // The phase of the run an event belongs to, read from the files it touches.
  std::vector<std::string> Phases() const {
    std::vector<std::string> phases;  // and one more for the moment after the run returned
    bool wal_seen = false, wal_deleted = false;
    for (const FileEvent& e : events_) {
      const std::string role = Role(e.file);
      if (role == "wal") wal_seen = true;
      if (!wal_seen) {
        phases.push_back("switch to the log");
      } else if (wal_deleted) {
        phases.push_back("switch back");
      } else if (role == "wal" && e.kind == FileEvent::Kind::Write) {
        phases.push_back("writes to the log");
      } else if (role == "wal" && e.kind == FileEvent::Kind::Sync) {
        phases.push_back("syncs of the log");
      } else {
        phases.push_back("checkpoint");
      }
      if (role == "wal" && e.kind == FileEvent::Kind::Delete) wal_deleted = true;
    }
    phases.push_back("after the run");
    return phases;
  }

  // Runs the period on a fresh copy of the pristine file in a child process that loses power at event `at`
  // (at events_.size(): just after the run returned success); returns the child's exit status.
  int RunLosingPowerAt(long at, Unsynced unsynced, uint64_t seed) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix);
    std::filesystem::copy_file(pristine_, path_);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      testing::LosePowerAt(at, unsynced, seed, &events_);
      std::unique_ptr<Database> db;
      if (!payroll::OpenSqlite("file:" + path_ + "?vfs=powerloss", false, &db).ok()) _exit(4);
      const Status s = Run(*db, March2024());
      if (!s.ok()) _exit(5);
      if (static_cast<long>(testing::PowerLossEvents().size()) != at) _exit(testing::kOtherEventsExit);
      testing::LosePowerNow();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Pragma(Database& db, const std::string& pragma) {
    std::unique_ptr<payroll::Cursor> rows;
    const Status s = db.Query("PRAGMA " + pragma, {}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    if (!s.ok()) return "";
    bool has_row = false;
    EXPECT_TRUE(rows->Next(&has_row).ok());
    return has_row ? rows->Get(0).AsText() : "";
  }

  // Loses power at every event of the run in turn (of the phases `only`, when given), checks what the reboot
  // finds and reruns.
  void LosePowerAtEveryEvent(Unsynced unsynced, bool spill, const std::set<std::string>& only = {}) {
    Prepare(spill);
    if (HasFatalFailure()) return;
    const std::vector<std::string> phases = Phases();
    std::map<std::string, std::pair<int, int>> tally;  // phase: points without the period, points with it
    long committed_at = -1;
    long points = 0;
    for (long at = 0; at <= static_cast<long>(events_.size()); ++at) {
      if (!only.empty() && only.count(phases[static_cast<std::size_t>(at)]) == 0) continue;
      ++points;
      const std::string where = Describe(at) + " (" + phases[static_cast<std::size_t>(at)] + ")";
      ASSERT_EQ(RunLosingPowerAt(at, unsynced, static_cast<uint64_t>(at)), testing::kPowerLostExit) << where;
      auto db = Reopen();  // the reboot: recovery from the log or the journal as the file is found
      ASSERT_EQ(Pragma(*db, "integrity_check"), "ok") << where;
      const bool present = !Entries(*db, 2024, 3).empty();
      if (present) {
        EXPECT_EQ(Entries(*db, 2024, 3), expected_) << where;
        EXPECT_EQ(Content(*db), after_) << where;
        if (committed_at < 0) committed_at = at;
        ++tally[phases[static_cast<std::size_t>(at)]].second;
      } else {
        EXPECT_EQ(Content(*db), before_) << where;
        // A period once durable stays so through everything the run does after its commit.
        EXPECT_LT(committed_at, 0) << where << ": the period committed at event " << committed_at
                                   << " is gone";
        ++tally[phases[static_cast<std::size_t>(at)]].first;
      }
      const Status s = Run(*db, March2024());
      ASSERT_TRUE(s.ok()) << where << ": " << s.message();
      EXPECT_EQ(Entries(*db, 2024, 3), expected_) << where;
      EXPECT_EQ(Content(*db), after_) << where;
    }
    std::printf("power lost at %ld of %zu points; period absent / complete after the reboot:\n", points,
                events_.size() + 1);
    for (const auto& [phase, counts] : tally)
      std::printf("  %-18s %3d / %3d\n", phase.c_str(), counts.first, counts.second);
    // Every phase was reached, and the period became durable inside the run: once the run returns success,
    // the period survives.
    EXPECT_EQ(tally.size(), only.empty() ? 6u : only.size());
    EXPECT_GT(committed_at, 0);
    EXPECT_LT(committed_at, static_cast<long>(events_.size()));
  }

  std::string pristine_;
  std::string before_;
  std::string after_;
  std::vector<std::string> expected_;
  std::vector<FileEvent> events_;
};

TEST_F(PowerLossTest, AtEveryEventUnsyncedWritesLost) { LosePowerAtEveryEvent(Unsynced::Lost, false); }

TEST_F(PowerLossTest, AtEveryEventUnsyncedWritesTorn) { LosePowerAtEveryEvent(Unsynced::Torn, false); }

// A kill at each system call that writes, syncs, truncates or deletes, the commit's among them.
TEST_F(PowerLossTest, AKillAtEveryEventLosesNothingCommitted) {
  LosePowerAtEveryEvent(Unsynced::Kept, false);
}

TEST_F(PowerLossTest, AtEveryEventOfATransactionThatSpillsToTheLog) {
  // Outside the log's writes and syncs the events are those of a run without the spill.
  LosePowerAtEveryEvent(Unsynced::Torn, true, {"writes to the log", "syncs of the log"});
  // The spill did happen: the log holds pages written more than once, more frames than the checkpoint
  // copies back.
  long log_pages = 0, checkpointed = 0;
  for (const FileEvent& e : events_) {
    if (e.kind != FileEvent::Kind::Write || e.size != 4096) continue;
    if (Role(e.file) == "wal") ++log_pages;
    if (Role(e.file) == "db") ++checkpointed;
  }
  EXPECT_GT(log_pages, checkpointed + 10);
}

// A power loss (or a kill) anywhere from the run's first write to the log leaves the file in the write-ahead
// mode; the note the run synced before switching tells the next connection the file's own mode, so the file
// returns to its rollback journal instead of keeping the log for good (every later connection would make -wal
// and -shm files beside it, and a reader would need to be able to write in its directory).
TEST_F(PowerLossTest, TheJournalModeComesBackAfterAPowerLossAndARerun) {
  Prepare(false);
  const std::vector<std::string> phases = Phases();
  for (long at = 0; at < static_cast<long>(events_.size()); ++at) {
    if (at > 0 && phases[static_cast<std::size_t>(at)] == phases[static_cast<std::size_t>(at - 1)]) continue;
    const std::string where = Describe(at) + " (" + phases[static_cast<std::size_t>(at)] + ")";
    ASSERT_EQ(RunLosingPowerAt(at, Unsynced::Lost, 0), testing::kPowerLostExit) << where;
    auto db = Reopen();
    ASSERT_TRUE(Run(*db, March2024()).ok()) << where;
    EXPECT_EQ(Pragma(*db, "journal_mode"), "delete") << where;
  }
}

}  // namespace
}  // namespace tolvs
