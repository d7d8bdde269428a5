/*
 * Explains loan deductions, either on the terminal for `explain` or into a file for a run that
 * asks for explanations. The command path renders into memory and prints once the whole request
 * has succeeded. The run path writes JSON lines to an OutputFile, runs the period, and commits the
 * file last. That order matters: the explanations need the loans as they stand before the run, and
 * the file must not appear for a period that did not commit.
 */
#include "payroll/loan_commands/explain_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "payroll/backend/database_files.h"
#include "payroll/command/command_support.h"
#include "payroll/cycle_commands/run_command.h"
#include "payroll/explain/explanation_json.h"
#include "payroll/explain/explanation_plain.h"
#include "payroll/explain/explanation_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/run/output_file.h"
#include "payroll/schedule/closed_explanation.h"

namespace tolvs::payroll {
namespace {

// `audience` "office" (the default) names every input's table and column; "employee" says each amount in a
// sentence without them.
int ExplainCommand(const std::string& db_path, const ExplainRequest& request, const std::string& format,
                   const std::string& audience) {
  const bool employee = audience == "employee";
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(db_path, &db);
  // Output is gathered here first, so an error partway leaves standard output empty instead of
  // holding half an explanation.
  std::ostringstream out;
  std::vector<std::string> notes;
  if (s.ok()) {
    s = ExplainAnyPeriod(
        *db, request,
        [&](const LoanExplanation& e) {
          if (format == "json") {
            std::string json;
            // A rendering error returns from the callback, not from ExplainCommand, and so reaches
            // `s` only through ExplainAnyPeriod.
            TOLVS_RETURN_IF_ERROR(employee ? PlainExplanationJson(e, &json) : ExplanationJson(e, &json));
            out << json << "\n";
          } else if (employee) {
            PrintPlainExplanation(e, out);
          } else {
            PrintExplanation(e, out);
          }
          return Status::Ok();
        },
        &notes);
  }
  if (!s.ok()) return Fail(s.Context("nothing was explained"));
  // Notes go to standard error, which keeps standard output pure JSON when that format is asked
  // for.
  for (const std::string& note : notes) std::cerr << "tolvs: " << note << "\n";
  std::cout << out.str();
  return kDone;
}

}  // namespace

AddedCommand AddExplainCommand(CLI::App& app) {
  struct Options {
    std::string db;
    std::string loan;
    std::string format = "text";
    std::string audience = "office";
    ExplainRequest request;
  };
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "explain",
      "Explain one loan's deduction of a period: every amount with its rule and inputs; writes nothing");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->request.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->request.month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  AddPeriodOption(c, &o->request.period);
  c->add_option("--loan", o->loan, "The loan (MSP.N_PRESTAMO)")->required();
  c->add_option("--format", o->format, "text or json")->check(CLI::IsMember({"text", "json"}));
  c->add_option("--audience", o->audience,
                "office (every input with its table and column) or employee (each amount in a sentence)")
      ->check(CLI::IsMember({"office", "employee"}))
      ->capture_default_str();
  c->add_option("--module", o->request.module_path, "The module to load (default: libtolvs.so beside tolvs)");
  return {c, [o] {
            // The request takes a list of loans, while this command explains one, so the list is
            // built from --loan after parsing.
            o->request.loans = {o->loan};
            return ExplainCommand(o->db, o->request, o->format, o->audience);
          }};
}

Status WriteExplanations(Database& db, const ExplainRequest& request, OutputFile& file, long* loans) {
  *loans = 0;
  // Loans are written as they are explained, without holding them all in memory as text. `*loans`
  // goes up only after a loan's line is handed to the file, so after an error it counts those that
  // came before.
  const Status explained = ExplainLoans(db, request, [&](const LoanExplanation& e) {
    std::string json;
    TOLVS_RETURN_IF_ERROR(ExplanationJson(e, &json));
    json += '\n';
    file.Write(json);
    ++*loans;
    return Status::Ok();
  });
  // The file is finished only when the explaining succeeded; otherwise the explaining error is the
  // one returned.
  return explained.ok() ? file.Finish() : explained;
}

int RunExplained(const std::string& db_path, RunOptions& options, const std::string& explain_path) {
  // The explanations are of the loans as the run finds them, so they are made first; they take the place
  // of the file only once the period has committed.
  OutputFile file;
  {
    std::unique_ptr<Database> db;
    Status s = OpenPayroll(db_path, &db);
    // The values go in by position. Year and month lie side by side, so swapping them would go
    // unnoticed by the compiler.
    ExplainRequest request{options.year, options.month, options.type, options.loans, options.module_path};
    long loans = 0;
    // Opening takes the database's own files as well, so it has to wait until `db` is open.
    if (s.ok()) s = file.Open(explain_path, FilesOf(*db), "the explanations file");
    if (s.ok()) s = WriteExplanations(*db, request, file, &loans);
    if (!s.ok()) return Fail(s.Context("nothing was run"));
  }
  // The handle used for explaining was released at the end of the block, before the run opens the
  // database by its path.
  const int status = RunCommand(db_path, options);
  // Returns without Commit, so the explanations do not take the place of the file at explain_path.
  if (status != kDone) return status;
  const Status placed = file.Commit();
  // A failure at this point concerns the file alone: the period has been committed and stays so,
  // though the exit status reports an error.
  return placed.ok() ? kDone : Fail(placed);
}

}  // namespace tolvs::payroll
