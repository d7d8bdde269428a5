/*
 * Adds the journal subcommand and hands back the closure that runs it. The closure reads the
 * account map, opens the database, collects the period's entries, appends its prepayments as
 * further rows, and turns them with the period dates into a journal to print. One Status is passed
 * along these steps and a step runs only while it is ok, so the first failure is the one reported.
 * Printing comes after all of them, so a failed step leaves no partial journal on standard output.
 */
#include "payroll/cli/journal_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "payroll/cli/command_support.h"
#include "payroll/entries/entries_report.h"
#include "payroll/journal/account_map.h"
#include "payroll/journal/journal_postings.h"
#include "payroll/journal/journal_text.h"
#include "payroll/period/loan_events.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// The last day of the period of each payroll type that has one, from CPR, as stored.
Status PeriodDates(Database& db, int year, int month, std::map<std::string, std::string>* dates) {
  std::unique_ptr<Cursor> cursor;
  // The query is not narrowed to the chosen payroll type, so the map may hold types that have no
  // rows in the journal.
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT TIPO_NOMINA, F_FIN FROM CPR WHERE ANO = ? AND MES = ?",
                                 {Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    (*dates)[cursor->Get(0).AsText()] = cursor->Get(1).AsText();
  }
}

// The period's prepayments (EVT) as rows of the concept kPrepaymentConcept, of the loans the query names.
Status AddPrepayments(Database& db, const EntriesQuery& query, std::vector<EntryRow>* rows) {
  std::vector<Prepayment> prepayments;
  TOLVS_RETURN_IF_ERROR(ReadPrepayments(db, query.type, query.year, query.month, &prepayments));
  for (const Prepayment& p : prepayments) {
    rows->push_back({p.type, query.year, query.month, 0, p.employee, p.loan, kPrepaymentConcept, p.amount});
  }
  return Status::Ok();
}

}  // namespace

AddedCommand AddJournalCommand(CLI::App& app) {
  struct Options {
    std::string db, map_path, type, format = "ledger";
    int year = 0, month = 0;
    bool by_loan = false, safe_csv = false;
  };
  // Shared ownership, because the parser writes into these fields after this function has returned
  // and the closure reads them later still; a local struct would be gone by then.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand("journal", "Print a period's entries as a balanced accounting journal");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  c->add_option("--map", o->map_path, "CSV concept,debit,credit, with a *rounding* row")->required();
  c->add_option("--type", o->type, "Only this payroll type");
  c->add_option("--format", o->format, "ledger (hledger journal) or csv")
      ->check(CLI::IsMember({"ledger", "csv"}));
  c->add_flag("--by-loan", o->by_loan, "One debit posting per loan and concept");
  c->add_flag("--safe-csv", o->safe_csv, kSafeCsvHelp);
  return {c, [o] {
            AccountMap map;
            // The map is read before the database is opened, so a bad map file is reported without
            // a connection.
            Status s = ReadAccountMap(o->map_path, &map);
            std::unique_ptr<Database> db;
            if (s.ok()) s = OpenPayroll(o->db, &db);
            std::vector<EntryRow> rows;
            const EntriesQuery query{o->year, o->month, o->type, {}};
            if (s.ok()) s = CheckEntriesQuery(*db, query);
            if (s.ok()) s = ReadEntries(*db, query, &rows);
            // Prepayments post as one more concept, after the entries.
            if (s.ok()) s = AddPrepayments(*db, query, &rows);
            std::map<std::string, std::string> dates;
            if (s.ok()) s = PeriodDates(*db, o->year, o->month, &dates);
            std::vector<JournalTransaction> journal;
            if (s.ok())
              s = MakeJournal(rows, map, o->by_loan, dates, PeriodName(o->year, o->month), &journal);
            // IsMember has already refused other words, so whatever is not "csv" is "ledger".
            const JournalFormat format = o->format == "csv" ? JournalFormat::Csv : JournalFormat::Ledger;
            // Only the ledger format has its text checked; the CSV output goes on without this
            // step.
            if (s.ok() && format == JournalFormat::Ledger) s = CheckLedgerText(rows, o->by_loan);
            if (!s.ok()) return Fail(s);
            // Tested after the prepayments were added, so a period with a prepayment but no
            // entries is not called empty. An empty journal is still a success; the note goes to
            // standard error so that redirected output holds only the journal.
            if (rows.empty()) {
              std::fprintf(stderr, "tolvs: no entries in %s%s; the journal is empty\n",
                           PeriodName(o->year, o->month).c_str(),
                           o->type.empty() ? "" : (" of payroll type " + o->type).c_str());
            }
            PrintJournal(journal, format, std::cout,
                         o->safe_csv ? CsvCells::SpreadsheetSafe : CsvCells::AsStored);
            return kDone;
          }};
}

}  // namespace tolvs::payroll
