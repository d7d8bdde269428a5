// tolvs: the payroll host's command line. One dispatch over the subcommands; exit 0 on success, 1 when the
// work failed (the message says what and which loan), 2 on bad usage.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "payroll/adapter/module_loader.h"
#include "payroll/backend/database.h"
#include "payroll/command/command_support.h"
#include "payroll/command/standard_output.h"
#include "payroll/command/usage_message.h"
#include "payroll/cycle_commands/check_command.h"
#include "payroll/cycle_commands/close_command.h"
#include "payroll/cycle_commands/copy_database.h"
#include "payroll/cycle_commands/entries_command.h"
#include "payroll/cycle_commands/exchange_commands.h"
#include "payroll/cycle_commands/journal_command.h"
#include "payroll/cycle_commands/periods_command.h"
#include "payroll/cycle_commands/reconcile_command.h"
#include "payroll/cycle_commands/run_command.h"
#include "payroll/loan_commands/event_commands.h"
#include "payroll/loan_commands/explain_command.h"
#include "payroll/loan_commands/payoff_command.h"
#include "payroll/loan_commands/prepay_command.h"
#include "payroll/loan_commands/schedule_command.h"
#include "payroll/loan_commands/statement_command.h"
#include "payroll/setup/demo_data.h"

namespace {

using namespace tolvs::payroll;

// What --db, --from and --to take: a PostgreSQL URI, or an SQLite file that is not a directory.
const CLI::Validator kLocation(
    [](std::string& where) -> std::string {
      // CLI11 takes a non-empty return as the error text and an empty one as acceptance.
      if (where.empty()) return "is empty; give an SQLite file or a postgresql:// URI";
      if (where.starts_with("postgresql://") || where.starts_with("postgres://")) return "";
      std::error_code ec;
      // The overload with an error_code does not throw, and a path that does not exist yet answers
      // false, so init, demo and copy can name a file still to be made.
      if (std::filesystem::is_directory(where, ec)) {
        return "'" + where + "' is a directory; give an SQLite file, such as " +
               (std::filesystem::path(where) / "payroll.db").string();
      }
      return "";
    },
    "", "location");

// The parser keeps a reference to `where` and fills it during the parse, so the string has to
// outlive app.parse(); a temporary would not do.
CLI::Option* AddLocation(CLI::App* command, const std::string& name, std::string& where,
                         const std::string& what) {
  return command->add_option(name, where, what)->required()->check(kLocation)->type_name("FILE|URI");
}

// Handed to set_version_flag as a function, so this text is built only when --version is given.
std::string Version() { return std::string("tolvs ") + TOLVS_VERSION + "\nmodule: " + DefaultModulePath(); }

// Parses the command line and runs the command chosen; answers the exit status.
int Dispatch(int argc, char** argv) {
  // Works in three stages: the subcommands are declared with the variables their options fill, the
  // command line is parsed, and then the branch of the chosen subcommand runs. Many of those
  // variables are locals here, so they have to be declared before the parse and used before this
  // function returns.
  CLI::App app{"tolvs: loan deductions of a payroll period, on an SQLite file or a PostgreSQL server",
               "tolvs"};
  // Before the subcommands, which take it from here.
  app.failure_message(UsageMessage);
  // Exactly one subcommand is required, so a bare `tolvs` is a usage error, and the order of the
  // branches after the parse does not decide which command runs.
  app.require_subcommand(1);
  app.set_version_flag("--version", Version, "Print the version and the module it loads");
  app.footer(
      "Every --db also takes a PostgreSQL URI (postgresql://user@host/name). Exit status: 0 done, 1 the work "
      "failed, 2 bad usage.\n\nExample:\n  tolvs demo --db demo.db && tolvs run --db demo.db --year 2024 "
      "--month 3");
  // init, demo, run and simulate share this string, which works because only one of them can be
  // chosen.
  std::string db_path;
  const std::string db_help = "SQLite file or postgresql:// URI";

  auto* init = app.add_subcommand("init", "Create an empty payroll database");
  AddLocation(init, "--db", db_path, db_help);
  init->footer("Example:\n  tolvs init --db payroll.db");

  auto* demo = app.add_subcommand("demo", "Create a database holding a small realistic payroll");
  AddLocation(demo, "--db", db_path, db_help);
  demo->footer("Example:\n  tolvs demo --db demo.db");

  RunOptions run_options;
  // Held as text for the parser and turned into an OnStop after the parse; IsMember limits it to
  // the two words.
  std::string on_stop = "end";
  auto* run = app.add_subcommand("run", "Run a payroll period: one call of the module per loan");
  AddLocation(run, "--db", db_path, db_help);
  run->add_option("--year", run_options.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  run->add_option("--month", run_options.month, "Payroll month, 1 to 12")
      ->required()
      ->check(CLI::Range(1, 12));
  AddPeriodOption(run, &run_options.period);
  run->add_option("--type", run_options.type, "Only loans of this payroll type");
  run->add_option("--loan", run_options.loans, "Only these loans (repeatable)");
  run->add_option("--trace", run_options.trace_path, "Write the trace file here, one record a line");
  run->add_option("--on-stop", on_stop, "At a stop message: end the run (rolled back) or continue")
      ->check(CLI::IsMember({"end", "continue"}))
      ->capture_default_str();
  run->add_option("--workers", run_options.workers, "Worker processes computing the loans")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  // default_str changes only what the help shows: run_options.module_path keeps its initial value
  // unless the option is given.
  run->add_option("--module", run_options.module_path, "The module to load")
      ->default_str(DefaultModulePath());
  std::string explain_path;
  run->add_option("--explain", explain_path, "Also explain every loan of the run into this file, JSON lines");
  run->add_flag("--allow-gap", run_options.allow_gap,
                "No warning of a period since the type's last closed one that was never run");
  run->add_flag("--verbose", run_options.list_all_not_deducted,
                "List every loan that lost a part of its deduction, not the first five");
  bool statements_as_given = false;
  run->add_flag("--statements-as-given", statements_as_given,
                "Run each of the module's statements as handed over, not as a prepared shape with its values "
                "bound (also TOLVS_STATEMENTS_AS_GIVEN=1)");
  run->footer("Example:\n  tolvs run --db demo.db --year 2024 --month 3 --trace trace.txt");

  SimulationOptions sim_options;
  auto* simulate = AddSimulateCommand(app, &db_path, &sim_options);
  CheckArgs check_args;
  auto* check = AddCheckCommand(app, &check_args);

  // An AddedCommand pairs a subcommand with the closure that runs it, so this function needs no
  // option variables for it.
  const AddedCommand entries = AddEntriesCommand(app);

  std::string copy_from, copy_to;
  auto* copy = app.add_subcommand("copy", "Copy a whole payroll database between SQLite and PostgreSQL");
  AddLocation(copy, "--from", copy_from, "Source: SQLite file or postgresql:// URI");
  AddLocation(copy, "--to", copy_to, "Target, new or empty: SQLite file or postgresql:// URI");
  copy->footer("Example:\n  tolvs copy --from demo.db --to 'postgresql://payroll@dbhost/payroll'");

  CloseCommands close_commands;
  AddCloseCommands(app, &close_commands);
  ScheduleCommand schedule_command;
  AddScheduleCommand(app, &schedule_command);

  const AddedCommand explain = AddExplainCommand(app);
  const AddedCommand journal = AddJournalCommand(app);
  const AddedCommand reconcile = AddReconcileCommand(app);
  const AddedCommand periods = AddPeriodsCommand(app);
  const std::vector<AddedCommand> exchange = AddExchangeCommands(app);
  const AddedCommand statement = AddStatementCommand(app);
  // Added after the others, so that the list of commands a mistyped one is answered with keeps its order.
  const AddedCommand payoff = AddPayoffCommand(app);
  const AddedCommand prepay = AddPrepayCommand(app);
  const AddedCommand settle = AddSettleCommand(app);
  const AddedCommand rate = AddRateCommand(app);

  // What every command shares, for the commands made in files of their own: --db checked as a location, the
  // module's default shown, and an example.
  const std::pair<const char*, const char*> examples[] = {
      {"simulate",
       "tolvs simulate --db demo.db --loan P-0004 --installments 24 --amount 6000000 --year 2024 --month 3"},
      {"check", "tolvs check --db demo.db --year 2024 --month 3"},
      {"entries",
       "tolvs entries --db demo.db --year 2024 --month 3 --type Q --format csv\n"
       "  tolvs entries --db demo.db --year 2024 --month 3 --shortfall"},
      {"close", "tolvs close --db demo.db --year 2024 --month 3 --dry-run"},
      {"discard", "tolvs discard --db demo.db --year 2024 --month 3"},
      {"reopen", "tolvs reopen --db demo.db --year 2024 --month 3"},
      {"prepay",
       "tolvs prepay --db demo.db --loan P-0004 --amount 1000000 --year 2024 --month 3 --keep term"},
      {"settle", "tolvs settle --db demo.db --loan P-0008 --year 2024 --month 3"},
      {"rate", "tolvs rate --db demo.db --class LIB --from 2024-04 --rate 20 --keep term"},
      {"schedule",
       "tolvs schedule --db demo.db --loan P-0001 --from 2024-03 --periods 12 --chart p-0001.svg"},
      {"explain", "tolvs explain --db demo.db --year 2024 --month 3 --loan P-0002"},
      {"payoff", "tolvs payoff --db demo.db --loan P-0003 --date 2024-03-31"},
      {"journal", "tolvs journal --db demo.db --year 2024 --month 3 --map docs/accounts-demo.csv"},
      {"reconcile", "tolvs reconcile --db demo.db --year 2024 --month 4 --type M --fail-on error"},
      {"periods", "tolvs periods --db demo.db --type M"},
      {"statement", "tolvs statement --db demo.db --employee E-1001 --out e-1001.html"},
      {"import", "tolvs import --db payroll.db --table MSP loans.csv"},
      {"export", "tolvs export --db demo.db --table MSP > loans.csv"},
      {"template", "tolvs template --table MSP > loans.csv"},
  };
  // get_subcommand throws for a name that was not added, and this loop stands outside the try
  // below. So each name in the table has to match a command registered above, and the loop has to
  // follow the Add calls.
  for (const auto& [name, example] : examples) {
    CLI::App* command = app.get_subcommand(name);
    if (CLI::Option* db = command->get_option_no_throw("--db")) db->check(kLocation)->type_name("FILE|URI");
    if (CLI::Option* module = command->get_option_no_throw("--module"))
      module->default_str(DefaultModulePath());
    // The indent here covers only the first example line, which is why the second line of the
    // entries example carries its own two spaces.
    command->footer(std::string("Example:\n  ") + example);
  }

  // A request for help or the version arrives as a ParseError too. app.exit prints the text or the
  // message, and its other codes are folded into kBadUsage so that they do not become exit
  // statuses of their own.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version answer 0; anything else is bad usage.
    return app.exit(e) == 0 ? kDone : kBadUsage;
  }

  // A negative answer means none of these commands was chosen and the search goes on; zero or more
  // is the exit status. The schedule command on the next line works the same way.
  if (const int status = RunCloseCommands(close_commands); status >= 0) return status;
  if (const int status = RunScheduleCommand(schedule_command); status >= 0) return status;
  std::unique_ptr<Database> db;
  if (*init || *demo) {
    Status s = *demo ? CreatePayroll(db_path, &db) : InitPayroll(db_path, &db);
    if (s.ok() && *demo) s = WriteDemoData(*db);
    if (!s.ok()) return Fail(s);
    std::printf("%s: %s payroll database created\n", DescribeLocation(db_path).c_str(),
                *demo ? "demo" : "empty");
    return kDone;
  }
  if (*run) {
    run_options.on_stop = on_stop == "continue" ? OnStop::Continue : OnStop::End;
    run_options.location = db_path;
    // Has to come before the run opens its connections. Without the flag the environment is left
    // alone, so a variable set by the caller still counts.
    if (statements_as_given)
      setenv("TOLVS_STATEMENTS_AS_GIVEN", "1", 1);  // read by every connection, workers' too
    return explain_path.empty() ? RunCommand(db_path, run_options)
                                : RunExplained(db_path, run_options, explain_path);
  }
  if (*entries.command) return entries.run();
  if (*explain.command) return explain.run();
  if (*payoff.command) return payoff.run();
  if (*journal.command) return journal.run();
  if (*prepay.command) return prepay.run();
  if (*settle.command) return settle.run();
  if (*rate.command) return rate.run();
  if (*reconcile.command) return reconcile.run();
  if (*periods.command) return periods.run();
  if (*statement.command) return statement.run();
  for (const AddedCommand& command : exchange) {
    if (*command.command) return command.run();
  }
  if (*simulate) return SimulateCommand(db_path, sim_options);
  if (*check) return CheckCommand(check_args);
  if (*copy) {
    long rows = 0;
    // A progress line on standard error, only when it is a terminal.
    CopyProgress progress;
    // Redirected standard error leaves `progress` empty, and CopyTable tests for that before it
    // calls.
    if (isatty(STDERR_FILENO)) {
      // The carriage return goes back to the line's start and the escape clears the rest, so a
      // shorter text leaves nothing of a longer one. The name is printed by length because a
      // string_view need not end in NUL. CopyTable calls this at multiples of 10000 of a count
      // that runs on across tables: at 20000, not at 19999.
      progress = [](std::string_view table, long copied) {
        std::fprintf(stderr, "\r%ld rows copied (table %.*s)\033[K", copied, static_cast<int>(table.size()),
                     table.data());
      };
    }
    const Status s = CopyPayroll(copy_from, copy_to, &rows, progress);
    if (progress && rows >= 10000) std::fprintf(stderr, "\n");
    // CopyDatabase writes in one transaction and rolls it back on an error, which is what lets the
    // message say that nothing was copied.
    if (!s.ok()) return Fail(s.Context("nothing was copied"));
    std::printf("copied %ld rows from %s to %s\n", rows, DescribeLocation(copy_from).c_str(),
                DescribeLocation(copy_to).c_str());
    return kDone;
  }
  // Reached only by a subcommand that was declared but has no branch above; a new command needs
  // both.
  return kBadUsage;
}

// Whether the command line names a command that commits changes to a database when it succeeds (a dry run
// of a close does not).
bool ChangesTheDatabase(int argc, char** argv) {
  // Looks at the raw words, since Dispatch returns only a status and its parser is gone by now.
  // The command is taken to be the first word.
  if (argc < 2) return false;
  const std::string_view command = argv[1];
  // Scanned before the command names and so outranks them: `close --dry-run` answers false
  // although close is in the list below.
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--dry-run") return false;
  }
  if (command == "periods") return argc > 2 && std::string_view(argv[2]) == "add";
  // Kept by hand: a new command that commits changes has to be named here, or main passes false to
  // FinishOutput for it.
  for (const char* writing :
       {"init", "demo", "run", "close", "reopen", "discard", "import", "copy", "prepay", "settle", "rate"}) {
    if (command == writing) return true;
  }
  return false;
}

}  // namespace

// What a command prints is only done once it reached standard output: a write that failed there (a full
// disk, an I/O error) fails the command, whichever command it was.
int main(int argc, char** argv) {
  // Has to come before Dispatch, so that it stands ahead of the first output of a command.
  WatchStandardOutput();
  const int status = Dispatch(argc, argv);
  // The command's status goes in together with whether it is one that changes a database, and what
  // FinishOutput returns becomes the exit status.
  return FinishOutput(status, ChangesTheDatabase(argc, argv));
}
