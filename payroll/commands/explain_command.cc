/*
 * Explains loan deductions, either for one loan on request or for a payroll run as a side file of
 * JSON lines. Both ways hand ExplainLoans a callback that renders one LoanExplanation at a time
 * and returns a Status, so a rendering error travels back the same way as a database error. The
 * run variant explains first, into a partial file, then runs the period, and the file takes its
 * final name once the run has reported success.
 */
#include "payroll/commands/explain_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "payroll/commands/command_support.h"
#include "payroll/commands/run_command.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {
namespace {

int ExplainCommand(const std::string& db_path, const ExplainRequest& request, const std::string& format) {
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(db_path, &db);
  // Output is collected here so that an error at a later loan leaves stdout empty, as the failure
  // message says.
  std::ostringstream out;
  if (s.ok()) {
    s = ExplainLoans(*db, request, [&](const LoanExplanation& e) {
      if (format == "json") {
        std::string json;
        TOLVS_RETURN_IF_ERROR(ExplanationJson(e, &json));
        out << json << "\n";
      } else {
        PrintExplanation(e, out);
      }
      return Status::Ok();
    });
  }
  if (!s.ok()) return Fail(s.Context("nothing was explained"));
  std::cout << out.str();
  return kDone;
}

}  // namespace

AddedCommand AddExplainCommand(CLI::App& app) {
  struct Options {
    std::string db;
    std::string loan;
    std::string format = "text";
    ExplainRequest request;
  };
  // Shared with the returned callback: the parser fills these fields after this function has
  // returned.
  auto o = std::make_shared<Options>();
  CLI::App* c = app.add_subcommand(
      "explain",
      "Explain one loan's deduction of a period: every amount with its rule and inputs; writes nothing");
  c->add_option("--db", o->db, "SQLite file or postgresql:// URI")->required();
  c->add_option("--year", o->request.year, "Payroll year")->required()->check(CLI::Range(1801, 9999));
  c->add_option("--month", o->request.month, "Payroll month, 1 to 12")->required()->check(CLI::Range(1, 12));
  c->add_option("--loan", o->loan, "The loan (MSP.N_PRESTAMO)")->required();
  c->add_option("--format", o->format, "text or json")->check(CLI::IsMember({"text", "json"}));
  c->add_option("--module", o->request.module_path, "The module to load (default: libtolvs.so beside tolvs)");
  return {c, [o] {
            o->request.loans = {o->loan};
            return ExplainCommand(o->db, o->request, o->format);
          }};
}

// Leaves the file in place on failure; RunExplained removes it.
Status WriteExplanations(Database& db, const ExplainRequest& request, const std::string& path, long* loans) {
  *loans = 0;
  std::ofstream file(path, std::ios::trunc);
  if (!file) return Status::Error("cannot write the explanations to " + EscapedForMessage(path));
  const Status explained = ExplainLoans(db, request, [&](const LoanExplanation& e) {
    std::string json;
    TOLVS_RETURN_IF_ERROR(ExplanationJson(e, &json));
    file << json << '\n';
    ++*loans;
    return file ? Status::Ok() : Status::Error("cannot write the explanations to " + EscapedForMessage(path));
  });
  if (!explained.ok()) return explained;
  // Closing flushes what is still buffered, so a full disk may show up only in the test after it.
  file.close();
  if (!file) return Status::Error("cannot write the explanations to " + EscapedForMessage(path));
  return Status::Ok();
}

int RunExplained(const std::string& db_path, RunOptions& options, const std::string& explain_path) {
  const std::string partial = explain_path + ".partial";
  std::error_code ec;
  {
    // Scoped so that this connection is gone before RunCommand opens the path itself.
    std::unique_ptr<Database> db;
    Status s = OpenPayroll(db_path, &db);
    ExplainRequest request{options.year, options.month, options.type, options.loans, options.module_path};
    long loans = 0;
    if (s.ok()) s = WriteExplanations(*db, request, partial, &loans);
    if (!s.ok()) {
      std::filesystem::remove(partial, ec);
      return Fail(s.Context("nothing was run"));
    }
  }
  const int status = RunCommand(db_path, options);
  if (status == kDone) std::filesystem::rename(partial, explain_path, ec);
  if (status == kDone && !ec) return kDone;
  // Taken before the removal below, which overwrites ec.
  const std::string why = ec.message();
  std::filesystem::remove(partial, ec);
  // A failed run keeps its own exit code; the error further down is for a run that succeeded but
  // whose file could not be renamed.
  if (status != kDone) return status;
  return Fail(Status::Error("the period committed, but its explanations could not be put at " +
                            EscapedForMessage(explain_path) + ": " + why));
}

}  // namespace tolvs::payroll
