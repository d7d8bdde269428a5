#include "tests/payroll_fixture.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/real_text.h"
#include "payroll/entries/entries_report.h"
#include "payroll/mapping/schema.h"
#include "payroll/setup/demo_data.h"

extern char** environ;

namespace tolvs::testing {

using payroll::Database;
using payroll::Status;
using payroll::Value;

std::string TestPostgres() {
  const char* uri = std::getenv("TOLVS_TEST_POSTGRES");
  return uri != nullptr ? uri : "";
}

namespace {

// Runs one statement on the test server's maintenance database.
void Admin(const std::string& sql) {
  PGconn* conn = PQconnectdb(TestPostgres().c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
}

}  // namespace

PayrollFixture::PayrollFixture(std::string backend) : backend_(std::move(backend)) {
  char pattern[] = "/tmp/tolvs-test-XXXXXX";
  dir_ = mkdtemp(pattern);
  path_ = (dir_ / "payroll.db").string();
  location_ = path_;
}

PayrollFixture::~PayrollFixture() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (!pg_name_.empty()) Admin("DROP DATABASE IF EXISTS " + pg_name_ + " WITH (FORCE)");
}

std::unique_ptr<Database> PayrollFixture::NewDatabase(bool demo) {
  if (backend_ == "postgresql") {
    static int counter = 0;
    if (!pg_name_.empty()) Admin("DROP DATABASE IF EXISTS " + pg_name_ + " WITH (FORCE)");
    pg_name_ = "tolvs_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    Admin("CREATE DATABASE " + pg_name_);
    location_ =
        TestPostgres() + (TestPostgres().find('?') == std::string::npos ? "?" : "&") + "dbname=" + pg_name_;
  } else {
    std::filesystem::remove(path_);
  }
  std::unique_ptr<Database> db;
  Status s = payroll::OpenDatabase(location_, true, &db);
  // A database that cannot be had fails the test (GoogleTest reports the exception) instead of the test
  // going on with none.
  if (!s.ok()) throw std::runtime_error("cannot open the test database: " + s.message());
  s = payroll::CreateSchema(*db);
  EXPECT_TRUE(s.ok()) << s.message();
  if (demo) {
    s = payroll::WriteDemoData(*db);
    EXPECT_TRUE(s.ok()) << s.message();
  }
  return db;
}

std::unique_ptr<Database> PayrollFixture::Reopen() {
  std::unique_ptr<Database> db;
  const Status s = payroll::OpenDatabase(location_, false, &db);
  if (!s.ok()) throw std::runtime_error("cannot reopen the test database: " + s.message());
  return db;
}

void PayrollFixture::Exec(Database& db, const std::string& sql, const std::vector<Value>& params) {
  const Status s = db.Execute(sql, params);
  ASSERT_TRUE(s.ok()) << sql << ": " << s.message();
}

std::string PayrollFixture::Content(Database& db) {
  std::string out;
  // The loan events too, in a database that has their table.
  std::vector<payroll::TableSpec> tables = payroll::PayrollTables();
  std::vector<std::string> event_columns;
  EXPECT_TRUE(db.TableColumns(payroll::kEventsTable, &event_columns).ok());
  if (!event_columns.empty()) tables.push_back(payroll::EventsTable());
  for (const payroll::TableSpec& t : tables) {
    // A database made before a table was added holds none of it.
    std::vector<std::string> columns;
    EXPECT_TRUE(db.TableColumns(t.name, &columns).ok());
    if (columns.empty() && payroll::AddedLater(t.name)) continue;
    std::unique_ptr<payroll::Cursor> rows;
    std::string order;
    for (std::size_t i = 1; i <= columns.size(); ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    const Status s = db.Query("SELECT * FROM " + std::string(t.name) + " ORDER BY " + order, {}, &rows);
    EXPECT_TRUE(s.ok()) << s.message();
    if (!s.ok()) return out;
    out += std::string("[") + t.name + "]\n";
    bool has_row = false;
    while (rows->Next(&has_row).ok() && has_row) {
      for (int i = 0; i < rows->ColumnCount(); ++i) out += rows->Get(i).AsText() + "|";
      out += "\n";
    }
  }
  return out;
}

std::vector<std::string> PayrollFixture::Entries(Database& db, int year, int month) {
  std::vector<payroll::EntryRow> rows;
  const Status s = payroll::ReadEntries(db, {year, month, "", {}}, &rows);
  EXPECT_TRUE(s.ok()) << s.message();
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(r.type + " " + std::to_string(r.sequence) + " " + r.employee + " " + r.loan + " " +
                  r.concept_code + " " + RealToText(r.amount));
  }
  return out;
}

Status PayrollFixture::Run(Database& db, payroll::RunOptions options, payroll::RunResult* result) {
  payroll::RunResult ignored;
  if (options.module_path.empty()) options.module_path = TOLVS_MODULE_PATH;
  return payroll::RunPeriod(db, options, result != nullptr ? result : &ignored);
}

pid_t StartTolvs(const std::vector<std::string>& args, const std::string& error_log) {
  const std::string cli = TOLVS_CLI_PATH;
  std::vector<std::string> all = {cli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!error_log.empty())
    posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

pid_t PayrollFixture::StartRun(const std::string& db, const std::string& error_log,
                               const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"run", "--db", db, "--year", "2024", "--month", "3"};
  args.insert(args.end(), extra.begin(), extra.end());
  return StartTolvs(args, error_log);
}

int Shell(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  output->clear();
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output->append(buffer.data(), n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PayrollFixture::Tolvs(const std::string& args, std::string* output) {
  return Shell(std::string(TOLVS_CLI_PATH) + " " + args + " 2>&1", output);
}

}  // namespace tolvs::testing
