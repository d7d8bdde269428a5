// One table the module reads through pass-through statements (LIB, MNDC, DCPT): its row buffer, the rows of
// the statement last handed over (or rows kept from an earlier hand-over of the same text), and the error
// texts the module reads after a failed statement.
#ifndef TOLVS_PAYROLL_ADAPTER_PASS_THROUGH_TABLE_H_
#define TOLVS_PAYROLL_ADAPTER_PASS_THROUGH_TABLE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"

namespace tolvs::payroll {

// A pass-through table whatever its rows.
class PassThroughState {
 public:
  PassThroughState() = default;
  PassThroughState(const PassThroughState&) = delete;
  PassThroughState& operator=(const PassThroughState&) = delete;
  virtual ~PassThroughState() = default;

  // Forgets the last hand-over: an empty row buffer, no rows, no error.
  virtual void Reset() = 0;
  // Runs `statement` on `db`; a failure becomes the error texts, and there are no rows.
  virtual void Open(Database& db, std::string_view statement) = 0;
  // Moves the next row into the buffer; false at the end or on failure. A failed read also becomes the error
  // texts, and a stored value the buffer cannot hold is refused; either is returned in *data_error (named as
  // a row of this table of `loan`), which stays as it was otherwise.
  virtual bool Next(std::string_view loan, Status* data_error) = 0;
  // Closes the open statement, if any (before a commit).
  virtual void Close() = 0;
  // The host's text of the last failed statement ("" after a statement that ran), and the database's own.
  virtual const std::string& error() const = 0;
  virtual const std::string& backend_error() const = 0;
};

template <typename Row>
class PassThroughTable final : public PassThroughState {
 public:
  // The host's own text of a failed pass-through statement; the database's message goes with it.
  static constexpr const char* kStatementFailed = "Pass-through statement failed";

  Row& row() { return row_; }
  const std::string& error() const override { return error_; }
  const std::string& backend_error() const override { return backend_error_; }

  void Reset() override {
    row_ = Row();
    rows_.reset();
    reader_checked_ = false;
    error_.clear();
    backend_error_.clear();
    served_ = nullptr;
    next_served_ = 0;
  }
  void Open(Database& db, std::string_view statement) override {
    const Status s = db.PassThrough(statement, &rows_);
    if (!s.ok()) Failed(s);
  }
  // Answers the following reads from `rows` (kept by the caller) instead of a statement, from its row
  // `first` on.
  void Serve(const std::vector<Row>* rows, std::size_t first = 0) {
    rows_.reset();
    served_ = rows;
    next_served_ = first;
  }
  bool Next(std::string_view loan, Status* data_error) override {
    if (served_ != nullptr) {
      if (next_served_ >= served_->size()) return false;
      row_ = (*served_)[next_served_++];
      return true;
    }
    if (!rows_) return false;
    bool has_row = false;
    const Status status = rows_->Next(&has_row);
    if (!status.ok()) {
      Failed(status);
      *data_error = status.Context("loan " + EscapedForMessage(loan) + ": reading" + Suffix());
      return false;
    }
    if (!has_row) return false;
    if (!reader_checked_) ReaderFor(*rows_);
    FieldReader fields("loan ", loan, Suffix());
    reader_->Read(*rows_, row_, fields);
    if (!fields.status().ok()) {
      *data_error = fields.status();
      return false;
    }
    return true;
  }
  void Close() override { rows_.reset(); }

  // Whether the rows are served from memory (Serve), and the next of them without the checks of Next.
  bool Serving() const { return served_ != nullptr; }
  bool NextServed() {
    if (next_served_ >= served_->size()) return false;
    row_ = (*served_)[next_served_++];
    return true;
  }

 private:
  // Names a row of the table in messages; made once, as every row read names its table so.
  static const std::string& Suffix() {
    static const std::string suffix = std::string(", a row of ") + TableOf<Row>();
    return suffix;
  }
  // Makes reader_ match `rows`' columns, keeping the one of the last statement when it named the same columns
  // (as every statement of one shape does): matching names to fields is most of a small statement's reading.
  void ReaderFor(const Cursor& rows) {
    reader_checked_ = true;
    bool same = reader_ != nullptr && static_cast<std::size_t>(rows.ColumnCount()) == reader_columns_.size();
    for (std::size_t i = 0; same && i < reader_columns_.size(); ++i)
      same = rows.ColumnName(static_cast<int>(i)) == reader_columns_[i];
    if (same) return;
    reader_ = std::make_unique<RowReader<Row>>(rows);
    reader_columns_.clear();
    for (int i = 0; i < rows.ColumnCount(); ++i) reader_columns_.push_back(rows.ColumnName(i));
  }
  void Failed(const Status& s) {
    rows_.reset();
    error_ = kStatementFailed;
    backend_error_ = s.message();
  }

  Row row_;
  std::unique_ptr<Cursor> rows_;
  std::unique_ptr<RowReader<Row>> reader_;
  std::vector<std::string> reader_columns_;  // the column names reader_ was made for
  bool reader_checked_ = false;              // reader_ matches the open statement's columns
  std::string error_;
  std::string backend_error_;
  const std::vector<Row>* served_ = nullptr;
  std::size_t next_served_ = 0;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_PASS_THROUGH_TABLE_H_
