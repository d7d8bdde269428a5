// tolvs: the payroll host's command line. One dispatch over the subcommands; exit 0 on success, 1 when the
// work failed (the message says what and which loan), 2 on bad usage.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "host/real_text.h"
#include "payroll/backend/database.h"
#include "payroll/commands/check_command.h"
#include "payroll/commands/command_support.h"
#include "payroll/commands/copy_database.h"
#include "payroll/commands/demo_data.h"
#include "payroll/commands/entries_report.h"
#include "payroll/commands/run_command.h"
#include "payroll/mapping/schema.h"

// Declares the subcommands, parses once, then runs the one that was named. The variables bound to
// options are locals of main, so they outlive both the parse and the work, and each branch returns
// its own exit code.
int main(int argc, char** argv) {
  using namespace tolvs::payroll;
  CLI::App app{"tolvs: loan deductions of a payroll period, on an SQLite file or a PostgreSQL server"};
  // Demands exactly one subcommand, so the branches after the parse exclude each other.
  app.require_subcommand(1);
  // Several subcommands bind --db to this one variable; they cannot clash, since a single
  // subcommand is parsed per call.
  std::string db_path;

  auto* init = app.add_subcommand("init", "Create an empty payroll database");
  init->add_option("--db", db_path, "SQLite file or postgresql:// URI")->required();

  auto* demo = app.add_subcommand("demo", "Create a database holding a small realistic payroll");
  demo->add_option("--db", db_path, "SQLite file or postgresql:// URI")->required();

  RunOptions run_options;
  // Bound as text so that the parser can check it against the two words; it becomes an OnStop
  // value after the parse.
  std::string on_stop = "end";
  auto* run = app.add_subcommand("run", "Run a payroll period: one call of the module per loan");
  run->add_option("--db", db_path, "SQLite file or postgresql:// URI")->required();
  run->add_option("--year", run_options.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  run->add_option("--month", run_options.month, "Payroll month, 1 to 12")
      ->required()
      ->check(CLI::Range(1, 12));
  run->add_option("--type", run_options.type, "Only loans of this payroll type");
  run->add_option("--loan", run_options.loans, "Only these loans (repeatable)");
  run->add_option("--trace", run_options.trace_path, "Write the trace file here, one record a line");
  run->add_option("--on-stop", on_stop, "At a stop message: end the run (rolled back) or continue")
      ->check(CLI::IsMember({"end", "continue"}));
  run->add_option("--workers", run_options.workers, "Worker processes computing the loans")
      ->check(CLI::Range(1, 256));
  run->add_option("--module", run_options.module_path,
                  "The module to load (default: libtolvs.so beside tolvs)");

  // simulate fills the shared db_path through the pointer, while check keeps its arguments in its
  // own struct.
  SimulationOptions sim_options;
  auto* simulate = AddSimulateCommand(app, &db_path, &sim_options);
  CheckArgs check_args;
  auto* check = AddCheckCommand(app, &check_args);

  int year = 0, month = 0;
  std::string type, format = "table";
  auto* entries = app.add_subcommand("entries", "Print the entries of a period");
  entries->add_option("--db", db_path, "SQLite file or postgresql:// URI")->required();
  entries->add_option("--year", year, "Payroll year")->required();
  entries->add_option("--month", month, "Payroll month")->required();
  entries->add_option("--type", type, "Only this payroll type");
  entries->add_option("--format", format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));

  std::string copy_from, copy_to;
  auto* copy = app.add_subcommand("copy", "Copy a whole payroll database between SQLite and PostgreSQL");
  copy->add_option("--from", copy_from, "Source: SQLite file or postgresql:// URI")->required();
  copy->add_option("--to", copy_to, "Target, new or empty: SQLite file or postgresql:// URI")->required();

  // The help exceptions derive from ParseError, so they must be caught before it. Asking for help
  // then exits with the library's success code, while a real parse error prints its message and
  // returns 2 in place of the library's own number.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  std::unique_ptr<Database> db;
  // A subcommand tests true when it was given on the command line. Both commands create the
  // database the same way, and demo then fills it.
  if (*init || *demo) {
    Status s = CreatePayroll(db_path, &db);
    // Demo data is written only into a database that was just created without error.
    if (s.ok() && *demo) s = WriteDemoData(*db);
    if (!s.ok()) return Fail(s);
    std::printf("%s: %s payroll database created\n", DescribeLocation(db_path).c_str(),
                *demo ? "demo" : "empty");
    return 0;
  }
  if (*run) {
    // The parser has let through only end and continue, so whatever is not continue is end.
    run_options.on_stop = on_stop == "continue" ? OnStop::Continue : OnStop::End;
    run_options.location = db_path;
    return RunCommand(db_path, run_options);
  }
  if (*simulate) return SimulateCommand(db_path, sim_options);
  if (*check) return CheckCommand(check_args);
  if (*copy) {
    long rows = 0;
    const Status s = CopyPayroll(copy_from, copy_to, &rows);
    if (!s.ok()) return Fail(s.Context("nothing was copied"));
    std::printf("copied %ld rows from %s to %s\n", rows, DescribeLocation(copy_from).c_str(),
                DescribeLocation(copy_to).c_str());
    return 0;
  }
  if (*entries) {
    Status s = OpenPayroll(db_path, &db);
    std::vector<EntryRow> rows;
    if (s.ok()) s = ReadEntries(*db, year, month, type, &rows);
    // Printing can fail too, for instance on text that JSON cannot carry, so its status replaces
    // the earlier one and decides the exit code.
    if (s.ok()) {
      s = PrintEntries(rows,
                       format == "csv"    ? ReportFormat::Csv
                       : format == "json" ? ReportFormat::Json
                                          : ReportFormat::Table,
                       std::cout);
    }
    if (!s.ok()) return Fail(s);
    return 0;
  }
  // A fallback for a parse that selected none of the branches above; it counts as bad usage.
  return 2;
}
