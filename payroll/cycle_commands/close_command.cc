/*
 * Takes a period's close, reopen or discard from parsed options to a printed report.
 * AddCloseCommands registers the three subcommands over one shared CloseCommands, and once the
 * command line is parsed RunCloseCommands picks the handler. Each handler opens the database,
 * starts catching signals, hands the shared request to the library call and prints its report only
 * when that call succeeded. A failure is told as an interruption when a signal was recorded, and
 * otherwise as an ordinary error; either way the message says that nothing took effect.
 */
#include "payroll/cycle_commands/close_command.h"

#include <cstdio>
#include <iostream>

#include "host/real_text.h"
#include "payroll/close/period_discard.h"
#include "payroll/close/period_reopen.h"
#include "payroll/command/command_support.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/interruption.h"

namespace tolvs::payroll {
namespace {

// The options write straight into *c, so it must stay at the same address until parsing is over.
// All three subcommands bind the same fields, and the handlers therefore read one request
// whichever was given. Both ends of a range are accepted: year 1801 passes and 1800 is refused
// before any database is opened.
void AddPeriodOptions(CLI::App* command, CloseCommands* c) {
  command->add_option("--db", c->db, "SQLite file or postgresql:// URI")->required();
  command->add_option("--year", c->request.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  command->add_option("--month", c->request.month, "Payroll month, 1 to 12")
      ->required()
      ->check(CLI::Range(1, 12));
  AddPeriodOption(command, &c->request.period);
  command->add_option("--type", c->request.type, "Only this payroll type");
}

// Quotes tell the kinds apart: a stored text NULL shows as 'NULL' and a missing value as NULL, a
// text 12 as '12' and an integer 12 bare. Null is tested first, and whatever is neither real nor
// integer falls through to the quoted form.
std::string Shown(const Value& v) {
  if (v.is_null()) return "NULL";
  if (v.kind == Value::Kind::Real) return RealToText(v.real);
  if (v.kind == Value::Kind::Integer) return v.AsText();
  return "'" + EscapedWhole(v.AsText()) + "'";
}

void PrintChanges(const TypeClose& t) {
  // The strings built in the call, the one inside the conditional included, live until printf
  // returns, so their c_str() pointers hold that long. Moving such a pointer into a variable first
  // would leave it dangling.
  for (const ClosedValue& c : t.changes) {
    // Keys and stored text as messages show them: a line break in one cannot make a line of its own.
    std::printf("  %s.%s loan %s%s: %s -> %s\n", c.table.c_str(), c.column.c_str(),
                EscapedWhole(c.loan).c_str(),
                c.concept_code.empty() ? "" : (" concept " + EscapedWhole(c.concept_code)).c_str(),
                Shown(c.before).c_str(), Shown(c.after).c_str());
  }
}

// A close or reopen that a signal stopped: said once the connection is closed, and the signal's exit status.
int Interrupted(std::unique_ptr<Database>& db, const char* nothing_done) {
  // Does nothing when the open itself failed and db is still null.
  db.reset();
  std::cerr << "tolvs: interrupted: " << nothing_done << "\n";
  // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
  return 128 + InterruptingSignal();
}

int Close(const CloseCommands& c) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(c.db, &db);
  CloseResult result;
  CatchInterruptions();
  if (s.ok()) s = ClosePeriod(*db, c.request, &result);
  // Both conditions count. A signal that comes once the close has succeeded leaves s ok, and the
  // close is reported as done, since it was. This test must also stand before the plain failure
  // below, which would otherwise hide the signal's exit status.
  if (!s.ok() && InterruptingSignal() != 0) return Interrupted(db, "nothing was applied");
  if (!s.ok()) return Fail(s.Context("nothing was applied"));
  const std::string period = c.request.pay_period().Name();
  for (const TypeClose& t : result.types) {
    // A dry run fills the same result, so only the verb differs. The endings complete the stem: 1
    // gives "1 entry", 0 or 2 give "entries".
    std::printf("%s payroll type %s, period %s: %ld loan%s, %ld entr%s\n",
                c.request.dry_run ? "would close" : "closed", EscapedWhole(t.type).c_str(), period.c_str(),
                t.loans, t.loans == 1 ? "" : "s", t.entries, t.entries == 1 ? "y" : "ies");
    std::printf("  capital applied   %ld loan%s, %s\n", t.capital_loans, t.capital_loans == 1 ? "" : "s",
                RealToText(t.capital).c_str());
    std::printf("  interest dates moved to the period's last day   %ld\n", t.interest_moved);
    std::printf("  installment requests (MAM.GEN_CUOTA G) cleared  %ld\n", t.requests_cleared);
    if (t.prepayments > 0) {
      std::printf("  prepayments applied   %ld loan%s, %s\n", t.prepayments, t.prepayments == 1 ? "" : "s",
                  RealToText(t.prepaid).c_str());
    }
    if (t.settled > 0) std::printf("  loans settled   %ld (left out of later runs)\n", t.settled);
    for (const std::string& u : t.unsettled) std::printf("  warning: %s\n", u.c_str());
    // Arrears recovered are added to both figures here and also have a line of their own below:
    // capitalised 70 and recovered 30 print as 100 added to the balances.
    if (t.cut_loans > 0 || t.deferred_loans > 0) {
      std::printf(
          "  not deducted   %ld loan%s cut by the pay cap, %ld deferred: %s added to the balances, %s "
          "to the overdue parts\n",
          t.cut_loans, t.cut_loans == 1 ? "" : "s", t.deferred_loans,
          RealToText(t.capitalised + t.recovered).c_str(), RealToText(t.overdue + t.recovered).c_str());
    }
    // Stands outside the block above, so a period that recovered arrears without cutting or
    // deferring anything still reports them.
    if (t.recovered != 0) std::printf("  arrears recovered   %s\n", RealToText(t.recovered).c_str());
    if (c.request.dry_run) PrintChanges(t);
  }
  // Said once after the types, and also when the result lists none.
  if (c.request.dry_run) std::printf("dry run: nothing was written\n");
  return kDone;
}

// Shares CloseResult with Close but reads other parts of it: when the type was closed, and how
// many values were restored.
int Reopen(const CloseCommands& c) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(c.db, &db);
  CloseResult result;
  CatchInterruptions();
  if (s.ok()) s = ReopenPeriod(*db, c.request, &result);
  if (!s.ok() && InterruptingSignal() != 0) return Interrupted(db, "nothing was restored");
  if (!s.ok()) return Fail(s.Context("nothing was restored"));
  const std::string period = c.request.pay_period().Name();
  for (const TypeClose& t : result.types) {
    std::printf(
        "reopened payroll type %s, period %s (closed at %s): %ld value%s restored, capital %s put back\n",
        EscapedWhole(t.type).c_str(), period.c_str(), EscapedWhole(t.closed_at).c_str(), t.changed,
        t.changed == 1 ? "" : "s", RealToText(t.capital).c_str());
  }
  return kDone;
}

// Has a result type of its own, since it reports entries removed as well as loan values put back.
int Discard(const CloseCommands& c) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(c.db, &db);
  DiscardResult result;
  CatchInterruptions();
  if (s.ok()) s = DiscardPeriod(*db, c.request, &result);
  if (!s.ok() && InterruptingSignal() != 0) return Interrupted(db, "nothing was discarded");
  if (!s.ok()) return Fail(s.Context("nothing was discarded"));
  const std::string period = c.request.pay_period().Name();
  for (const DiscardedType& t : result.types) {
    std::printf("discarded payroll type %s, period %s: %ld entr%s removed, %ld loan value%s put back\n",
                EscapedWhole(t.type).c_str(), period.c_str(), t.entries, t.entries == 1 ? "y" : "ies",
                t.restored, t.restored == 1 ? "" : "s");
  }
  // These belong to the whole discard and not to one type. They are warnings on a success, so the
  // exit status stays kDone.
  for (const std::string& kept : result.kept) std::printf("warning: %s\n", EscapedWhole(kept).c_str());
  return kDone;
}

}  // namespace

// The subcommand pointers kept in *commands are owned by `app`, which must outlive their use in
// RunCloseCommands.
void AddCloseCommands(CLI::App& app, CloseCommands* commands) {
  commands->close = app.add_subcommand("close", "Apply a run period to the loans and lock it");
  AddPeriodOptions(commands->close, commands);
  commands->close->add_flag("--dry-run", commands->request.dry_run,
                            "Print what the close would change; write nothing");
  commands->close->add_flag("--allow-gap", commands->request.allow_gap,
                            "Close though a period since the type's last closed one was never run");
  commands->reopen = app.add_subcommand("reopen", "Undo the close of a period exactly");
  AddPeriodOptions(commands->reopen, commands);
  commands->discard = app.add_subcommand(
      "discard", "Remove an open period's run: its entries, and what it wrote to the loans put back");
  AddPeriodOptions(commands->discard, commands);
}

// Call it after AddCloseCommands and the parsing: the pointers are dereferenced without a null
// test, and a subcommand converts to true only once the command line named it. The answer -1 is no
// exit status, so a caller can tell it from a command that ran.
int RunCloseCommands(const CloseCommands& commands) {
  if (*commands.close) return Close(commands);
  if (*commands.reopen) return Reopen(commands);
  if (*commands.discard) return Discard(commands);
  return -1;
}

}  // namespace tolvs::payroll
