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
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "payroll/close/period_close.h"
#include "payroll/close/period_reopen.h"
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

// Power loss during a close and a reopen on SQLite: each is one transaction under the file's rollback
// journal. Whenever the power goes, the database after the reboot passes its integrity check and holds the
// period as the command found it or exactly as the uninterrupted command leaves it (the close's time in CIE
// aside), never the first again once the second was seen; the command run again after the reboot then ends
// exactly where the uninterrupted one does.
class PowerLossCloseTest : public testing::PayrollFixture {
 protected:
  void SetUp() override {
    testing::InstallPowerLossVfs();
    auto db = NewDatabase(false);
    bench::GeneratorOptions options;
    // TOLVS_POWER_LOSS_CLOSE_LOANS for a larger close than CI runs.
    const char* loans = std::getenv("TOLVS_POWER_LOSS_CLOSE_LOANS");
    options.loans = loans != nullptr ? std::atol(loans) : 150;
    options.rate_months = 2;
    ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
    ASSERT_TRUE(Run(*db, March2024()).ok());
  }

  // Content without the CIE rows, whose close time differs from one close to the next.
  static std::string WithoutCloseTimes(const std::string& content) {
    const std::size_t from = content.find("[CIE]\n"), to = content.find("[CIE_VAL]\n");
    return content.substr(0, from) + content.substr(to);
  }

  static Status Command(Database& db, bool close) {
    payroll::CloseResult result;
    const payroll::CloseRequest request{2024, 3, "", false};
    return close ? payroll::ClosePeriod(db, request, &result) : payroll::ReopenPeriod(db, request, &result);
  }

  // The close (or reopen) on a fresh copy of `from` in a child process that loses power at event `at` (at
  // events.size(): just after the command returned success); returns the child's exit status.
  int LosePowerAt(const std::string& from, bool close, long at, Unsynced unsynced,
                  const std::vector<FileEvent>& events) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix);
    std::filesystem::copy_file(from, path_);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      testing::LosePowerAt(at, unsynced, static_cast<uint64_t>(at), &events);
      std::unique_ptr<Database> db;
      if (!payroll::OpenSqlite("file:" + path_ + "?vfs=powerloss", false, &db).ok()) _exit(4);
      if (!Command(*db, close).ok()) _exit(5);
      if (static_cast<long>(testing::PowerLossEvents().size()) != at) _exit(testing::kOtherEventsExit);
      testing::LosePowerNow();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Loses power at every event of the close (or of the reopen of the closed period) in turn.
  void LosePowerAtEveryEvent(bool close, Unsynced unsynced) {
    const std::string run = (dir_ / "run.db").string(), closed = (dir_ / "closed.db").string();
    std::filesystem::copy_file(path_, run);
    const std::string run_content = WithoutCloseTimes(Content(*Reopen()));
    {
      auto db = Reopen();
      ASSERT_TRUE(Command(*db, true).ok());
    }
    std::filesystem::copy_file(path_, closed);
    const std::string closed_content = WithoutCloseTimes(Content(*Reopen()));
    const std::string& from = close ? run : closed;
    const std::string& before = close ? run_content : closed_content;
    const std::string& after = close ? closed_content : run_content;

    // The uninterrupted command through the VFS, its events recorded.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix);
    std::filesystem::copy_file(from, path_);
    testing::ResetPowerLoss();
    {
      std::unique_ptr<Database> db;
      ASSERT_TRUE(payroll::OpenSqlite("file:" + path_ + "?vfs=powerloss", false, &db).ok());
      const Status s = Command(*db, close);
      ASSERT_TRUE(s.ok()) << s.message();
    }
    const std::vector<FileEvent> events = testing::PowerLossEvents();
    ASSERT_EQ(WithoutCloseTimes(Content(*Reopen())), after);

    long done_at = -1, absent = 0, present = 0;
    for (long at = 0; at <= static_cast<long>(events.size()); ++at) {
      const std::string where = "event " + std::to_string(at) + " of " + std::to_string(events.size());
      ASSERT_EQ(LosePowerAt(from, close, at, unsynced, events), testing::kPowerLostExit) << where;
      auto db = Reopen();  // the reboot: recovery from the journal as the file is found
      {
        std::unique_ptr<payroll::Cursor> check;
        ASSERT_TRUE(db->Query("PRAGMA integrity_check", {}, &check).ok());
        bool has_row = false;
        ASSERT_TRUE(check->Next(&has_row).ok() && has_row);
        ASSERT_EQ(check->Get(0).AsText(), "ok") << where;
      }
      const std::string content = WithoutCloseTimes(Content(*db));
      if (content == after) {
        if (done_at < 0) done_at = at;
        ++present;
        continue;
      }
      ++absent;
      EXPECT_EQ(content, before) << where;
      EXPECT_LT(done_at, 0) << where << ": what was durable at event " << done_at << " is gone";
      const Status s = Command(*db, close);
      ASSERT_TRUE(s.ok()) << where << ": " << s.message();
      EXPECT_EQ(WithoutCloseTimes(Content(*db)), after) << where;
    }
    std::printf("%s: power lost at %zu points; as before / as after: %ld / %ld\n", close ? "close" : "reopen",
                events.size() + 1, absent, present);
    // The command became durable at one of its own events, the last at the latest (in the file's rollback
    // journal, the commit is the journal's deletion): once it returns success, it survives.
    EXPECT_GT(done_at, 0);
    EXPECT_LE(done_at, static_cast<long>(events.size()));
  }
};

TEST_F(PowerLossCloseTest, AtEveryEventOfACloseUnsyncedWritesTorn) {
  LosePowerAtEveryEvent(true, Unsynced::Torn);
}

TEST_F(PowerLossCloseTest, AtEveryEventOfAReopenUnsyncedWritesLost) {
  LosePowerAtEveryEvent(false, Unsynced::Lost);
}

}  // namespace
}  // namespace tolvs
