// tolvs-bench: whole period runs over generated payrolls, against the floor of the SQL the module must issue.
//
// For each size: a generated database (kept in --dir for reuse), a `run` of its period in a child process
// (its peak memory measured by the kernel) that writes down every pass-through statement the module handed
// over, then the floor: bare SQLite preparing, stepping and finalising exactly those statements on the same
// database. Prints one table row per size.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "payroll/mapping/schema.h"
#include "payroll/period/period_run.h"
#include "testsupport/payroll_generator.h"

namespace {

using namespace tolvs;
using Clock = std::chrono::steady_clock;

struct Measure {
  double seconds = 0;
  long loans = 0;
  double peak_mib = 0;
};

std::string DatabaseFor(const std::string& dir, const bench::GeneratorOptions& g) {
  const std::string path = dir + "/payroll-" + std::to_string(g.loans) + "-h" +
                           std::to_string(g.rate_months) + "-p" + std::to_string(g.max_pending) + ".db";
  if (std::filesystem::exists(path)) return path;
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenSqlite(path + ".tmp", true, &db);
  if (s.ok()) s = payroll::CreateSchema(*db);
  if (s.ok()) s = bench::GeneratePayroll(*db, g);
  db.reset();
  if (!s.ok()) {
    std::fprintf(stderr, "generating %s: %s\n", path.c_str(), s.message().c_str());
    std::exit(1);
  }
  std::filesystem::rename(path + ".tmp", path);
  return path;
}

// Runs the period in a child process; statements go to `capture` (one per record: length, newline, text).
Measure RunPeriod(const std::string& db_path, const std::string& module, const std::string& capture,
                  bool trace, int workers) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::unique_ptr<payroll::Database> db;
    payroll::Status s = payroll::OpenSqlite(db_path, false, &db);
    if (s.ok()) {
      s = db->Execute("UPDATE VSV SET VALOR = ? WHERE NOMBRE = 'MSP:DEBUGTOLVU'",
                      {payroll::Value::Of(trace ? "1" : "0")});
    }
    std::ofstream out;
    payroll::RunOptions options;
    options.year = 2024;
    options.month = 3;
    options.module_path = module;
    options.workers = workers;
    options.location = db_path;
    if (trace) options.trace_path = capture + ".trace";
    if (!capture.empty()) {
      out.open(capture, std::ios::binary | std::ios::trunc);
      options.observe_statement = [&out](std::string_view sql) { out << sql.size() << '\n' << sql; };
    }
    payroll::RunResult result;
    if (s.ok()) s = payroll::RunPeriod(*db, options, &result);
    if (!s.ok()) std::fprintf(stderr, "run: %s\n", s.message().c_str());
    const Measure m{result.seconds, result.loans, 0};
    (void)!write(pipe_fds[1], &m, sizeof m);
    _exit(s.ok() ? 0 : 1);
  }
  close(pipe_fds[1]);
  Measure m;
  (void)!read(pipe_fds[0], &m, sizeof m);
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return m;
}

// Bare SQLite on the captured statements: prepare, step every row, finalise, in one read transaction.
double Floor(const std::string& db_path, const std::string& capture, long* statements) {
  std::ifstream in(capture, std::ios::binary);
  std::vector<std::string> sql;
  for (std::size_t size; in >> size;) {
    in.get();
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    sql.push_back(std::move(text));
  }
  *statements = static_cast<long>(sql.size());
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::string& text : sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tolvs-bench: period runs over generated payrolls, against the floor of their SQL"};
  std::vector<long> sizes = {10000, 100000, 1000000};
  std::vector<int> histories = {240};
  std::vector<int> pendings = {5};
  std::string dir = "/tmp/tolvs-bench";
  std::string module;
  bool trace = true;
  std::vector<int> workers = {1};
  int repeat = 1;
  app.add_option("--loans", sizes, "Period sizes")->delimiter(',');
  app.add_option("--history", histories, "Months of currency rates")->delimiter(',');
  app.add_option("--pending", pendings, "Most pending amounts per loan")->delimiter(',');
  app.add_option("--workers", workers, "Worker counts to compare")->delimiter(',');
  app.add_option("--dir", dir, "Where generated databases are kept");
  app.add_option("--module", module, "The module (default: libtolvs.so beside this program)");
  app.add_flag("--trace,!--no-trace", trace, "Also time a run with tracing on");
  app.add_option("--repeat", repeat, "Runs of each measure; the fastest counts (this machine's timings vary)")
      ->check(CLI::Range(1, 20));
  CLI11_PARSE(app, argc, argv);
  // As the host sets SQLite up, for the floor too (and before any SQLite call of this process).
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (module.empty()) {
    module = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libtolvs.so").string();
  }
  std::filesystem::create_directories(dir);

  std::printf("%9s %5s %5s %7s %9s %10s %9s %9s %7s %8s\n", "loans", "H", "pend", "workers", "run s",
              "loans/s", "peak MiB", "floor s", "ratio", "trace x");
  for (int h : histories) {
    for (int p : pendings) {
      for (long n : sizes) {
        bench::GeneratorOptions g;
        g.loans = n;
        g.rate_months = h;
        g.max_pending = p;
        const std::string db_path = DatabaseFor(dir, g);
        const std::string work = dir + "/work.db";
        const std::string capture = dir + "/statements.bin";
        for (int w : workers) {
          Measure run;
          double floor = 0, traced = 0;
          for (int k = 0; k < repeat; ++k) {
            std::filesystem::copy_file(db_path, work, std::filesystem::copy_options::overwrite_existing);
            const Measure m = RunPeriod(work, module, capture, false, w);
            if (k == 0 || m.seconds < run.seconds) run = m;
            // The statements are handed over in the workers when there are several: the floor is one
            // worker's.
            long statements = 0;
            if (w == 1) {
              const double f = Floor(work, capture, &statements);
              if (k == 0 || f < floor) floor = f;
            }
            if (trace && w == 1) {
              std::filesystem::copy_file(db_path, work, std::filesystem::copy_options::overwrite_existing);
              const double t = RunPeriod(work, module, capture + ".t", true, 1).seconds;
              if (k == 0 || t < traced) traced = t;
            }
          }
          const double trace_factor = traced > 0 ? traced / run.seconds : 0;
          std::printf("%9ld %5d %5d %7d %9.3f %10.0f %9.1f %9.3f %7.2f %8.2f\n", run.loans, h, p, w,
                      run.seconds, static_cast<double>(run.loans) / run.seconds, run.peak_mib, floor,
                      floor > 0 ? run.seconds / floor : 0, trace_factor);
          std::fflush(stdout);
        }
      }
    }
  }
  return 0;
}
