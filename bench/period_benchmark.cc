// tolvs-bench: whole period runs over generated payrolls, against the floor of the SQL the module must issue.
//
// For each size: a generated database (kept in --dir for reuse; with --postgres also copied once into a
// database of that server by `tolvs copy`), then for each measure a fresh copy of it and a `run` of its
// period in a fresh process (this program again, exec'd: it inherits nothing, so its peak memory is its own),
// which writes down every pass-through statement the module handed over; then the floor: the bare library
// (SQLite, or libpq on the server) running exactly those statements on the same database. Prints one table
// row per size and backend, and with one worker where a loan's time went.
#include <libpq-fe.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/timed_database.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_run.h"
#include "testsupport/payroll_generator.h"

extern char** environ;

namespace {

using namespace tolvs;
using Clock = std::chrono::steady_clock;

struct Measure {
  double seconds = 0;
  long loans = 0;
  double peak_mib = 0;  // of the run's process or of its largest worker
  bench::PhaseTimes phases{};
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "tolvs-bench: %s\n", message.c_str());
  std::exit(1);
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs a program, its standard output into *out; returns its exit status.
int Spawn(const std::vector<std::string>& args, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) Fail("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) Fail("cannot start " + args[0]);
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out->append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string GeneratedName(const bench::GeneratorOptions& g) {
  return "payroll-" + std::to_string(g.loans) + "-h" + std::to_string(g.rate_months) + "-p" +
         std::to_string(g.max_pending);
}

std::string DatabaseFor(const std::string& dir, const bench::GeneratorOptions& g) {
  const std::string path = dir + "/" + GeneratedName(g) + ".db";
  if (std::filesystem::exists(path)) return path;
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenSqlite(path + ".tmp", true, &db);
  if (s.ok()) s = payroll::CreateSchema(*db);
  if (s.ok()) s = bench::GeneratePayroll(*db, g);
  db.reset();
  if (!s.ok()) Fail("generating " + path + ": " + s.message());
  std::filesystem::rename(path + ".tmp", path);
  return path;
}

// The server's URI for its database `name`.
std::string OnDatabase(const std::string& server, const std::string& name) {
  return server + (server.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name;
}

// Runs statements on a database of the server; false when one fails (its message on stderr).
bool Admin(const std::string& server, const std::vector<std::string>& statements) {
  PGconn* conn = PQconnectdb(server.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail("cannot connect to " + server + ": " + PQerrorMessage(conn));
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  bool ok = true;
  for (const std::string& sql : statements) {
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(conn));
      ok = false;
    }
    PQclear(r);
    if (!ok) break;
  }
  PQfinish(conn);
  return ok;
}

bool ServerHolds(const std::string& server, const std::string& name) {
  PGconn* conn = PQconnectdb(server.c_str());
  const char* values[] = {name.c_str()};
  PGresult* r = PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, values,
                             nullptr, nullptr, 0);
  const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  PQclear(r);
  PQfinish(conn);
  return found;
}

// The generated payroll as a database of the server, copied by `tolvs copy` the first time (an unfinished
// copy is dropped and made again).
std::string ServerDatabaseFor(const std::string& server, const std::string& file,
                              const bench::GeneratorOptions& g) {
  std::string name = GeneratedName(g);
  for (char& c : name) c = c == '-' ? '_' : c;
  name = "tolvs_bench_" + name;
  if (ServerHolds(server, name)) return name;
  Admin(server, {"DROP DATABASE IF EXISTS " + name + "_tmp", "CREATE DATABASE " + name + "_tmp"});
  const std::string tolvs = (std::filesystem::path(Self()).parent_path() / "tolvs").string();
  std::string out;
  if (Spawn({tolvs, "copy", "--from", file, "--to", OnDatabase(server, name + "_tmp")}, &out) != 0)
    Fail("copying " + file + " to the server failed");
  Admin(OnDatabase(server, name + "_tmp"), {"VACUUM ANALYZE"});
  Admin(server, {"ALTER DATABASE " + name + "_tmp RENAME TO " + name});
  return name;
}

// A fresh copy of the generated payroll to run on: its location.
std::string FreshCopy(const std::string& dir, const std::string& server, const std::string& source) {
  if (server.empty()) {
    const std::string work = dir + "/work.db";
    for (const char* suffix : {"-wal", "-shm", "-journal", "-tolvs-mode"})
      std::filesystem::remove(work + suffix);
    std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
    return work;
  }
  Admin(server, {"DROP DATABASE IF EXISTS tolvs_bench_work WITH (FORCE)",
                 "CREATE DATABASE tolvs_bench_work TEMPLATE " + source});
  return OnDatabase(server, "tolvs_bench_work");
}

// This process's peak resident memory in KiB. Not getrusage's: its peak survives exec, and a spawned process
// starts out with the spawning one's.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The run of a period, in this process: what `run-one` does. Prints seconds, loans, peak KiB of this process
// and of its largest worker, and the phases' seconds.
int RunOne(const std::string& location, const std::string& module, const std::string& capture,
           const std::string& trace_path, int workers, bool timers) {
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenDatabase(location, false, &db);
  if (s.ok()) {
    s = db->Execute("UPDATE VSV SET VALOR = ? WHERE NOMBRE = 'MSP:DEBUGTOLVU'",
                    {payroll::Value::Of(trace_path.empty() ? "0" : "1")});
  }
  bench::TimedDatabase* timed = nullptr;
  if (s.ok() && timers) {
    auto wrapped = std::make_unique<bench::TimedDatabase>(std::move(db));
    timed = wrapped.get();
    db = std::move(wrapped);
  }
  std::ofstream out;
  payroll::RunOptions options;
  options.year = 2024;
  options.month = 3;
  options.module_path = module;
  options.workers = workers;
  options.location = location;
  options.trace_path = trace_path;
  if (!capture.empty()) {
    out.open(capture, std::ios::binary | std::ios::trunc);
    options.observe_statement = [&out](std::string_view sql) { out << sql.size() << '\n' << sql; };
  }
  payroll::RunResult result;
  const auto started = Clock::now();
  const uint64_t started_ticks = bench::Ticks();
  if (s.ok()) s = payroll::RunPeriod(*db, options, &result);
  const double ticks_per_second = static_cast<double>(bench::Ticks() - started_ticks) /
                                  std::chrono::duration<double>(Clock::now() - started).count();
  if (!s.ok()) {
    std::fprintf(stderr, "run: %s\n", s.message().c_str());
    return 1;
  }
  // The workers are forked, not exec'd: their peaks are their own.
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%.9f %ld %ld %ld", result.seconds, result.loans, PeakKib(), children.ru_maxrss);
  for (double t : timed != nullptr ? timed->times(ticks_per_second) : bench::PhaseTimes{})
    std::printf(" %.9f", t);
  std::printf("\n");
  return 0;
}

Measure RunPeriod(const std::string& location, const std::string& module, const std::string& capture,
                  bool trace, int workers, bool timers) {
  std::vector<std::string> args = {Self(),     "run-one", "--db",      location,
                                   "--module", module,    "--workers", std::to_string(workers)};
  if (!capture.empty()) args.insert(args.end(), {"--capture", capture});
  if (trace) args.insert(args.end(), {"--trace-file", capture + ".trace"});
  if (timers) args.push_back("--timers");
  std::string out;
  if (Spawn(args, &out) != 0) std::exit(1);
  Measure m;
  long self_kib = 0, worker_kib = 0;
  std::istringstream in(out);
  in >> m.seconds >> m.loans >> self_kib >> worker_kib;
  for (double& t : m.phases) in >> t;
  if (!in) Fail("the run printed no measure: " + out);
  m.peak_mib = static_cast<double>(std::max(self_kib, worker_kib)) / 1024.0;
  return m;
}

std::vector<std::string> ReadCapture(const std::string& capture) {
  std::ifstream in(capture, std::ios::binary);
  std::vector<std::string> sql;
  for (std::size_t size; in >> size;) {
    in.get();
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    sql.push_back(std::move(text));
  }
  return sql;
}

// The bare library on the captured statements, in one read transaction: SQLite preparing, stepping every row
// and finalising; libpq running each and taking its rows.
double Floor(const std::string& location, bool server, const std::string& capture) {
  const std::vector<std::string> sql = ReadCapture(capture);
  if (server) {
    PGconn* conn = PQconnectdb(location.c_str());
    if (PQstatus(conn) != CONNECTION_OK) Fail(std::string("floor: ") + PQerrorMessage(conn));
    const auto start = Clock::now();
    PQclear(PQexec(conn, "BEGIN READ ONLY"));
    for (const std::string& text : sql) PQclear(PQexec(conn, text.c_str()));
    PQclear(PQexec(conn, "COMMIT"));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PQfinish(conn);
    return seconds;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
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

struct Breakdown {
  std::string backend;
  long loans;
  Measure run;
};

void PrintBreakdown(const std::vector<Breakdown>& rows) {
  if (rows.empty()) return;
  std::printf("\nper loan, microseconds (one worker, the fastest run):\n");
  std::printf("%-10s %9s %9s %10s %9s %9s %9s %9s %9s %9s\n", "backend", "loans", "read", "statements",
              "other SQL", "engine", "entries", "rewrites", "commit", "total");
  for (const Breakdown& b : rows) {
    const double per = 1e6 / static_cast<double>(std::max(1L, b.run.loans));
    double sql = 0;
    for (double t : b.run.phases) sql += t;
    const auto at = [&](bench::Phase p) { return b.run.phases[static_cast<std::size_t>(p)] * per; };
    std::printf("%-10s %9ld %9.1f %10.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", b.backend.c_str(), b.loans,
                at(bench::Phase::ReadLoans), at(bench::Phase::Statements), at(bench::Phase::OtherSql),
                (b.run.seconds - sql) * per, at(bench::Phase::Entries), at(bench::Phase::Rewrites),
                at(bench::Phase::Commit), b.run.seconds * per);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the host sets SQLite up, for the floor too (and before any SQLite call of this process).
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  CLI::App app{"tolvs-bench: period runs over generated payrolls, against the floor of their SQL"};
  std::vector<long> sizes = {10000, 100000, 1000000};
  std::vector<int> histories = {240};
  std::vector<int> pendings = {5};
  std::string dir = "/tmp/tolvs-bench";
  std::string module;
  std::string postgres;
  bool trace = true;
  bool sqlite = true;
  bool timers = true;
  std::vector<int> workers = {1};
  int repeat = 1;
  app.add_option("--loans", sizes, "Period sizes")->delimiter(',');
  app.add_option("--history", histories, "Months of currency rates")->delimiter(',');
  app.add_option("--pending", pendings, "Most pending amounts per loan")->delimiter(',');
  app.add_option("--workers", workers, "Worker counts to compare")->delimiter(',');
  app.add_option("--dir", dir, "Where generated databases are kept");
  app.add_option("--module", module, "The module (default: libtolvs.so beside this program)");
  app.add_option("--postgres", postgres,
                 "A PostgreSQL server (libpq URI) to run on as well; its databases tolvs_bench_* are kept");
  app.add_flag("--sqlite,!--no-sqlite", sqlite, "Run on SQLite");
  app.add_flag("--trace,!--no-trace", trace, "Also time a run with tracing on");
  app.add_flag("--timers,!--no-timers", timers, "Time the phases of one-worker runs (the breakdown)");
  app.add_option("--repeat", repeat, "Runs of each measure; the fastest counts (this machine's timings vary)")
      ->check(CLI::Range(1, 20));

  // One run in this fresh process, for the measuring one.
  CLI::App* one = app.add_subcommand("run-one", "")->group("");
  std::string location, one_capture, trace_file;
  int one_workers = 1;
  bool one_timers = false;
  one->add_option("--db", location)->required();
  one->add_option("--module", module)->required();
  one->add_option("--capture", one_capture);
  one->add_option("--trace-file", trace_file);
  one->add_option("--workers", one_workers);
  one->add_flag("--timers", one_timers);
  CLI11_PARSE(app, argc, argv);
  if (one->parsed()) return RunOne(location, module, one_capture, trace_file, one_workers, one_timers);

  if (module.empty()) module = (std::filesystem::path(Self()).parent_path() / "libtolvs.so").string();
  std::filesystem::create_directories(dir);
  std::vector<std::string> servers;
  if (sqlite) servers.emplace_back();
  if (!postgres.empty()) servers.push_back(postgres);

  std::vector<Breakdown> breakdowns;
  std::printf("%-10s %9s %5s %5s %7s %9s %10s %9s %9s %7s %8s\n", "backend", "loans", "H", "pend", "workers",
              "run s", "loans/s", "peak MiB", "floor s", "ratio", "trace x");
  for (int h : histories) {
    for (int p : pendings) {
      for (long n : sizes) {
        bench::GeneratorOptions g;
        g.loans = n;
        g.rate_months = h;
        g.max_pending = p;
        const std::string file = DatabaseFor(dir, g);
        for (const std::string& server : servers) {
          const std::string backend = server.empty() ? "sqlite" : "postgresql";
          const std::string source = server.empty() ? file : ServerDatabaseFor(server, file, g);
          const std::string capture = dir + "/statements.bin";
          for (int w : workers) {
            Measure run;
            double floor = 0, traced = 0;
            for (int k = 0; k < repeat; ++k) {
              // The statements are handed over in the workers when there are several: the floor is one
              // worker's.
              std::string work = FreshCopy(dir, server, source);
              const Measure m = RunPeriod(work, module, w == 1 ? capture : "", false, w, timers && w == 1);
              if (k == 0 || m.seconds < run.seconds) run = m;
              if (w == 1) {
                const double f = Floor(work, !server.empty(), capture);
                if (k == 0 || f < floor) floor = f;
              }
              if (trace && w == 1) {
                work = FreshCopy(dir, server, source);
                const double t = RunPeriod(work, module, capture + ".t", true, 1, false).seconds;
                if (k == 0 || t < traced) traced = t;
              }
            }
            if (timers && w == 1) breakdowns.push_back({backend, n, run});
            const double trace_factor = traced > 0 ? traced / run.seconds : 0;
            std::printf("%-10s %9ld %5d %5d %7d %9.3f %10.0f %9.1f %9.3f %7.2f %8.2f\n", backend.c_str(),
                        run.loans, h, p, w, run.seconds, static_cast<double>(run.loans) / run.seconds,
                        run.peak_mib, floor, floor > 0 ? run.seconds / floor : 0, trace_factor);
            std::fflush(stdout);
          }
          if (!server.empty()) Admin(server, {"DROP DATABASE IF EXISTS tolvs_bench_work WITH (FORCE)"});
        }
      }
    }
  }
  PrintBreakdown(breakdowns);
  return 0;
}
