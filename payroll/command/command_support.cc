/*
 * Reports failures and opens or makes payroll databases for the commands. The functions build on
 * each other: InitPayroll calls CreatePayroll, which calls OpenNewDatabase, while OpenPayroll is
 * the separate way into a database that exists already. A failing step's Status goes back to the
 * caller, and Fail turns one into a line on standard error and an exit status.
 */
#include "payroll/command/command_support.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "payroll/mapping/schema.h"
#include "payroll/setup/system_variables.h"

namespace tolvs::payroll {

CLI::Option* AddPeriodOption(CLI::App* command, int* period) {
  return command
      ->add_option("--period", *period,
                   "Period of the month (CPR.PERIODO): 2 for the second half of a type paid twice a month")
      ->check(CLI::Range(1, 9))
      ->capture_default_str();
}

int Fail(const Status& status) {
  std::cerr << "tolvs: error: " << status.message() << "\n";
  return kFailed;
}

Status OpenPayroll(const std::string& where, std::unique_ptr<Database>* db) {
  TOLVS_RETURN_IF_ERROR(OpenDatabase(where, false, db));
  std::vector<std::string> upgraded;
  // Comes before CheckSchema, so the check sees the tables already upgraded; the note below is
  // printed when at least one was changed.
  TOLVS_RETURN_IF_ERROR(AddPeriodNumbers(**db, &upgraded).Context(DescribeLocation(where)));
  if (!upgraded.empty()) {
    std::string tables;
    for (const std::string& t : upgraded) tables += (tables.empty() ? "" : ", ") + t;
    std::fprintf(stderr,
                 "tolvs: %s: numbered the periods (PERIODO 1) of %s, made when a month had one period\n",
                 DescribeLocation(where).c_str(), tables.c_str());
  }
  return CheckSchema(**db).Context(DescribeLocation(where));
}

Status OpenNewDatabase(const std::string& where, std::unique_ptr<Database>* db) {
  const Status s = OpenDatabase(where, true, db);
  // The server's words for it: FATAL:  database "NAME" does not exist.
  const std::string& message = s.message();
  const std::size_t at = message.find("database \"");
  if (s.ok() || at == std::string::npos) return s;
  // 10 is the length of `database "`, so name_at is the first letter of the name; 16 is the length
  // of the text compared at its closing quote. A message of another shape is returned unchanged.
  const std::size_t name_at = at + 10, end = message.find('"', name_at);
  if (end == std::string::npos || message.compare(end, 16, "\" does not exist") != 0) return s;
  const std::string name = message.substr(name_at, end - name_at);
  return Status::Error(message + "; create it first, for example with: createdb " + name);
}

Status CreatePayroll(const std::string& where, std::unique_ptr<Database>* db) {
  TOLVS_RETURN_IF_ERROR(OpenNewDatabase(where, db));
  bool any = false;
  TOLVS_RETURN_IF_ERROR((*db)->HoldsTables(&any));
  if (any) {
    return Status::Error(DescribeLocation(where) +
                         " already holds tables; a payroll database is made in a new or empty file");
  }
  return CreateSchema(**db).Context("creating the schema");
}

Status InitPayroll(const std::string& where, std::unique_ptr<Database>* db) {
  TOLVS_RETURN_IF_ERROR(CreatePayroll(where, db));
  TOLVS_RETURN_IF_ERROR((*db)->Begin(true));
  // The status is kept across the rollback, so the caller gets the reason the write failed.
  const Status s = WriteSystemVariables(**db);
  if (!s.ok()) {
    (*db)->Rollback();
    return s;
  }
  return (*db)->Commit();
}

}  // namespace tolvs::payroll
