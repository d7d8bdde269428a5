/*
 * Quotes what settles one loan on a given day and prints it as text or as one JSON object. The
 * callback turns the date into a day serial, PayoffCommand opens the database and gets the quote,
 * and PrintPayoff lays it out. The amounts are printed as the quote holds them; nothing is added
 * up here. Text goes through a buffer, so a failure at any of these steps leaves standard output
 * empty.
 */
#include "payroll/loan_commands/payoff_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// One amount of the text form: its name, the amount aligned, and what it is.
std::string AmountLine(const char* name, double amount, const std::string& what) {
  // The name is padded to 14 places and the amount is set right in 16, so "balance" and "late
  // interest" line their amounts up. A longer value pushes its line out instead of being cut at
  // the column; only the buffer's size limits it. The explanation is added outside the buffer and
  // may have any length.
  char line[128];
  std::snprintf(line, sizeof line, "%-14s %16s", name, RealToText(amount).c_str());
  return std::string(line) + (what.empty() ? "" : "  " + what) + "\n";
}

// Words the days behind the interest amount. With 15 days, a last charged day of 2024-03-31 and
// interest through 2024-04-15, it gives "15 days of interest after 2024-03-31 through 2024-04-15":
// the last charged day itself is not counted again.
std::string InterestText(const PayoffQuote& q) {
  if (q.interest_days == 0) return "no interest due";
  std::string text = std::to_string(q.interest_days) + " days of interest";
  // Without an end day there is no span to name, so the count of days stands alone.
  if (!IsEmptyDate(q.interest_through)) {
    text += " after " + FormatIsoDate(q.last_charged) + " through " + FormatIsoDate(q.interest_through);
  }
  return text + (q.interest_cut ? " (the interest period MSP.PER_I ends later: cut to the day)" : "");
}

int PayoffCommand(const std::string& db_path, const PayoffRequest& request, const std::string& format) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(db_path, &db);
  PayoffQuote quote;
  if (s.ok()) s = QuotePayoff(*db, request, &quote);
  std::ostringstream out;
  // PrintPayoff can fail too, so its status is taken before anything reaches standard output.
  if (s.ok()) s = PrintPayoff(quote, format, out);
  if (!s.ok()) return Fail(s);
  std::cout << out.str();
  return kDone;
}

}  // namespace

Status PrintPayoff(const PayoffQuote& q, const std::string& format, std::ostream& out) {
  if (format == "json") {
    // Tested before the first write, so a refused quote leaves `out` as it was. The text form has
    // no such test: it escapes both values instead.
    if (!IsUtf8(q.loan) || !IsUtf8(q.type)) {
      return Status::Error("loan " + QuotedForMessage(q.loan) +
                           ": its number or payroll type is not UTF-8, which JSON cannot carry");
    }
    // Amounts are written as JSON numbers and dates as quoted ISO text. The keys are what a
    // program reading this relies on, so renaming one breaks it.
    out << "{\"loan\": " << JsonString(q.loan) << ", \"type\": " << JsonString(q.type) << ", \"date\": \""
        << FormatIsoDate(q.date) << "\", \"last_interest_date\": \"" << FormatIsoDate(q.last_charged)
        << "\", \"interest_days\": " << q.interest_days << ", \"balance\": " << NumberText(q.balance)
        << ", \"interest\": " << NumberText(q.interest) << ", \"insurance\": " << NumberText(q.insurance)
        << ", \"late_interest\": " << NumberText(q.late_interest)
        << ", \"overdue\": " << NumberText(q.overdue) << ", \"total\": " << NumberText(q.total) << "}\n";
    return Status::Ok();
  }
  out << "payoff of loan " << EscapedForMessage(q.loan) << " (payroll type " << EscapedForMessage(q.type)
      << ") on " << FormatIsoDate(q.date) << "\n";
  // The overdue amount comes after the total because it is a part of the balance already shown
  // above, not one more amount to pay.
  out << AmountLine("balance", q.balance, "SLD.SALDO") << AmountLine("interest", q.interest, InterestText(q))
      << AmountLine("insurance", q.insurance, "") << AmountLine("late interest", q.late_interest, "")
      << AmountLine("total", q.total, "")
      << AmountLine("overdue", q.overdue,
                    "of the balance (SLD.SALDO_MORA), on which late interest is charged");
  // The span ends on the payoff day, not on the period's own last day. The note in brackets tells
  // the reader when the period was worked out instead of read from CPR.
  out << "charged as the module charges the period " << PeriodName(q.year, q.month) << " from "
      << FormatIsoDate(q.period_first) << " to " << FormatIsoDate(q.date)
      << (q.made_up ? " (not in CPR: its days follow the type's periods)" : "") << "\n";
  return Status::Ok();
}

AddedCommand AddPayoffCommand(CLI::App& app) {
  struct Options {
    std::string db;
    std::string date;
    std::string format = "text";
    PayoffRequest request;
  };
  // Shared with the callback, which runs after this function has returned; CLI11 writes the parsed
  // values into these same fields.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "payoff",
      "What settles one loan on a day: balance, interest, insurance, late interest; writes nothing");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--loan", o->request.loan, "The loan (MSP.N_PRESTAMO)")->required();
  c->add_option("--date", o->date, "The day the loan is settled on, YYYY-MM-DD")->required();
  c->add_option("--format", o->format, "text or json")->check(CLI::IsMember({"text", "json"}));
  c->add_option("--module", o->request.module_path, "The module to load (default: libtolvs.so beside tolvs)");
  return {c, [o] {
            // Parsed here so that a day that does not exist, as 2024-02-30, ends as bad usage
            // before the database is opened.
            const std::optional<DaySerial> day = ParseIsoDate(o->date);
            if (!day) {
              std::cerr << "tolvs: --date " << EscapedForMessage(o->date)
                        << " is not a date YYYY-MM-DD (a day of the calendar, years 1801 to 9999)\n";
              return kBadUsage;
            }
            o->request.date = *day;
            return PayoffCommand(o->db, o->request, o->format);
          }};
}

}  // namespace tolvs::payroll
