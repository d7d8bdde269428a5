/*
 * Registers `tolvs prepay` and returns it with the action to run when it is chosen. Parsing fills
 * a PrepaymentRequest directly; the action opens the payroll database, hands the request to
 * RecordPrepayment and prints the values that call gives back. A failure of either step ends in
 * Fail, so the confirmation appears only after a recording that succeeded.
 */
#include "payroll/loan_commands/prepay_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "host/real_text.h"
#include "payroll/close/prepayment_record.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

AddedCommand AddPrepayCommand(CLI::App& app) {
  struct Options {
    std::string db, keep;
    PrepaymentRequest request;
  };
  // CLI11 keeps references to these fields, so they must outlive this function: the returned
  // action shares their ownership, and must itself live until parsing is over.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand("prepay", "Record a prepayment for the close of its period to apply");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--loan", o->request.loan, "Loan number (MSP.N_PRESTAMO)")->required();
  c->add_option("--amount", o->request.amount, "Amount received, above 0, in currency units")->required();
  c->add_option("--year", o->request.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->request.month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  c->add_option("--keep", o->keep,
                "installment: the loan is paid earlier; term: the installment from the next period is the "
                "level installment of the new balance over the installments left")
      ->required()
      ->check(CLI::IsMember({"installment", "term"}));
  return {c, [o] {
            // IsMember leaves two words for --keep, so anything but term means installment; the
            // same word completes the message below, as in "keeping the term".
            o->request.keep_term = o->keep == "term";
            std::unique_ptr<Database> db;
            Status s = OpenPayroll(o->db, &db);
            PrepaymentRecorded recorded;
            if (s.ok()) s = RecordPrepayment(*db, o->request, &recorded);
            if (!s.ok()) return Fail(s.Context("nothing was recorded"));
            std::printf(
                "recorded a prepayment of %s on loan %s for payroll type %s, period %s, keeping the %s: the "
                "close takes it off the balance %s after the period's capital %s\n",
                RealToText(o->request.amount).c_str(), EscapedWhole(o->request.loan).c_str(),
                EscapedWhole(recorded.type).c_str(), PeriodName(o->request.year, o->request.month).c_str(),
                o->keep.c_str(), RealToText(recorded.balance).c_str(), RealToText(recorded.capital).c_str());
            return kDone;
          }};
}

}  // namespace tolvs::payroll
