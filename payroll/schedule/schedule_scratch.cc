#include "payroll/schedule/schedule_scratch.h"

#include <functional>
#include <vector>

#include "host/day_serial.h"
#include "host/text.h"
#include "payroll/mapping/loan_rewrite.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/row_statements.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/loan_schedule.h"
#include "payroll/schedule/schedule_events.h"
#include "payroll/transaction/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// Copies the rows of `table` that `where` (a condition on its columns with `?` for `params`; empty for every
// row) selects into the scratch database.
Status CopyWhere(Database& from, Database& to, const char* table, const std::string& where,
                 const std::vector<Value>& params) {
  const TableSpec& described = PayrollTable(table);
  std::string select;
  TOLVS_RETURN_IF_ERROR(SelectRowsStatement(from, described, &select));
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(from.Query(select + (where.empty() ? "" : " WHERE " + where), params, &rows));
  const std::string insert = InsertRowStatement(described);
  std::vector<Value> values(described.columns.size());
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = rows->Get(static_cast<int>(i));
    TOLVS_RETURN_IF_ERROR(to.Execute(insert, values));
  }
}

// Copies the rows of `table` whose `column` is `value` (every row when `column` is null).
Status CopyRows(Database& from, Database& to, const char* table, const char* column, const Value& value) {
  if (column == nullptr) return CopyWhere(from, to, table, "", {});
  return CopyWhere(from, to, table, std::string(column) + " = ?", {value});
}

// Appraisal codes looked up one after another before the appraisals are copied by a scan instead.
constexpr int kAppraisalCodesSought = 64;

// The loan's appraisals: every DCPT row of CNSMSPS `loan`. The index on (CNSDCP, CNSMSPS, FCH_TRAMITE) finds
// them code by code, the codes found in it one after another, so that the cost does not grow with the
// payroll; a table of many codes is scanned instead. Either way the same rows.
Status CopyAppraisals(Database& from, Database& to, const Value& loan) {
  std::vector<Value> codes;
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(from, "SELECT MIN(CNSDCP) FROM DCPT", {}, &found, &row));
  while (found && !row[0].is_null()) {
    if (codes.size() == kAppraisalCodesSought) return CopyRows(from, to, "DCPT", "CNSMSPS", loan);
    codes.push_back(row[0]);
    TOLVS_RETURN_IF_ERROR(
        QueryRow(from, "SELECT MIN(CNSDCP) FROM DCPT WHERE CNSDCP > ?", {codes.back()}, &found, &row));
  }
  for (const Value& code : codes)
    TOLVS_RETURN_IF_ERROR(CopyWhere(from, to, "DCPT", "CNSDCP = ? AND CNSMSPS = ?", {code, loan}));
  return CopyWhere(from, to, "DCPT", "CNSDCP IS NULL AND CNSMSPS = ?", {loan});
}

// The loan's rows of every table the module reads, into `scratch` (whose schema exists).
Status CopyLoan(Database& db, Database& scratch, const std::string& loan, std::string* type) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT CLASE_PRE, TIPO_NOMINA, EMPLEADO FROM MSP WHERE N_PRESTAMO = ?",
                                 {Value::Of(loan)}, &found, &row));
  if (!found) return Status::Error("unknown loan " + QuotedForMessage(loan) + ": it has no row in MSP");
  const Value class_code = row[0];
  *type = row[1].AsText();
  // The module reads the pending amounts of the loan's employee, its code without trailing spaces.
  const Value employee = row[2], employee_read = Value::Of(RTrim(row[2].AsText()));
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT MONEDAINTM FROM CMP WHERE CLASE_PRE = ?", {class_code}, &found, &row));
  const Value currency = found ? row[0] : Value::Of("");
  const Value key = Value::Of(loan);
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "TNM", "TIPO_NOMINA", Value::Of(*type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPR", "TIPO_NOMINA", Value::Of(*type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CMP", "CLASE_PRE", class_code));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MSP", "N_PRESTAMO", key));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MAM", "N_PRESTAMO", key));
  // By LIB's index on (EMPLEADO, N_PRESTAMO, FECHA).
  TOLVS_RETURN_IF_ERROR(
      CopyWhere(db, scratch, "LIB", "EMPLEADO IN (?, ?) AND N_PRESTAMO = ?", {employee, employee_read, key}));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MNDC", "ORIGEN", currency));
  TOLVS_RETURN_IF_ERROR(CopyAppraisals(db, scratch, key));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "VSV", nullptr, {}));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPTVAR", nullptr, {}));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "SLD", "N_PRESTAMO", key));
  // The loan's events, which the run and the close of their periods apply on the copy as on the payroll.
  return CopyLoanEvents(db, scratch, loan);
}

// The rows a loan MSP does not hold reads: its type's and its class's, and the loan made of the options.
Status CopyNewLoan(Database& db, Database& scratch, const std::string& loan, const LoanOptions& options,
                   MspRecord* msp) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT 1 FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &found, &row));
  if (found) {
    return Status::Error(
        "it is in MSP already: --class and the other loan options make a loan MSP does not "
        "hold");
  }
  TOLVS_RETURN_IF_ERROR(CheckNewLoanOptions(options));
  TOLVS_RETURN_IF_ERROR(MakeNewLoan(loan, options, msp));
  const std::string type(msp->TIPO_NOMINA.trimmed());
  const Value class_code = Value::Of(msp->CLASE_PRE.trimmed());
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT MONEDAINTM, CPTO_K FROM CMP WHERE CLASE_PRE = ?", {class_code}, &found, &row));
  if (!found) {
    return Status::Error("its class " + QuotedForMessage(class_code.AsText()) + " has no row in CMP");
  }
  const Value currency = row[0], capital = row[1];
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "TNM", "TIPO_NOMINA", Value::Of(type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPR", "TIPO_NOMINA", Value::Of(type)));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CMP", "CLASE_PRE", class_code));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "MNDC", "ORIGEN", currency));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "VSV", nullptr, {}));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CPTVAR", nullptr, {}));
  TOLVS_RETURN_IF_ERROR(CreateEventsTable(scratch));  // none recorded; a proposed prepayment goes there
  return scratch.Execute("INSERT INTO SLD (N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA) VALUES (?, ?, ?, 0)",
                         {Value::Of(loan), capital, Value::Of(options.amount)});
}

// The type's close records and the loan's changed values, into `scratch`; nothing when `db` has never been
// closed.
Status CopyCloses(Database& db, Database& scratch, const std::string& loan, const std::string& type) {
  Status s;
  if (!HasCloseTables(db, &s)) return s;
  TOLVS_RETURN_IF_ERROR(CreateCloseTables(scratch));
  TOLVS_RETURN_IF_ERROR(CopyRows(db, scratch, "CIE", "TIPO_NOMINA", Value::Of(type)));
  return CopyRows(db, scratch, "CIE_VAL", "N_PRESTAMO", Value::Of(loan));
}

// The scratch database, filled in one read transaction of `db`.
Status FillScratch(Database& db, std::unique_ptr<Database>* scratch,
                   const std::function<Status(Database& scratch)>& copy) {
  TOLVS_RETURN_IF_ERROR(OpenSqlite(":memory:", true, scratch));
  TOLVS_RETURN_IF_ERROR(CreateSchema(**scratch));
  TransactionGuard reading(db);
  TOLVS_RETURN_IF_ERROR(reading.BeginRead());
  TOLVS_RETURN_IF_ERROR((*scratch)->Begin(true));
  Status s = copy(**scratch);
  if (s.ok()) s = (*scratch)->Commit();
  if (!s.ok()) {
    (*scratch)->Rollback();
    return s;
  }
  return Status::Ok();
}

}  // namespace

Status MakeScratch(Database& db, const std::string& loan, const std::optional<LoanOptions>& new_loan,
                   std::unique_ptr<Database>* scratch, std::string* type, MspRecord* msp) {
  return FillScratch(db, scratch, [&](Database& copy) {
    if (!new_loan) return CopyLoan(db, copy, loan, type);
    TOLVS_RETURN_IF_ERROR(CopyNewLoan(db, copy, loan, *new_loan, msp));
    *type = std::string(msp->TIPO_NOMINA.trimmed());
    return Status::Ok();
  });
}

Status MakeScratchWithCloses(Database& db, const std::string& loan, std::unique_ptr<Database>* scratch,
                             std::string* type) {
  return FillScratch(db, scratch, [&](Database& copy) {
    TOLVS_RETURN_IF_ERROR(CopyLoan(db, copy, loan, type));
    return CopyCloses(db, copy, loan, *type);
  });
}

Status InsertNewLoan(Database& scratch, MspRecord msp, const std::string& type, int year, int month) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT F_INI FROM CPR WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ?",
               {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month})}, &found, &row));
  const std::optional<DaySerial> first = found ? ParseIsoDate(row[0].AsText()) : std::nullopt;
  if (!first) {
    return Status::Error("payroll type " + QuotedForMessage(type) + ": the period " +
                         PeriodName(year, month) + " in CPR needs a first day F_INI");
  }
  msp.F_Inicio = *first - 1;
  const TableSpec& msp_table = PayrollTable("MSP");
  std::vector<Value> values = LoanRewriteValues(msp, "");
  values.resize(msp_table.columns.size());  // the key the rewrite would be stored over
  return scratch.Execute(InsertRowStatement(msp_table), values);
}

Status PutNetPay(Database& scratch, const std::string& loan, const std::string& type, int year, int month,
                 double pay) {
  bool found = false;
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(
      QueryRow(scratch, "SELECT EMPLEADO FROM MSP WHERE N_PRESTAMO = ?", {Value::Of(loan)}, &found, &row));
  if (!found) return Status::Error("unknown loan " + QuotedForMessage(loan) + ": it has no row in MSP");
  // The cap looks the employee up without trailing spaces.
  const std::vector<Value> key = {Value::Of(type), Value::Of(int64_t{year}), Value::Of(int64_t{month}),
                                  Value::Of(RTrim(row[0].AsText()))};
  TOLVS_RETURN_IF_ERROR(scratch.Execute(
      "DELETE FROM NETO WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND EMPLEADO = ?", key));
  std::vector<Value> values = key;
  values.push_back(Value::Of(pay));
  return scratch.Execute("INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) VALUES (?, ?, ?, ?, ?)",
                         values);
}

}  // namespace tolvs::payroll
