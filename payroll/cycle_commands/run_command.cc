/*
 * Runs a whole payroll period, or simulates a single loan, and turns the result into printed text
 * and an exit status. Both commands open the database, pass the options on and print only once the
 * work has succeeded. A run that ended at a stop message is told by ReportEndedAt in both cases,
 * other failures by Fail. The period run also sets up a progress line and the catching of signals
 * before it starts. Most sections of its summary appear only when they have something to tell.
 */
#include "payroll/cycle_commands/run_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "host/real_text.h"
#include "payroll/command/command_support.h"
#include "payroll/mapping/message_text.h"
#include "payroll/transaction/interruption.h"

namespace tolvs::payroll {
namespace {

// Keys and codes are printed as messages show them (EscapedWhole): a line break stored in one cannot make a
// line of its own in the summary's table and lists.

// What the pay cap did, when a type was capped or a loan deferred: nothing is printed otherwise.
void PrintPayCap(const PayCapSummary& p) {
  // Employees without net pay open this line too, even when nobody was capped: with 0 capped and 2
  // without net pay it reads "0 employees capped, none cut", and the warning below names the two.
  if (p.employees_capped > 0 || p.without_net_pay > 0) {
    std::printf("pay cap: %ld employee%s capped, ", p.employees_capped, p.employees_capped == 1 ? "" : "s");
    if (p.employees_cut == 0) {
      std::printf("none cut");
    } else {
      std::printf("%ld cut by %s in all", p.employees_cut, RealToText(p.cut).c_str());
    }
    if (p.recoveries > 0)
      std::printf("; %ld loan%s recovered %s of arrears", p.recoveries, p.recoveries == 1 ? "" : "s",
                  RealToText(p.recovered).c_str());
    std::printf(" (tolvs entries --shortfall lists what was not deducted)\n");
  }
  if (p.without_net_pay > 0) {
    std::string listed;
    for (const std::string& e : p.without_net_pay_first)
      listed += (listed.empty() ? "" : ", ") + EscapedWhole(e);
    // The list may hold fewer names than the count. With 5 names for a count of 8, the five are
    // followed by the ellipsis and the hint at --verbose; with all 8 present nothing is added.
    if (static_cast<long>(p.without_net_pay_first.size()) < p.without_net_pay)
      listed += ", ... (--verbose lists them all)";
    std::printf(
        "warning: %ld employee%s of a capped type without net pay (NETO) for the period, not capped: %s\n",
        p.without_net_pay, p.without_net_pay == 1 ? "" : "s", listed.c_str());
  }
  if (p.loans_deferred > 0) {
    std::printf("deferred: %ld loan%s (APLZ), %s computed and not deducted\n", p.loans_deferred,
                p.loans_deferred == 1 ? "" : "s", RealToText(p.deferred).c_str());
  }
}

void PrintSummary(const RunResult& r) {
  std::printf("period run: %ld loan%s, %ld entr%s\n", r.loans, r.loans == 1 ? "" : "s", r.entries,
              r.entries == 1 ? "y" : "ies");
  if (!r.concepts.empty()) {
    std::printf("  %-10s %8s %20s\n", "concept", "entries", "total");
    for (const auto& [code, s] : r.concepts) {
      // The temporary that EscapedWhole returns lives until printf is done, so its c_str() may be
      // passed directly; keeping that pointer in a variable first would leave it dangling. A code
      // longer than 10 characters is not cut but pushes its numbers to the right.
      std::printf("  %-10s %8ld %20s\n", code.empty() ? "(none)" : EscapedWhole(code).c_str(), s.entries,
                  RealToText(s.total).c_str());
    }
  }
  if (r.entries_without_concept > 0) {
    std::printf("warning: %ld entr%s without a concept code, posted as the module made them\n",
                r.entries_without_concept, r.entries_without_concept == 1 ? "y" : "ies");
  }
  if (!r.stops.empty()) {
    std::printf("%zu stop%s continued past:\n", r.stops.size(), r.stops.size() == 1 ? "" : "s");
    for (const StopRecord& s : r.stops) {
      std::printf("  loan %s: %s\n    statement: %s\n", EscapedWhole(s.loan).c_str(), s.message.c_str(),
                  s.statement.c_str());
    }
  }
  if (r.settlements > 0) {
    std::printf("settlements: %ld loan%s whose installment takes the whole balance\n", r.settlements,
                r.settlements == 1 ? "" : "s");
  }
  if (r.rate_changes > 0)
    std::printf("rate changes from the period: %ld loan%s\n", r.rate_changes, r.rate_changes == 1 ? "" : "s");
  if (r.settled_left_out > 0) std::printf("settled loans left out: %ld\n", r.settled_left_out);
  // Loans left out as settled show that MSP does hold loans of the type, so 0 run with 4 left out
  // prints only the line above, not this warning.
  if (r.loans == 0 && r.settled_left_out == 0)
    std::printf("warning: no loans to run: MSP holds none of the payroll type(s) asked\n");
  if (r.replaced_entries > 0) {
    std::printf("replaced %ld entr%s of an earlier run of the period\n", r.replaced_entries,
                r.replaced_entries == 1 ? "y" : "ies");
  }
  for (const std::string& warning : r.warnings) std::printf("warning: %s\n", warning.c_str());
  if (!r.bad_installments.empty()) {
    std::printf(
        "warning: %zu generated installment%s not a positive amount, stored in MSP.CUOTA as computed:\n",
        r.bad_installments.size(), r.bad_installments.size() == 1 ? " is" : "s are");
    for (const BadInstallment& b : r.bad_installments) {
      std::printf("  loan %s: installment %s from %s\n", EscapedWhole(b.loan).c_str(),
                  RealToText(b.installment).c_str(), b.fields.c_str());
    }
  }
  if (!r.not_deducted.empty()) std::printf("not deducted:\n");
  // Loans are grouped by the reason they were not deducted. As with net pay above, `count` is the
  // full number and `loans` may list only some of them.
  for (const auto& [reason, loans] : r.not_deducted) {
    std::string listed;
    for (const std::string& loan : loans.loans) listed += (listed.empty() ? "" : ", ") + EscapedWhole(loan);
    if (static_cast<long>(loans.loans.size()) < loans.count) listed += ", ... (--verbose lists them all)";
    std::printf("  %ld loan%s, %s: %s\n", loans.count, loans.count == 1 ? "" : "s", reason.c_str(),
                listed.c_str());
  }
  PrintPayCap(r.pay);
  // A run timed at 0 seconds shows 0 loans/s instead of dividing by zero; 500 loans in 2 seconds
  // show 250.
  const double rate = r.seconds > 0 ? static_cast<double>(r.loans) / r.seconds : 0;
  std::printf("time %.3f s, %.0f loans/s\n", r.seconds, rate);
}

// A progress line on standard error, only when it is a terminal: loans done, the time left at the pace so
// far, and once every loan is done, the commit.
std::function<void(long, long)> Progress() {
  // An empty function stands for no progress line. RunCommand tests for it before it ends that
  // line, so output sent to a file or a pipe gets no control sequences.
  if (!isatty(STDERR_FILENO)) return {};
  // The clock starts when the callback is made, just before the run, and is steady, so a change of
  // the system time does not distort the estimate.
  const auto started = std::chrono::steady_clock::now();
  return [started](long done, long total) {
    const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (done >= total) {
      // \r goes back to the start of the line and \033[K erases what a longer earlier text left
      // behind. No newline is written here, so the line is redrawn in place.
      std::fprintf(stderr, "\r%ld / %ld loans (100%%), committing...\033[K", done, total);
    } else {
      // The time left assumes the pace so far: 250 of 1000 loans in 5 s is a share of 0.25, so 5 /
      // 0.25 - 5 = 15 s. With no loan done the share is 0 and the division is skipped.
      const double left = done > 0 ? elapsed / share - elapsed : 0;
      std::fprintf(stderr, "\r%ld / %ld loans (%.0f%%), about %.0f s left\033[K", done, total, 100.0 * share,
                   left);
    }
  };
}

// Reads `ended_at` without testing it, so callers must first make sure that it is set.
int ReportEndedAt(const RunResult& result) {
  std::cerr << "tolvs: the run ended at a stop message; nothing was written\n"
            << "  loan: " << result.ended_at->loan << "\n  message: " << result.ended_at->message
            << "\n  statement: " << result.ended_at->statement << "\n";
  return kFailed;
}

}  // namespace

int RunCommand(const std::string& db_path, RunOptions& options) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(db_path, &db);
  if (!s.ok()) return Fail(s);
  // The options are taken by non-const reference because the callback is stored in them here.
  options.progress = Progress();
  CatchInterruptions();
  RunResult result;
  s = RunPeriod(*db, options, &result);
  // The progress line has no newline of its own, and without this one the next output would
  // continue on it. It is written for failed runs too, before their messages.
  if (options.progress && result.loans >= 1000) std::fprintf(stderr, "\n");
  // Asked before the other failures, so that a run stopped by a signal is reported as interrupted.
  // If the signal came but the run still succeeded, the summary is printed as usual.
  if (!s.ok() && InterruptingSignal() != 0) {
    // The database is released before the message says how the run ended.
    db.reset();
    std::cerr << "tolvs: interrupted: nothing was written\n";
    // Shells report a process ended by signal N as 128 + N, so SIGINT, 2, gives 130.
    return 128 + InterruptingSignal();
  }
  if (!s.ok())
    return result.ended_at ? ReportEndedAt(result)
                           : Fail(Status::Error("nothing was written: " + s.message()));
  PrintSummary(result);
  return 0;
}

void AddLoanOptions(CLI::App* command, LoanOptions* o, bool stored_too) {
  // Goes into the help texts only: with `stored_too` a default reads "the stored loan's, else" and
  // the constant, otherwise the constant alone. CLI11 keeps references to the fields of `o`, which
  // must outlive the parsing.
  const std::string otherwise = stored_too ? "the stored loan's, else " : "";
  auto* installments =
      command->add_option("--installments", o->installments, "Number of installments, 1 or more");
  auto* amount = command->add_option("--amount", o->amount, "Principal and balance to use, 0 or more");
  if (stored_too) {
    installments->required();
    amount->required();
  }
  // Not marked required even with `stored_too`, since whether a class is needed depends on MSP
  // holding the loan, which parsing cannot know.
  command->add_option("--class", o->class_code,
                      stored_too
                          ? "Loan class (CMP.CLASE_PRE); needed for a loan not in MSP"
                          : "Loan class (CMP.CLASE_PRE) of a loan MSP does not hold, made of these options");
  command->add_option(
      "--rate", o->rate,
      "Interest rate, percent a year (default: " + otherwise + RealToText(kSimulatedRate) + ")");
  command->add_option(
      "--interest-period", o->interest_period,
      "Interest period in days (default: " + otherwise + std::to_string(kSimulatedInterestPeriod) + ")");
  command->add_option("--term", o->term,
                      "Term in days (default: " + otherwise + std::to_string(kSimulatedAmortization) +
                          " x the installments; the amortization period is " +
                          std::to_string(kSimulatedAmortization) + " days)");
  command->add_option("--day-base", o->day_base,
                      "Days of the year: J (365) or 360 (default: " + otherwise + kSimulatedDayBase + ")");
  command->add_option("--type", o->type,
                      "Payroll type whose periods are used (default: " + otherwise + kSimulatedType + ")");
}

CLI::App* AddSimulateCommand(CLI::App& app, std::string* db_path, SimulationOptions* o) {
  auto* simulate = app.add_subcommand(
      "simulate",
      "Simulate one loan on supplied values (run mode P): the amount is its principal and its balance, the "
      "installment is generated; prints the entries and the installment, writes nothing. A loan that MSP "
      "does "
      "not hold is made of the options below (--class needed); for a stored loan they replace its values");
  simulate->add_option("--db", *db_path, "SQLite file or postgresql:// URI")->required();
  simulate->add_option("--loan", o->loan, "The loan")->required();
  simulate->add_option("--year", o->year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  simulate->add_option("--month", o->month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  AddLoanOptions(simulate, o, true);
  simulate->add_option("--module", o->module_path, "The module to load");
  return simulate;
}

int SimulateCommand(const std::string& db_path, const SimulationOptions& options) {
  // Checked before the database is opened, so options that do not fit together end as bad usage,
  // apart from the failures of the work itself.
  Status s = CheckLoanOptions(options);
  if (!s.ok()) {
    std::cerr << "tolvs: " << s.message() << "\n";
    return kBadUsage;
  }
  std::unique_ptr<Database> db;
  s = OpenPayroll(db_path, &db);
  if (!s.ok()) return Fail(s);
  SimulationResult result;
  s = SimulateLoan(*db, options, &result);
  if (!s.ok())
    return result.summary.ended_at ? ReportEndedAt(result.summary)
                                   : Fail(Status::Error("nothing was written: " + s.message()));
  std::printf("%-10s %18s\n", "concept", "amount");
  for (const TabNEntry& e : result.entries) {
    // Emptiness is judged after trimming, so a code with nothing left but its padding also shows
    // as (none).
    const std::string code(e.Concepto.trimmed());
    std::printf("%-10s %18s\n", code.empty() ? "(none)" : EscapedWhole(code).c_str(),
                RealToText(e.Valor).c_str());
  }
  // "installment" has 11 letters, one more than the first column. Width 11 with no space after it
  // ends the amount at column 29, just as 10, a space and 18 do above.
  std::printf("%-11s%18s\n", "installment", RealToText(result.installment).c_str());
  // Warnings go to standard error, which leaves only the table on standard output.
  for (const std::string& warning : result.warnings)
    std::fprintf(stderr, "tolvs: warning: %s\n", warning.c_str());
  return 0;
}

}  // namespace tolvs::payroll
