// What the payroll host promises its callers, on real databases: the SQLite journal mode after a run, system
// variables and balances as the module reads them, loans named more than once, the entries report's quoting,
// and passwords kept out of every message.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/backend/database.h"
#include "payroll/mapping/schema.h"
#include "payroll/run/period_run.h"
#include "payroll/schedule/simulation.h"
#include "tests/payroll_fixture.h"

namespace tolvs {
namespace {

using payroll::OnStop;
using payroll::PayrollHost;
using payroll::RunOptions;
using payroll::RunResult;
using payroll::Status;
using payroll::Value;
using testing::PayrollFixture;

using testing::March2024;
using testing::Shell;

// The first column of the first row of `sql`, as text.
std::string FirstValue(payroll::Database& db, const std::string& sql) {
  std::unique_ptr<payroll::Cursor> rows;
  bool has_row = false;
  const Status s = db.Query(sql, {}, &rows);
  EXPECT_TRUE(s.ok()) << sql << ": " << s.message();
  if (!s.ok() || !rows->Next(&has_row).ok() || !has_row) return "";
  return rows->Get(0).AsText();
}

// Runs on SQLite and on the test run's PostgreSQL server (skipped when there is none).
class HostPromisesTest : public PayrollFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  HostPromisesTest() : PayrollFixture(GetParam()) {}
  void SetUp() override {
    if (GetParam() == "postgresql" && testing::TestPostgres().empty())
      GTEST_SKIP() << "no PostgreSQL test server";
  }
  std::string Db() const { return "'" + location_ + "'"; }
};

class SqliteHostTest : public PayrollFixture {};

class PostgresHostTest : public PayrollFixture {
 protected:
  PostgresHostTest() : PayrollFixture("postgresql") {}
  void SetUp() override {
    if (testing::TestPostgres().empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
};

// A run writes through the write-ahead log; afterwards the connection is in the journal mode it was in,
// whether the run committed or failed, and a file that was not in WAL mode is not left in it.
TEST_F(SqliteHostTest, TheJournalModeIsPutBackAfterARun) {
  for (const std::string mode : {"delete", "truncate", "persist", "wal"}) {
    for (const bool fails : {false, true}) {
      const std::string name = mode + (fails ? ", failed run" : ", committed run");
      for (const char* left : {"-journal", "-wal", "-shm"}) std::filesystem::remove(path_ + left);
      auto db = NewDatabase(true);
      // A loan class without a CMP row fails the run while it computes the loans, inside its transaction.
      if (fails) Exec(*db, "UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-0003'");
      Exec(*db, "PRAGMA journal_mode = " + mode);
      ASSERT_EQ(FirstValue(*db, "PRAGMA journal_mode"), mode) << name;
      const Status s = Run(*db, March2024());
      EXPECT_EQ(s.ok(), !fails) << name << ": " << s.message();
      EXPECT_EQ(FirstValue(*db, "PRAGMA journal_mode"), mode) << name;
      db.reset();
      // Only WAL mode is kept in the file; a new connection finds the others as "delete".
      EXPECT_EQ(FirstValue(*Reopen(), "PRAGMA journal_mode"), mode == "wal" ? "wal" : "delete") << name;
    }
  }
}

TEST_P(HostPromisesTest, AnEmptySystemVariableAnswersTheCallersDefault) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE VSV SET VALOR = '' WHERE NOMBRE = 'MSP:GenNomina'");
  Exec(*db, "UPDATE VSV SET VALOR = NULL WHERE NOMBRE = 'MSPDEBUGINT'");
  Exec(*db, "UPDATE VSV SET VALOR = '7' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  PayrollHost host(*db, OnStop::End);
  struct Row {
    const char* name;
    const char* default_value;
    const char* expected;
  };
  // Each variable is asked for twice with different defaults: a value read once still answers each caller's.
  const Row rows[] = {
      {"MSP:GenNomina", "N", "N"},    {"MSP:GenNomina", "C", "C"},  {"MSPDEBUGINT", "0", "0"},
      {"MSPDEBUGINT", "1", "1"},      {"MSP:DEBUGTOLVU", "0", "7"}, {"MSP:DEBUGTOLVU", "1", "7"},
      {"NO:SUCH:VARIABLE", "x", "x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host.LEERVSV(row.name, 0, "Descripcion", "Alfanumerica", row.default_value, std::nullopt,
                           std::nullopt),
              row.expected)
        << row.name << " with default " << row.default_value;
  }
  const payroll::LoanOutput output = host.TakeOutput();
  EXPECT_TRUE(output.data_error.ok()) << output.data_error.message();
}

// Statements of one table handed over one after another each fill the row buffer from their own columns,
// by name, whatever the statement before named: the same columns again, fewer, others as many, in another
// order; a field no column names stays empty.
TEST_P(HostPromisesTest, EachStatementFillsTheRowBufferFromItsOwnColumns) {
  auto db = NewDatabase(true);
  PayrollHost host(*db, OnStop::End);
  const std::string where = " FROM LIB WHERE LIB.EMPLEADO = 'E-1006' AND LIB.N_PRESTAMO = 'P-0006'";
  const struct {
    std::string sql;
    std::string row;  // employee|loan|date|value|applied|reference of the first row
  } cases[] = {
      {"SELECT *" + where, "E-1006|P-0006|2024-02-01|1000000|0|ANT-01"},
      {"SELECT *" + where, "E-1006|P-0006|2024-02-01|1000000|0|ANT-01"},
      {"SELECT VALOR, FECHA" + where, "||2024-02-01|1000000|0|"},
      {"SELECT FECHA, N_PRESTAMO AS REFERENCIA" + where, "||2024-02-01|0|0|P-0006"},
      {"SELECT referencia, fecha" + where, "||2024-02-01|0|0|ANT-01"},
      {"SELECT APLICADO AS VALOR, VALOR AS APLICADO" + where, "|||0|1000000|"},
      {"SELECT *" + where, "E-1006|P-0006|2024-02-01|1000000|0|ANT-01"},
  };
  for (const auto& c : cases) {
    host.PassThrough(Table::LIB, c.sql);
    ASSERT_TRUE(host.ReadNext(Table::LIB)) << c.sql;
    const LibRow& r = host.LIB();
    EXPECT_EQ(std::string(r.EMPLEADO.trimmed()) + "|" + std::string(r.N_PRESTAMO.trimmed()) + "|" +
                  FormatIsoDate(r.FECHA) + "|" + RealToText(r.Valor) + "|" + RealToText(r.Aplicado) + "|" +
                  std::string(r.Referencia.trimmed()),
              c.row)
        << c.sql;
    EXPECT_FALSE(host.ReadNext(Table::LIB)) << c.sql;
  }
  const payroll::LoanOutput output = host.TakeOutput();
  EXPECT_TRUE(output.data_error.ok()) << output.data_error.message();
}

// `tolvs init` and `tolvs demo` both write the system variables the module reads, at the default,
// description and type the module passes for each, so that switching tracing on is the README's one UPDATE.
TEST_P(HostPromisesTest, ANewDatabaseHoldsTheModulesSystemVariables) {
  for (const char* command : {"init", "demo"}) {
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    db.reset();
    std::string out;
    ASSERT_EQ(Tolvs(std::string(command) + " --db " + Db(), &out), 0) << out;
    db = Reopen();
    std::unique_ptr<payroll::Cursor> rows;
    ASSERT_TRUE(
        db->Query("SELECT NOMBRE, VALOR, DESCRIPCION, TIPO FROM VSV ORDER BY NOMBRE", {}, &rows).ok());
    std::vector<std::string> variables;
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row) {
      variables.push_back(rows->Get(0).AsText() + "|" + rows->Get(1).AsText() + "|" + rows->Get(2).AsText() +
                          "|" + rows->Get(3).AsText());
    }
    rows.reset();
    EXPECT_EQ(variables,
              (std::vector<std::string>{"MSP:DEBUGTOLVU|0|Visualiza proceso TOLVU|Numerica",
                                        "MSP:GenNomina|N|Tipo de Generacion a Nomina|Alfanumerica",
                                        "MSPDEBUGINT|0|Visualiza en TOLVU los Intereses|Numerica"}))
        << command;
    Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
    PayrollHost host(*db, OnStop::End);
    EXPECT_EQ(host.LEERVSV("MSP:DEBUGTOLVU", 0, "Visualiza proceso TOLVU", "Numerica", "0", std::nullopt,
                           std::nullopt),
              "1")
        << command;
  }
}

// The stand-in module posts what the balance service answers for P-0002 (class VIV: capital K01, interest
// I01). The capital balance is read with the loan, the interest balance by the service on its own.
TEST_P(HostPromisesTest, TheBalanceServiceAnswersTheOverdueBalanceOnlyForTheThirdOption1) {
  auto db = NewDatabase(true);
  Exec(*db, "INSERT INTO SLD VALUES ('P-0002', 'I01', 3500, 250)");
  RunOptions o = March2024();
  o.loans = {"P-0002"};
  o.module_path = TOLVS_BALANCE_MODULE_PATH;
  const Status s = Run(*db, o);
  ASSERT_TRUE(s.ok()) << s.message();
  // SLD holds 79,800,000 outstanding and 1,500,000 overdue under K01.
  EXPECT_EQ(Entries(*db, 2024, 3), (std::vector<std::string>{
                                       "M 1 E-1002 P-0002 K- 79800000",
                                       "M 2 E-1002 P-0002 K1 1500000",
                                       "M 3 E-1002 P-0002 K0 79800000",
                                       "M 4 E-1002 P-0002 I- 3500",
                                       "M 5 E-1002 P-0002 I1 250",
                                       "M 6 E-1002 P-0002 I0 3500",
                                   }));
}

// In a simulation the supplied amount answers for the loan's capital concept; its overdue part and the other
// concepts' balances stay as stored.
TEST_P(HostPromisesTest, ASimulationsBalanceIsTheSuppliedAmount) {
  auto db = NewDatabase(true);
  Exec(*db, "INSERT INTO SLD VALUES ('P-0002', 'I01', 3500, 250)");
  const payroll::SimulationOptions o =
      testing::SimulationInMarch2024("P-0002", 12, 5000, TOLVS_BALANCE_MODULE_PATH);
  payroll::SimulationResult result;
  const Status s = payroll::SimulateLoan(*db, o, &result);
  ASSERT_TRUE(s.ok()) << s.message();
  std::vector<std::string> posted;
  for (const TabNEntry& e : result.entries)
    posted.push_back(std::string(e.Concepto.trimmed()) + " " + RealToText(e.Valor));
  EXPECT_EQ(posted,
            (std::vector<std::string>{"K- 5000", "K1 1500000", "K0 5000", "I- 3500", "I1 250", "I0 3500"}));
}

TEST_P(HostPromisesTest, ALoanNamedTwiceRunsOnce) {
  const std::vector<std::string> p0001 = {"I01 985000", "K01 455192", "S01 41139"};
  const std::vector<std::string> p0003 = {"I02 194000", "K02 276668", "M02 9413.36"};
  struct Row {
    std::vector<std::string> loans;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {{"P-0003", "P-0003"},
       {"M 1 E-1003 P-0003 " + p0003[0], "M 2 E-1003 P-0003 " + p0003[1], "M 3 E-1003 P-0003 " + p0003[2]}},
      {{"P-0003", "P-0001", "P-0003"},
       {"M 1 E-1001 P-0001 " + p0001[0], "M 2 E-1001 P-0001 " + p0001[1], "M 3 E-1001 P-0001 " + p0001[2],
        "M 4 E-1003 P-0003 " + p0003[0], "M 5 E-1003 P-0003 " + p0003[1], "M 6 E-1003 P-0003 " + p0003[2]}},
  };
  for (const Row& row : rows) {
    for (const int workers : {1, 2}) {
      const std::string name =
          std::to_string(row.loans.size()) + " names, " + std::to_string(workers) + " worker(s)";
      auto db = NewDatabase(true);
      RunOptions o = March2024();
      o.loans = row.loans;
      o.workers = workers;
      o.location = location_;
      RunResult result;
      const Status s = Run(*db, o, &result);
      ASSERT_TRUE(s.ok()) << name << ": " << s.message();
      EXPECT_EQ(Entries(*db, 2024, 3), row.expected) << name;
      EXPECT_EQ(result.loans, static_cast<long>(row.expected.size() / 3)) << name;
      EXPECT_EQ(result.entries, static_cast<long>(row.expected.size())) << name;
    }
  }
}

// `tolvs entries` writes values holding the characters its formats quote: the CSV reads back to the same
// fields and the JSON parses to the same values (both read by Python's csv and json modules).
TEST_P(HostPromisesTest, TheEntriesReportQuotesEveryValue) {
  std::string ignored;
  if (Shell("command -v python3 >/dev/null 2>&1", &ignored) != 0) GTEST_SKIP() << "no python3";
  // Each character that needs quoting alone in a field, then all of them with others that do not.
  struct Row {
    std::string employee;
    std::string loan;
  };
  const Row rows[] = {
      {"Ruiz, Ana", "\"L\" 4"},
      {"Ruiz\rAna", "L\n4"},
      {"Ruiz, \"Ana\"\r\nPe\xc3\xb1"
       "a\t\\\x01 x",
       "L,\"4\"\n5"},
  };
  // Each record as its fields in hexadecimal, header first: the same for both formats.
  const std::string script = (dir_ / "read_report.py").string();
  std::ofstream(script)
      << "import csv, io, json, sys\n"
         "text = open(sys.argv[2], encoding='utf-8', newline='').read()\n"
         "if sys.argv[1] == 'csv':\n"
         "    records = list(csv.reader(io.StringIO(text, newline=''), strict=True))\n"
         "else:\n"
         "    objects = json.loads(text)\n"
         "    records = [list(objects[0].keys())] + [[str(v) for v in o.values()] for o in objects]\n"
         "for r in records:\n"
         "    print(' '.join(f.encode('utf-8').hex() for f in r))\n";
  auto hex = [](const std::string& text) {
    std::string out;
    char byte[3];
    for (unsigned char c : text) {
      std::snprintf(byte, sizeof byte, "%02x", c);
      out += byte;
    }
    return out;
  };
  for (const Row& row : rows) {
    auto db = NewDatabase(true);
    Exec(*db, "UPDATE MSP SET N_PRESTAMO = ?, EMPLEADO = ? WHERE N_PRESTAMO = 'P-0004'",
         {Value::Of(row.loan), Value::Of(row.employee)});
    Exec(*db, "UPDATE SLD SET N_PRESTAMO = ? WHERE N_PRESTAMO = 'P-0004'", {Value::Of(row.loan)});
    RunOptions o = March2024();
    o.loans = {row.loan};
    const Status s = Run(*db, o);
    ASSERT_TRUE(s.ok()) << s.message();
    std::string expected;
    for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{
             {"type", "year", "month", "period", "sequence", "employee", "loan", "concept", "amount"},
             {"M", "2024", "3", "1", "1", row.employee, row.loan, "I02", "102161"},
             {"M", "2024", "3", "1", "2", row.employee, row.loan, "K02", "231713"}}) {
      std::string line;
      for (const std::string& f : fields) line += (line.empty() ? "" : " ") + hex(f);
      expected += line + "\n";
    }
    for (const char* format : {"csv", "json"}) {
      const std::string report = (dir_ / (std::string("entries.") + format)).string();
      std::string out;
      ASSERT_EQ(
          Tolvs("entries --db " + Db() + " --year 2024 --month 3 --format " + format + " > " + report, &out),
          0)
          << out;
      std::string parsed;
      EXPECT_EQ(Shell("python3 " + script + " " + format + " " + report + " 2>&1", &parsed), 0)
          << format << ", employee " << hex(row.employee) << ": " << parsed;
      EXPECT_EQ(parsed, expected) << format << ", employee " << hex(row.employee);
    }
  }
}

constexpr const char* kSecret = "s3cr3t-pw";

// A server that does not answer, named with a password: every command's message names the server without it.
TEST(PasswordTest, AnUnreachableServerIsNamedWithoutThePassword) {
  const std::string uri = std::string("postgresql://tolvs:") + kSecret + "@127.0.0.1:1/payroll";
  const std::string shown = "postgresql://tolvs@127.0.0.1:1/payroll";
  std::unique_ptr<payroll::Database> db;
  const Status s = payroll::OpenDatabase(uri, false, &db);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message().find(kSecret), std::string::npos) << s.message();
  EXPECT_TRUE(s.message().starts_with(shown + ": ")) << s.message();

  char pattern[] = "/tmp/tolvs-test-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::string file = (dir / "payroll.db").string();
  std::string out;
  ASSERT_EQ(Shell(std::string(TOLVS_CLI_PATH) + " demo --db " + file + " 2>&1", &out), 0) << out;
  const std::string commands[] = {
      "run --db '" + uri + "' --year 2024 --month 3",
      "run --db '" + uri + "' --year 2024 --month 3 --workers 2",
      "simulate --db '" + uri + "' --loan P-0004 --installments 24 --amount 6000000 --year 2024 --month 3",
      "entries --db '" + uri + "' --year 2024 --month 3",
      "init --db '" + uri + "'",
      "demo --db '" + uri + "'",
      "copy --from '" + uri + "' --to " + (dir / "copy.db").string(),
      "copy --from " + file + " --to '" + uri + "'",
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(Shell(std::string(TOLVS_CLI_PATH) + " " + command + " 2>&1", &out), 1)
        << command << ": " << out;
    EXPECT_EQ(out.find(kSecret), std::string::npos) << command << ": " << out;
    EXPECT_NE(out.find(shown), std::string::npos) << command << ": " << out;
  }
  std::filesystem::remove_all(dir);
}

// The test server takes a password it does not ask for: the messages of commands that reach it, those that
// succeed and those that refuse the database, name it without the password.
TEST_F(PostgresHostTest, AReachableServerIsNamedWithoutThePassword) {
  auto db = NewDatabase(false);
  for (const payroll::TableSpec& t : payroll::PayrollTables()) Exec(*db, "DROP TABLE " + std::string(t.name));
  db.reset();
  // The new database as a URI that carries a password, and as it is shown.
  PGconn* conn = PQconnectdb(location_.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  const std::string user = PQuser(conn), host = PQhost(conn), port = PQport(conn), dbname = PQdb(conn);
  PQfinish(conn);
  const std::string tail = "/" + dbname + "?host=" + host + "&port=" + port;
  const std::string uri = "postgresql://" + user + ":" + kSecret + "@" + tail;
  const std::string shown = "postgresql://" + user + "@" + tail;

  const std::string sqlite_file = (dir_ / "payroll.db").string();
  std::string out;
  ASSERT_EQ(Tolvs("demo --db " + sqlite_file, &out), 0) << out;
  struct Row {
    std::string command;
    int exit_status;
    bool names_it;  // the message names the location
  };
  const Row rows[] = {
      {"run --db '" + uri + "' --year 2024 --month 3", 1, true},  // no schema yet
      {"entries --db '" + uri + "' --year 2024 --month 3", 1, true},
      {"copy --from '" + uri + "' --to " + (dir_ / "copy.db").string(), 1, false},
      {"copy --from " + sqlite_file + " --to '" + uri + "'", 0, true},
      {"copy --from " + sqlite_file + " --to '" + uri + "'", 1, false},  // it holds tables now
      {"init --db '" + uri + "'", 1, true},
      {"demo --db '" + uri + "'", 1, true},
      {"run --db '" + uri + "' --year 2024 --month 3 --workers 2", 0, false},
      {"entries --db '" + uri + "' --year 2024 --month 3", 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Tolvs(row.command, &out), row.exit_status) << row.command << ": " << out;
    EXPECT_EQ(out.find(kSecret), std::string::npos) << row.command << ": " << out;
    if (row.names_it) {
      EXPECT_NE(out.find(shown), std::string::npos) << row.command << ": " << out;
    }
  }
}

// A copy into PostgreSQL says what to do about a database that does not exist, and names the table and the
// row of a value the server refuses, which its own message does not; the target is left without tables.
TEST_F(PostgresHostTest, ACopyNamesWhatTheServerRefuses) {
  const std::string source = (dir_ / "source.db").string();
  std::string out;
  ASSERT_EQ(Tolvs("demo --db " + source, &out), 0) << out;
  const std::string missing = "tolvs_missing_" + std::to_string(getpid());
  const std::string missing_uri = testing::TestPostgres() +
                                  (testing::TestPostgres().find('?') == std::string::npos ? "?" : "&") +
                                  "dbname=" + missing;
  for (const std::string& command : {"copy --from " + source + " --to '" + missing_uri + "'",
                                     "init --db '" + missing_uri + "'", "demo --db '" + missing_uri + "'"}) {
    EXPECT_EQ(Tolvs(command, &out), 1) << command;
    EXPECT_NE(out.find("database \"" + missing +
                       "\" does not exist; create it first, for example with: createdb " + missing + "\n"),
              std::string::npos)
        << command << ": " << out;
  }

  struct Case {
    const char* setup;
    const char* expected;
  };
  const Case cases[] = {
      {"UPDATE MSP SET F_INICIO = 'mañana' WHERE N_PRESTAMO = 'P-0002'",
       "copying MSP: the row N_PRESTAMO 'P-0002': invalid input syntax for type date"},
      {"UPDATE CMP SET MONEDAINTM = 'ABCDEFGHIJK' WHERE CLASE_PRE = 'VEH'",
       "copying CMP: the row CLASE_PRE 'VEH': value too long for type character varying(10)"},
      {"UPDATE LIB SET FECHA = '2024-02-30' WHERE REFERENCIA = 'ANT-01'",
       "copying LIB: the row EMPLEADO 'E-1006', N_PRESTAMO 'P-0006', FECHA '2024-02-30': date/time field "
       "value "
       "out of range"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(source);
    ASSERT_EQ(Tolvs("demo --db " + source, &out), 0) << out;
    std::unique_ptr<payroll::Database> from;
    ASSERT_TRUE(payroll::OpenSqlite(source, false, &from).ok());
    Exec(*from, c.setup);
    from.reset();
    auto db = NewDatabase(false);
    for (const payroll::TableSpec& t : payroll::PayrollTables())
      Exec(*db, "DROP TABLE " + std::string(t.name));
    EXPECT_EQ(Tolvs("copy --from " + source + " --to '" + location_ + "'", &out), 1) << c.setup;
    EXPECT_TRUE(out.starts_with(std::string("tolvs: error: nothing was copied: ") + c.expected)) << out;
    bool any = true;
    ASSERT_TRUE(db->HoldsTables(&any).ok());
    EXPECT_FALSE(any) << c.setup;
  }
}

// libpq also takes the password as a parameter of the URI.
TEST(PasswordTest, APasswordGivenAsAUriParameterIsKeptOutOfMessages) {
  for (const std::string& uri :
       {std::string("postgresql://127.0.0.1:1/payroll?password=") + kSecret,
        std::string("postgresql://tolvs@127.0.0.1:1/payroll?sslmode=disable&password=") + kSecret}) {
    std::unique_ptr<payroll::Database> db;
    const Status s = payroll::OpenDatabase(uri, false, &db);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message().find(kSecret), std::string::npos) << s.message();
    EXPECT_EQ(payroll::DescribeLocation(uri).find(kSecret), std::string::npos) << uri;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HostPromisesTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace
}  // namespace tolvs
