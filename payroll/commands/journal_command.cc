/*
 * Turns a period's payroll entries into double-entry postings and prints them. The command reads
 * the account map, then the entries and the CPR dates, and hands them to MakeJournal, which sums
 * amounts as Decimal per type and concept and only then converts to whole cents. From there on the
 * arithmetic is on integers, so debits and credits can be compared exactly. One Status runs
 * through the steps, and PrintJournal is reached only when none of them failed.
 */
#include "payroll/commands/journal_command.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/decimal.h"
#include "host/real_text.h"
#include "payroll/commands/command_support.h"
#include "payroll/commands/report_text.h"
#include "payroll/commands/shown_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// The fields of one CSV line: commas separate, double quotes quote (a doubled one is a quote); false when a
// quote is left open.
bool CsvFields(const std::string& line, std::vector<std::string>* fields) {
  // Starting with one empty field makes the count commas plus one: a,,b gives three fields, the
  // middle one empty.
  fields->assign(1, "");
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote adds one quote and skips its second half, so "a""b" reads as a"b.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields->back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields->back() += c;
      }
    } else if (c == '"') {
      // Quoting may open in the middle of a field: ab"c,d"e is the single field abc,de.
      quoted = true;
    } else if (c == ',') {
      fields->emplace_back();
    } else {
      fields->back() += c;
    }
  }
  // ReadAccountMap passes single lines, so a quoted field cannot run over a line end.
  return !quoted;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Why a ledger cannot read `account` as an account name, or "" when it can.
std::string AccountProblem(const std::string& account) {
  // Tested first, because front() and back() below need at least one character.
  if (account.empty()) return "an empty account";
  for (unsigned char c : account) {
    if (c < 0x20 || c == 0x7f) return "a control character in account " + ShownText(account);
  }
  // PrintJournal puts two spaces between account and amount, so two inside a name would cut it
  // short.
  if (account.find("  ") != std::string::npos)
    return "two spaces in a row in account " + ShownText(account) +
           " (a ledger reads them as the amount's start)";
  if (account.front() == ' ' || account.back() == ' ' || account.front() == ';')
    return "account " + ShownText(account) + " starts or ends with a space or starts with ';'";
  return "";
}

// `value` rounded to cents, halves away from zero, as whole cents; false when it does not fit.
bool Cents(const Decimal& value, int64_t* cents) {
  // Dropping the point from two-decimal text gives the cents without binary rounding: 12.345
  // becomes 12.35, then 1235.
  std::string text = value.Rounded(2).ToFixed(2);
  text.erase(text.find('.'), 1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *cents);
  // Within 2^62 either way, a value can be negated, and two of them added or subtracted, without
  // overflowing int64_t.
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && *cents > -(int64_t{1} << 62) &&
         *cents < (int64_t{1} << 62);
}

// The sign is printed apart from the digits, since -5 cents divided by 100 is 0 and would lose it:
// -5 prints as -0.05. Negating in unsigned arithmetic also covers the lowest int64_t, whose
// positive value does not fit the signed type.
std::string Money(int64_t cents) {
  const bool negative = cents < 0;
  const uint64_t magnitude =
      negative ? uint64_t(0) - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%llu.%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  return buffer;
}

// Text in a ledger comment or description: control characters would end the line.
std::string LedgerText(const std::string& text) { return EscapedText(text); }

}  // namespace

// Stops at the first bad line, leaving in *map what was read before it; callers must use the map
// only on success.
Status ReadAccountMap(const std::string& path, AccountMap* map) {
  *map = AccountMap();
  std::ifstream in(path);
  if (!in) return Status::Error("cannot read the account map " + EscapedForMessage(path));
  std::string line;
  int number = 0;
  bool header = false;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    ++number;
    // getline splits at the line feed alone, so a file with CRLF line ends leaves a carriage
    // return that would stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = EscapedForMessage(path) + " line " + std::to_string(number) + ": ";
    // Blank lines are skipped after being counted, so the numbers in messages match the file.
    if (Trimmed(line).empty()) continue;
    if (!CsvFields(line, &fields)) return Status::Error(where + "a quote is not closed");
    // Trimming comes after the quotes are resolved, so quotes do not keep outer spaces.
    for (std::string& f : fields) f = Trimmed(f);
    if (!header) {
      // The names must match exactly and in this order, because the rows below are read by
      // position.
      if (fields != std::vector<std::string>{"concept", "debit", "credit"})
        return Status::Error(where + "the header must be concept,debit,credit");
      header = true;
      continue;
    }
    if (fields.size() != 3)
      return Status::Error(where + std::to_string(fields.size()) +
                           " fields, where concept,debit,credit are 3");
    const std::string& code = fields[0];
    // Handled before the length check, which the 10 bytes of this name would not pass.
    if (code == kRoundingConcept) {
      // An accepted rounding account is never empty, so a non-empty one means the row was already
      // seen.
      if (!map->rounding.empty()) return Status::Error(where + "a second " + kRoundingConcept + " row");
      if (!fields[1].empty() && !fields[2].empty() && fields[1] != fields[2])
        return Status::Error(where + "the rounding row names two accounts; it takes one");
      // Either column may name the account; both may when they agree.
      map->rounding = fields[1].empty() ? fields[2] : fields[1];
      if (const std::string problem = AccountProblem(map->rounding); !problem.empty())
        return Status::Error(where + problem);
      continue;
    }
    if (code.size() > 4) {
      return Status::Error(where + "concept " + ShownText(code) +
                           " is longer than 4 bytes; entries carry a concept's first 4 bytes");
    }
    if (map->concepts.count(code))
      return Status::Error(where + "concept " + ShownText(code) + " is mapped twice");
    for (int side = 1; side <= 2; ++side) {
      if (const std::string problem = AccountProblem(fields[side]); !problem.empty())
        return Status::Error(where + (side == 1 ? "debit: " : "credit: ") + problem);
    }
    map->concepts[code] = {fields[1], fields[2]};
  }
  // The loop ends alike at the end of the file and at a read error; bad() tells a read error
  // apart.
  if (in.bad()) return Status::Error("cannot read the account map " + EscapedForMessage(path));
  if (!header)
    return Status::Error(EscapedForMessage(path) + ": empty; it needs the header concept,debit,credit");
  // Required even without --by-loan, where no rounding posting arises.
  if (map->rounding.empty()) {
    return Status::Error(EscapedForMessage(path) + ": no " + kRoundingConcept +
                         " row naming the rounding account");
  }
  return Status::Ok();
}

// Works in three steps: check that each concept is mapped, sum the amounts, then build one
// transaction per type. An error in the last step can leave earlier transactions in *journal, so
// use it only on success.
Status MakeJournal(const std::vector<EntryRow>& rows, const AccountMap& map, bool by_loan,
                   const std::map<std::string, std::string>& dates, const std::string& period,
                   std::vector<JournalTransaction>* journal) {
  journal->clear();
  // Collected over all rows before refusing, so that one message lists each missing concept with
  // its count.
  std::map<std::string, long> unmapped;
  for (const EntryRow& r : rows) {
    if (!map.concepts.count(r.concept_code)) ++unmapped[r.concept_code];
  }
  if (!unmapped.empty()) {
    std::string listed;
    for (const auto& [code, count] : unmapped) {
      listed += (listed.empty() ? "" : ", ") +
                (code.empty() ? std::string("'' (no concept)") : ShownText(code)) + " (" +
                std::to_string(count) + " entr" + (count == 1 ? "y" : "ies") + ")";
    }
    return Status::Error("the account map has no row for concept" +
                         std::string(unmapped.size() == 1 ? " " : "s ") + listed + "; nothing was written");
  }
  // By type, then concept in code order; within a concept, loans in entry order.
  struct ConceptLines {
    // Kept unrounded: the credit is this sum rounded once, not a sum of rounded loans.
    Decimal total;
    std::vector<std::pair<std::string, Decimal>> loans;  // by-loan detail, a loan once
  };
  // Ordered maps make the output order depend on the codes, not on the order of the rows.
  std::map<std::string, std::map<std::string, ConceptLines>> types;
  for (const EntryRow& r : rows) {
    ConceptLines& lines = types[r.type][r.concept_code];
    const Decimal amount = Decimal::FromReal(r.amount);
    lines.total = lines.total + amount;
    if (by_loan) {
      if (!lines.loans.empty() && lines.loans.back().first == r.loan) {
        lines.loans.back().second = lines.loans.back().second + amount;
      } else {
        lines.loans.emplace_back(r.loan, amount);
      }
    }
  }
  for (const auto& [type, concepts] : types) {
    JournalTransaction t;
    t.type = type;
    t.period = period;
    auto date = dates.find(type);
    if (date == dates.end())
      return Status::Error("payroll type " + ShownText(type) + " has no CPR row for " + period);
    t.date = date->second;
    int64_t debits = 0, credits = 0;
    for (const auto& [code, lines] : concepts) {
      // at() cannot throw here, since the first pass refused any code the map lacks.
      const AccountPair& accounts = map.concepts.at(code);
      int64_t total = 0;
      const auto too_large = [&] {
        return Status::Error("concept " + ShownText(code) + " of payroll type " + ShownText(type) +
                             ": an amount too large for the journal");
      };
      // Needed in both modes, as the credit posting uses the rounded total.
      if (!Cents(lines.total, &total)) return too_large();
      if (by_loan) {
        for (const auto& [loan, amount] : lines.loans) {
          int64_t cents = 0;
          if (!Cents(amount, &cents)) return too_large();
          // A negative amount stays on the debit account with its sign, so it acts there as a
          // credit.
          t.postings.push_back({accounts.debit, code, loan, cents, false});
          debits += cents;
        }
      } else {
        t.postings.push_back({accounts.debit, code, "", total, false});
        debits += total;
      }
      // The credit is stored negated, so that a transaction's postings, the rounding one included,
      // add up to zero.
      t.postings.push_back({accounts.credit, code, "", -total, false});
      credits += total;
    }
    // Without by_loan both sums take the same totals and no posting is added. With it, three loans
    // of 10.004 give debits of 3 x 1000 = 3000 cents, while the total 30.012 gives a credit of
    // 3001; the rounding account is then debited 1 cent.
    if (debits != credits) t.postings.push_back({map.rounding, "", "", credits - debits, true});
    journal->push_back(std::move(t));
  }
  return Status::Ok();
}

void PrintJournal(const std::vector<JournalTransaction>& journal, JournalFormat format, std::ostream& out) {
  if (format == JournalFormat::Csv) {
    out << "date,type,period,account,concept,loan,debit,credit\n";
    for (const JournalTransaction& t : journal) {
      for (const Posting& p : t.postings) {
        // The sign of the cents picks the column, not the account's side, and the value is printed
        // without a sign. A posting of zero leaves both columns empty.
        out << t.date << ',' << CsvField(t.type) << ',' << t.period << ',' << CsvField(p.account) << ','
            << (p.rounding ? std::string(kRoundingConcept) : CsvField(p.concept_code)) << ','
            << CsvField(p.loan) << ',' << (p.cents > 0 ? Money(p.cents) : "") << ','
            << (p.cents < 0 ? Money(-p.cents) : "") << '\n';
      }
    }
    return;
  }
  for (std::size_t i = 0; i < journal.size(); ++i) {
    const JournalTransaction& t = journal[i];
    out << (i ? "\n" : "") << t.date << " payroll " << LedgerText(t.type) << " " << t.period
        << "  ; type:" << LedgerText(t.type) << "\n";
    for (const Posting& p : t.postings) {
      out << "    " << p.account << "  " << Money(p.cents);
      if (p.rounding) {
        out << "  ; rounding to cents";
      } else {
        out << "  ; concept:" << LedgerText(p.concept_code);
        // Credits and whole-concept debits carry no loan, so the tag is left out for them.
        if (!p.loan.empty()) out << ", loan:" << LedgerText(p.loan);
      }
      out << "\n";
    }
  }
}

namespace {

// The last day of the period of each payroll type that has one, from CPR.
Status PeriodDates(Database& db, int year, int month, std::map<std::string, std::string>* dates) {
  // Types without a CPR row are simply missing from the map; MakeJournal refuses one only if it
  // has entries.
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT TIPO_NOMINA, F_FIN FROM CPR WHERE ANO = ? AND MES = ?",
                                 {Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &cursor));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) return Status::Ok();
    // Keeps the date and drops a time that may follow: 2024-03-31 00:00:00 becomes 2024-03-31.
    std::string date = cursor->Get(1).AsText();
    (*dates)[cursor->Get(0).AsText()] = date.substr(0, 10);
  }
}

}  // namespace

AddedCommand AddJournalCommand(CLI::App& app) {
  struct Options {
    std::string db, map_path, type, format = "ledger";
    int year = 0, month = 0;
    bool by_loan = false;
  };
  // Held by the returned callback too, because the parser writes into these fields after this
  // function ends.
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
  return {c, [o] {
            AccountMap map;
            // The map is read before the database is opened, so a mistake in it is reported
            // without a connection.
            Status s = ReadAccountMap(o->map_path, &map);
            std::unique_ptr<Database> db;
            if (s.ok()) s = OpenPayroll(o->db, &db);
            std::vector<EntryRow> rows;
            const EntriesQuery query{o->year, o->month, o->type, {}};
            if (s.ok()) s = CheckEntriesQuery(*db, query);
            if (s.ok()) s = ReadEntries(*db, query, &rows);
            std::map<std::string, std::string> dates;
            if (s.ok()) s = PeriodDates(*db, o->year, o->month, &dates);
            std::vector<JournalTransaction> journal;
            if (s.ok())
              s = MakeJournal(rows, map, o->by_loan, dates, PeriodName(o->year, o->month), &journal);
            if (!s.ok()) return Fail(s);
            // An empty period is no failure. The note goes to stderr to keep stdout a valid
            // journal: nothing in ledger format, just the header in CSV.
            if (rows.empty()) {
              std::fprintf(stderr, "tolvs: no entries in %s%s; the journal is empty\n",
                           PeriodName(o->year, o->month).c_str(),
                           o->type.empty() ? "" : (" of payroll type " + o->type).c_str());
            }
            PrintJournal(journal, o->format == "csv" ? JournalFormat::Csv : JournalFormat::Ledger, std::cout);
            return kDone;
          }};
}

}  // namespace tolvs::payroll
