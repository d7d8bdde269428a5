// The commands end to end on both backends: demo, init, run, entries and simulate through the executable.
#include <gtest/gtest.h>

#include <fstream>

#include "payroll/mapping/schema.h"
#include "tests/payroll_host_fixture.h"

namespace tolvs {
namespace {

using testing::PayrollHostTest;

// Drives the executable through its commands against one location, checking exit status and pieces
// of the output: 2 for a command line it cannot accept, 1 for a refusal or failure, 0 for success.
// The steps form a chain: `demo` fills the database, and the later `run`, `entries` and `simulate`
// calls work on what it left. The backends part in how an empty target is made and in the last
// check, which needs a file.
TEST_P(PayrollHostTest, TheCommandLine) {
  std::string out;
  EXPECT_EQ(Tolvs("--help", &out), 0);
  EXPECT_NE(out.find("simulate"), std::string::npos);
  EXPECT_EQ(Tolvs("run --help", &out), 0);
  EXPECT_EQ(Tolvs("", &out), 2);
  EXPECT_EQ(Tolvs("run --db x.db --year 2024", &out), 2);
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 13", &out), 2);
  EXPECT_EQ(Tolvs("frobnicate", &out), 2);
  if (!sqlite()) NewDatabase(false).reset();  // an empty PostgreSQL database to make the demo in
  // NewDatabase(false) leaves the payroll tables in place; with TAB_N gone the others still make
  // `demo` refuse the database, hence status 1 below.
  if (!sqlite()) Exec(*Reopen(), "DROP TABLE TAB_N");
  EXPECT_EQ(Tolvs("demo --db " + Db(), &out), sqlite() ? 0 : 1) << out;
  if (!sqlite()) {
    // A database that holds tables is refused; an empty one takes the demo.
    EXPECT_NE(out.find("already holds tables"), std::string::npos) << out;
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    db.reset();
    EXPECT_EQ(Tolvs("demo --db " + Db(), &out), 0) << out;
  }
  EXPECT_EQ(Tolvs("init --db " + Db(), &out), 1);
  EXPECT_NE(out.find("already holds tables"), std::string::npos) << out;
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3 --loan NOPE", &out), 1);
  EXPECT_NE(out.find("unknown loan 'NOPE'"), std::string::npos) << out;
  // This run has to succeed before the `entries` calls, which print the entries it stored.
  EXPECT_EQ(Tolvs("run --db " + Db() + " --year 2024 --month 3", &out), 0) << out;
  EXPECT_NE(out.find("9 loans, 24 entries"), std::string::npos) << out;
  EXPECT_EQ(Tolvs("entries --db " + Db() + " --year 2024 --month 3 --format csv", &out), 0);
  EXPECT_TRUE(
      out.starts_with("type,year,month,period,sequence,employee,loan,concept,amount\nM,2024,3,1,1,E-1001,P-"
                      "0001,I01,985000\n"))
      << out;
  EXPECT_EQ(Tolvs("entries --db " + Db() + " --year 2024 --month 3 --type Q --format json", &out), 0);
  EXPECT_TRUE(
      out.starts_with("[\n {\"type\": \"Q\", \"year\": 2024, \"month\": 3, \"period\": 1, \"sequence\": 1, "
                      "\"employee\": \"E-1006\", "
                      "\"loan\": \"P-0006\", \"concept\": \"K04\", \"amount\": 125000}"))
      << out;
  EXPECT_EQ(Tolvs("simulate --db " + Db() +
                      " --loan P-0004 --installments 24 --amount 6000000 --year 2024 --month 3",
                  &out),
            0);
  EXPECT_NE(out.find("I02                    106310"), std::string::npos) << out;
  if (!sqlite()) return;
  const std::string not_db = (dir_ / "notes.txt").string();
  // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the executable opens it.
  std::ofstream(not_db) << "hello";
  EXPECT_EQ(Tolvs("run --db " + not_db + " --year 2024 --month 3", &out), 1);
  EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvs
