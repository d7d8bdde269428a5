/*
 * Prints a period's entries, or with --shortfall the amounts its run computed and did not deduct
 * whole. AddEntriesCommand binds the options to one shared object and returns the subcommand with
 * a callback that picks between the two reports after parsing. Both check the query against the
 * database before reading and write the report to standard output. Notes about an empty result go
 * to standard error, so CSV and JSON output stays parseable.
 */
#include "payroll/cycle_commands/entries_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "payroll/command/command_support.h"
#include "payroll/entries/entries_report.h"
#include "payroll/entries/shortfall_report.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

struct EntriesOptions {
  std::string db;
  EntriesQuery query;
  std::string format = "table";
  bool safe_csv = false;
  bool shortfall = false;

  // Text other than csv or json means a table; the check on --format refuses unknown names before
  // this is asked.
  ReportFormat report_format() const {
    return format == "csv" ? ReportFormat::Csv : format == "json" ? ReportFormat::Json : ReportFormat::Table;
  }
  CsvCells cells() const { return safe_csv ? CsvCells::SpreadsheetSafe : CsvCells::AsStored; }
};

// Rows are gathered in a vector before anything is printed, so that an empty result can be
// explained first. Each step runs only while s is ok, and the first failure reaches Fail at the
// end.
int ShortfallCommand(const EntriesOptions& o) {
  const EntriesQuery& query = o.query;
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(o.db, &db);
  std::vector<ShortfallRow> rows;
  if (s.ok()) s = CheckEntriesQuery(*db, query);
  if (s.ok()) s = ReadShortfall(*db, query, &rows);
  if (s.ok() && rows.empty()) {
    // Nothing kept is an answer only for a period that was run: say which it is.
    std::vector<Value> params{Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month}),
                              Value::Of(int64_t{query.period})};
    // The placeholders are filled in order: year, month, period, then the type when one was given.
    // The type's clause and its parameter must therefore be added together, and LIMIT goes on
    // last.
    std::string sql = "SELECT 1 FROM TAB_N WHERE ANO = ? AND MES = ? AND PERIODO = ?";
    if (!query.type.empty()) {
      sql += " AND TIPO_NOMINA = ?";
      params.push_back(Value::Of(query.type));
    }
    std::unique_ptr<Cursor> run_rows;
    bool was_run = false;
    s = db->Query(sql + " LIMIT 1", params, &run_rows);
    // One row is enough to show that the period was run, so the cursor is advanced once.
    if (s.ok()) s = run_rows->Next(&was_run);
    if (s.ok()) {
      std::cerr << "tolvs: "
                << (was_run ? "every amount the run of the period computed was deducted whole (nothing in "
                              "LIQ_FALTA)"
                            : NoEntriesNote(query))
                << "\n";
    }
  }
  // Runs for no rows too, so the chosen format still gets its empty report after the note.
  if (s.ok()) s = PrintShortfall(rows, o.report_format(), std::cout, o.cells());
  if (!s.ok()) return Fail(s);
  return kDone;
}

int EntriesCommand(const EntriesOptions& o) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(o.db, &db);
  // The report reads the period twice (to check and measure it, then to print it): both in one snapshot.
  std::optional<TransactionGuard> snapshot;
  // The guard is made only when the open succeeded, as *db needs a connection. Being declared
  // after db, it is destroyed before it, while the connection still exists.
  if (s.ok()) s = snapshot.emplace(*db).BeginSnapshot();
  if (s.ok()) s = CheckEntriesQuery(*db, o.query);
  if (s.ok()) {
    // PrintEntries is given a way to read the entries and not the entries themselves, so it can go
    // over them again and choose the order of each pass through by_sequence.
    s = PrintEntries([&](bool by_sequence,
                         const EntryVisitor& each) { return EachEntry(*db, o.query, by_sequence, each); },
                     o.report_format(), std::cout, o.cells(),
                     [&](long count) {
                       // No entries is an answer, not a failure: a run can post nothing, and the table has no
                       // record of runs to tell that from a period never run. Standard output stays a valid,
                       // empty report.
                       if (count == 0) std::cerr << "tolvs: " << NoEntriesNote(o.query) << "\n";
                     });
  }
  if (!s.ok()) return Fail(s);
  return kDone;
}

}  // namespace

// The options are bound to addresses inside *o, which must outlive this function. The returned
// callback holds a copy of the shared pointer and so keeps them alive through parsing and running.
AddedCommand AddEntriesCommand(CLI::App& app) {
  auto o = std::make_shared<EntriesOptions>();
  CLI::App* entries = app.add_subcommand("entries", "Print the entries of a period");
  entries->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  entries->add_option("--year", o->query.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  entries->add_option("--month", o->query.month, "Payroll month, 1 to 12")
      ->required()
      ->check(CLI::Range(1, 12));
  AddPeriodOption(entries, &o->query.period);
  entries->add_option("--type", o->query.type, "Only this payroll type");
  entries->add_option("--loan", o->query.loans, "Only these loans (repeatable)");
  entries->add_option("--format", o->format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  entries->add_flag("--safe-csv", o->safe_csv, kSafeCsvHelp);
  entries->add_flag(
      "--shortfall", o->shortfall,
      "What the run computed and did not deduct whole (the pay cap, deferrals): each loan's part "
      "with its concept, the amount computed and deducted, and why");
  // The flag is looked at when the callback runs, since it has no parsed value yet while the
  // command is being added.
  return {entries, [o] { return o->shortfall ? ShortfallCommand(*o) : EntriesCommand(*o); }};
}

}  // namespace tolvs::payroll
