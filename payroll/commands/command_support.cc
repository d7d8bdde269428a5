/*
 * Reports failures, opens an existing payroll database, and makes new ones. InitPayroll builds on
 * CreatePayroll, which refuses a database that holds tables before it creates the schema;
 * OpenPayroll checks the schema instead of creating it.
 */
#include "payroll/commands/command_support.h"

#include <iostream>

#include "payroll/commands/system_variables.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {

int Fail(const Status& status) {
  std::cerr << "tolvs: error: " << status.message() << "\n";
  return kFailed;
}

Status OpenPayroll(const std::string& where, std::unique_ptr<Database>* db) {
  TOLVS_RETURN_IF_ERROR(OpenDatabase(where, false, db));
  return CheckSchema(**db).Context(DescribeLocation(where));
}

Status CreatePayroll(const std::string& where, std::unique_ptr<Database>* db) {
  TOLVS_RETURN_IF_ERROR(OpenDatabase(where, true, db));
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
  // The transaction opens after the call that makes the schema, so it is there for the system
  // variables; a failed write is rolled back and its own status returned.
  TOLVS_RETURN_IF_ERROR((*db)->Begin(true));
  const Status s = WriteSystemVariables(**db);
  if (!s.ok()) {
    (*db)->Rollback();
    return s;
  }
  return (*db)->Commit();
}

}  // namespace tolvs::payroll
