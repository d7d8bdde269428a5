/*
 * Checks payroll data ahead of a run and reports what it finds. CheckCommand validates the
 * options, opens the database and passes one findings list through LintPayroll, CheckClassPay and
 * CheckPayCap, which append to it in that order. Bad data becomes a finding and the checks go on,
 * while a Status that is not ok ends the command before any finding is printed. The list then goes
 * to stdout as text or JSON, a count goes to stderr, and only errors make the exit code a failure.
 */
#include "payroll/cycle_commands/check_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/real_text.h"
#include "host/text.h"
#include "payroll/command/command_support.h"
#include "payroll/entries/entries_report.h"
#include "payroll/lint/data_lint.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/pay/pay_lint.h"
#include "payroll/pay/pay_terms.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/period_plan.h"
#include "payroll/run/period_run.h"

namespace tolvs::payroll {
namespace {

// Stored text in JSON: as it is when it is UTF-8, else as messages show it.
std::string JsonText(const std::string& text) {
  return JsonString(Utf8Characters(text) == std::string::npos ? EscapedForMessage(text) : text);
}

// Only severity, loan and message are shown, so a finding about a class, a field or a stored value
// has to name it in its message.
void PrintText(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    std::string line = f.error ? "error: " : "warning: ";
    if (!f.loan.empty()) line += "loan " + EscapedForMessage(f.loan) + ": ";
    line += f.message;
    std::printf("%s\n", line.c_str());
  }
}

void PrintJson(const std::vector<Finding>& findings) {
  std::string out = "[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    // The separator goes before each object, so no comma trails the last one. An empty loan or
    // class becomes null, and so does an absent value, whereas a stored empty string stays a
    // string.
    out += std::string(i ? ",\n " : "\n ") + "{\"severity\": " + (f.error ? "\"error\"" : "\"warn\"") +
           ", \"loan\": " + (f.loan.empty() ? "null" : JsonText(f.loan)) +
           ", \"class\": " + (f.class_code.empty() ? "null" : JsonText(f.class_code)) +
           ", \"field\": " + JsonText(f.field) + ", \"value\": " + (f.value ? JsonText(*f.value) : "null") +
           ", \"message\": " + JsonText(f.message) + "}";
  }
  // With no findings the output is "[]" on one line, still a valid array.
  out += findings.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

// Each loan class's order under the pay cap (CMP.PRIORIDAD) and recovery concept (CMP.CPTO_REC) as a run
// reads them, whether or not a type is capped: a run refuses a class whose values it cannot use, naming it.
// Each class alone first, so that every such class is listed, then the others together: a recovery concept
// posted as another class's concept. One finding a class, with the column and the value as stored.
Status CheckClassPay(Database& db, const CheckArgs& args, std::vector<Finding>* findings) {
  std::vector<std::string> codes;
  {
    // The inner block destroys this cursor before the queries below start.
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        args.type.empty()
            ? db.Query("SELECT DISTINCT CLASE_PRE FROM MSP ORDER BY CLASE_PRE", {}, &rows)
            : db.Query("SELECT DISTINCT CLASE_PRE FROM MSP WHERE TIPO_NOMINA = ? ORDER BY CLASE_PRE",
                       {Value::Of(args.type)}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      // The trimmed code is the key for everything that follows: the classes map, the refused set
      // and the match against the refusal's message.
      codes.emplace_back(RTrim(rows->View(0).AsText()));
    }
  }
  std::map<std::string, ClassFacts> classes;
  std::vector<ClassProblem> listed_already;  // by LintPayroll
  TOLVS_RETURN_IF_ERROR(ReviewClasses(db, codes, 0, 0, &classes, &listed_already));
  std::set<std::string> refused;
  // Reads the classes of `of` as a run does; a refusal is listed under the class it names first.
  const auto read = [&](const std::vector<std::string>& of, bool* listed) -> Status {
    // The plan carries nothing but class facts. A code absent from the map would get default facts
    // here, because operator[] inserts them.
    PeriodPlan plan;
    for (const std::string& code : of) plan.classes.emplace(code, classes[code]);
    PayTerms terms;
    const Status s = terms.Read(db, plan);
    *listed = false;
    if (s.ok()) return Status::Ok();
    for (const std::string& code : of) {
      // The start of the message is the only link from a refusal to its class, so this text must
      // stay in step with the wording of PayTerms::Read. If they drift apart, a bad class ends the
      // whole check with a failure and is no longer listed as a finding.
      if (!s.message().starts_with("loan class " + QuotedForMessage(code) + ": ")) continue;
      const char* column = s.message().find("CMP.PRIORIDAD") != std::string::npos ? "PRIORIDAD" : "CPTO_REC";
      bool found = false;
      std::vector<Value> row;
      // The column name is one of the two literals above and is joined into the SQL, as a
      // placeholder cannot stand for a column. The code is bound as a value.
      TOLVS_RETURN_IF_ERROR(QueryRow(db, std::string("SELECT ") + column + " FROM CMP WHERE CLASE_PRE = ?",
                                     {Value::Of(code)}, &found, &row));
      // The value is left absent both when CMP has no row for the class and when the column is
      // null.
      findings->push_back(
          {true, "", code, std::string("CMP.") + column,
           found && !row[0].is_null() ? std::optional<std::string>(row[0].AsText()) : std::nullopt,
           s.message()});
      refused.insert(code);
      *listed = true;
      return Status::Ok();
    }
    return s;  // not of a class: the check cannot go on
  };
  bool listed = false;
  for (const std::string& code : codes) TOLVS_RETURN_IF_ERROR(read({code}, &listed));
  // Each pass that lists a class also adds it to refused, so the next pass reads fewer classes and
  // the loop ends. With A, B and C, if A was refused alone, B and C are read together; if that
  // refuses C, B is read by itself, and the loop stops once nothing is listed.
  do {
    std::vector<std::string> left;
    for (const std::string& code : codes) {
      if (!refused.contains(code)) left.push_back(code);
    }
    TOLVS_RETURN_IF_ERROR(read(left, &listed));
  } while (listed);
  return Status::Ok();
}

// The caps and the deferrals as a run reads them, and, with a period, the employees a run of it would cut:
// a run that computes every loan and writes nothing, made only when a type of the check is capped.
Status CheckPayCap(Database& db, const CheckArgs& args, std::vector<Finding>* findings) {
  std::vector<PayProblem> problems;
  TOLVS_RETURN_IF_ERROR(LintPayData(db, args.type, PayPeriod{args.year, args.month, args.period}, &problems));
  for (const PayProblem& p : problems) findings->push_back({true, p.loan, "", p.field, p.value, p.message});
  // The trial run below needs a period, and it is skipped once LintPayData has listed a problem.
  if (args.year == 0 || !problems.empty()) return Status::Ok();
  std::vector<std::string> types;
  if (args.type.empty()) {
    TOLVS_RETURN_IF_ERROR(LoanTypes(db, &types));
  } else {
    types.push_back(args.type);
  }
  bool capped = false;
  for (const std::string& type : types) {
    TypeCap cap;
    // A type whose cap cannot be read counts as not capped here, and its status is dropped.
    if (ReadTypeCap(db, type, PayPeriod{args.year, args.month, args.period}, &cap).ok() && cap.capped())
      capped = true;
  }
  if (!capped) return Status::Ok();
  RunOptions run;
  run.year = args.year;
  run.month = args.month;
  run.period = args.period;
  run.type = args.type;
  run.allow_gap = true;
  run.list_all_not_deducted = true;
  run.dry_run = true;
  RunResult result;
  const Status s = RunPeriod(db, run, &result);
  if (!s.ok()) {
    // A failed trial run is only a warning and returns Ok, so the findings gathered so far are
    // still printed.
    findings->push_back({false, "", "", "NETO.VALOR", std::nullopt,
                         "the pay cap of " + PayPeriod{args.year, args.month, args.period}.Name() +
                             " could not be checked: a run of the period fails: " + s.message()});
    return Status::Ok();
  }
  for (const CutEmployee& e : result.pay.cut_first) {
    // The cut is per employee, so loan and class stay empty. For a net pay of 1000, a percent of
    // 30, a capacity of 300 and 450 computed, the message says that 300 is deducted; the 150 left
    // over is not printed as a figure.
    findings->push_back(
        {false, "", "", "NETO.VALOR", RealToText(e.net_pay),
         "employee " + QuotedForMessage(e.employee) + " of payroll type " + QuotedForMessage(e.type) +
             ": the " + PayPeriod{args.year, args.month, args.period}.Name() + " loans compute " +
             RealToText(e.computed) + ", above the cap of " + RealToText(e.capacity) + " (TNM.TOPE " +
             RealToText(e.percent) + " % of NETO.VALOR " + RealToText(e.net_pay) + "): a run deducts " +
             RealToText(e.capacity) + " and keeps the rest as owed"});
  }
  return Status::Ok();
}

}  // namespace

// The options are bound to the fields of args, which must therefore outlive the parsing. An option
// not given leaves its field at its initial value.
CLI::App* AddCheckCommand(CLI::App& app, CheckArgs* args) {
  auto* check = app.add_subcommand(
      "check",
      "Check the payroll data before a run: what the run would refuse, and what it would compute wrong or "
      "silently leave out, by loan and field. Without --year and --month the period's CPR rows and currency "
      "rates are not checked. Exit 0 when there is no error (warnings do not fail), 1 when there is one");
  check->add_option("--db", args->db_path, "SQLite file or postgresql:// URI")->required();
  check->add_option("--year", args->year, "Payroll year of the period to check");
  check->add_option("--month", args->month, "Payroll month of the period to check, 1 to 12");
  AddPeriodOption(check, &args->period);
  check->add_option("--type", args->type, "Only loans of this payroll type");
  check->add_option("--format", args->format, "text (one line a finding) or json (an array of objects)");
  return check;
}

int CheckCommand(const CheckArgs& args) {
  Status usage;
  // Zero means not given: 0 and 0 checks without a period, while a year with month 0 is refused.
  if ((args.year == 0) != (args.month == 0)) {
    usage = Status::Error("--year and --month go together");
  } else if (args.year != 0) {
    usage = CheckPeriod(args.year, args.month, args.period);
  }
  // Tested only when the period passed, so one usage error is reported at a time, before the
  // database is opened.
  if (usage.ok() && args.format != "text" && args.format != "json")
    usage = Status::Error("--format " + QuotedForMessage(args.format) + " is neither text nor json");
  if (!usage.ok()) {
    std::cerr << "tolvs: " << usage.message() << "\n";
    return kBadUsage;
  }
  std::unique_ptr<Database> db;
  Status s = OpenPayroll(args.db_path, &db);
  if (!s.ok()) return Fail(s);
  std::vector<Finding> findings;
  // The type comes before the period here, unlike in PayPeriod, where the period follows the
  // month.
  s = LintPayroll(*db, {args.year, args.month, args.type, args.period}, &findings);
  // CheckClassPay discards the problems ReviewClasses returns and relies on LintPayroll having
  // listed them.
  if (s.ok()) s = CheckClassPay(*db, args, &findings);
  if (s.ok()) s = CheckPayCap(*db, args, &findings);
  if (!s.ok()) return Fail(s);
  if (args.format == "json") {
    PrintJson(findings);
  } else {
    PrintText(findings);
  }
  long errors = 0;
  for (const Finding& f : findings) errors += f.error ? 1 : 0;
  const long warnings = static_cast<long>(findings.size()) - errors;
  // The count goes to stderr so that stdout holds nothing but the findings and can be parsed as
  // JSON.
  std::fprintf(stderr, "tolvs: check: %ld error%s, %ld warning%s\n", errors, errors == 1 ? "" : "s", warnings,
               warnings == 1 ? "" : "s");
  return errors > 0 ? kFailed : kDone;
}

}  // namespace tolvs::payroll
