/*
 * Adds the schedule subcommand, checks its options, projects one loan period by period and prints
 * the result as a table, CSV or JSON, with an SVG drawing on request. AddScheduleCommand binds the
 * options to the fields of a ScheduleCommand, which must stay alive until the command line is
 * parsed. RunScheduleCommand then turns the fields held as text into c.request, and opens the
 * database once they have passed. The Schedule that ScheduleLoan fills feeds both the chart and
 * PrintSchedule, which totals the periods itself.
 */
#include "payroll/cli/schedule_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/backend/database_files.h"
#include "payroll/cli/command_support.h"
#include "payroll/cli/run_command.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/run/output_file.h"
#include "payroll/schedule/schedule_chart.h"

namespace tolvs::payroll {
namespace {

// A number in the shortest form that reads back as the same double.
std::string Exact(double v) { return Value::Of(v).AsText(); }

// Quotes, backslashes and control bytes are escaped; bytes from 0x80 up pass through as they are,
// so the caller must have checked that the text is UTF-8. The loop variable is unsigned because a
// signed char would make those bytes negative and send them to the control-byte branch.
std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Only amounts that add up over periods are here; opening and closing balances are left out, as
// their sum would mean nothing.
struct Totals {
  double interest = 0, capital = 0, insurance = 0, late_interest = 0, total = 0, not_deducted = 0;
};

// Adds the amounts as they stand, without rounding; a schedule with no periods gives zeros.
// not_deducted is summed even without a net pay, and PrintSchedule decides whether to show it.
Totals Sum(const Schedule& s) {
  Totals t;
  for (const SchedulePeriod& p : s.periods) {
    t.interest += p.interest;
    t.capital += p.capital;
    t.insurance += p.insurance;
    t.late_interest += p.late_interest;
    t.total += p.total;
    t.not_deducted += p.not_deducted;
  }
  return t;
}

// What the schedule says of its payoff, after "loan N: K periods": when the balance is paid, and whether the
// late interest on the overdue part goes on after it.
std::string PayoffText(const Schedule& s) {
  // An unpaid schedule returns here, so the payoff month is read only when there is one, and late
  // interest after a payoff is mentioned only when a payoff exists.
  if (!s.paid) return ", not paid within them";
  std::string text = ", paid in " + PeriodName(s.paid_year, s.paid_month);
  switch (s.late_after_payoff) {
    case LateAfterPayoff::kNone:
      break;
    case LateAfterPayoff::kEnds:
      // The late_end month is the first one without late interest: with 2025-03 there, the last
      // period charged is 2025-02.
      text +=
          "; late interest on the overdue part (SLD.SALDO_MORA) goes on after it, through the period "
          "before " +
          PeriodName(s.late_end_year, s.late_end_month);
      break;
    case LateAfterPayoff::kDoesNotEnd:
      text +=
          "; late interest on the overdue part (SLD.SALDO_MORA) goes on after it and does not end within "
          "these periods: a close does not lower the overdue part";
      break;
  }
  return text;
}

// When the period is not known, year and month are not used and the result is a bare null, not a
// quoted string.
std::string JsonPeriod(bool known, int year, int month) {
  return known ? "\"" + PeriodName(year, month) + "\"" : "null";
}

// A missing value and an empty "keeps" become null, so a reader can tell them from a 0 or from a
// text. The kind is escaped but not checked here; EventsAreUtf8 has to pass first.
std::string JsonEvent(const ScheduleEvent& e) {
  const std::string keeps = EventKeeps(e);
  return "{\"period\": \"" + PeriodName(e.year, e.month) + "\", \"kind\": " + JsonText(e.kind) +
         ", \"value\": " + (e.value ? Exact(*e.value) : "null") +
         ", \"keeps\": " + (keeps.empty() ? "null" : JsonText(keeps)) +
         ", \"recorded\": " + (e.recorded ? "true" : "false") + ", \"text\": " + JsonText(EventText(e)) + "}";
}

// An empty list gives [], so the key is present with or without events.
std::string JsonEvents(const std::vector<ScheduleEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) out += (i ? ", " : "") + JsonEvent(events[i]);
  return out + "]";
}

// A kind of event that is not UTF-8 cannot go into JSON.
bool EventsAreUtf8(const Schedule& s) {
  for (const SchedulePeriod& p : s.periods) {
    for (const ScheduleEvent& e : p.events) {
      if (!IsUtf8(e.kind)) return false;
    }
  }
  // Events recorded outside the projected periods are printed in the JSON too, so their kinds need
  // the same check.
  for (const auto* list : {&s.after_end, &s.before_start}) {
    for (const ScheduleEvent& e : *list) {
      if (!IsUtf8(e.kind)) return false;
    }
  }
  return true;
}

// Wants exactly 7 characters with the dash in fifth place. For "2024-05" sscanf fills year and
// month and finds nothing for %c, so it returns 2; "2024-5" fails on its length, and "2024-5x"
// returns 3. After a false result year and month may already have been overwritten.
bool ParseMonth(const std::string& text, int* year, int* month) {
  char extra = 0;
  return text.size() == 7 && std::sscanf(text.c_str(), "%4d-%2d%c", year, month, &extra) == 2 &&
         text[4] == '-' && *year >= 1801 && *year <= 9999 && *month >= 1 && *month <= 12;
}

}  // namespace

// Any format other than csv and json is printed as the table; the option's own check limits it to
// the three names. The errors returned here come from the JSON branch.
Status PrintSchedule(const Schedule& s, const std::string& format, std::ostream& out) {
  const Totals t = Sum(s);
  if (format == "csv") {
    // With a net pay, what was not deducted and the overdue part follow the closing balance.
    out << "period,made_up,interest_days,opening_balance,interest,capital,insurance,late_interest,total,"
           "closing_balance,"
        << (s.net_pay ? "not_deducted,overdue," : "") << "installments_left,rate_carried,event\n";
    for (const SchedulePeriod& p : s.periods) {
      // Amounts go out through Exact, so a program reading the CSV gets the same doubles back,
      // where the table uses RealToText. The events are free text and are the one cell passed
      // through CsvField; the others are numbers, period names or yes and no.
      out << PeriodName(p.year, p.month) << "," << (p.made_up ? "yes" : "no") << "," << p.interest_days << ","
          << Exact(p.opening) << "," << Exact(p.interest) << "," << Exact(p.capital) << ","
          << Exact(p.insurance) << "," << Exact(p.late_interest) << "," << Exact(p.total) << ","
          << Exact(p.closing) << ","
          << (s.net_pay ? Exact(p.not_deducted) + "," + Exact(p.overdue) + "," : "")
          << Exact(p.installments_left) << "," << (p.rate_carried ? "yes" : "no") << ","
          << CsvField(EventsText(p.events)) << "\n";
    }
    out << "total,,,," << Exact(t.interest) << "," << Exact(t.capital) << "," << Exact(t.insurance) << ","
        << Exact(t.late_interest) << "," << Exact(t.total) << ","
        << (s.net_pay ? "," + Exact(t.not_deducted) + ",," : "") << ",,,\n";
    return Status::Ok();
  }
  if (format == "json") {
    // Both UTF-8 checks come before the first byte of output, so a refused loan leaves no
    // half-written JSON document behind.
    if (Utf8Characters(s.loan) == std::string_view::npos || Utf8Characters(s.type) == std::string_view::npos)
      return Status::Error("loan " + QuotedForMessage(s.loan) +
                           ": its number or payroll type is not UTF-8, "
                           "which JSON cannot carry");
    if (!EventsAreUtf8(s)) {
      return Status::Error("loan " + QuotedForMessage(s.loan) +
                           ": a kind of event in EVT.CLASE_EVT is not UTF-8, which JSON cannot carry");
    }
    // "paid_in" is null for an unpaid schedule. "late_interest_ends" is null unless the late
    // interest ends within the projected periods, and otherwise names the first period without it.
    out << "{\"loan\": " << JsonText(s.loan) << ", \"type\": " << JsonText(s.type)
        << ", \"paid\": " << (s.paid ? "true" : "false")
        << ", \"paid_in\": " << JsonPeriod(s.paid, s.paid_year, s.paid_month)
        << ", \"late_interest_after_payoff\": "
        << (s.late_after_payoff == LateAfterPayoff::kNone   ? "\"none\""
            : s.late_after_payoff == LateAfterPayoff::kEnds ? "\"ends\""
                                                            : "\"does not end\"")
        << ", \"late_interest_ends\": "
        << JsonPeriod(s.late_after_payoff == LateAfterPayoff::kEnds, s.late_end_year, s.late_end_month)
        << ", \"periods\": [";
    for (std::size_t i = 0; i < s.periods.size(); ++i) {
      const SchedulePeriod& p = s.periods[i];
      // Without a net pay the keys "not_deducted" and "overdue" are left out altogether, not set
      // to null. "event" joins the period's events into one text, while "events" gives the same
      // list as objects.
      out << (i ? ",\n  " : "\n  ") << "{\"period\": \"" << PeriodName(p.year, p.month)
          << "\", \"made_up\": " << (p.made_up ? "true" : "false")
          << ", \"interest_days\": " << p.interest_days << ", \"opening_balance\": " << Exact(p.opening)
          << ", \"interest\": " << Exact(p.interest) << ", \"capital\": " << Exact(p.capital)
          << ", \"insurance\": " << Exact(p.insurance) << ", \"late_interest\": " << Exact(p.late_interest)
          << ", \"total\": " << Exact(p.total) << ", \"closing_balance\": " << Exact(p.closing)
          << (s.net_pay
                  ? ", \"not_deducted\": " + Exact(p.not_deducted) + ", \"overdue\": " + Exact(p.overdue)
                  : "")
          << ", \"installments_left\": " << Exact(p.installments_left)
          << ", \"rate_carried\": " << (p.rate_carried ? "true" : "false")
          << ", \"event\": " << (p.events.empty() ? "null" : JsonText(EventsText(p.events)))
          << ", \"events\": " << JsonEvents(p.events) << "}";
    }
    out << "],\n \"totals\": {\"interest\": " << Exact(t.interest) << ", \"capital\": " << Exact(t.capital)
        << ", \"insurance\": " << Exact(t.insurance) << ", \"late_interest\": " << Exact(t.late_interest)
        << ", \"total\": " << Exact(t.total)
        << (s.net_pay ? ", \"not_deducted\": " + Exact(t.not_deducted) : "")
        << "},\n \"events_after_end\": " << JsonEvents(s.after_end)
        << ", \"events_before_start\": " << JsonEvents(s.before_start) << "}\n";
    return Status::Ok();
  }
  // The table's columns: the period left-aligned, the numbers right-aligned, each at least its width and
  // as wide as its text (an amount near the largest double has over 300 digits).
  // With a net pay, "not ded." (what was not deducted) and "overdue" follow "closing".
  const auto row = [&out, &s](std::vector<std::string> cells) {
    // kPaidWidths is kWidths with two widths of 14 put in after the ninth, the place where
    // with_pay inserts its cells; a new column has to be added to both arrays, to the header and
    // to the number count below. The event's width of 0 leaves it unpadded. A row may have fewer
    // cells than widths but not more.
    static constexpr std::size_t kWidths[] = {8, 4, 16, 14, 14, 12, 12, 14, 16, 8, 0};
    static constexpr std::size_t kPaidWidths[] = {8, 4, 16, 14, 14, 12, 12, 14, 16, 14, 14, 8, 0};
    const std::size_t* widths = s.net_pay ? kPaidWidths : kWidths;
    const std::size_t numbers = s.net_pay ? 12 : 10;  // the columns after the period up to the event
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i)
      line += (i ? " " : "") + Cell(cells[i], widths[i], i > 0 && i < numbers);
    // Padding left at the end of the line, as when a period has no event, is cut off.
    out << RTrim(line) << "\n";
  };
  // The cells of a row with the net pay's two after "closing" (its ninth cell), when they are shown.
  const auto with_pay = [&s](std::vector<std::string> cells, const std::string& not_deducted,
                             const std::string& overdue) {
    // A row of fewer than nine cells has no closing cell to insert after, and is returned
    // unchanged.
    if (s.net_pay && cells.size() >= 9) cells.insert(cells.begin() + 9, {not_deducted, overdue});
    return cells;
  };
  // The header passes through the same two lambdas as the periods, so its titles stay above their
  // columns with or without a net pay.
  row(with_pay({"period", "days", "opening", "interest", "capital", "insurance", "late int.", "total",
                "closing", "left", "event"},
               "not ded.", "overdue"));
  // These remember whether a * or ^ was printed, so that each footnote appears only when its mark
  // is in the table.
  bool any_made_up = false, any_carried = false;
  for (const SchedulePeriod& p : s.periods) {
    any_made_up = any_made_up || p.made_up;
    any_carried = any_carried || p.rate_carried;
    // The marks are joined to the period's name in the first cell, so a period that is both made
    // up and past the last rate ends in "*^".
    row(with_pay(
        {PeriodName(p.year, p.month) + (p.made_up ? "*" : "") + (p.rate_carried ? "^" : ""),
         std::to_string(p.interest_days), RealToText(p.opening), RealToText(p.interest),
         RealToText(p.capital), RealToText(p.insurance), RealToText(p.late_interest), RealToText(p.total),
         RealToText(p.closing), RealToText(p.installments_left), EscapedWhole(EventsText(p.events))},
        RealToText(p.not_deducted), RealToText(p.overdue)));
  }
  // The days and the opening balance stay blank so that the sums fall under their own columns; the
  // row stops at "total", its eighth cell.
  std::vector<std::string> totals = {"total",
                                     "",
                                     "",
                                     RealToText(t.interest),
                                     RealToText(t.capital),
                                     RealToText(t.insurance),
                                     RealToText(t.late_interest),
                                     RealToText(t.total)};
  // With only eight cells the row cannot go through with_pay, so a blank closing cell and the
  // amount not deducted are appended here as the ninth and tenth. Overdue gets no total.
  if (s.net_pay) totals.insert(totals.end(), {"", RealToText(t.not_deducted)});
  row(totals);
  out << "loan " << EscapedWhole(s.loan) << ": " << s.periods.size() << " period"
      << (s.periods.size() == 1 ? "" : "s") << PayoffText(s) << "\n";
  if (any_made_up) out << "* not in CPR: the period's days follow the type's last period before it\n";
  if (any_carried) out << "^ past the currency's last rate in MNDC: its last known rate is taken\n";
  for (const ScheduleEvent& e : s.before_start) {
    out << "recorded for " << PeriodName(e.year, e.month)
        << ", an open period before the schedule's first, left out with it: " << EscapedWhole(EventText(e))
        << "\n";
  }
  for (const ScheduleEvent& e : s.after_end) {
    out << "recorded for " << PeriodName(e.year, e.month)
        << ", after the schedule's last period: " << EscapedWhole(EventText(e)) << "\n";
  }
  return Status::Ok();
}

// The options write straight into *c when the command line is parsed. The checks attached here
// look at one option at a time; rules that join several options, and the parsing of months and
// amounts, are left to RunScheduleCommand.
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
  // PrintSchedule treats an unknown name as the table, so a new format has to be added both to
  // this list and there.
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

// Returns -1 when the command line chose another subcommand, so the caller can try the next one;
// kBadUsage for wrong options, the result of Fail for later errors, and kDone at the end. The
// options checked here are settled before the database is opened.
int RunScheduleCommand(ScheduleCommand& c) {
  if (!*c.command) return -1;
  if (!ParseMonth(c.from, &c.request.year, &c.request.month)) {
    std::cerr << "tolvs: --from " << c.from
              << " is not a period YYYY-MM (year 1801 to 9999, month 01 to 12)\n";
    return kBadUsage;
  }
  // The three make sense only together: with each given once the sum is 3, while --prepay and --in
  // without --keep give 2 and are refused.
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
    // strtod stops at the first character it cannot use, so "1200abc" leaves end short of the
    // text's end. An empty text needs its own test, because there end already equals the end.
    // strtod also reads "inf" and "nan", and turns "1e999" into infinity; isfinite refuses these.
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
    // The option's check has let through only "installment" and "term", so false means that the
    // installment is kept.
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
  // Giving a class is what makes the loan a new one; request.new_loan is set only in that case.
  const bool new_loan = c.new_loan.class_code.has_value();
  for (const char* option :
       {"--installments", "--amount", "--rate", "--interest-period", "--term", "--day-base", "--type"}) {
    // Without a class the option would have no effect on the projection, so it is refused instead
    // of being dropped silently.
    if (!new_loan && c.command->count(option) > 0) {
      std::cerr << "tolvs: " << option << " describes a new loan: give its --class too\n";
      return kBadUsage;
    }
  }
  if (new_loan) {
    // The parser cannot mark these two as required, because a loan already in the database is
    // projected without them.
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
  // Each step below runs only while s is ok, so db is used only after it was opened, and the first
  // error is the one reported.
  Status s = OpenPayroll(c.db, &db);
  OutputFile chart;
  // The chart's file is opened before the projection, so a path that cannot be opened is reported
  // before anything is printed. It needs the open database for FilesOf.
  if (s.ok() && !c.chart.empty()) s = chart.Open(c.chart, FilesOf(*db), "the chart");
  Schedule schedule;
  if (s.ok()) s = ScheduleLoan(*db, c.request, &schedule);
  std::string svg;
  // The drawing is made before the schedule is printed, so if it fails standard output stays
  // empty.
  if (s.ok() && !c.chart.empty()) s = ScheduleChart(schedule, &svg);
  if (s.ok()) s = PrintSchedule(schedule, c.format, std::cout);
  if (!s.ok()) return Fail(s.Context("loan " + QuotedForMessage(c.request.loan)));
  // By now the schedule is on standard output, so an error from here on ends the command as failed
  // although the schedule was printed. Without --chart these calls run on an OutputFile that was
  // not opened, with svg empty.
  chart.Write(svg);
  s = chart.Finish();
  if (s.ok()) s = chart.Commit();
  if (!s.ok()) return Fail(s);
  return kDone;
}

}  // namespace tolvs::payroll
