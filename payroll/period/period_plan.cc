/*
 * Builds the plan that a period run works from, and refuses a request whose data cannot support
 * it. MakePlan first settles the payroll types, taken from the request, from MSP or from the named
 * loans, then reads each type's TNM and CPR rows and asks the period order about closed, open and
 * skipped periods. Variable names, the period's events and the loan classes follow. What must stop
 * the run returns as an error Status, while an earlier open run or a gap becomes a text in the
 * plan's warnings. The plan is filled as the checks pass, so it is complete only when MakePlan
 * returns OK.
 */
#include "payroll/period/period_plan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/text.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"

namespace tolvs::payroll {
namespace {

// An empty type counts the whole of MSP, otherwise only that type's loans. MakePlan uses this when
// no loans are named; named loans are counted from their own list.
Status CountLoans(Database& db, const std::string& type, long* total) {
  std::unique_ptr<Cursor> rows;
  if (type.empty()) {
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT count(*) FROM MSP", {}, &rows));
  } else {
    TOLVS_RETURN_IF_ERROR(
        db.Query("SELECT count(*) FROM MSP WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &rows));
  }
  bool has_row = false;
  TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
  *total = has_row ? static_cast<long>(rows->Get(0).integer) : 0;
  return Status::Ok();
}

// The loan classes that loans of `type` (of every type when empty) belong to: the classes of CMP that have a
// loan, each found with a lookup that stops at its first loan rather than a pass over every loan. A class
// that a loan names and CMP lacks fails that loan when it is computed.
Status ReadClassesOfType(Database& db, const std::string& type, std::vector<std::string>* classes) {
  // The codes are read out in full and the inner block closes the cursor before the lookups below
  // begin, so the two queries are not open together.
  std::vector<std::string> known;
  {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT CLASE_PRE FROM CMP ORDER BY CLASE_PRE", {}, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      known.emplace_back(RTrim(rows->View(0).AsText()));
    }
  }
  const std::string sql = type.empty() ? "SELECT 1 FROM MSP WHERE CLASE_PRE = ? LIMIT 1"
                                       : "SELECT 1 FROM MSP WHERE TIPO_NOMINA = ? AND CLASE_PRE = ? LIMIT 1";
  for (const std::string& code : known) {
    std::unique_ptr<Cursor> rows;
    std::vector<Value> params{Value::Of(code)};
    // The type goes in front because its placeholder comes first in the SQL.
    if (!type.empty()) params.insert(params.begin(), Value::Of(type));
    TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
    bool used = false;
    TOLVS_RETURN_IF_ERROR(rows->Next(&used));
    if (used) classes->push_back(code);
  }
  return Status::Ok();
}

}  // namespace

// DISTINCT keeps a blank or NULL type as a value of its own, which is what RefuseLoansWithoutType
// looks for in this list.
Status LoanTypes(Database& db, std::vector<std::string>* types) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT DISTINCT TIPO_NOMINA FROM MSP ORDER BY TIPO_NOMINA", {}, &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    types->push_back(rows->Get(0).AsText());
  }
}

// Works in two steps: the types already read show cheaply whether one is blank, and only then is
// MSP queried for the loans concerned. If loans 7, 9 and 12 are found, the message names 7 "and 2
// more".
Status RefuseLoansWithoutType(Database& db, const std::vector<std::string>& types) {
  // NULL sorts first on SQLite and last on PostgreSQL.
  if (std::none_of(types.begin(), types.end(), [](const std::string& t) { return RTrim(t).empty(); }))
    return Status::Ok();
  std::unique_ptr<Cursor> rows;
  bool has_row = false;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT N_PRESTAMO FROM MSP WHERE TIPO_NOMINA IS NULL OR TRIM(TIPO_NOMINA) = '' "
               "ORDER BY N_PRESTAMO",
               {}, &rows));
  std::vector<std::string> loans;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) break;
    loans.push_back(rows->Get(0).AsText());
  }
  // front() below needs at least one loan.
  if (loans.empty()) return Status::Ok();
  std::string named = QuotedForMessage(loans.front());
  if (loans.size() > 1) named += " and " + std::to_string(loans.size() - 1) + " more";
  return Status::Error("loan " + named +
                       ": MSP.TIPO_NOMINA is empty, so the loan belongs to no payroll type; "
                       "give it its type (a TNM.TIPO_NOMINA)");
}

// One FieldReader serves both rows, so a bad value in either is reported by the single status
// check after them, while a missing row is refused at once. On an error `rows` may be partly
// filled.
Status ReadTypeRows(Database& db, const std::string& type, const PayPeriod& period, TypeRows* rows) {
  std::unique_ptr<Cursor> cursor;
  bool found = false;
  TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM TNM WHERE TIPO_NOMINA = ?", {Value::Of(type)}, &cursor));
  TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
  if (!found)
    return Status::Error("unknown payroll type " + QuotedForMessage(type) + ": it has no row in TNM");
  FieldReader reader("payroll type ", type);
  RowReader<TnmRecord>(*cursor).Read(*cursor, rows->type, reader);
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT * FROM CPR WHERE " + PeriodKeyCondition(), PeriodKey(type, period), &cursor));
  TOLVS_RETURN_IF_ERROR(cursor->Next(&found));
  if (!found) {
    return Status::Error("payroll type " + QuotedForMessage(type) + " has no period " + period.Name() +
                         " in CPR");
  }
  RowReader<CprRecord>(*cursor).Read(*cursor, rows->period, reader);
  TOLVS_RETURN_IF_ERROR(reader.status());
  // A date of zero or less counts as missing. Equal first and last days pass, so a period of one
  // day is accepted.
  if (rows->period.F_Ini <= 0 || rows->period.F_Fin <= 0 || rows->period.F_Fin < rows->period.F_Ini) {
    return Status::Error("payroll type " + QuotedForMessage(type) + ": the period " + period.Name() +
                         " in CPR needs a first day F_INI and a last day F_FIN not before it");
  }
  cursor.reset();
  std::vector<Value> later;
  // PeriodKey's four values bind in order, the period number falling on "PERIODO > ?". In a month
  // whose CPR rows are 1 and 2, period 1 finds row 2 and is not the last; period 2 finds nothing
  // and is.
  TOLVS_RETURN_IF_ERROR(QueryRow(db,
                                 "SELECT 1 FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND "
                                 "PERIODO > ? LIMIT 1",
                                 PeriodKey(type, period), &found, &later));
  rows->last_of_month = !found;
  return Status::Ok();
}

Status CheckVariableNames(Database& db) {
  for (const char* name : {"VSV", "CPTVAR"}) {
    const TableSpec& table = PayrollTable(name);
    std::string where;
    // Each keyed column adds one test and the tests are joined by OR, so a row is caught when one
    // part of its key ends in a space.
    for (const ColumnSpec& c : table.columns) {
      if (c.keyed) where += (where.empty() ? "" : " OR ") + std::string(c.name) + " LIKE '% '";
    }
    std::unique_ptr<Cursor> rows;
    bool found = false;
    TOLVS_RETURN_IF_ERROR(db.Query("SELECT * FROM " + std::string(name) + " WHERE " + where, {}, &rows));
    TOLVS_RETURN_IF_ERROR(rows->Next(&found));
    if (!found) continue;
    FieldReader reader("a row of ", name);
    for (int i = 0; i < rows->ColumnCount(); ++i) {
      // Columns are matched by name, since SELECT * gives them in the order of the stored table.
      // Those outside the key, or unknown to the spec, are passed over. Only the first row caught
      // is examined, enough to name one.
      const ColumnSpec* c = table.Find(UpperTrimmed(rows->ColumnName(i)));
      if (c != nullptr && c->keyed)
        reader.RefuseTrailingSpaces(rows->View(i), std::string(name) + "." + c->name);
    }
    TOLVS_RETURN_IF_ERROR(reader.status());
  }
  return Status::Ok();
}

// The bounds are checked in turn and the first one broken is reported: period 0 of month 13
// complains of the period only.
Status CheckPeriod(int year, int month, int number) {
  if (number < 1 || number > 9) {
    return Status::Error("invalid period: period " + std::to_string(number) + " of the month is not 1 to 9");
  }
  if (month < 1 || month > 12) {
    return Status::Error("invalid period: month " + std::to_string(month) + " is not 1 to 12");
  }
  if (year < 1801 || year > 9999) {
    return Status::Error("invalid period: year " + std::to_string(year) + " is not 1801 to 9999");
  }
  return Status::Ok();
}

std::string PeriodName(int year, int month) { return PayPeriod{year, month, 1}.Name(); }

// A named loan that MSP lacks is only remembered as absent at first and refused near the end, so a
// problem with the type or the period is reported ahead of an unknown loan.
Status MakePlan(Database& db, const PlanRequest& request, PeriodPlan* plan) {
  *plan = PeriodPlan();
  plan->year = request.year;
  plan->month = request.month;
  plan->number = request.period;
  plan->only_type = request.type;
  const PayPeriod period = plan->period();

  // Named loans as stored, by the name asked for (absent when MSP has no such row).
  std::map<std::string, std::optional<LoanRow>> named;
  for (const std::string& key : request.loans) {
    // A name given twice is read once.
    if (named.count(key) != 0) continue;
    std::vector<LoanRow> rows;
    TOLVS_RETURN_IF_ERROR(ReadLoan(db, key, &rows));
    named[key] = rows.empty() ? std::nullopt : std::optional<LoanRow>(rows.front());
  }

  std::vector<std::string> types;
  if (!request.type.empty()) {
    types.push_back(request.type);
  } else if (request.loans.empty()) {
    TOLVS_RETURN_IF_ERROR(LoanTypes(db, &types));
    TOLVS_RETURN_IF_ERROR(RefuseLoansWithoutType(db, types));
  } else {
    for (const auto& [key, row] : named) {
      // An absent loan adds no type; it is refused further down.
      if (row) types.emplace_back(row->msp.TIPO_NOMINA.trimmed());
    }
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
  }
  for (const std::string& type : types) {
    Status s = ReadTypeRows(db, type, period, &plan->types[type]);
    // Without a type in the request, each type found must have this period in CPR. A type paid
    // once a month has no period 2, so the error gains a hint to name the type.
    if (!s.ok() && period.number > 1 && request.type.empty())
      s = s.Context("a run of a period past the first of its month names its payroll type (--type)");
    TOLVS_RETURN_IF_ERROR(s);
    TOLVS_RETURN_IF_ERROR(CheckNotClosed(db, type, period));
    std::optional<PayPeriod> open;
    TOLVS_RETURN_IF_ERROR(OpenRunBefore(db, type, period, &open));
    if (open) plan->warnings.push_back(OpenRunMessage(type, period, *open));
    std::vector<std::string> gap;
    // With allow_gap the query is skipped and `gap` stays empty, so no warning follows.
    if (!request.allow_gap) TOLVS_RETURN_IF_ERROR(NeverRunBefore(db, type, period, &gap));
    if (!gap.empty()) plan->warnings.push_back(GapMessage(type, period, gap));
  }
  TOLVS_RETURN_IF_ERROR(CheckVariableNames(db));
  TOLVS_RETURN_IF_ERROR(ReadRunEvents(db, request.type, period, &plan->events));

  if (request.loans.empty()) {
    TOLVS_RETURN_IF_ERROR(CountLoans(db, request.type, &plan->total));
    std::vector<std::string> classes;
    TOLVS_RETURN_IF_ERROR(ReadClassesOfType(db, request.type, &classes));
    return CheckClasses(db, classes, plan->year, plan->month, &plan->classes, &plan->warnings);
  }
  plan->named.emplace();
  // Goes through the request rather than the map, so the first bad name in the order given is the
  // one reported. It also makes sure that each row of the map is present before the next loop
  // dereferences it.
  for (const std::string& key : request.loans) {
    const std::optional<LoanRow>& row = named[key];
    if (!row) return Status::Error("unknown loan " + QuotedForMessage(key) + ": it has no row in MSP");
    if (!request.type.empty() && !SameText(row->msp.TIPO_NOMINA, request.type)) {
      return Status::Error("loan " + QuotedForMessage(key) + " is of payroll type '" +
                           std::string(row->msp.TIPO_NOMINA.trimmed()) + "', not '" + request.type + "'");
    }
  }
  for (auto& [key, row] : named) plan->named->push_back(std::move(*row));
  std::sort(plan->named->begin(), plan->named->end(), [](const LoanRow& a, const LoanRow& b) {
    return a.msp.N_PRESTAMO.trimmed() < b.msp.N_PRESTAMO.trimmed();
  });
  // Two different names may reach the same stored loan. Sorting has put such rows side by side, so
  // unique leaves one and the loan is not computed twice.
  plan->named->erase(std::unique(plan->named->begin(), plan->named->end(),
                                 [](const LoanRow& a, const LoanRow& b) {
                                   return a.msp.N_PRESTAMO.trimmed() == b.msp.N_PRESTAMO.trimmed();
                                 }),
                     plan->named->end());
  // Counted once the duplicates are gone.
  plan->total = static_cast<long>(plan->named->size());
  std::vector<std::string> classes;
  for (const LoanRow& loan : *plan->named) classes.emplace_back(loan.msp.CLASE_PRE.trimmed());
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return CheckClasses(db, classes, plan->year, plan->month, &plan->classes, &plan->warnings);
}

}  // namespace tolvs::payroll
