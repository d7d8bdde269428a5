/*
 * Declares the options of `tolvs schedule` on a ScheduleCommand and, after parsing, turns them
 * into one ScheduleRequest for ScheduleLoan. Mistakes in the command line are answered with
 * kBadUsage before the database is opened. From there one Status runs through opening, projecting,
 * drawing and printing, and a step is skipped once an earlier one has failed. The chart file is
 * opened before the projection but committed last, after the schedule has gone to standard output.
 */
#include "payroll/loan_commands/schedule_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "payroll/backend/database_files.h"
#include "payroll/command/command_support.h"
#include "payroll/cycle_commands/run_command.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_order.h"
#include "payroll/run/output_file.h"
#include "payroll/schedule/schedule_chart.h"
#include "payroll/schedule/schedule_report.h"

namespace tolvs::payroll {
namespace {

// The size and the dash at index 4 fix the layout, and %c catches a character left after the
// month: 2024-7x has 7 characters but scans as three items, so it is refused. The ranges are
// tested last, when sscanf has set both numbers; 2024-13 fails there. *year and *month may be
// overwritten even when the answer is false.
bool ParseMonth(const std::string& text, int* year, int* month) {
  char extra = 0;
  return text.size() == 7 && std::sscanf(text.c_str(), "%4d-%2d%c", year, month, &extra) == 2 &&
         text[4] == '-' && *year >= 1801 && *year <= 9999 && *month >= 1 && *month <= 12;
}

}  // namespace

// CLI11 binds the options to the fields of *c by reference, so *c must stay where it is until
// RunScheduleCommand has run. A field whose option is not given keeps its initial value, such as
// table for the format.
void AddScheduleCommand(CLI::App& app, ScheduleCommand* c) {
  c->command = app.add_subcommand(
      "schedule", "Project one loan period by period with the module and the close; writes nothing");
  c->command->add_option("--db", c->db, "SQLite file or postgresql:// URI")->required();
  c->command->add_option("--loan", c->request.loan, "The loan")->required();
  c->command->add_option("--from", c->from, "The first period, YYYY-MM")->required();
  c->command
      ->add_option(
          "--periods", c->request.periods,
          "Periods to project (default: until the balance is paid and no late interest is charged after it, "
          "at most 600)")
      ->check(CLI::Range(1, kMostScheduledPeriods));
  c->command->add_option("--format", c->format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  c->command->add_option("--chart", c->chart, "Also draw the schedule as an SVG image into this file");
  c->command->add_option("--prepay", c->prepay,
                         "Show the effect of a prepayment of this amount, not recorded: it is applied on the "
                         "schedule's copy only (give --in and --keep with it)");
  c->command->add_option("--in", c->in, "The month of the --prepay, YYYY-MM");
  c->command
      ->add_option(
          "--keep", c->keep,
          "What the --prepay keeps: installment (the loan is paid earlier) or term (the installment is "
          "lowered to pay the rest over the installments left)")
      ->check(CLI::IsMember({"installment", "term"}));
  c->command->add_option("--pay", c->pay,
                         "The employee's net pay per period (NETO.VALOR, above 0), put in every projected "
                         "period so that the type's cap (TNM.TOPE) cuts what it cannot bear; the net pay is "
                         "taken as this loan's alone");
  AddLoanOptions(c->command, &c->new_loan, false);
}

int RunScheduleCommand(ScheduleCommand& c) {
  // An App converts to true once it was parsed, so -1 tells the caller that another command was
  // given.
  if (!*c.command) return -1;
  if (!ParseMonth(c.from, &c.request.year, &c.request.month)) {
    std::cerr << "tolvs: --from " << c.from
              << " is not a period YYYY-MM (year 1801 to 9999, month 01 to 12)\n";
    return kBadUsage;
  }
  // The three options make sense only together, so their occurrences are added up: --prepay with
  // --in but no --keep counts 2 and is refused, while 0 leaves request.prepay unset.
  const std::size_t prepay_options =
      c.command->count("--prepay") + c.command->count("--in") + c.command->count("--keep");
  if (prepay_options > 0) {
    if (prepay_options != 3) {
      std::cerr << "tolvs: a prepayment to show needs --prepay, --in and --keep together\n";
      return kBadUsage;
    }
    ProposedPrepayment p;
    char* end = nullptr;
    p.amount = std::strtod(c.prepay.c_str(), &end);
    // strtod stops at the first character it cannot use, so the whole text must have been
    // consumed: 100x ends at index 3 of 4. Empty text would pass that test, hence its own check,
    // and strtod also reads inf and nan, which isfinite refuses.
    if (c.prepay.empty() || end != c.prepay.c_str() + c.prepay.size() || !std::isfinite(p.amount)) {
      std::cerr << "tolvs: --prepay " << EscapedWhole(c.prepay) << " for loan "
                << QuotedForMessage(c.request.loan) << " is not an amount\n";
      return kBadUsage;
    }
    if (!ParseMonth(c.in, &p.year, &p.month)) {
      std::cerr << "tolvs: --in " << EscapedWhole(c.in)
                << " is not a period YYYY-MM (year 1801 to 9999, month 01 to 12)\n";
      return kBadUsage;
    }
    p.keep_term = c.keep == "term";
    c.request.prepay = p;
  }
  if (c.command->count("--pay") > 0) {
    char* end = nullptr;
    const double pay = std::strtod(c.pay.c_str(), &end);
    if (c.pay.empty() || end != c.pay.c_str() + c.pay.size()) {
      std::cerr << "tolvs: --pay " << EscapedWhole(c.pay) << " for loan " << QuotedForMessage(c.request.loan)
                << " is not an amount\n";
      return kBadUsage;
    }
    c.request.net_pay = pay;
  }
  // Giving a class is what makes the loan a new one; without it the request's new_loan stays unset
  // and the other terms have nothing to describe.
  const bool new_loan = c.new_loan.class_code.has_value();
  // count throws for a name the command does not have, so these names must match the ones
  // AddLoanOptions registers.
  for (const char* option :
       {"--installments", "--amount", "--rate", "--interest-period", "--term", "--day-base", "--type"}) {
    if (!new_loan && c.command->count(option) > 0) {
      std::cerr << "tolvs: " << option << " describes a new loan: give its --class too\n";
      return kBadUsage;
    }
  }
  if (new_loan) {
    for (const char* option : {"--installments", "--amount"}) {
      if (c.command->count(option) == 0) {
        std::cerr << "tolvs: a new loan (--class) needs " << option << "\n";
        return kBadUsage;
      }
    }
    const Status checked = CheckNewLoanOptions(c.new_loan);
    if (!checked.ok()) {
      std::cerr << "tolvs: " << checked.message() << "\n";
      return kBadUsage;
    }
    c.request.new_loan = c.new_loan;
  }
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(c.db, &db);
  OutputFile chart;
  // Opened ahead of the projection, so that a chart path that cannot be opened ends the command
  // before the work is done and before anything is printed.
  if (s.ok() && !c.chart.empty()) s = chart.Open(c.chart, FilesOf(*db), "the chart");
  Schedule schedule;
  if (s.ok()) s = ScheduleLoan(*db, c.request, &schedule);
  if (s.ok() && !schedule.type.empty()) {
    // Before a type's first close a projection may start after a period run and still open: it starts from
    // the loan as that period's close would not have left it.
    std::optional<PayPeriod> open;
    // This has to follow ScheduleLoan, which fills in the payroll type. An open earlier period is
    // only a warning, and it goes to standard error so that CSV or JSON on standard output stays
    // parsable.
    s = OpenRunBefore(*db, schedule.type, PayPeriod{c.request.year, c.request.month, 1}, &open);
    if (s.ok() && open) {
      std::cerr << "warning: loan " << QuotedForMessage(c.request.loan) << ": the earlier period "
                << open->Name() << " of payroll type " << QuotedForMessage(schedule.type)
                << " was run and is still open, so the projection starts from the loan as it was before that "
                   "period (its interest days counted again); close "
                << open->Name() << " first (tolvs close), or start the schedule at " << open->Name() << "\n";
    }
  }
  std::string svg;
  // Drawn before the schedule is printed, so a drawing that fails leaves standard output empty.
  if (s.ok() && !c.chart.empty()) s = ScheduleChart(schedule, &svg);
  if (s.ok()) s = PrintSchedule(schedule, c.format, std::cout);
  if (!s.ok()) return Fail(s.Context("loan " + QuotedForMessage(c.request.loan)));
  // These calls are made without --chart too, on an OutputFile that was not opened and with an
  // empty svg, so OutputFile has to accept that. A failure here comes after the schedule was
  // printed and concerns the file, so it is reported without the loan.
  chart.Write(svg);
  s = chart.Finish();
  if (s.ok()) s = chart.Commit();
  if (!s.ok()) return Fail(s);
  return kDone;
}

}  // namespace tolvs::payroll
