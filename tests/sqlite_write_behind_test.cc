// Writing behind a write transaction leaves SQLite's hold on the file as it was: closing any descriptor of a
// file drops every POSIX lock the process has on it, so a helper that opened and closed one of its own would
// open the file to other processes in the middle of the transaction.
#include "payroll/backend/sqlite_write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tolvs::payroll {
namespace {

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvs-write-behind-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = (dir_ / "behind.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Whether the file's lock bytes (SQLite's, from its pending byte on) hold a lock against other processes.
  bool LockedAgainstOthers() {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(path_.c_str(), O_RDWR);
      if (fd < 0) _exit(2);
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 0x40000000;
      probe.l_len = 512;
      if (fcntl(fd, F_GETLK, &probe) != 0) _exit(2);
      _exit(probe.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(WriteBehindTest, TheTransactionKeepsItsLockWhileAndAfterWritingBehind) {
  for (const char* mode : {"wal", "delete"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(path_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const std::string setup =
        std::string("PRAGMA journal_mode = ") + mode +
        "; CREATE TABLE T (V BLOB); BEGIN IMMEDIATE; "
        "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 2000) "
        "INSERT INTO T SELECT randomblob(3000) FROM N;";
    ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    {
      WriteBehind behind(path_);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // long enough to have asked twice
      EXPECT_TRUE(LockedAgainstOthers());
    }
    EXPECT_TRUE(LockedAgainstOthers());
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_FALSE(LockedAgainstOthers());
  }
}

}  // namespace
}  // namespace tolvs::payroll
