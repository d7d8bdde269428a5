// The monthly cycle under a pay cap, on SQLite and PostgreSQL, with the real run: the README's example on the
// demo (E-1001 holding P-0001 and P-0008, half of 3,000,000 net pay for loans) and a deferral of P-0004.
// March's close owes the cut capital as overdue and holds the deferred loan's term; April charges late
// interest on the overdue part and recovers it; reopening both months gives back the database as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "payroll/close/period_close.h"
#include "payroll/close/period_discard.h"
#include "payroll/close/period_reopen.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::CloseResult;
using payroll::Database;
using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

// Takes payroll type M through run, close, reopen and discard by calling the library, and checks
// each step by reading single values back with SQL. The database carries all state between steps,
// so their order matters: a month is run before it is closed, and April is run only after March's
// close has written the balance, overdue part and interest date that April starts from. The test
// parameter picks the backend, and the expected amounts are the same on both.
class PayCycleTest : public testing::PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  PayCycleTest() : PayrollFixture(GetParam()) {}
  // A skip here comes before the test body, so no PostgreSQL database is asked for when no server
  // is configured.
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }

  // Reads the first column of the first row, with NULL as 0. A failed query or an empty result
  // gives NaN, which equals nothing, so an EXPECT_EQ on it fails instead of passing as a zero.
  double Number(Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return std::nan("");
    const Value v = rows->Get(0);
    return v.is_null() ? 0 : v.kind == Value::Kind::Real ? v.real : static_cast<double>(v.integer);
  }
  std::string Text(Database& db, const std::string& sql) {
    std::unique_ptr<payroll::Cursor> rows;
    bool has_row = false;
    EXPECT_TRUE(db.Query(sql, {}, &rows).ok()) << sql;
    if (!rows || !rows->Next(&has_row).ok() || !has_row) return "(no row)";
    return rows->Get(0).AsText();
  }
  double Entry(Database& db, int month, const std::string& loan, const std::string& code) {
    return Number(
        db, "SELECT coalesce(sum(VALOR), 0) FROM TAB_N WHERE ANO = 2024 AND MES = " + std::to_string(month) +
                " AND N_PRESTAMO = '" + loan + "' AND CONCEPTO = '" + code + "'");
  }
  Status RunMonth(Database& db, int month) {
    RunOptions o;
    o.year = 2024;
    o.month = month;
    o.type = "M";
    return Run(db, o);
  }
  Status Close(Database& db, int month) {
    CloseResult result;
    return payroll::ClosePeriod(db, {2024, month, "M", false}, &result);
  }
  Status Reopen(Database& db, int month) {
    CloseResult result;
    return payroll::ReopenPeriod(db, {2024, month, "M", false}, &result);
  }
};

TEST_P(PayCycleTest, TheCutIsOwedAndRecoveredAndTheDeferralWaitsAndReopensPutEverythingBack) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE MSP SET EMPLEADO = 'E-1001' WHERE N_PRESTAMO = 'P-0008'");
  Exec(*db, "UPDATE TNM SET TOPE = 50 WHERE TIPO_NOMINA = 'M'");
  Exec(*db, "UPDATE CMP SET CPTO_REC = 'R01' WHERE CLASE_PRE = 'VIV'");
  // Half of each is the capacity: 1,500,000 in March and 1,600,000 in April. March computes
  // 1,481,331 + 7,377 + 30,323 = 1,519,031 for the two loans, 19,031 too much; a similar April
  // leaves about 80,000 for late interest and those arrears.
  Exec(*db,
       "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES ('M', 2024, 3, 'E-1001', 3000000), "
       "('M', 2024, 4, 'E-1001', 3200000)");
  Exec(*db, "INSERT INTO APLZ (TIPO_NOMINA, ANO, MES, N_PRESTAMO) VALUES ('M', 2024, 3, 'P-0004')");
  // Read before the run and the close, because the later check is that a deferral leaves the term
  // where it stood.
  const double elapsed = Number(*db, "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = 'P-0004'");

  Status s = RunMonth(*db, 3);
  ASSERT_TRUE(s.ok()) << s.message();
  // P-0001 first takes 1,481,331 of the 1,500,000; P-0008 its interest and 11,292 of its 30,323 capital.
  ASSERT_EQ(Entry(*db, 3, "P-0008", "K01"), 11292);
  ASSERT_EQ(Number(*db, "SELECT count(*) FROM TAB_N WHERE MES = 3 AND N_PRESTAMO = 'P-0004'"), 0);
  // A deferred loan has no entries, so its interest is read from the shortfall record; the close
  // adds this amount to the balance.
  const double deferred_interest =
      Number(*db, "SELECT CALCULADO FROM LIQ_FALTA WHERE N_PRESTAMO = 'P-0004' AND PARTE = 'I'");
  ASSERT_GT(deferred_interest, 0);
  // Taken between the run and the close, so it includes March's entries and shortfall, which
  // reopening must leave in place.
  const std::string before_close = Content(*db);

  s = Close(*db, 3);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Number(*db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P-0008'"), 750000 - 11292);
  EXPECT_EQ(Number(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0008'"), 30323 - 11292);
  EXPECT_EQ(Number(*db, "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = 'P-0008'"), 90);
  EXPECT_EQ(Number(*db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P-0004'"), 5800000 + deferred_interest);
  EXPECT_EQ(Number(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0004'"), 0);
  EXPECT_EQ(Number(*db, "SELECT TRANSCURRIDO FROM MSP WHERE N_PRESTAMO = 'P-0004'"), elapsed);
  // The interest date moves although nothing was deducted: March's interest is already on the
  // balance, and an unmoved date would let April charge it again.
  EXPECT_EQ(Text(*db, "SELECT F_ULT_INT FROM MSP WHERE N_PRESTAMO = 'P-0004'"), "2024-03-31");

  s = RunMonth(*db, 4);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_GT(Entry(*db, 4, "P-0008", "M01"), 0);
  EXPECT_EQ(Entry(*db, 4, "P-0008", "R01"), 19031);
  const double capital = Entry(*db, 4, "P-0008", "K01");
  s = Close(*db, 4);
  ASSERT_TRUE(s.ok()) << s.message();
  // 738,708 is March's closing balance, 750,000 - 11,292. A recovery comes off the balance and the
  // overdue part alike, so the arrears end at 19,031 - 19,031 = 0.
  EXPECT_EQ(Number(*db, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = 'P-0008'"), 738708 - capital - 19031);
  EXPECT_EQ(Number(*db, "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = 'P-0008'"), 0);

  // Undone newest first. Reopening keeps a month's entries, so April's are discarded as well; they
  // would otherwise differ from the snapshot, which was taken before April was run.
  ASSERT_TRUE(Reopen(*db, 4).ok());
  payroll::DiscardResult discarded;
  s = payroll::DiscardPeriod(*db, {2024, 4, "M", false}, &discarded);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(Reopen(*db, 3).ok());
  EXPECT_EQ(Content(*db), before_close);
}

// SetUp compares against this exact spelling of postgresql; with another one the skip for a
// missing server would not happen.
INSTANTIATE_TEST_SUITE_P(Backends, PayCycleTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
