/*
 * Runs a period in a child process and brings its figures back as one line of text. RunPeriod
 * builds the command line and starts this same executable through Spawn; the child ends up in
 * RunOne, which opens the database, runs the period and prints the line that RunPeriod parses. The
 * two must agree on the order and number of fields, phases included. Error messages stay off that
 * line: they go to stderr, which the child shares.
 */
#include "bench/bench_process.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "payroll/run/period_run.h"

extern char** environ;

namespace tolvs::bench {
namespace {

using Clock = std::chrono::steady_clock;

// This process's peak resident memory in KiB. Not getrusage's: its peak survives exec, and a spawned process
// starts out with the spawning one's.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label is 6 characters long; atol skips the blanks after it and stops at the unit.
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

void Fail(const std::string& message) {
  std::fprintf(stderr, "tolvs-bench: %s\n", message.c_str());
  std::exit(1);
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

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
  // The parent's write end has to go, or the read below would never see the end of the output.
  close(fds[1]);
  if (rc != 0) Fail("cannot start " + args[0]);
  char buffer[4096];
  // Read to the end before waiting: a child with more output than the pipe holds would block, and
  // waitpid with it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out->append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int RunOne(const std::string& location, const std::string& module, const std::string& capture,
           const std::string& trace_path, int workers, bool timers) {
  std::unique_ptr<payroll::Database> db;
  payroll::Status s = payroll::OpenDatabase(location, false, &db);
  if (s.ok()) {
    // Written in both cases, so that the run doesn't depend on what the database held, and before
    // the timing wrapper goes on, so that it counts in no phase.
    s = db->Execute("UPDATE VSV SET VALOR = ? WHERE NOMBRE = 'MSP:DEBUGTOLVU'",
                    {payroll::Value::Of(trace_path.empty() ? "0" : "1")});
  }
  TimedDatabase* timed = nullptr;
  if (s.ok() && timers) {
    auto wrapped = std::make_unique<TimedDatabase>(std::move(db));
    // db owns the wrapper; this pointer is kept to reach times() after the run.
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
    // The statement SELECT 1 is written as 8, a newline and the text; the size lets a text hold
    // newlines itself.
    options.observe_statement = [&out](std::string_view sql) { out << sql.size() << '\n' << sql; };
  }
  payroll::RunResult result;
  const auto started = Clock::now();
  const uint64_t started_ticks = Ticks();
  if (s.ok()) s = payroll::RunPeriod(*db, options, &result);
  // Measures the tick rate over the run itself: 6e9 ticks in 2 s give 3e9 a second.
  const double ticks_per_second = static_cast<double>(Ticks() - started_ticks) /
                                  std::chrono::duration<double>(Clock::now() - started).count();
  if (!s.ok()) {
    std::fprintf(stderr, "run: %s\n", s.message().c_str());
    return 1;
  }
  // The workers are forked, not exec'd: their peaks are their own.
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%.9f %ld %ld %ld", result.seconds, result.loans, PeakKib(), children.ru_maxrss);
  // Zeros stand in without timers, so that the line keeps its number of fields.
  for (double t : timed != nullptr ? timed->times(ticks_per_second) : PhaseTimes{}) std::printf(" %.9f", t);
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
  // A failed read leaves the stream failed, so one test covers every field.
  if (!in) Fail("the run printed no measure: " + out);
  m.peak_mib = static_cast<double>(std::max(self_kib, worker_kib)) / 1024.0;
  return m;
}

}  // namespace tolvs::bench
