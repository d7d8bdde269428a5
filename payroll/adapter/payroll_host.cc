#include "payroll/adapter/payroll_host.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "host/day_serial.h"
#include "host/text.h"

namespace tolvs::payroll {

PayrollHost::PayrollHost(Database& db, OnStop on_stop) : db_(db), on_stop_(on_stop), reads_(db) {}

void PayrollHost::DataError(const Status& status) {
  if (output_.data_error.ok() && !status.ok()) output_.data_error = status;
}

Status PayrollHost::PositionLoan(const LoanRow& row, const CprRecord& period, const TnmRecord& type) {
  CloseStatements();
  msp_ = row.msp;
  loan_key_ = std::string(row.msp.N_PRESTAMO.trimmed());
  cpr_ = period;
  tnm_ = type;
  lib_.Reset();
  mndc_.Reset();
  dcpt_.Reset();
  output_ = LoanOutput();
  last_statement_.clear();
  for (int& rows : rows_since_hand_over_) rows = 0;
  reads_.StartLoan();

  const std::optional<CmpRecord>* loan_class = nullptr;
  const Status read = reads_.LoanClass(row.msp.CLASE_PRE.trimmed(), &loan_class);
  if (!read.ok()) return read.Context(LoanContext());
  if (!loan_class->has_value()) {
    return Status::Error(LoanContext() + ": its loan class " + QuotedForMessage(row.msp.CLASE_PRE.trimmed()) +
                         " has no row in CMP");
  }
  cmp_ = **loan_class;
  mam_ = row.mam;
  if (row.has_balance)
    reads_.KnowBalance(loan_key_, row.balance_concept, {true, row.outstanding, row.overdue});
  return Status::Ok();
}

LoanOutput PayrollHost::TakeOutput() { return std::exchange(output_, LoanOutput()); }

void PayrollHost::CloseStatements() {
  lib_.Close();
  mndc_.Close();
  dcpt_.Close();
}

void PayrollHost::FetchLoanClass() {
  const std::optional<CmpRecord>* loan_class = nullptr;
  const Status s = reads_.LoanClass(cmp_.CLASE_PRE.trimmed(), &loan_class);
  if (!s.ok()) {
    DataError(s.Context(LoanContext()));
    return;
  }
  if (loan_class->has_value()) {
    cmp_ = **loan_class;
  } else {
    // A class code without a row leaves the record empty but for its key.
    CmpRecord empty;
    empty.CLASE_PRE = cmp_.CLASE_PRE;
    cmp_ = empty;
  }
}

// The module reads a currency's rows for the rate of the run's month: it passes over every row of an earlier
// month (PerMndc < PerProc, both year * 100 + month) and stops at the first of that month or a later one.
// So the rows are served from the first it does not pass over; when it passes over them all, from the last,
// so that it still reads a row. Rows the module would pass over by another rule (a year outside 0-9999, whose
// key is its digits) stop the skip, and so does a run's month that is not plain numbers or a row observer,
// which sees every row.
std::size_t PayrollHost::FirstRateRow(std::string_view statement, const std::vector<MndcRow>& rows) {
  if (row_observer_ || rows.empty()) return 0;
  const std::string_view year_text = glo_.ANO.trimmed(), month_text = glo_.MES.trimmed();
  int year = -1, month = -1;
  const auto [y_end, y_error] = std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
  const auto [m_end, m_error] =
      std::from_chars(month_text.data(), month_text.data() + month_text.size(), month);
  if (y_error != std::errc() || m_error != std::errc() || y_end != year_text.data() + year_text.size() ||
      m_end != month_text.data() + month_text.size() || year < 0 || year > 9999 || month < 0 || month > 99)
    return 0;
  const long run_month = year * 100L + month;
  const std::string key = std::to_string(run_month) + '\n' + std::string(statement);
  if (const std::size_t* known = first_rate_rows_.Find(key)) return *known;
  std::size_t i = 0;
  for (; i < rows.size(); ++i) {
    const auto date = ToCivil(rows[i].FECHA);
    const int row_year = static_cast<int>(date.year());
    if (row_year < 0 || row_year > 9999 ||
        row_year * 100L + static_cast<long>(static_cast<unsigned>(date.month())) >= run_month)
      break;
  }
  const std::size_t first = std::min(i, rows.size() - 1);
  first_rate_rows_.Put(key, first);
  return first;
}

void PayrollHost::HandOverCurrencyRows(std::string_view statement) {
  if (const std::vector<MndcRow>* known = currency_rows_.Find(statement)) {
    mndc_.Serve(known, FirstRateRow(statement, *known));
    return;
  }
  // The first hand-over of a statement reads all its rows; later ones are served from them.
  mndc_.Open(db_, statement);
  std::vector<MndcRow> rows;
  Status failed;
  while (mndc_.Next(loan_key_, &failed)) rows.push_back(mndc_.row());
  if (!failed.ok()) {
    DataError(failed);
    return;
  }
  if (!mndc_.error().empty()) return;
  currency_rows_.Put(statement, std::move(rows));
  mndc_.row() = MndcRow();
  const std::vector<MndcRow>* known = currency_rows_.Find(statement);
  mndc_.Serve(known, FirstRateRow(statement, *known));
}

PassThroughState& PayrollHost::StateOf(Table table) {
  switch (table) {
    case Table::LIB:
      return lib_;
    case Table::MNDC:
      return mndc_;
    case Table::DCPT:
      break;
  }
  return dcpt_;
}

void PayrollHost::PassThrough(Table table, std::string_view statement) {
  last_statement_.assign(statement);  // into the room the last one took
  if (observer_) observer_(statement);
  PassThroughState& state = StateOf(table);
  state.Reset();
  rows_since_hand_over_[static_cast<int>(table)] = 0;
  std::erase(output_.without_rows, table);
  if (table == Table::MNDC) {
    HandOverCurrencyRows(statement);
  } else {
    state.Open(db_, statement);
  }
}

bool PayrollHost::ReadNext(Table table) {
  int& rows = rows_since_hand_over_[static_cast<int>(table)];
  // The rows of a currency statement are served from memory, one per month of rates: the common case first.
  if (table == Table::MNDC && rows > 0 && mndc_.Serving() && !row_observer_) {
    const bool served = mndc_.NextServed();
    if (served) ++rows;
    return served;
  }
  Status failed;
  PassThroughState& state = StateOf(table);
  const bool read = state.Next(loan_key_, &failed);
  if (!failed.ok()) DataError(failed);
  if (read) {
    ++rows;
    if (row_observer_) row_observer_(table);
  } else if (rows == 0 && failed.ok() && state.error().empty()) {
    rows = -1;  // noted once
    output_.without_rows.push_back(table);
  }
  return read;
}

std::string_view PayrollHost::LastError(Table table) { return StateOf(table).error(); }

std::string_view PayrollHost::LastBackendError(Table table) { return StateOf(table).backend_error(); }

void PayrollHost::StopWithMessage(std::string_view message) {
  StopRecord stop{loan_key_, std::string(message), last_statement_, {}};
  if (on_stop_ == OnStop::End) throw RunEndedAtStop{std::move(stop)};
  output_.stops.push_back(std::move(stop));
}

void PayrollHost::CopyToClipboard(std::string_view text) {
  if (!output_.stops.empty()) output_.stops.back().clipboard = std::string(text);
}

void PayrollHost::AppendTrace(const TraceRecord& record) {
  if (tracing_) output_.trace.emplace_back(record.trimmed());
}

std::string PayrollHost::LEERVSV(std::string_view name, Byte, std::string_view, std::string_view,
                                 std::string_view default_value, std::optional<std::string_view>,
                                 std::optional<std::string_view>) {
  if (!variable_name_.empty() && RTrim(name) == variable_name_) return variable_value_;
  const std::string* value = nullptr;
  const Status s = reads_.SystemVariable(name, &value);
  DataError(s);
  // An empty stored value is no value: the caller's default answers.
  return s.ok() && !value->empty() ? *value : std::string(default_value);
}

Amount PayrollHost::O_SLDMSP(std::string_view loan, std::string_view concept_code, Byte, Byte,
                             std::optional<Byte> option3) {
  const Balance* balance = nullptr;
  const Status s = reads_.LoanBalance(loan, concept_code, loan_key_, &balance);
  DataError(s);
  if (!s.ok()) return 0;
  const bool overdue = option3.has_value() && *option3 == 1;
  return overdue ? balance->overdue : balance->outstanding;
}

std::string PayrollHost::VARCPTGEN(std::string_view concept_code, std::string_view, std::string_view,
                                   std::string_view variable, Byte) {
  const std::string* value = nullptr;
  const Status s = reads_.ConceptVariable(concept_code, variable, &value);
  if (s.ok()) return *value;
  DataError(s.Context(LoanContext() + ": reading concept variable " + EscapedForMessage(RTrim(variable))));
  return std::string();
}

}  // namespace tolvs::payroll
