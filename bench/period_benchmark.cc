// tolvs-bench: whole period runs over generated payrolls, against the floors of the module's SQL.
//
// For each size: a generated database (kept in --dir for reuse; with --postgres also copied once into a
// database of that server by `tolvs copy`), then for each measure a fresh copy of it and a `run` of its
// period in a fresh process (this program again, exec'd: it inherits nothing, so its peak memory is its own),
// which writes down every pass-through statement the module handed over; then two floors, the bare library
// (SQLite, or libpq on the server) running exactly those statements on the same database: as given, each
// statement prepared from its text, and bound, each statement turned into its shape and literals by the
// host's own ParameterizeLiterals and each shape prepared once, as the host runs them (bench_floor.h). The
// ratio is the run's time over the bound floor's. Each row takes --repeat rounds, every measure once a
// round, and shows the fastest and the median run. Prints one table row per size and backend, and with one
// worker where a loan's time went.
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_breakdown.h"
#include "bench/bench_databases.h"
#include "bench/bench_floor.h"
#include "bench/bench_process.h"
#include "testsupport/payroll_generator.h"

namespace {

using namespace tolvs;

// What to measure, from the command line.
struct Options {
  std::vector<long> sizes = {10000, 100000, 1000000};
  std::vector<int> histories = {240};
  std::vector<int> pendings = {5};
  std::string shape = "plain";
  std::string dir = "/tmp/tolvs-bench";
  std::string module;
  std::string postgres;
  bool trace = true;
  bool sqlite = true;
  bool timers = true;
  std::vector<int> workers = {1};
  int repeat = 3;
  double cap = 0;  // above 0: a capped payroll (GeneratorOptions::cap)
};

// What the measuring process tells `run-one`; its --module is the measuring one's.
struct OneRun {
  std::string location;
  std::string capture;
  std::string trace_file;
  int workers = 1;
  bool timers = false;
};

// The measuring process's options, parsed into *o.
void AddOptions(CLI::App& app, Options* o) {
  app.add_option("--loans", o->sizes, "Period sizes")->delimiter(',');
  app.add_option("--history", o->histories, "Months of currency rates")->delimiter(',');
  app.add_option("--pending", o->pendings, "Most pending amounts per loan")->delimiter(',');
  app.add_option("--shape", o->shape,
                 "Shape of the generated payrolls: plain, or varied (see payroll_generator.h)")
      ->check(CLI::IsMember({"plain", "varied"}));
  app.add_option("--workers", o->workers, "Worker counts to compare")->delimiter(',');
  app.add_option(
         "--cap", o->cap,
         "Cap every payroll type at this percent of a net pay given to every employee (three loans each)")
      ->check(CLI::Range(0.0, 100.0));
  app.add_option("--dir", o->dir, "Where generated databases are kept");
  app.add_option("--module", o->module, "The module (default: libtolvs.so beside this program)");
  app.add_option("--postgres", o->postgres,
                 "A PostgreSQL server (libpq URI) to run on as well; its databases tolvs_bench_* are kept");
  app.add_flag("--sqlite,!--no-sqlite", o->sqlite, "Run on SQLite");
  app.add_flag("--trace,!--no-trace", o->trace, "Also time a run with tracing on");
  app.add_flag("--timers,!--no-timers", o->timers, "Time the phases of one-worker runs (the breakdown)");
  app.add_option(
         "--repeat", o->repeat,
         "Rounds of each row (default 3), every measure once a round, as this machine's timings vary; "
         "the table shows the fastest and the median run")
      ->check(CLI::Range(1, 20));
}

// The subcommand `run-one`, kept out of the help: one run in this fresh process, for the measuring one. Its
// options are parsed into *r, its --module into *module.
CLI::App* AddRunOne(CLI::App& app, std::string* module, OneRun* r) {
  CLI::App* one = app.add_subcommand("run-one", "")->group("");
  one->add_option("--db", r->location)->required();
  one->add_option("--module", *module)->required();
  one->add_option("--capture", r->capture);
  one->add_option("--trace-file", r->trace_file);
  one->add_option("--workers", r->workers);
  one->add_flag("--timers", r->timers);
  return one;
}

// The middle of `seconds` (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t half = seconds.size() / 2;
  return seconds.size() % 2 != 0 ? seconds[half] : (seconds[half - 1] + seconds[half]) / 2;
}

// Keeps in *best the fastest floor's seconds and the most failures of any.
void KeepFloor(const bench::FloorResult& f, bench::FloorResult* best, bool first) {
  if (first || f.seconds < best->seconds) best->seconds = f.seconds;
  if (f.failed > best->failed) {
    best->failed = f.failed;
    best->first_error = f.first_error;
  }
}

// One row of the table, for `workers` workers on `source` (a file, or a database of `server`), over
// o.repeat rounds in each of which every measure runs once, so that a slow spell of the machine falls on all
// of them: the run, each on a fresh copy (the fastest and the median); with one worker also the floors of
// its statements on the copy it ran on (the fastest of each) and a traced run on a fresh copy (its slowdown),
// and the fastest run's breakdown appended to *breakdowns. The floors' order alternates between rounds.
void MeasureRow(const Options& o, const bench::GeneratorOptions& g, const std::string& server,
                const std::string& source, int workers, std::vector<bench::Breakdown>* breakdowns) {
  const std::string backend = server.empty() ? "sqlite" : "postgresql";
  const std::string capture = o.dir + "/statements.bin";
  const bool one = workers == 1;
  bench::Measure run;
  std::vector<double> runs;
  bench::FloorResult given, bound;
  std::size_t statements = 0;
  double traced = 0;
  for (int k = 0; k < o.repeat; ++k) {
    // The statements are handed over in the workers when there are several: the floors are one worker's.
    std::string work = bench::FreshCopy(o.dir, server, source);
    const bench::Measure m =
        bench::RunPeriod(work, o.module, one ? capture : "", false, workers, o.timers && one);
    runs.push_back(m.seconds);
    if (k == 0 || m.seconds < run.seconds) run = m;
    if (one) {
      const std::vector<std::string> sql = bench::ReadCapture(capture);
      statements = sql.size();
      for (int f = 0; f < 2; ++f) {
        const bool as_given = (f + k) % 2 == 0;
        KeepFloor(bench::Floor(work, !server.empty(), sql,
                               as_given ? bench::FloorKind::AsGiven : bench::FloorKind::Bound),
                  as_given ? &given : &bound, k == 0);
      }
    }
    if (o.trace && one) {
      work = bench::FreshCopy(o.dir, server, source);
      const double t = bench::RunPeriod(work, o.module, capture + ".t", true, 1, false).seconds;
      if (k == 0 || t < traced) traced = t;
    }
  }
  if (o.timers && one) breakdowns->push_back({backend, g.loans, run});
  const double trace_factor = traced > 0 ? traced / run.seconds : 0;
  const std::string label = backend + (g.cap > 0 ? " cap" : "");
  std::printf("%-10s %9ld %5d %5d %7d %9.3f %9.3f %10.0f %9.1f %9.3f %9.3f %7.2f %7ld %8.2f\n", label.c_str(),
              run.loans, g.rate_months, g.max_pending, workers, run.seconds, Median(runs),
              static_cast<double>(run.loans) / run.seconds, run.peak_mib, given.seconds, bound.seconds,
              bound.seconds > 0 ? run.seconds / bound.seconds : 0, std::max(given.failed, bound.failed),
              trace_factor);
  std::fflush(stdout);
  for (const auto& [name, f] : {std::pair{"as given", &given}, std::pair{"bound", &bound}}) {
    if (f->failed == 0) continue;
    std::fprintf(stderr,
                 "tolvs-bench: %s, %ld loans: %ld of the %zu replayed statements failed %s; the first: %s\n",
                 backend.c_str(), g.loans, f->failed, statements, name, f->first_error.c_str());
  }
}

// The rows of one generated payroll: on each server ("" for SQLite), one per worker count. The server's work
// database is dropped after.
void MeasureSize(const Options& o, const bench::GeneratorOptions& g, const std::vector<std::string>& servers,
                 std::vector<bench::Breakdown>* breakdowns) {
  const std::string file = bench::DatabaseFor(o.dir, g);
  for (const std::string& server : servers) {
    const std::string source = server.empty() ? file : bench::ServerDatabaseFor(server, file, g);
    for (int w : o.workers) MeasureRow(o, g, server, source, w, breakdowns);
    if (!server.empty()) bench::Admin(server, {"DROP DATABASE IF EXISTS tolvs_bench_work WITH (FORCE)"});
  }
}

// The table over every rate history, pending amounts and size, then the breakdown.
void MeasureAll(const Options& o) {
  std::vector<std::string> servers;
  if (o.sqlite) servers.emplace_back();
  if (!o.postgres.empty()) servers.push_back(o.postgres);
  std::vector<bench::Breakdown> breakdowns;
  std::printf("%-10s %9s %5s %5s %7s %9s %9s %10s %9s %9s %9s %7s %7s %8s\n", "backend", "loans", "H", "pend",
              "workers", "run s", "median s", "loans/s", "peak MiB", "given s", "bound s", "ratio", "failed",
              "trace x");
  for (int h : o.histories) {
    for (int p : o.pendings) {
      for (long n : o.sizes) {
        bench::GeneratorOptions g = o.shape == "varied" ? bench::Varied({}) : bench::GeneratorOptions();
        g.loans = n;
        g.rate_months = h;
        g.max_pending = p;
        g.cap = o.cap;
        MeasureSize(o, g, servers, &breakdowns);
      }
    }
  }
  bench::PrintBreakdown(breakdowns);
}

}  // namespace

int main(int argc, char** argv) {
  // As the host sets SQLite up, for the floors too (and before any SQLite call of this process).
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  CLI::App app{"tolvs-bench: period runs over generated payrolls, against the floors of their SQL"};
  Options options;
  AddOptions(app, &options);
  OneRun one_run;
  CLI::App* one = AddRunOne(app, &options.module, &one_run);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;  // --help is not an error; a bad option is bad usage
  }
  if (one->parsed()) {
    return bench::RunOne(one_run.location, options.module, one_run.capture, one_run.trace_file,
                         one_run.workers, one_run.timers);
  }
  if (options.module.empty())
    options.module = (std::filesystem::path(bench::Self()).parent_path() / "libtolvs.so").string();
  std::filesystem::create_directories(options.dir);
  MeasureAll(options);
  return 0;
}
