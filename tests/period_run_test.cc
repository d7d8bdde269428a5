// The period run's parts on real SQLite files: records bound to their columns by name, the trace file put in
// place only when the period commits, and the worker pool's failures.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/day_serial.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/loan_rewrite.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/tab_n_row.h"
#include "payroll/sqlite/sqlite_journal.h"
#include "tests/payroll_fixture.h"
#include "testsupport/payroll_generator.h"

namespace tolvs {
namespace {

using payroll::RunOptions;
using payroll::Status;
using testing::PayrollFixture;

using testing::March2024;

std::string FileText(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(RecordFields, EveryFieldIsAColumnOfItsTableAndEveryColumnAField) {
  const struct {
    const char* record;
    std::string mismatch;
  } rows[] = {
      {"MSP", payroll::FieldsMismatch<MspRecord>()},
      {"CMP", payroll::FieldsMismatch<CmpRecord>({"PRIORIDAD", "CPTO_REC"})},  // the cap's, not the module's
      {"CPR", payroll::FieldsMismatch<CprRecord>({"PERIODO"})},     // the host's period of the month
      {"TNM", payroll::FieldsMismatch<TnmRecord>({"TOPE"})},        // the cap's, not the module's
      {"MAM", payroll::FieldsMismatch<MamRecord>({"N_PRESTAMO"})},  // the key is the loan's own
      {"LIB", payroll::FieldsMismatch<LibRow>()},
      {"MNDC", payroll::FieldsMismatch<MndcRow>()},
      {"DCPT", payroll::FieldsMismatch<DcptRow>()},
      {"TAB_N", payroll::FieldsMismatch<payroll::TabNRow>()},
  };
  for (const auto& row : rows) EXPECT_EQ(row.mismatch, "") << row.record;
}

class PeriodRunTest : public PayrollFixture {};

// Every field of a rewritten loan lands in its own column: a value put in each field reads back from it,
// whether the module changed the loan's payroll type or employee (every column is set) or kept its key,
// type and employee (the key and index columns are left as they are stored, and the statement sets none of
// them, so that SQLite rewrites no index entry of MSP).
TEST_F(PeriodRunTest, ARewrittenLoanStoresEachFieldInItsOwnColumn) {
  struct Case {
    const char* name;
    const char* type;      // the module's new payroll type, "" for kept
    const char* employee;  // the module's new employee, "" for kept
  };
  for (const Case& c : {Case{"type changed", "T15", ""}, Case{"employee changed", "", "E-13"},
                        Case{"key, type and employee kept", "", ""}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    auto db = NewDatabase(true);
    std::vector<payroll::LoanRow> rows;
    ASSERT_TRUE(payroll::ReadLoan(*db, "P-0001", &rows).ok());
    ASSERT_TRUE(payroll::ReadLoan(*db, "P-0002", &rows).ok());
    ASSERT_EQ(rows.size(), 2u);
    MspRecord loan = rows[0].msp;
    const std::string stored_type(loan.TIPO_NOMINA.trimmed());
    const std::string stored_employee(loan.EMPLEADO.trimmed());
    if (*c.employee) loan.EMPLEADO = c.employee;
    loan.CLASE_PRE = "C14";
    if (*c.type) loan.TIPO_NOMINA = c.type;
    loan.F_Inicio = *ParseIsoDate("2020-01-02");
    loan.Valor = 1.5;
    loan.Plazo = 2;
    loan.AMORTIZACION = 3;
    loan.Modo_Int = "V";
    loan.I = 4.5;
    loan.Per_I = 5;
    loan.Transcurrido = 6;
    loan.F_Ult_Int = *ParseIsoDate("2021-03-04");
    loan.Cuota = 7.5;
    loan.Base_Dias = "J";
    loan.Cuotas_Ajuste = "11";
    loan.Garantia = "G12";
    loan.VLR_SEGURO = 8.5;
    const payroll::LoanRewrite rewrite = payroll::RewriteOf(loan, "P-0001", stored_type, stored_employee);
    const payroll::TableSpec& msp = payroll::PayrollTable("MSP");
    std::vector<std::string> indexed(msp.key.begin(), msp.key.end());
    for (const auto& index : msp.indexes) indexed.insert(indexed.end(), index.begin(), index.end());
    if (*c.type || *c.employee) {
      EXPECT_EQ(rewrite.update->sql, payroll::LoanRewriteStatement());
    } else {
      for (const std::string& column : indexed) {
        EXPECT_EQ(std::count(rewrite.update->set.begin(), rewrite.update->set.end(), column), 0)
            << column << " is set: " << rewrite.update->sql;
      }
    }
    ASSERT_TRUE(db->Execute(rewrite.update->sql, rewrite.values).ok());

    std::vector<payroll::LoanRow> back;
    ASSERT_TRUE(payroll::ReadLoan(*db, "P-0001", &back).ok());
    ASSERT_TRUE(payroll::ReadLoan(*db, "P-0002", &back).ok());
    ASSERT_EQ(back.size(), 2u);
    const payroll::ColumnBinder<MspRecord> columns(payroll::PayrollTable("MSP").columns);
    const auto values = [&](const MspRecord& r) {
      std::vector<payroll::Value> v;
      columns.Append(r, &v);
      std::vector<std::string> text;
      for (const payroll::Value& value : v) text.push_back(value.AsText());
      return text;
    };
    EXPECT_EQ(values(back[0].msp), values(loan));
    EXPECT_EQ(values(back[1].msp), values(rows[1].msp));  // the other loan is untouched
  }
}

// The trace must never be written over the database: the file itself, its journal or write-ahead log, or
// the same file under another name.
TEST_F(PeriodRunTest, ATracePathThatIsTheDatabaseIsRefusedBeforeAnythingIsWritten) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  const auto size = std::filesystem::file_size(path_);
  std::filesystem::create_symlink(path_, dir_ / "link.db");
  std::filesystem::create_hard_link(path_, dir_ / "hard.db");
  const std::string paths[] = {path_,
                               path_ + "-wal",
                               path_ + "-journal",
                               path_ + "-shm",
                               (dir_ / "link.db").string(),
                               (dir_ / "hard.db").string(),
                               (dir_ / "." / "payroll.db").string()};
  for (const std::string& trace : paths) {
    RunOptions o = March2024();
    o.trace_path = trace;
    const Status s = Run(*db, o);
    EXPECT_NE(s.message().find("is the database's own file"), std::string::npos)
        << trace << ": " << s.message();
    EXPECT_EQ(std::filesystem::file_size(path_), size) << trace;
    EXPECT_EQ(Content(*db), before) << trace;
  }
  EXPECT_TRUE(FilesStartingWith(dir_, "payroll.db-").empty());
}

TEST_F(PeriodRunTest, AFailedRunLeavesTheTraceFileAsItWas) {
  auto db = NewDatabase(true);
  Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE NOMBRE = 'MSP:DEBUGTOLVU'");
  const std::filesystem::path keep = dir_ / "keep.txt";
  std::ofstream(keep) << "the trace of an earlier run\n";
  std::filesystem::permissions(keep,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  RunOptions unknown = March2024();
  unknown.loans = {"NOPE"};
  unknown.trace_path = keep.string();
  EXPECT_EQ(Run(*db, unknown).message(), "unknown loan 'NOPE': it has no row in MSP");
  EXPECT_EQ(FileText(keep), "the trace of an earlier run\n");
  EXPECT_EQ(FilesStartingWith(dir_, "keep.txt").size(), 1u);  // no temporary file left beside it

  RunOptions one = March2024();
  one.loans = {"P-0003"};
  one.trace_path = keep.string();
  ASSERT_TRUE(Run(*db, one).ok());
  EXPECT_EQ(FileText(keep).rfind(" INICIA TOLVU P-0003", 0), 0u);
  EXPECT_EQ(FilesStartingWith(dir_, "keep.txt").size(), 1u);
  // The file it replaced kept its mode.
  EXPECT_EQ(std::filesystem::status(keep).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PeriodRunTest, AWorkerThatCannotOpenTheDatabaseSaysSo) {
  auto db = NewDatabase(true);
  const std::string before = Content(*db);
  RunOptions o = March2024();
  o.workers = 2;
  o.location = (dir_ / "gone" / "payroll.db").string();
  const Status s = Run(*db, o);
  EXPECT_EQ(s.message(), "a worker process opening the database: " + o.location + ": no such database file");
  EXPECT_EQ(Content(*db), before);
}

// The descriptors this process has open, leaving out the database's own files: a connection to a file in the
// write-ahead log keeps the log and its index open, which is the file's mode and not a leak.
int OpenDescriptors(const std::string& database) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind(database, 0) != 0) ++count;
  }
  return count;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime makes a pipe to test whether memory can be read (its check of a virtual call does):
// without two free descriptors it reports an error of its own.
constexpr int kSanitizerDescriptors = 2;
#else
constexpr int kSanitizerDescriptors = 0;
#endif

// With descriptors running out at every point of starting the run and its workers, none is left open after
// it, and the file is in its own journal mode or has the note that puts it back. The next run with
// descriptors to spare ends in the file's own mode.
TEST_F(PeriodRunTest, NoDescriptorIsLeftOpenWhenWorkersCannotBeStarted) {
  auto db = NewDatabase(true);
  RunOptions o = March2024();
  o.workers = 4;
  o.location = path_;
  ASSERT_TRUE(Run(*db, o).ok());
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int open = OpenDescriptors(path_);
  // The limit bounds the number a new descriptor gets, and new ones take the lowest free numbers: limits up
  // to the count open now and 16 more leave from none to 16 free, however the open ones are numbered.
  std::set<int> numbers;  // the iterator's own among them, which only makes `free` one short
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    numbers.insert(std::stoi(entry.path().filename().string()));
  const auto total = static_cast<int>(numbers.size());
  for (int limit_at = 3; limit_at <= total + 16; ++limit_at) {
    const int below = static_cast<int>(std::distance(numbers.begin(), numbers.lower_bound(limit_at)));
    if (limit_at - below < kSanitizerDescriptors) continue;
    rlimit low = limit;
    low.rlim_cur = static_cast<rlim_t>(limit_at);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const Status s = Run(*db, o);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(OpenDescriptors(path_), open) << "limit " << limit_at << ": " << s.message();
    const bool noted = std::filesystem::exists(payroll::JournalModeNote(path_));
    EXPECT_TRUE(!std::filesystem::exists(path_ + "-wal") || noted)
        << "limit " << limit_at << ": " << s.message();
  }
  ASSERT_TRUE(Run(*db, o).ok());
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(payroll::JournalModeNote(path_)));
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A worker killed in the middle of a run ends the run with a message and nothing written, not by SIGPIPE.
TEST_F(PeriodRunTest, AKilledWorkerEndsTheRunWithAMessage) {
  {
    auto db = NewDatabase(false);
    bench::GeneratorOptions generated;
    generated.loans = 60000;
    generated.rate_months = 12;
    ASSERT_TRUE(bench::GeneratePayroll(*db, generated).ok());
  }
  const std::string log = (dir_ / "run.log").string();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t run = StartRun(path_, log, {"--workers", "4"});
    std::vector<pid_t> workers;
    for (int i = 0; i < 5000 && workers.size() < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      workers = ChildrenOf(run);
    }
    ASSERT_FALSE(workers.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    kill(workers.back(), SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(FileText(log).find("a worker process ended unexpectedly"), std::string::npos) << FileText(log);
    auto db = Reopen();
    EXPECT_TRUE(Entries(*db, 2024, 3).empty());
  }
}

}  // namespace
}  // namespace tolvs

namespace tolvs {
namespace {

// A key in a message is shown escaped and cut, like the values: control bytes as \xNN, at most 40 bytes.
TEST_F(PeriodRunTest, KeysInMessagesAreEscapedAndCut) {
  auto db = NewDatabase(true);
  RunOptions o = March2024();
  o.loans = {"NO\x01PE" + std::string(100000, 'x')};
  EXPECT_EQ(Run(*db, o).message(),
            "unknown loan 'NO\\x01PE" + std::string(35, 'x') + "...': it has no row in MSP");
  o.loans = {"P-0001"};
  o.type = "M\tX";
  EXPECT_EQ(Run(*db, o).message(), "unknown payroll type 'M\\x09X': it has no row in TNM");
}

}  // namespace
}  // namespace tolvs
