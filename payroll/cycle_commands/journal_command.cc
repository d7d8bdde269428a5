/*
 * Builds one balanced journal from three reads of a payroll period: its entries, its prepayments
 * and the last day of each payroll type's period. The account map is read first, then the database
 * is opened and a snapshot begun, and each step runs only while the status so far is ok.
 * Prepayments and dates are loaded up front, while the entries are streamed when WriteJournal asks
 * for rows. The journal goes to standard output and messages to standard error.
 */
#include "payroll/cycle_commands/journal_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "payroll/command/command_support.h"
#include "payroll/entries/entries_report.h"
#include "payroll/journal/account_map.h"
#include "payroll/journal/journal_postings.h"
#include "payroll/journal/journal_text.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_plan.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The last day of the period of each payroll type that has one, from CPR, as stored.
Status PeriodDates(Database& db, int year, int month, int period, std::map<std::string, std::string>* dates) {
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT TIPO_NOMINA, F_FIN FROM CPR WHERE ANO = ? AND MES = ? AND PERIODO = ?",
               {Value::Of(int64_t{year}), Value::Of(int64_t{month}), Value::Of(int64_t{period})}, &cursor));
  bool has_row = false;
  // The end of the rows is told by has_row, not by the status: an error leaves through the macro,
  // an exhausted cursor through the return. A period without a CPR row is no error and leaves the
  // map empty; if a type came twice, the later row's date would stay.
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    (*dates)[cursor->Get(0).AsText()] = cursor->Get(1).AsText();
  }
}

// The period's prepayments (EVT) as rows of the concept kPrepaymentConcept, of the loans the query names.
Status ReadPrepaymentRows(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows) {
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(
      ReadPrepayments(db, query.type, {query.year, query.month, query.period}, &prepayments));
  for (const Prepayment& p : prepayments) {
    // The row is filled by position, so these values must keep the order of EntryRow's fields;
    // swapping two of the same type would still compile.
    rows->push_back(
        {p.type, query.year, query.month, 0, p.employee, p.loan, kPrepaymentConcept, p.amount, query.period});
  }
  return Status::Ok();
}

}  // namespace

AddedCommand AddJournalCommand(CLI::App& app) {
  struct Options {
    std::string db, map_path, type, format = "ledger";
    int year = 0, month = 0, period = 1;
    bool by_loan = false, safe_csv = false;
  };
  // CLI11 writes into these fields while parsing, after this function has returned. The returned
  // action shares ownership, which keeps them alive until it has run.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand("journal", "Print a period's entries as a balanced accounting journal");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  AddPeriodOption(c, &o->period);
  c->add_option("--map", o->map_path, "CSV concept,debit,credit, with a *rounding* row")->required();
  c->add_option("--type", o->type, "Only this payroll type");
  c->add_option("--format", o->format, "ledger (hledger journal) or csv")
      ->check(CLI::IsMember({"ledger", "csv"}));
  c->add_flag("--by-loan", o->by_loan, "One debit posting per loan and concept");
  c->add_flag("--safe-csv", o->safe_csv, kSafeCsvHelp);
  return {c, [o] {
            AccountMap map;
            Status s = ReadAccountMap(o->map_path, &map);
            std::unique_ptr<Database> db;
            if (s.ok()) s = OpenPayroll(o->db, &db);
            // The period's entries, prepayments and dates as of one moment.
            std::optional<TransactionGuard> snapshot;
            // The optional lets the guard be declared before it is known whether there is a
            // database to guard. Declared after `db`, it is destroyed before it, and it lives to
            // the end of the action, so the entries streamed below still fall inside the snapshot.
            if (s.ok()) s = snapshot.emplace(*db).BeginSnapshot();
            const EntriesQuery query{o->year, o->month, o->type, {}, o->period};
            if (s.ok()) s = CheckEntriesQuery(*db, query);
            if (!s.ok()) return Fail(s);
            // Prepayments post as one more concept, after the entries. What fails to read of them, or of the
            // dates, is told after what fails to read of the entries.
            std::vector<EntryRow> prepaid;
            const Status prepaid_read = ReadPrepaymentRows(*db, query, &prepaid);
            std::map<std::string, std::string> dates;
            const Status dates_read = PeriodDates(*db, o->year, o->month, o->period, &dates);
            // Each call queries the entries again and then repeats the prepayments held in memory.
            // The function captures locals by reference, so it must not outlive this action.
            const JournalRows rows{[&](const EntryVisitor& each) {
              TOLVS_RETURN_IF_ERROR(EachEntry(*db, query, true, each));
              TOLVS_RETURN_IF_ERROR(prepaid_read);
              for (const EntryRow& r : prepaid) TOLVS_RETURN_IF_ERROR(each(r));
              return dates_read;
            }};
            // IsMember has limited the text to ledger or csv, so whatever is not csv is ledger.
            const JournalFormat format = o->format == "csv" ? JournalFormat::Csv : JournalFormat::Ledger;
            const bool by_loan = o->by_loan;
            // For CSV this stays an empty std::function; only a ledger has its rows put through
            // CheckLedgerRow.
            JournalRowCheck check_row;
            if (format == JournalFormat::Ledger)
              check_row = [by_loan](const EntryRow& r) { return CheckLedgerRow(r, by_loan); };
            JournalPrinter printer(format, std::cout,
                                   o->safe_csv ? CsvCells::SpreadsheetSafe : CsvCells::AsStored);
            long count = 0;
            s = WriteJournal(rows, map, by_loan, check_row, dates, PeriodName(o->year, o->month),
                             printer.Sink(), &count);
            if (!s.ok()) return Fail(s);
            // An empty period is a success with a note on standard error, so standard output
            // carries nothing but the journal. The temporary strings behind c_str() live until
            // fprintf returns.
            if (count == 0) {
              std::fprintf(stderr, "tolvs: no entries in %s%s; the journal is empty\n",
                           PeriodName(o->year, o->month).c_str(),
                           o->type.empty() ? "" : (" of payroll type " + o->type).c_str());
            }
            printer.Finish();
            return kDone;
          }};
}

}  // namespace tolvs::payroll
