/*
 * Gives a payroll module its loan records, the rows of its own statements and its lookups, all
 * from the database. PositionLoan must run before the other calls for a loan, since it loads the
 * records and clears what the previous loan left. PassThrough opens a statement for one table and
 * ReadNext moves it on, filling that table's record. Most calls return no status: the first
 * failure is kept in data_error_ and the module goes on with an empty or default answer.
 */
#include "payroll/payroll_host.h"

#include "payroll/field_reader.h"
#include "payroll/record_columns.h"

namespace tolvs::payroll {
namespace {

// The host's own text of a failed pass-through statement; the database's message goes with it.
constexpr const char* kStatementFailed = "Pass-through statement failed";

// The first row of a host query of its own, or nothing.
Status FirstRow(Database& db, std::string_view sql, const std::vector<Value>& params,
                std::unique_ptr<Cursor>* rows, bool* found) {
  // The cursor goes back to the caller because the row is read through it; it has to stay open
  // until the values are taken.
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, rows));
  return (*rows)->Next(found);
}

}  // namespace

PayrollHost::PayrollHost(Database& db, OnStop on_stop, std::ostream* trace)
    : db_(db), on_stop_(on_stop), trace_(trace) {}

std::string PayrollHost::LoanContext() const { return "loan " + std::string(msp_.N_PRESTAMO.trimmed()); }

void PayrollHost::DataError(const Status& status) {
  // Later errors may only follow from the first, so that one is kept until PositionLoan clears it.
  if (data_error_.ok() && !status.ok()) data_error_ = status;
}

// Without a row *out is left as it was. With one it is emptied before filling, so a column the row
// lacks cannot keep an old value.
Status PayrollHost::ReadClass(std::string_view class_code, CmpRecord* out, bool* found) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(FirstRow(db_, "SELECT * FROM CMP WHERE CLASE_PRE = ?", {Value::Of(class_code)}, &rows, found));
  if (!*found) return Status::Ok();
  *out = CmpRecord();
  FieldReader reader("loan class " + std::string(class_code));
  FillFromRow(*out, *rows, reader);
  return reader.status();
}

Status PayrollHost::PositionLoan(const MspRecord& loan, const CprRecord& period, const TnmRecord& type) {
  // Open cursors go first, before the table state is replaced. The system variables and the
  // recorded stops are not cleared: they last across loans.
  CloseStatements();
  msp_ = loan;
  // Kept apart from msp_, so that RewriteLoan still finds the row if the loan number in the record
  // is changed.
  loan_key_ = std::string(loan.N_PRESTAMO.trimmed());
  cpr_ = period;
  tnm_ = type;
  lib_ = LibRow();
  mndc_ = MndcRow();
  dcpt_ = DcptRow();
  data_error_ = Status::Ok();
  loan_rewritten_ = false;
  entries_.clear();
  last_statement_.clear();
  for (TableState& s : state_) s = TableState();

  bool found = false;
  TOLVS_RETURN_IF_ERROR(ReadClass(loan.CLASE_PRE.trimmed(), &cmp_, &found).Context(LoanContext()));
  // A loan cannot be computed without its class, so this is an error, whereas a loan without a MAM
  // row simply gets an empty record.
  if (!found) {
    return Status::Error(LoanContext() + ": its loan class '" + std::string(loan.CLASE_PRE.trimmed()) +
                         "' has no row in CMP");
  }
  mam_ = MamRecord();
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      FirstRow(db_, "SELECT GEN_CUOTA FROM MAM WHERE N_PRESTAMO = ?", {Value::Of(loan_key_)}, &rows, &found)
          .Context(LoanContext()));
  if (found) {
    FieldReader reader(LoanContext());
    FillFromRow(mam_, *rows, reader);
    TOLVS_RETURN_IF_ERROR(reader.status());
  }
  return Status::Ok();
}

// Drops the cursors only; the error texts of each table stay readable.
void PayrollHost::CloseStatements() {
  for (TableState& s : state_) s.rows.reset();
}

void PayrollHost::RewriteLoan() {
  // MspValues must give the values in the order of the SET list; the key for the WHERE is added
  // after them.
  std::vector<Value> values = MspValues(msp_);
  values.push_back(Value::Of(loan_key_));
  DataError(db_.Execute("UPDATE MSP SET N_PRESTAMO = ?, EMPLEADO = ?, CLASE_PRE = ?, TIPO_NOMINA = ?, F_INICIO = ?, "
                        "VALOR = ?, PLAZO = ?, AMORTIZACION = ?, MODO_INT = ?, I = ?, PER_I = ?, TRANSCURRIDO = ?, "
                        "F_ULT_INT = ?, CUOTA = ?, BASE_DIAS = ?, CUOTAS_AJUSTE = ?, GARANTIA = ?, VLR_SEGURO = ? "
                        "WHERE N_PRESTAMO = ?",
                        values)
                .Context(LoanContext() + ": rewriting the loan"));
  loan_rewritten_ = true;
}

// Uses the class code now in cmp_, which need not be the one PositionLoan read. If the query
// fails, cmp_ stays unchanged.
void PayrollHost::FetchLoanClass() {
  bool found = false;
  CmpRecord fetched;
  const Status s = ReadClass(cmp_.CLASE_PRE.trimmed(), &fetched, &found);
  DataError(s.Context(LoanContext()));
  if (!s.ok()) return;
  // A class code without a row leaves the record empty but for its key.
  if (!found) {
    fetched = CmpRecord();
    fetched.CLASE_PRE = cmp_.CLASE_PRE;
  }
  cmp_ = fetched;
}

void PayrollHost::PassThrough(Table table, std::string_view statement) {
  TableState& s = state_[Index(table)];
  // Closes the table's previous statement and forgets its error; the record is emptied too, so no
  // field of an old row shows before ReadNext.
  s = TableState();
  switch (table) {
    case Table::LIB:
      lib_ = LibRow();
      break;
    case Table::MNDC:
      mndc_ = MndcRow();
      break;
    case Table::DCPT:
      dcpt_ = DcptRow();
      break;
  }
  last_statement_ = std::string(statement);
  // A failure here is left in the table's state and does not reach data_error_, while a failure
  // during reading sets both.
  const Status status = db_.PassThrough(statement, &s.rows);
  if (!status.ok()) {
    s.rows.reset();
    s.error = kStatementFailed;
    s.backend_error = status.message();
  }
}

bool PayrollHost::ReadNext(Table table) {
  TableState& s = state_[Index(table)];
  // Covers a table with no statement opened, one whose statement failed and one closed since.
  if (!s.rows) return false;
  bool has_row = false;
  const Status status = s.rows->Next(&has_row);
  if (!status.ok()) {
    s.rows.reset();
    s.error = kStatementFailed;
    s.backend_error = status.message();
    DataError(status.Context(LoanContext() + ": reading " + std::string(TableName(table))));
    return false;
  }
  // At the end of the rows the record keeps the values of the last row read.
  if (!has_row) return false;
  FieldReader reader(LoanContext() + ", a row of " + std::string(TableName(table)));
  switch (table) {
    case Table::LIB:
      FillFromRow(lib_, *s.rows, reader);
      break;
    case Table::MNDC:
      FillFromRow(mndc_, *s.rows, reader);
      break;
    case Table::DCPT:
      FillFromRow(dcpt_, *s.rows, reader);
      break;
  }
  // A field that cannot be converted counts as no row for the caller, though the record may
  // already be partly filled.
  if (!reader.status().ok()) {
    DataError(reader.status());
    return false;
  }
  return true;
}

void PayrollHost::StopWithMessage(std::string_view message) {
  // The last pass-through statement goes along, to show what ran before the stop.
  StopRecord stop{std::string(msp_.N_PRESTAMO.trimmed()), std::string(message), last_statement_, {}};
  // With OnStop::End the call does not return to the module; otherwise the stop is recorded and
  // the module continues.
  if (on_stop_ == OnStop::End) throw RunEndedAtStop{std::move(stop)};
  stops_.push_back(std::move(stop));
}

void PayrollHost::CopyToClipboard(std::string_view text) {
  // The text belongs to the latest recorded stop; before any stop it is dropped.
  if (!stops_.empty()) stops_.back().clipboard = std::string(text);
}

void PayrollHost::AppendTrace(const TraceRecord& record) {
  if (trace_ != nullptr) *trace_ << record.trimmed() << '\n';
}

std::string PayrollHost::LEERVSV(std::string_view name, Byte, std::string_view, std::string_view,
                                 std::string_view default_value, std::optional<std::string_view>,
                                 std::optional<std::string_view>) {
  // Each name is queried once, and a missing row or a failed read is remembered as empty. The
  // default is not stored, so two calls with different defaults each get their own.
  auto known = variables_.find(name);
  if (known != variables_.end()) return known->second.empty() ? std::string(default_value) : known->second;
  std::unique_ptr<Cursor> rows;
  bool found = false;
  std::string value;
  const Status s = FirstRow(db_, "SELECT VALOR FROM VSV WHERE NOMBRE = ?", {Value::Of(RTrim(name))}, &rows, &found);
  DataError(s.Context("reading system variable " + std::string(name)));
  if (s.ok() && found) value = rows->Get(0).AsText();
  // An empty stored value is kept as "no value": the caller's default answers.
  variables_.emplace(std::string(name), value);
  return value.empty() ? std::string(default_value) : value;
}

Amount PayrollHost::O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte, Byte,
                             std::optional<Byte> option3) {
  // An absent option, or any value but 1, asks for SALDO instead of SALDO_MORA.
  const bool overdue = option3.has_value() && *option3 == 1;
  std::unique_ptr<Cursor> rows;
  bool found = false;
  const Status s = FirstRow(db_,
                            overdue ? "SELECT SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?"
                                    : "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                            {Value::Of(RTrim(loan)), Value::Of(RTrim(concept_code))}, &rows, &found);
  DataError(s.Context(LoanContext() + ": reading its balance"));
  // No row means a balance of 0 without an error; a failed query or an unreadable amount also
  // gives 0, but is kept in data_error_.
  if (!s.ok() || !found) return 0;
  Amount balance = 0;
  FieldReader reader(LoanContext() + ", its balance in SLD");
  reader.Real(rows->Get(0), overdue ? "SLD.SALDO_MORA" : "SLD.SALDO", &balance);
  DataError(reader.status());
  return reader.status().ok() ? balance : 0;
}

std::string PayrollHost::VARCPTGEN(std::string_view concept_code, std::string_view, std::string_view,
                                   std::string_view variable, Byte) {
  std::unique_ptr<Cursor> rows;
  bool found = false;
  const Status s = FirstRow(db_, "SELECT VALOR FROM CPTVAR WHERE CONCEPTO = ? AND VARIABLE = ?",
                            {Value::Of(RTrim(concept_code)), Value::Of(RTrim(variable))}, &rows, &found);
  DataError(s.Context(LoanContext() + ": reading concept variable " + std::string(variable)));
  // A missing variable and a failed query both give an empty text; only data_error_ tells them
  // apart.
  return s.ok() && found ? rows->Get(0).AsText() : std::string();
}

}  // namespace tolvs::payroll
