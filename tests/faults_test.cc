// Bad stored data and failures of the database: every case ends in a clear message, and the database keeps
// exactly what it held.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "tests/faulty_vfs.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using payroll::Value;

using testing::March2024;

class FaultsTest : public testing::PayrollFixture {};

// The rows name only a few columns and leave the others unset across the tables the run reads. A
// field that refused a missing value would make the run fail instead of finishing with no entries.
TEST_F(FaultsTest, NullsReadAsTheEmptyValueOfTheirField) {
  auto db = NewDatabase(false);
  Exec(*db, "INSERT INTO TNM (TIPO_NOMINA) VALUES ('M')");
  Exec(*db,
       "INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES ('M', 2024, 3, '2024-03-01', "
       "'2024-03-31')");
  Exec(*db,
       "INSERT INTO CMP (CLASE_PRE, CPTO_K, CPTO_I, CPTO_S, CPTO_IM, TIPINT_IM) VALUES "
       "('C', 'K', 'I', 'S', 'M', 'Moneda')");
  Exec(*db,
       "INSERT INTO MSP (N_PRESTAMO, CLASE_PRE, TIPO_NOMINA, MODO_INT, CUOTA) VALUES ('L1', 'C', 'M', 'A', "
       "100)");
  Exec(*db, "INSERT INTO SLD (N_PRESTAMO, CONCEPTO) VALUES ('L1', 'K')");
  Exec(*db, "INSERT INTO LIB (EMPLEADO, N_PRESTAMO) VALUES ('', 'L1')");
  Exec(*db, "INSERT INTO MNDC (ORIGEN) VALUES ('')");
  Exec(*db, "INSERT INTO DCPT (CNSDCP, CNSMSPS) VALUES ('', 'L1')");
  Exec(*db, "INSERT INTO VSV (NOMBRE) VALUES ('MSP:DEBUGTOLVU')");
  Exec(*db, "INSERT INTO CPTVAR (CONCEPTO, VARIABLE) VALUES ('S', 'Fct_Seg_Vida')");
  Exec(*db, "INSERT INTO MAM (N_PRESTAMO) VALUES ('L1')");
  const Status s = Run(*db, March2024());
  ASSERT_TRUE(s.ok()) << s.message();
  // Balance 0 caps the installment to nothing; nothing else is owed.
  EXPECT_TRUE(Entries(*db, 2024, 3).empty());
}

TEST_F(FaultsTest, BadStoredValuesAreRefusedByName) {
  struct Row {
    const char* setup;
    const char* expected;
  };
  // The messages are compared whole, so each must name the loan or payroll type, the table and
  // column, and the value held. A value that cannot be printed as it is gets escaped: the NUL byte
  // appears as \x00. The number -9e999 is too large to store and reads back as -inf.
  const Row rows[] = {
      {"UPDATE CMP SET TASA_IM = 'x' WHERE CLASE_PRE = 'LIB'",
       "loan P-0003: loan class LIB: CMP.TASA_IM holds 'x', which is not a number"},
      {"UPDATE SLD SET SALDO = 'NaN' WHERE N_PRESTAMO = 'P-0003'",
       "loan P-0003: SLD.SALDO holds 'NaN', which is not a number"},
      {"UPDATE SLD SET SALDO_MORA = -9e999 WHERE N_PRESTAMO = 'P-0003'",
       "loan P-0003: SLD.SALDO_MORA holds '-inf', which is not a finite number"},
      {"UPDATE MNDC SET TASA = 'ocho' WHERE ORIGEN = 'UVR' AND FECHA = '2023-01-01'",
       "loan P-0001, a row of MNDC: MNDC.TASA holds 'ocho', which is not a number"},
      {"UPDATE MNDC SET FECHA = 20230101 WHERE ORIGEN = 'UVR' AND FECHA = '2023-01-01'",
       "loan P-0001, a row of MNDC: MNDC.FECHA holds '20230101', which is not a date (YYYY-MM-DD)"},
      {"UPDATE MSP SET F_INICIO = 'yesterday' WHERE N_PRESTAMO = 'P-0001'",
       "loan P-0001: MSP.F_INICIO holds 'yesterday', which is not a date (YYYY-MM-DD)"},
      {"UPDATE MSP SET PLAZO = 99999999999 WHERE N_PRESTAMO = 'P-0001'",
       "loan P-0001: MSP.PLAZO holds '99999999999', which is out of the range of the field"},
      {"UPDATE MSP SET GARANTIA = 'H' || char(0) || 'X' WHERE N_PRESTAMO = 'P-0001'",
       "loan P-0001: MSP.GARANTIA holds 'H\\x00X', which holds a NUL byte"},
      {"UPDATE CPR SET F_FIN = NULL WHERE TIPO_NOMINA = 'Q' AND MES = 3",
       "payroll type 'Q': the period 2024-03 in CPR needs a first day F_INI and a last day F_FIN not before "
       "it"},
      {"UPDATE TNM SET DIAS_MAX = 'treinta' WHERE TIPO_NOMINA = 'M'",
       "payroll type M: TNM.DIAS_MAX holds 'treinta', which is not a number"},
  };
  for (const Row& row : rows) {
    auto db = NewDatabase(true);
    // The period is run once before the value is spoiled, so the database already holds its
    // entries. Equal content afterwards then shows that the refused second run removed none of
    // them, not merely that it added nothing.
    ASSERT_TRUE(Run(*db, March2024()).ok());
    Exec(*db, row.setup);
    const std::string before = Content(*db);
    EXPECT_EQ(Run(*db, March2024()).message(), row.expected) << row.setup;
    EXPECT_EQ(Content(*db), before) << row.setup;
  }
}

TEST_F(FaultsTest, ALockedDatabaseWaitsABoundedTimeThenFails) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  // The timeout is set before the connection under test is opened. The short value keeps the test
  // quick, and it appears in the expected message.
  setenv("TOLVS_LOCK_TIMEOUT_MS", "200", 1);
  auto locked = Reopen();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once without changing data, so the run meets
  // another writer while the content stays comparable.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Status s = Run(*locked, March2024());
  EXPECT_EQ(s.message(),
            "the database is locked by another writer; gave up after 200 ms (database is locked)");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  unsetenv("TOLVS_LOCK_TIMEOUT_MS");
  EXPECT_EQ(Content(*Reopen()), before);
}

TEST_F(FaultsTest, AReadOnlyDatabaseIsRefusedWithoutChange) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  // The writable connection is closed first, so the run goes only through the read-only one.
  // Opening that one succeeds; the refusal comes when the run tries to write.
  db.reset();
  std::unique_ptr<payroll::Database> read_only;
  ASSERT_TRUE(payroll::OpenSqlite("file:" + path_ + "?mode=ro", false, &read_only).ok());
  const Status s = Run(*read_only, March2024());
  EXPECT_EQ(s.message(), "the database cannot be written (attempt to write a readonly database)");
  EXPECT_EQ(Content(*Reopen()), before);
}

// A full disk or an I/O error at every write of a run, from the first to the commit: each failed run leaves
// the content as it was and says what happened; a run with room enough commits the whole period.
TEST_F(FaultsTest, AFullDiskOrIoErrorAtAnyWriteLosesNothing) {
  // The VFS has to be registered before a connection can name it in its URI. It is not made the
  // default, so NewDatabase and Reopen do not go through it.
  testing::InstallFaultyVfs();
  auto db = NewDatabase(true);
  ASSERT_TRUE(Run(*db, March2024()).ok());
  const std::vector<std::string> expected = Entries(*db, 2024, 3);
  // Clearing the entries after the clean run sets the common starting point: what else that run
  // stored stays in place, and each trial has the same entries to write.
  Exec(*db, "DELETE FROM TAB_N");
  const std::string before = Content(*db);
  db.reset();
  for (const auto& [error, message] : std::vector<std::pair<int, std::string>>{
           {SQLITE_FULL, "the disk is full (database or disk is full)"},
           {SQLITE_IOERR_WRITE, "the database file could not be read or written (disk I/O error)"}}) {
    long failures = 0;
    // Each round lets one more write through: with 0 the first write fails, with 1 the second, and
    // so on until a run needs no more than it is allowed. That moves the failure across the whole
    // run, commit included.
    for (long allowed = 0;; ++allowed) {
      std::unique_ptr<payroll::Database> faulty;
      ASSERT_TRUE(payroll::OpenSqlite("file:" + path_ + "?vfs=faulty", false, &faulty).ok());
      // Armed only after the connection is open, so the count starts with the run. It is disarmed
      // again before the connection closes, so that closing meets no injected error.
      testing::FailWritesAfter(allowed, error);
      const Status s = Run(*faulty, March2024());
      testing::FailWritesAfter(-1, error);
      faulty.reset();
      auto reopened = Reopen();  // rolls back what a failed commit left in the journal
      if (s.ok()) {
        EXPECT_EQ(Entries(*reopened, 2024, 3), expected);
        // Puts the starting content back for the second error code, which goes through the same
        // rounds.
        Exec(*reopened, "DELETE FROM TAB_N");
        break;
      }
      ++failures;
      EXPECT_NE(s.message().find(message), std::string::npos) << allowed << ": " << s.message();
      EXPECT_EQ(Content(*reopened), before) << "after " << allowed << " writes";
      ASSERT_LT(allowed, 200) << "the run never got through";
    }
    // Guards against a loop that succeeds at once and so tests nothing: the failure must have
    // struck at three or more different points.
    EXPECT_GT(failures, 2);
  }
}

}  // namespace
}  // namespace tolvs
