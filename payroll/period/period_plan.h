// The plan of a period run: the period, the payroll types it covers with their CPR and TNM rows, and the
// loans it computes, read and checked once before any loan is computed.
#ifndef TOLVS_PAYROLL_PERIOD_PERIOD_PLAN_H_
#define TOLVS_PAYROLL_PERIOD_PERIOD_PLAN_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/loan_events.h"

namespace tolvs::payroll {

// The CPR and TNM rows of one payroll type for the period.
struct TypeRows {
  CprRecord period;
  TnmRecord type;
  // Whether the period is the last of its month in CPR. Late interest is a monthly charge: a type paid
  // several times a month charges it in the month's last period only.
  bool last_of_month = true;
};

// What a run is asked to cover.
struct PlanRequest {
  int year = 0;
  int month = 0;
  std::string type;                // empty: every payroll type of the loans
  std::vector<std::string> loans;  // empty: every loan of the type(s)
  bool allow_gap = false;          // no warning of periods never run since the last closed one
  int period = 1;                  // CPR.PERIODO within the month
};

// MSP values by loan: each loan's columns with the value each is given.
using RestoredValues = std::map<std::string, std::vector<std::pair<std::string, Value>>>;

struct PeriodPlan {
  int year = 0;
  int month = 0;
  int number = 1;  // CPR.PERIODO within the month
  PayPeriod period() const { return {year, month, number}; }
  std::string only_type;                  // the type asked for, or empty
  std::map<std::string, TypeRows> types;  // every type the run covers, in key order
  // The loans named, in key order and once each; nothing when the run covers every loan of its types.
  std::optional<std::vector<LoanRow>> named;
  long total = 0;                             // the loans the run computes
  std::map<std::string, ClassFacts> classes;  // every class of the loans the run computes
  std::vector<std::string> warnings;          // what the user should know before trusting the run
  // The MSP values a rerun put back from its earlier run, by loan: a row read before they were (named
  // loans) or on another connection (a worker's) gets them before it is computed.
  RestoredValues restored;
  // The period's settlements and rate changes, which change what the module is asked, and the loans settled
  // before it, which the run leaves out.
  RunEvents events;
};

// Refuses a month outside 1 to 12, a year outside 1801 to 9999, or a period number outside 1 to 9.
Status CheckPeriod(int year, int month, int number = 1);
// "2024-03".
std::string PeriodName(int year, int month);

// The payroll types the loans of MSP are of, in order.
Status LoanTypes(Database& db, std::vector<std::string>* types);
// Refuses loans whose MSP.TIPO_NOMINA is NULL or blank (they would fall under a payroll type '' that no TNM
// row can hold), naming the first of them; `types` is what LoanTypes read.
Status RefuseLoansWithoutType(Database& db, const std::vector<std::string>& types);

// The TNM row of payroll type `type` and its CPR row for the period; refuses a type without them, and a
// period without a first and last day.
Status ReadTypeRows(Database& db, const std::string& type, const PayPeriod& period, TypeRows* rows);

// Refuses a system variable (VSV) or concept variable (CPTVAR) whose stored name ends in spaces: the host
// looks them up by the name the module gives, so it would never find the row, and the variable would silently
// read as its default. These tables are small; the large ones are looked at by `tolvs check`.
Status CheckVariableNames(Database& db);

// Reads the plan for `request`: refuses an unknown loan, a named loan of another type than the one asked for,
// a payroll type without its TNM row or without the period in CPR, a period without a first and last day, a
// system or concept variable whose stored name ends in spaces (the host would never find it), concept codes
// of the loans' classes that an entry cannot tell apart (see CheckClasses), and a rate change that cannot
// apply (ReadRunEvents).
Status MakePlan(Database& db, const PlanRequest& request, PeriodPlan* plan);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_PERIOD_PLAN_H_
