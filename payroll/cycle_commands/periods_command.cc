/*
 * Lists the payroll calendar held in CPR or, under `add`, extends one payroll type's calendar
 * through a given month. Both paths read the same PeriodsOptions, which the command line fills
 * before the returned action chooses between them. Each path opens the database itself, carries
 * one status through its steps and turns it into the exit status.
 */
#include "payroll/cycle_commands/periods_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "payroll/calendar/calendar_report.h"
#include "payroll/calendar/period_additions.h"
#include "payroll/calendar/period_calendar.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// `type` filters the listing and `add_type` names the type to extend. `periods` and `periods add`
// each have their own --type, and separate fields keep one from standing in for the other.
struct PeriodsOptions {
  std::string db, type, format = "table", through, rates;
  std::string add_type;
};

// --through: a month YYYY-MM from 1801-01 to 9999-12, the whole text.
CLI::Validator MonthValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // `rest` catches a character left over after the month: 2025-06 converts two values and
        // passes, while 2025-6x converts three and is refused.
        int year = 0, month = 0;
        char rest = 0;
        if (text.size() != 7 || text[4] != '-' ||
            std::sscanf(text.c_str(), "%4d-%2d%c", &year, &month, &rest) != 2 || year < 1801 || month < 1 ||
            month > 12)
          return "'" + text + "' is not a month YYYY-MM from 1801-01 to 9999-12";
        // To CLI11 an empty string means the value is valid; any other text is the error shown.
        return "";
      },
      "", "month");
}

int ListPeriods(const PeriodsOptions& o) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(o.db, &db);
  std::vector<CalendarPeriod> periods;
  if (s.ok()) s = ReadCalendar(*db, o.type, &periods);
  if (s.ok()) {
    s = PrintCalendar(periods,
                      o.format == "csv"    ? ReportFormat::Csv
                      : o.format == "json" ? ReportFormat::Json
                                           : ReportFormat::Table,
                      std::cout);
  }
  if (!s.ok()) return Fail(s);
  // An empty calendar still counts as success. The note goes to standard error because
  // PrintCalendar has already written to standard output, where CSV or JSON may be read by another
  // program.
  if (periods.empty()) {
    std::cerr << "tolvs: CPR holds no period"
              << (o.type.empty() ? std::string() : " of payroll type " + QuotedForMessage(o.type))
              << "; tolvs import --table CPR adds the first\n";
  }
  return kDone;
}

int AddTo(const PeriodsOptions& o) {
  PeriodsToAdd request;
  request.type = o.add_type;
  // MonthValidator has already accepted this text, so the count of values read is not looked at.
  // %d reads decimal whatever the leading zero: 2025-08 gives 2025 and 8.
  std::sscanf(o.through.c_str(), "%d-%d", &request.through_year, &request.through_month);
  request.rates_path = o.rates;
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(o.db, &db);
  AddedPeriods added;
  if (s.ok()) s = AddPeriods(*db, request, &added);
  if (!s.ok()) return Fail(s.Context("nothing was added"));
  const std::string type = "payroll type " + QuotedForMessage(o.add_type);
  // No month added means the calendar already reaches the one asked for, which is no error. The
  // case also has to come first because front() and back() below need at least one month.
  if (added.months.empty()) {
    std::printf("%s already has its periods through %s; no period added", type.c_str(), o.through.c_str());
  } else {
    std::printf("%s: %zu %s added to CPR, %s to %s, their days following %s", type.c_str(),
                added.months.size(), added.months.size() == 1 ? "period" : "periods",
                added.months.front().c_str(), added.months.back().c_str(),
                PeriodName(added.last_year, added.last_month).c_str());
  }
  // Neither message above ends its line, so this clause can follow either of them, as in "; 1 rate
  // added to MNDC"; the newline comes after it.
  if (!o.rates.empty())
    std::printf("; %ld %s added to MNDC", added.rates, added.rates == 1 ? "rate" : "rates");
  std::printf("\n");
  return kDone;
}

}  // namespace

AddedCommand AddPeriodsCommand(CLI::App& app) {
  auto o = std::make_shared<PeriodsOptions>();
  CLI::App* c =
      app.add_subcommand("periods", "List the payroll periods (CPR) with their state: open, run or closed");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--type", o->type, "Only this payroll type");
  c->add_option("--format", o->format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  // `periods add --db ...` takes --db of `periods` after the subcommand's name.
  c->fallthrough();
  // Zero subcommands is allowed, so that plain `periods` lists the calendar.
  c->require_subcommand(0, 1);
  CLI::App* add =
      c->add_subcommand("add", "Add a payroll type's periods after its last one, through a month");
  add->add_option("--type", o->add_type, "The payroll type")->required();
  add->add_option("--through", o->through, "The last month to add, YYYY-MM")
      ->required()
      ->check(MonthValidator());
  add->add_option("--rates", o->rates,
                  "Also import these currency rates: CSV of MNDC rows (ORIGEN,FECHA,TASA,TASA_PROY)");
  add->footer(
      "Each new period has the days of the month of the type's last period, a month's last day kept the "
      "last.\n\nExample:\n  tolvs periods add --db demo.db --type M --through 2025-06 --rates rates.csv");
  // `*add` tells whether the subcommand was parsed, which is known only when the action runs, not
  // here. The App pointer belongs to `app`, which must therefore outlive the action.
  return {c, [o, add] { return *add ? AddTo(*o) : ListPeriods(*o); }};
}

}  // namespace tolvs::payroll
