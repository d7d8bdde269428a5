/*
 * Reads the rows a close works from and turns stored values into the form it uses: posted codes,
 * numbers, and loans with their entries. Entries come in two ways: ReadEntries collects the whole
 * period, and PeriodEntryStream hands out one loan per call of Next. Both need the rows ordered by
 * loan number to know where a loan ends. RowsByKey keeps rows in memory, filled by Read and then
 * looked up with Find and Get. Bad data comes back as an error Status, while a column name the
 * statement lacks throws.
 */
#include "payroll/close/close_inputs.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "host/text.h"
#include "payroll/close/close_records.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"

namespace tolvs::payroll {

// The stored code as an entry carries it: its first 4 bytes, trailing spaces aside.
std::string AsPosted(const Value& stored) {
  // The second trim is needed because the cut can end in spaces: "AB  CD" is cut to "AB  " and
  // posted as "AB".
  const std::string text = stored.AsText();
  const std::string_view trimmed = RTrim(text);
  return std::string(RTrim(trimmed.substr(0, std::min(trimmed.size(), kPostedCodeBytes))));
}

std::string ListOfLoans(const std::vector<std::string>& loans) {
  std::string out;
  // At most ten loans are named: for 12 the text ends in " and 2 more".
  const std::size_t shown = std::min<std::size_t>(loans.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + QuotedForMessage(loans[i]);
  if (loans.size() > shown) out += " and " + std::to_string(loans.size() - shown) + " more";
  return out;
}

// A number column's value as a number: NULL reads as 0, text that is not a number is refused.
Status NumberOf(const Value& v, const std::string& what, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
  } else if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
  } else if (v.is_null()) {
    *out = 0;
  } else {
    return Status::Error(what + " holds " + QuotedForMessage(v.text) + ", which is not a number");
  }
  return Status::Ok();
}

// NULL reads as 0 and a real without a fraction is taken, so 12.0 gives 12 while 12.5 is refused.
// Text is refused even when it spells a number.
Status WholeNumberOf(const Value& v, const std::string& what, int64_t* out) {
  if (v.kind == Value::Kind::Integer) {
    *out = v.integer;
  } else if (v.is_null()) {
    *out = 0;
  } else if (v.kind == Value::Kind::Real && v.real == static_cast<double>(static_cast<int64_t>(v.real))) {
    *out = static_cast<int64_t>(v.real);
  } else {
    return Status::Error(what + " holds " + QuotedForMessage(v.AsText()) + ", which is not a whole number");
  }
  return Status::Ok();
}

// A class without a row in CMP is not an error: found is false and the Status is ok, so the caller
// must look at found.
Status ReadClassCodes(Database& db, const std::string& code, ClassCodes* out) {
  std::vector<Value> row;
  TOLVS_RETURN_IF_ERROR(QueryRow(db, "SELECT CPTO_K, CPTO_I, CPTO_S, CPTO_IM FROM CMP WHERE CLASE_PRE = ?",
                                 {Value::Of(code)}, &out->found, &row));
  if (!out->found) return Status::Ok();
  // The capital code is kept in two forms: whole, as balances are stored under it, and shortened,
  // as entries carry it.
  out->capital_stored = std::string(RTrim(row[0].AsText()));
  out->capital = AsPosted(row[0]);
  out->interest = AsPosted(row[1]);
  out->insurance = AsPosted(row[2]);
  out->late = AsPosted(row[3]);
  std::vector<std::string> columns;
  TOLVS_RETURN_IF_ERROR(db.TableColumns("CMP", &columns));
  // CPTO_REC is an optional column. It is looked for first, because a statement naming a missing
  // column would fail; without it recovery stays as it was.
  if (std::find_if(columns.begin(), columns.end(),
                   [](const std::string& c) { return UpperTrimmed(c) == "CPTO_REC"; }) == columns.end())
    return Status::Ok();
  TOLVS_RETURN_IF_ERROR(
      QueryRow(db, "SELECT CPTO_REC FROM CMP WHERE CLASE_PRE = ?", {Value::Of(code)}, &out->found, &row));
  if (out->found && !row[0].is_null()) out->recovery = AsPosted(row[0]);
  return Status::Ok();
}

namespace {

// The first two of `codes` posted the same, where one of them is among the first `checked`, or "".
std::string FirstClash(const std::vector<std::pair<const char*, const std::string*>>& codes,
                       std::size_t checked) {
  // Only pairs whose earlier code is among the first `checked` are compared. Empty codes are
  // skipped, so two codes left blank do not clash.
  for (std::size_t i = 0; i < checked; ++i) {
    if (codes[i].second->empty()) continue;
    for (std::size_t j = i + 1; j < codes.size(); ++j) {
      if (*codes[i].second == *codes[j].second) {
        return std::string(codes[i].first) + " and " + codes[j].first + " are both posted as '" +
               *codes[i].second + "'";
      }
    }
  }
  return "";
}

}  // namespace

// The code of the class that the capital or interest code cannot be told apart from, or "".
std::string Clash(const ClassCodes& c) {
  // With 2, capital and interest are each compared with the codes after them, but insurance and
  // late interest may share a code.
  return FirstClash({{"CMP.CPTO_K", &c.capital},
                     {"CMP.CPTO_I", &c.interest},
                     {"CMP.CPTO_S", &c.insurance},
                     {"CMP.CPTO_IM", &c.late}},
                    2);
}

std::string CappedClash(const ClassCodes& c) {
  // With 4 of the five codes every pair is compared, so insurance and late interest both posted as
  // 'SEG' pass Clash but are reported here.
  return FirstClash({{"CMP.CPTO_K", &c.capital},
                     {"CMP.CPTO_I", &c.interest},
                     {"CMP.CPTO_S", &c.insurance},
                     {"CMP.CPTO_IM", &c.late},
                     {"CMP.CPTO_REC", &c.recovery}},
                    4);
}

// The loans of the type's period, in one statement each for MSP with MAM and for SLD.
std::string PeriodLoans(bool shortfall) {
  std::string sql =
      "(SELECT N_PRESTAMO FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?";
  // The shortfall part brings four more placeholders, so the period's key has to be bound twice.
  // UNION lists a loan found in both tables once.
  if (shortfall)
    sql += std::string(" UNION SELECT N_PRESTAMO FROM ") + kShortfallTable +
           " WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?";
  return sql + ")";
}

// The NUL between the parts keeps "1" with "23" apart from "12" with "3". It is built as a
// one-character string because the literal "\0" would append nothing.
std::string BalanceKey(const std::string& loan, const std::string& concept_code) {
  return loan + std::string(1, '\0') + concept_code;
}

Status RowsByKey::Read(Database& db, const std::string& sql, const std::vector<Value>& params,
                       const std::vector<std::string>& key) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &rows));
  std::vector<int> key_at;
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    // The names and key positions are taken from the first row, so a result without rows leaves
    // the names empty and a missing key column unnoticed.
    if (columns_.empty()) {
      for (int i = 0; i < rows->ColumnCount(); ++i) columns_.push_back(UpperTrimmed(rows->ColumnName(i)));
      for (const std::string& name : key) {
        const auto at = std::find(columns_.begin(), columns_.end(), name);
        if (at == columns_.end()) throw std::logic_error("the statement has no key column " + name);
        key_at.push_back(static_cast<int>(at - columns_.begin()));
      }
    }
    std::string row_key = rows->Get(key_at[0]).AsText();
    // Rows with a two-column key are stored under BalanceKey, and Find must be given a key built
    // the same way.
    if (key_at.size() == 2) row_key = BalanceKey(row_key, rows->Get(key_at[1]).AsText());
    std::vector<Value>& values = rows_[row_key];
    // A later row with the same key replaces the earlier one.
    values.clear();
    for (int i = 0; i < rows->ColumnCount(); ++i) values.push_back(rows->Get(i));
  }
}

const std::vector<Value>* RowsByKey::Find(const std::string& key) const {
  const auto row = rows_.find(key);
  return row == rows_.end() ? nullptr : &row->second;
}

// Names are stored trimmed and in upper case, and `name` is compared as given, so it must be
// written that way.
const Value& RowsByKey::Get(const std::vector<Value>& row, std::string_view name) const {
  const auto at = std::find(columns_.begin(), columns_.end(), name);
  if (at == columns_.end()) throw std::logic_error("the statement has no column " + std::string(name));
  return row[static_cast<std::size_t>(at - columns_.begin())];
}

Status ReadEntries(Database& db, const std::string& type, const PayPeriod& period,
                   std::vector<LoanFacts>* loans, long* entries) {
  std::unique_ptr<Cursor> rows;
  TOLVS_RETURN_IF_ERROR(
      db.Query("SELECT N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? "
               "AND PERIODO = ? "
               "ORDER BY N_PRESTAMO, SECUENCIA",
               PeriodKey(type, period), &rows));
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
    if (!has_row) return Status::Ok();
    ++*entries;
    const std::string loan = rows->Get(0).AsText();
    // A new loan starts when the number differs from the last one's, which works only because the
    // statement orders by N_PRESTAMO.
    if (loans->empty() || loans->back().loan != loan) loans->emplace_back().loan = loan;
    double amount = 0;
    TOLVS_RETURN_IF_ERROR(
        NumberOf(rows->Get(2), "loan " + QuotedForMessage(loan) + ": TAB_N.VALOR", &amount));
    loans->back().entries.push_back({std::string(RTrim(rows->Get(1).AsText())), amount});
  }
}

void LoanNames::Add(const std::string& loan) {
  if (first_.size() < 11) first_.push_back(loan);  // one beyond those shown, so that Text counts it
  ++count_;
}

std::string LoanNames::Text() const {
  // With 11 loans all are held and ListOfLoans itself adds " and 1 more". With 12 the count
  // exceeds the names kept, so ten are passed on and " and 2 more" is added here.
  if (count_ <= first_.size()) return ListOfLoans(first_);
  std::vector<std::string> shown(first_.begin(), first_.begin() + 10);
  return ListOfLoans(shown) + " and " + std::to_string(count_ - shown.size()) + " more";
}

std::string ParameterList(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
  return out + ")";
}

namespace {

constexpr char kEntriesOfPeriod[] =
    "SELECT N_PRESTAMO, CONCEPTO, VALOR FROM TAB_N WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO "
    "= ? "
    "ORDER BY N_PRESTAMO, SECUENCIA";
// The name is fixed, so a PostgreSQL connection can carry one open stream at a time.
constexpr char kCursor[] = "tolvs_close_entries";

}  // namespace

PeriodEntryStream::PeriodEntryStream(Database& db, const std::string& type, const PayPeriod& period)
    : db_(db), type_(type), period_(period), server_cursor_(db.Backend() == "postgresql") {}

PeriodEntryStream::~PeriodEntryStream() {
  rows_.reset();
  // Closes a cursor left open when the caller stops early. A destructor cannot return the Status,
  // so it is dropped.
  if (server_cursor_ && started_ && !ended_) (void)db_.Execute("CLOSE " + std::string(kCursor));
}

Status PeriodEntryStream::NextRow(bool* has_row) {
  *has_row = false;
  if (ended_) return Status::Ok();
  if (!started_) {
    started_ = true;
    if (server_cursor_) {
      // PostgreSQL keeps such a cursor only within a transaction, so the caller must have one open
      // for as long as it reads.
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("DECLARE " + std::string(kCursor) + " NO SCROLL CURSOR FOR " + kEntriesOfPeriod,
                      PeriodKey(type_, period_)));
    } else {
      TOLVS_RETURN_IF_ERROR(db_.Query(kEntriesOfPeriod, PeriodKey(type_, period_), &rows_));
    }
  }
  while (true) {
    if (rows_ != nullptr) {
      TOLVS_RETURN_IF_ERROR(rows_->Next(has_row));
      if (*has_row) {
        ++fetched_;
        return Status::Ok();
      }
      // A full fetch may have been the last, so another follows: if kRowsFetched were 3, six
      // entries would take fetches of 3, 3 and 0 rows. Other databases run one statement and stop
      // here.
      rows_.reset();
      // The last fetch came short: the cursor is at its end.
      if (!server_cursor_ || fetched_ < kRowsFetched) break;
    }
    fetched_ = 0;
    TOLVS_RETURN_IF_ERROR(
        db_.Query("FETCH " + std::to_string(kRowsFetched) + " FROM " + kCursor, {}, &rows_));
  }
  // Set before the CLOSE, so that if it fails the destructor does not send it again.
  ended_ = true;
  if (server_cursor_) TOLVS_RETURN_IF_ERROR(db_.Execute("CLOSE " + std::string(kCursor)));
  return Status::Ok();
}

Status PeriodEntryStream::Next(LoanFacts* loan, bool* has_loan) {
  *loan = LoanFacts();
  *has_loan = false;
  while (true) {
    // A held row is still the current row of rows_, so it is used without advancing. It was not
    // counted when it was held, so each entry is counted once.
    bool has_row = held_;
    held_ = false;
    if (!has_row) TOLVS_RETURN_IF_ERROR(NextRow(&has_row));
    // At the end of the rows the last loan is still returned with has_loan true; the call after
    // that finds nothing and leaves it false.
    if (!has_row) return Status::Ok();
    const std::string number = rows_->View(0).AsText();
    if (*has_loan && number != loan->loan) {
      held_ = true;  // the next loan's first entry, read at the next call
      return Status::Ok();
    }
    ++entries_;
    if (!*has_loan) loan->loan = number;
    *has_loan = true;
    double amount = 0;
    TOLVS_RETURN_IF_ERROR(
        NumberOf(rows_->Get(2), "loan " + QuotedForMessage(number) + ": TAB_N.VALOR", &amount));
    loan->entries.push_back({std::string(RTrim(rows_->View(1).AsText())), amount});
  }
}

}  // namespace tolvs::payroll
