/*
 * Defines the `settle` and `rate` subcommands, which record an event for a later payroll run to
 * apply. Both Add functions register their options with CLI11 and return the subcommand with a
 * callback to be called after parsing. The callback first refuses arguments CLI11 could not judge,
 * then opens the database, records the event through the settlement or rate change code, and
 * prints what was recorded. The exit status tells bad usage, a failure and success apart.
 */
#include "payroll/loan_commands/event_commands.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "host/real_text.h"
#include "payroll/close/rate_change_record.h"
#include "payroll/close/settlement_record.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// Prints the message and returns the usage status in one step, so that a callback can refuse an
// argument with a single return before it opens the database.
int BadUsage(const std::string& message) {
  std::cerr << "tolvs: " << message << "\n";
  return kBadUsage;
}

// "2024-04": four digits, a dash, two digits of a month 1 to 12.
bool ParseMonth(const std::string& text, int* year, int* month) {
  // The length is tested first, so text[4] exists and "2024-4", with six characters, is refused.
  if (text.size() != 7 || text[4] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With digits in these six places, std::stoi below has only short numbers to read and cannot
    // throw.
    if (i != 4 && (text[i] < '0' || text[i] > '9')) return false;
  }
  *year = std::stoi(text.substr(0, 4));
  *month = std::stoi(text.substr(5, 2));
  // The outputs are already written when the month is out of range: "2024-13" leaves 2024 and 13
  // behind and answers false. Use them only after true.
  return *month >= 1 && *month <= 12;
}

// The whole text as a finite number, as "9" or "12.5".
bool ParseRate(const std::string& text, double* rate) {
  const char* end = text.data() + text.size();
  // std::from_chars ignores the locale, so the decimal mark is a point on any machine. It stops at
  // the first character it cannot use: "12.5%" ends at the percent sign, `at` is not `end`, and
  // the text is refused.
  const auto [at, error] = std::from_chars(text.data(), end, *rate);
  // The finite test is needed because from_chars reads "inf" and "nan" without an error. The sign
  // is not judged here; the rate command refuses a negative number itself.
  return !text.empty() && error == std::errc() && at == end && std::isfinite(*rate);
}

}  // namespace

AddedCommand AddSettleCommand(CLI::App& app) {
  struct Options {
    std::string db;
    int period = 1;
    SettlementRequest request;
  };
  // CLI11 keeps pointers to these fields and writes to them while parsing, after this function has
  // returned. The callback shares ownership, so the options live as long as it does.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "settle",
      "Record a final settlement: the period's run deducts the whole balance, and later runs leave "
      "the loan out");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--loan", o->request.loan, "Loan number (MSP.N_PRESTAMO)")->required();
  c->add_option("--year", o->request.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->request.month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  c->add_option("--period", o->period, "Period of the month; a month has one period, 1")
      ->capture_default_str();
  return {c, [o] {
            // The period is kept outside the request and serves only this test, which comes before
            // the database is opened, so a refusal cannot leave anything recorded.
            if (o->period != 1) {
              return BadUsage("--period " + std::to_string(o->period) + " for loan " +
                              EscapedWhole(o->request.loan) +
                              ": a payroll month has one period here, 1; nothing was recorded");
            }
            std::unique_ptr<Database> db;
            Status s = OpenPayroll(o->db, &db);
            SettlementRecorded recorded;
            // Runs only when the database opened, as `db` is not to be dereferenced otherwise. An
            // error of either step ends in the same Fail below.
            if (s.ok()) s = RecordSettlement(*db, o->request, &recorded);
            if (!s.ok()) return Fail(s.Context("nothing was recorded"));
            std::printf(
                "recorded the settlement of loan %s for payroll type %s, period %s: its run deducts the "
                "whole balance (%s now) with the period's interest, insurance and late interest, and once "
                "the close takes it all, later runs leave the loan out\n",
                EscapedWhole(o->request.loan).c_str(), EscapedWhole(recorded.type).c_str(),
                PeriodName(o->request.year, o->request.month).c_str(), RealToText(recorded.balance).c_str());
            return kDone;
          }};
}

AddedCommand AddRateCommand(CLI::App& app) {
  struct Options {
    // The month and the rate are held as text and parsed in the callback, so that a refusal can
    // quote what was typed and show the form expected.
    std::string db, from, rate, keep = "installment";
    RateChangeRequest request;
  };
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "rate", "Record a rate change from a period on, for one loan or every loan of a class");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  CLI::Option* loan = c->add_option("--loan", o->request.loan, "Loan number (MSP.N_PRESTAMO)");
  CLI::Option* loan_class = c->add_option(
      "--class", o->request.loan_class,
      "Loan class (CMP.CLASE_PRE): one change for each loan of the class that MSP holds when the "
      "command runs; a loan added later keeps its own rate");
  // CLI11 refuses the two options together; having neither is refused in the callback, so exactly
  // one selects the loans.
  loan->excludes(loan_class);
  loan_class->excludes(loan);
  c->add_option("--from", o->from, "First period of the new rate, YYYY-MM, of each loan's payroll type")
      ->required();
  c->add_option("--rate", o->rate, "The new rate (MSP.I), percent a year, 0 or above")->required();
  c->add_option("--keep", o->keep,
                "installment: the installment stays and the loan is paid sooner or later; term: the "
                "installment is generated again at the new rate over the installments left")
      ->check(CLI::IsMember({"installment", "term"}))
      ->capture_default_str();
  return {c, [o] {
            RateChangeRequest& r = o->request;
            if (r.loan.empty() && r.loan_class.empty())
              return BadUsage("rate takes --loan N or --class C; nothing was recorded");
            if (!ParseMonth(o->from, &r.year, &r.month)) {
              return BadUsage("--from " + EscapedWhole(o->from) +
                              " is not a month YYYY-MM (as 2024-04); nothing was recorded");
            }
            // Zero is a valid rate. The parse comes first in the condition, so r.rate is compared
            // only after it holds a number.
            if (!ParseRate(o->rate, &r.rate) || r.rate < 0) {
              return BadUsage("--rate " + EscapedWhole(o->rate) +
                              " is not a rate: it takes a number of 0 or above, percent a year (as 9 or "
                              "12.5); nothing was recorded");
            }
            // The option's check admits two words, so anything but "term" here is "installment",
            // the default.
            r.keep_term = o->keep == "term";
            std::unique_ptr<Database> db;
            Status s = OpenPayroll(o->db, &db);
            std::vector<RateChangeRecorded> recorded;
            if (s.ok()) s = RecordRateChange(*db, r, &recorded);
            if (!s.ok()) return Fail(s.Context("nothing was recorded"));
            // Prints a line for each loan recorded, since one --class can change many. rate_now
            // differs by loan, while the new rate and the month are shared by the whole command.
            for (const RateChangeRecorded& l : recorded) {
              std::printf(
                  "recorded a rate change of loan %s (payroll type %s) from %s to %s from %s, keeping "
                  "the %s\n",
                  EscapedWhole(l.loan).c_str(), EscapedWhole(l.type).c_str(), RealToText(l.rate_now).c_str(),
                  RealToText(r.rate).c_str(), o->from.c_str(), o->keep.c_str());
            }
            return kDone;
          }};
}

}  // namespace tolvs::payroll
