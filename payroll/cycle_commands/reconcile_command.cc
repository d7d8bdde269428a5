#include "payroll/cycle_commands/reconcile_command.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "payroll/command/command_support.h"
#include "payroll/entries/entries_report.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_report.h"
#include "payroll/reconcile/reconcile_spill.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

struct ReconcileOptions {
  std::string db, type, against, format = "table", fail_on;
  int year = 0, month = 0, period = 1;
  double threshold = 0.5;
  bool safe_csv = false;
};

// A period YYYY-MM, or YYYY-MM/N for the month's period N: whether `text` is one, and its parts.
bool ParsePeriod(const std::string& text, int* year, int* month, int* number) {
  char rest = 0;
  *number = 1;
  const int read = std::sscanf(text.c_str(), "%d-%d/%d%c", year, month, number, &rest);
  if (read != 2 && read != 3) return false;
  if (read == 2 && text.find('/') != std::string::npos) return false;
  return *year >= 1801 && *year <= 9999 && *month >= 1 && *month <= 12 && *number >= 1 && *number <= 9;
}

// --against: a period YYYY-MM (or YYYY-MM/N) from 1801-01 to 9999-12.
CLI::Validator PeriodValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int year = 0, month = 0, number = 1;
        if (!ParsePeriod(text, &year, &month, &number))
          return "'" + text +
                 "' is not a period YYYY-MM (or YYYY-MM/N, its period N) from 1801-01 to 9999-12";
        return "";
      },
      "", "period");
}

// --threshold: a share of 0 or more, the whole text a number.
CLI::Validator ShareValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double share = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), share);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(share >= 0) ||
            !std::isfinite(share))
          return "'" + text + "' is not a share of 0 or more (0.5 is 50%)";
        return "";
      },
      "", "share");
}

// The command once its options are read: the report made and printed; answers the exit status.
int RunReconcile(const ReconcileOptions& o) {
  ReconcileRequest request;
  request.year = o.year;
  request.month = o.month;
  request.type = o.type;
  request.threshold = o.threshold;
  request.period = o.period;
  if (!o.against.empty())
    ParsePeriod(o.against, &request.against_year, &request.against_month, &request.against_period);
  if (request.against_year == request.year && request.against_month == request.month &&
      request.against_period == request.period) {
    std::cerr << "tolvs: --against " << o.against << " is the period itself; name another\n";
    return kBadUsage;
  }
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(o.db, &db);
  // Every read of both periods as of one moment; on PostgreSQL the reads by loan then stream through
  // cursors of that transaction, a batch at a time, instead of each coming to the client whole.
  std::optional<TransactionGuard> snapshot;
  if (s.ok()) s = snapshot.emplace(*db).BeginSnapshot();
  // The lines go to temporary files as the loans are checked, and are printed from there: the period is
  // held a loan at a time, and its report a line at a time.
  ReconcileReport report;
  ReconcileSpill lines;
  if (s.ok()) s = Reconcile(*db, request, &report, lines);
  if (s.ok()) {
    s = PrintReconcile(report, lines,
                       o.format == "csv"    ? ReportFormat::Csv
                       : o.format == "json" ? ReportFormat::Json
                                            : ReportFormat::Table,
                       std::cout, o.safe_csv ? CsvCells::SpreadsheetSafe : CsvCells::AsStored);
  }
  if (!s.ok()) return Fail(s);
  if (report.concepts.empty()) {
    std::cerr << "tolvs: no entries in " << report.period
              << (report.against.empty() ? std::string() : " nor in " + report.against)
              << (o.type.empty() ? std::string() : " of type " + o.type)
              << (report.against.empty() ? ": it has not been run, or its run posted none\n"
                                         : ": neither has been run, or their runs posted none\n");
  }
  const long failing = o.fail_on == "warn"    ? report.errors + report.warnings
                       : o.fail_on == "error" ? report.errors
                                              : 0;
  if (failing > 0) {
    std::cerr << "tolvs: " << FlagCounts(report) << ": --fail-on " << o.fail_on << " is met\n";
    return kFailed;
  }
  return kDone;
}

}  // namespace

AddedCommand AddReconcileCommand(CLI::App& app) {
  auto o = std::make_shared<ReconcileOptions>();
  CLI::App* c = app.add_subcommand(
      "reconcile",
      "Set a period's entries against another period's and against its close; flag what does not add up");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  AddPeriodOption(c, &o->period);
  c->add_option("--type", o->type, "Only this payroll type");
  c->add_option("--against", o->against, "The period to compare with, YYYY-MM; the month before by default")
      ->type_name("Y-M")
      ->check(PeriodValidator());
  c->add_option("--threshold", o->threshold, "The share an amount may move between the periods (0.5: 50%)")
      ->check(ShareValidator())
      ->capture_default_str();
  c->add_option("--format", o->format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  c->add_option("--fail-on", o->fail_on, "Exit 1 when there is a flag of this severity (warn: any flag)")
      ->check(CLI::IsMember({"warn", "error"}));
  c->add_flag("--safe-csv", o->safe_csv, kSafeCsvHelp);
  return {c, [o] { return RunReconcile(*o); }};
}

}  // namespace tolvs::payroll
