/*
 * Registers `tolvs statement` and runs it: the options are checked together, the database and the
 * --out file are opened, and then either a year's certificate or an employee's statement is read
 * and formatted. Both paths end in one string, which is written only when it is complete. A
 * failure while reading or formatting therefore leaves neither partial output on standard output
 * nor a committed file.
 */
#include "payroll/loan_commands/statement_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

#include "payroll/backend/database_files.h"
#include "payroll/mapping/message_text.h"
#include "payroll/run/output_file.h"
#include "payroll/statement/employee_statement.h"
#include "payroll/statement/statement_formats.h"
#include "payroll/statement/year_certificate.h"

namespace tolvs::payroll {
namespace {

// The initial values matter: empty text stands for an option not given, and year 0 lies outside
// the accepted range, so CheckUsage asks for --year before a certificate uses it.
struct Options {
  std::string db, employee, from, to, format = "html", out, module_path;
  int year = 0;
  bool certificate = false;
};

// YYYY-MM as a MonthIndex; false for anything else.
bool ParseMonth(const std::string& text, int* index) {
  int year = 0, month = 0;
  char extra = 0;
  // sscanf alone would take 2024-7, which the size refuses. 2024-7x has the right size and dash,
  // but %c then makes three items instead of two.
  if (text.size() != 7 || text[4] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2d%c", &year, &month, &extra) != 2)
    return false;
  if (year < 1801 || year > 9999 || month < 1 || month > 12) return false;
  *index = MonthIndex(year, month);
  return true;
}

// Checks the options that go together; prints what is wrong and answers false.
bool CheckUsage(CLI::App& c, Options& o, StatementRequest* request) {
  // Each test that fails replaces the message before it, so the last one is printed: --certificate
  // with --from but no --year reports the misuse of --from.
  const char* bad = nullptr;
  if (o.certificate && c.count("--year") == 0) bad = "--certificate needs --year";
  if (!o.certificate && c.count("--year") > 0)
    bad = "--year is the year of a --certificate: give --certificate too";
  if (o.certificate && (!o.from.empty() || !o.to.empty()))
    bad = "--from and --to are for the statement; a --certificate covers its --year";
  if (bad) {
    std::cerr << "tolvs: " << bad << "\n";
    return false;
  }
  for (const auto& [option, text, field] :
       {std::tuple{"--from", &o.from, &request->from}, std::tuple{"--to", &o.to, &request->to}}) {
    // The request's field stays unset, which leaves that end of the statement open.
    if (text->empty()) continue;
    int index = 0;
    if (!ParseMonth(*text, &index)) {
      std::cerr << "tolvs: " << option << " " << *text
                << " is not a period YYYY-MM (year 1801 to 9999, month 01 to 12)\n";
      return false;
    }
    *field = index;
  }
  // Compared as month indexes, so the order holds across years; equal ends are accepted and ask
  // for a single month.
  if (request->from && request->to && *request->from > *request->to) {
    std::cerr << "tolvs: --from " << o.from << " is after --to " << o.to << "\n";
    return false;
  }
  return true;
}

int StatementCommand(CLI::App& c, Options& o) {
  StatementRequest request{o.employee, std::nullopt, std::nullopt, o.module_path};
  if (!CheckUsage(c, o, &request)) return kBadUsage;
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(o.db, &db);
  OutputFile file;
  // Opened before the loans are read, so that a path that cannot be opened is reported without
  // that work.
  if (s.ok() && !o.out.empty()) s = file.Open(o.out, FilesOf(*db), "the statement");
  std::string text;
  if (s.ok() && o.certificate) {
    YearCertificate certificate;
    s = ReadYearCertificate(*db, o.employee, o.year, &certificate);
    if (s.ok()) s = CertificateText(certificate, o.format, &text);
  } else if (s.ok()) {
    EmployeeStatement statement;
    s = ReadEmployeeStatement(*db, request, &statement);
    if (s.ok()) {
      // IsMember has limited the format to three words, so the last branch means html.
      s = o.format == "json"  ? StatementJson(statement, &text)
          : o.format == "csv" ? StatementCsv(statement, &text)
                              : StatementHtml(statement, &text);
    }
  }
  if (!s.ok()) return Fail(s.Context("nothing was written"));
  if (o.out.empty()) {
    std::cout << text;
    return kDone;
  }
  // Commit follows only a Finish that succeeded; without --out the function has already returned,
  // so the file is known to be open here.
  file.Write(text);
  s = file.Finish();
  if (s.ok()) s = file.Commit();
  return s.ok() ? kDone : Fail(s);
}

}  // namespace

AddedCommand AddStatementCommand(CLI::App& app) {
  // The action shares the options with the parser's references to them and keeps a plain pointer
  // to the subcommand, which belongs to `app`; `app` must therefore outlive the action.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "statement",
      "One employee's loans: terms, each period's deductions, balances after each close and the schedule "
      "ahead; or a year's interest and insurance (--certificate); writes nothing but --out");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--employee", o->employee, "The employee (MSP.EMPLEADO)")->required();
  c->add_option("--from", o->from, "The first period shown, YYYY-MM (default: the first with entries)");
  c->add_option("--to", o->to, "The last period shown, YYYY-MM (default: the last with entries)");
  c->add_option("--format", o->format, "html (one self-contained page), json or csv")
      ->check(CLI::IsMember({"html", "json", "csv"}))
      ->capture_default_str();
  c->add_option("--out", o->out, "Write it into this file instead of standard output");
  c->add_option("--year", o->year, "The year of a --certificate")->check(CLI::Range(1801, 9999));
  c->add_flag("--certificate", o->certificate,
              "The interest and insurance of each loan in the closed periods of --year");
  c->add_option("--module", o->module_path, "The module to load (default: libtolvs.so beside tolvs)");
  return {c, [c, o] { return StatementCommand(*c, *o); }};
}

}  // namespace tolvs::payroll
