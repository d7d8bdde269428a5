#include "payroll/adapter/payroll_host.h"

#include "payroll/mapping/field_reader.h"

namespace tolvs::payroll {
namespace {

// The host's own text of a failed pass-through statement; the database's message goes with it.
constexpr const char* kStatementFailed = "Pass-through statement failed";

// The first row of a host query of its own, or nothing.
Status FirstRow(Database& db, std::string_view sql, const std::vector<Value>& params,
                std::unique_ptr<Cursor>* rows, bool* found) {
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, rows));
  return (*rows)->Next(found);
}

}  // namespace

PayrollHost::PayrollHost(Database& db, OnStop on_stop) : db_(db), on_stop_(on_stop) {}

std::string PayrollHost::LoanContext() const { return "loan " + loan_key_; }

void PayrollHost::DataError(const Status& status) {
  if (data_error_.ok() && !status.ok()) data_error_ = status;
}

Status PayrollHost::ReadClass(std::string_view class_code, CmpRecord* out, bool* found) {
  auto known = classes_.find(class_code);
  if (known == classes_.end()) {
    std::unique_ptr<Cursor> rows;
    bool has_row = false;
    TOLVS_RETURN_IF_ERROR(
        FirstRow(db_, "SELECT * FROM CMP WHERE CLASE_PRE = ?", {Value::Of(class_code)}, &rows, &has_row));
    std::optional<CmpRecord> record;
    if (has_row) {
      record.emplace();
      FieldReader reader("loan class ", class_code);
      RowReader<CmpRecord>(*rows).Read(*rows, *record, reader);
      TOLVS_RETURN_IF_ERROR(reader.status());
    }
    known = classes_.emplace(std::string(class_code), record).first;
  }
  *found = known->second.has_value();
  if (*found) *out = *known->second;
  return Status::Ok();
}

Status PayrollHost::PositionLoan(const LoanRow& row, const CprRecord& period, const TnmRecord& type) {
  CloseStatements();
  const MspRecord& loan = row.msp;
  msp_ = loan;
  loan_key_ = std::string(loan.N_PRESTAMO.trimmed());
  cpr_ = period;
  tnm_ = type;
  lib_ = LibRow();
  mndc_ = MndcRow();
  dcpt_ = DcptRow();
  data_error_ = Status::Ok();
  entries_.clear();
  rewrite_.reset();
  trace_lines_.clear();
  stops_.clear();
  balances_.clear();
  last_statement_.clear();
  for (TableState& s : state_) s = TableState();

  bool found = false;
  TOLVS_RETURN_IF_ERROR(ReadClass(loan.CLASE_PRE.trimmed(), &cmp_, &found).Context(LoanContext()));
  if (!found) {
    return Status::Error(LoanContext() + ": its loan class '" + std::string(loan.CLASE_PRE.trimmed()) +
                         "' has no row in CMP");
  }
  mam_ = row.mam;
  if (row.has_balance) {
    balances_[loan_key_ + '\n' + row.balance_concept] = Balance{true, row.outstanding, row.overdue};
  }
  return Status::Ok();
}

void PayrollHost::CloseStatements() {
  for (TableState& s : state_) s.rows.reset();
}

void PayrollHost::RewriteLoan() { rewrite_ = MspValues(msp_); }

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

void PayrollHost::CacheCurrencyRows(const std::string& statement) {
  TableState& s = state_[Index(Table::MNDC)];
  auto known = currency_rows_.find(statement);
  if (known == currency_rows_.end()) {
    // The first hand-over of a statement reads all its rows; later ones are served from them.
    std::vector<MndcRow> rows;
    while (ReadRow(s, mndc_reader_, mndc_, ", a row of MNDC")) rows.push_back(mndc_);
    if (!s.error.empty() || !data_error_.ok()) return;
    known = currency_rows_.emplace(statement, std::move(rows)).first;
    mndc_ = MndcRow();
  }
  s.rows.reset();
  s.cached = &known->second;
  s.next_cached = 0;
}

void PayrollHost::PassThrough(Table table, std::string_view statement) {
  TableState& s = state_[Index(table)];
  s = TableState();
  switch (table) {
    case Table::LIB:
      lib_ = LibRow();
      lib_reader_.reset();
      break;
    case Table::MNDC:
      mndc_ = MndcRow();
      mndc_reader_.reset();
      break;
    case Table::DCPT:
      dcpt_ = DcptRow();
      dcpt_reader_.reset();
      break;
  }
  last_statement_ = std::string(statement);
  if (observer_) observer_(statement);
  if (table == Table::MNDC && currency_rows_.count(last_statement_) != 0) {
    CacheCurrencyRows(last_statement_);
    return;
  }
  const Status status = db_.PassThrough(statement, &s.rows);
  if (!status.ok()) {
    s.rows.reset();
    s.error = kStatementFailed;
    s.backend_error = status.message();
    return;
  }
  if (table == Table::MNDC) CacheCurrencyRows(last_statement_);
}

template <typename Row>
bool PayrollHost::ReadRow(TableState& s, std::unique_ptr<RowReader<Row>>& reader, Row& row, const char* suffix) {
  if (!s.rows) return false;
  bool has_row = false;
  const Status status = s.rows->Next(&has_row);
  if (!status.ok()) {
    s.rows.reset();
    s.error = kStatementFailed;
    s.backend_error = status.message();
    DataError(status.Context(LoanContext() + ": reading" + std::string(suffix)));
    return false;
  }
  if (!has_row) return false;
  if (!reader) reader = std::make_unique<RowReader<Row>>(*s.rows);
  FieldReader fields("loan ", loan_key_, suffix);
  reader->Read(*s.rows, row, fields);
  if (!fields.status().ok()) {
    DataError(fields.status());
    return false;
  }
  return true;
}

bool PayrollHost::ReadNext(Table table) {
  TableState& s = state_[Index(table)];
  switch (table) {
    case Table::LIB:
      return ReadRow(s, lib_reader_, lib_, ", a row of LIB");
    case Table::DCPT:
      return ReadRow(s, dcpt_reader_, dcpt_, ", a row of DCPT");
    case Table::MNDC:
      if (s.cached == nullptr || s.next_cached >= s.cached->size()) return false;
      mndc_ = (*s.cached)[s.next_cached++];
      return true;
  }
  return false;
}

void PayrollHost::StopWithMessage(std::string_view message) {
  StopRecord stop{loan_key_, std::string(message), last_statement_, {}};
  if (on_stop_ == OnStop::End) throw RunEndedAtStop{std::move(stop)};
  stops_.push_back(std::move(stop));
}

void PayrollHost::CopyToClipboard(std::string_view text) {
  if (!stops_.empty()) stops_.back().clipboard = std::string(text);
}

void PayrollHost::AppendTrace(const TraceRecord& record) {
  if (tracing_) trace_lines_.emplace_back(record.trimmed());
}

std::string PayrollHost::LEERVSV(std::string_view name, Byte, std::string_view, std::string_view,
                                 std::string_view default_value, std::optional<std::string_view>,
                                 std::optional<std::string_view>) {
  auto known = variables_.find(name);
  if (known == variables_.end()) {
    std::unique_ptr<Cursor> rows;
    bool found = false;
    std::string value;
    const Status s = FirstRow(db_, "SELECT VALOR FROM VSV WHERE NOMBRE = ?", {Value::Of(RTrim(name))}, &rows, &found);
    DataError(s.Context("reading system variable " + std::string(name)));
    if (s.ok() && found) value = rows->View(0).AsText();
    known = variables_.emplace(std::string(name), value).first;
  }
  // An empty stored value is no value: the caller's default answers.
  return known->second.empty() ? std::string(default_value) : known->second;
}

Amount PayrollHost::O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte, Byte,
                             std::optional<Byte> option3) {
  const bool overdue = option3.has_value() && *option3 == 1;
  const std::string key = std::string(RTrim(loan)) + '\n' + std::string(RTrim(concept_code));
  auto known = balances_.find(key);
  if (known == balances_.end()) {
    Balance balance;
    std::unique_ptr<Cursor> rows;
    const Status s = FirstRow(db_, "SELECT SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                              {Value::Of(RTrim(loan)), Value::Of(RTrim(concept_code))}, &rows, &balance.found);
    DataError(s.Context(LoanContext() + ": reading its balance"));
    if (!s.ok()) return 0;
    if (balance.found) {
      FieldReader reader("loan ", loan_key_, ", its balance in SLD");
      reader.Read(rows->View(0), "SLD.SALDO", &balance.outstanding);
      reader.Read(rows->View(1), "SLD.SALDO_MORA", &balance.overdue);
      DataError(reader.status());
      if (!reader.status().ok()) return 0;
    }
    known = balances_.emplace(key, balance).first;
  }
  return overdue ? known->second.overdue : known->second.outstanding;
}

std::string PayrollHost::VARCPTGEN(std::string_view concept_code, std::string_view, std::string_view,
                                   std::string_view variable, Byte) {
  std::pair<std::string, std::string> key{std::string(RTrim(concept_code)), std::string(RTrim(variable))};
  auto known = concept_variables_.find(key);
  if (known == concept_variables_.end()) {
    std::unique_ptr<Cursor> rows;
    bool found = false;
    const Status s = FirstRow(db_, "SELECT VALOR FROM CPTVAR WHERE CONCEPTO = ? AND VARIABLE = ?",
                              {Value::Of(key.first), Value::Of(key.second)}, &rows, &found);
    DataError(s.Context(LoanContext() + ": reading concept variable " + key.second));
    if (!s.ok()) return {};
    known = concept_variables_.emplace(key, found ? rows->View(0).AsText() : std::string()).first;
  }
  return known->second;
}

}  // namespace tolvs::payroll
