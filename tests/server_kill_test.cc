// The PostgreSQL server's processes killed in the middle of a run: nothing of the period may be committed,
// and the run must fail with a message that says the connection was lost.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

class ServerKillTest : public testing::PayrollFixture {
 protected:
  ServerKillTest() : PayrollFixture("postgresql") {}
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
  // The server's sessions on the test database.
  int ServerSessions() {
    PGconn* conn = PQconnectdb(testing::TestPostgres().c_str());
    PGresult* r =
        PQexec(conn, ("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + pg_name_ + "'").c_str());
    const int sessions = PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
    PQclear(r);
    PQfinish(conn);
    return sessions;
  }
  // Kills every server process serving the test database; returns how many.
  int KillServerProcesses() {
    PGconn* conn = PQconnectdb(testing::TestPostgres().c_str());
    PGresult* r =
        PQexec(conn, ("SELECT pid FROM pg_stat_activity WHERE datname = '" + pg_name_ + "'").c_str());
    int killed = 0;
    for (int i = 0; i < PQntuples(r); ++i)
      killed += kill(std::atoi(PQgetvalue(r, i, 0)), SIGKILL) == 0 ? 1 : 0;
    PQclear(r);
    PQfinish(conn);
    return killed;
  }
  // Waits for the server to take connections again after its crash recovery.
  bool ServerBack() {
    for (int i = 0; i < 100; ++i) {
      PGconn* conn = PQconnectdb(testing::TestPostgres().c_str());
      const bool up = PQstatus(conn) == CONNECTION_OK;
      PQfinish(conn);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(ServerKillTest, NothingOfThePeriodIsCommittedAndTheMessageIsClear) {
  {
    auto db = NewDatabase(false);
    bench::GeneratorOptions options;
    options.loans = 6000;
    options.rate_months = 24;
    ASSERT_TRUE(bench::GeneratePayroll(*db, options).ok());
  }
  const std::string before = Content(*Reopen());

  const std::string log = (dir_ / "stderr.txt").string();
  // Each of the module's statements a round trip of its own, so that the run lasts long enough to be killed
  // in the middle: read ahead, this payroll runs in a fraction of a second.
  const pid_t pid = StartRun(location_, log, {"--statements-as-given"});

  // Wait until the run has its sessions and is well into its loans, then kill the processes serving it.
  for (int i = 0; i < 500 && ServerSessions() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run ended before the server could be killed";
  EXPECT_GT(KillServerProcesses(), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::stringstream message;
  message << std::ifstream(log).rdbuf();
  EXPECT_NE(message.str().find("the connection to the database server was lost"), std::string::npos)
      << message.str();
  EXPECT_NE(message.str().find("nothing was written"), std::string::npos) << message.str();

  ASSERT_TRUE(ServerBack());
  EXPECT_EQ(Content(*Reopen()), before);
}

}  // namespace
}  // namespace tolvs
