/*
 * Answers lookups with a one-row query on a miss and keeps the result in a memo, a missing row
 * included, while a failed read is not kept and is tried again on the next call. Callers get
 * pointers into the memos or to the known balance, so a balance pointer must not be used after
 * StartLoan. For each loan, StartLoan comes before KnowBalance; the other order would forget the
 * balance just given.
 */
#include "payroll/adapter/host_reads.h"

#include <memory>

#include "host/text.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"

namespace tolvs::payroll {
namespace {

// The first row of a host query of its own, or nothing.
Status FirstRow(Database& db, std::string_view sql, const std::vector<Value>& params,
                std::unique_ptr<Cursor>* rows, bool* found) {
  // The cursor goes back to the caller, which reads the columns from it once a row is found.
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, rows));
  return (*rows)->Next(found);
}

}  // namespace

Status HostReads::SystemVariable(std::string_view name, const std::string** value) {
  return variables_.Get(
      name,
      [&](std::string* v) {
        std::unique_ptr<Cursor> rows;
        bool found = false;
        TOLVS_RETURN_IF_ERROR(
            FirstRow(db_, "SELECT VALOR FROM VSV WHERE NOMBRE = ?", {Value::Of(RTrim(name))}, &rows, &found)
                .Context("reading system variable " + std::string(name)));
        // Without a row the value stays empty, so a missing variable and one stored as empty text
        // look the same to the caller.
        if (found) *v = rows->View(0).AsText();
        return Status::Ok();
      },
      value);
}

Status HostReads::LoanClass(std::string_view class_code, const std::optional<CmpRecord>** record) {
  return classes_.Get(
      class_code,
      [&](std::optional<CmpRecord>* out) {
        std::unique_ptr<Cursor> rows;
        bool found = false;
        TOLVS_RETURN_IF_ERROR(
            FirstRow(db_, "SELECT * FROM CMP WHERE CLASE_PRE = ?", {Value::Of(class_code)}, &rows, &found));
        // The empty optional is kept as the answer, so an unknown class is queried once.
        if (!found) return Status::Ok();
        out->emplace();
        FieldReader reader("loan class ", class_code);
        RowReader<CmpRecord>(*rows).Read(*rows, **out, reader);
        // A failed status keeps the partly read record out of the memo.
        return reader.status();
      },
      record);
}

Status HostReads::ConceptVariable(std::string_view concept_code, std::string_view variable,
                                  const std::string** value) {
  // Trimming first lets codes that differ only in trailing spaces share one entry and one query.
  const std::pair<std::string, std::string> key{std::string(RTrim(concept_code)),
                                                std::string(RTrim(variable))};
  return concept_variables_.Get(
      key,
      [&](std::string* v) {
        std::unique_ptr<Cursor> rows;
        bool found = false;
        TOLVS_RETURN_IF_ERROR(FirstRow(db_, "SELECT VALOR FROM CPTVAR WHERE CONCEPTO = ? AND VARIABLE = ?",
                                       {Value::Of(key.first), Value::Of(key.second)}, &rows, &found));
        if (found) *v = rows->View(0).AsText();
        return Status::Ok();
      },
      value);
}

// The newline keeps the two parts apart: loan 12 with concept 3 and loan 1 with concept 23 would
// otherwise both give 123.
std::string HostReads::BalanceKey(std::string_view loan, std::string_view concept_code) {
  return std::string(RTrim(loan)) + '\n' + std::string(RTrim(concept_code));
}

Status HostReads::LoanBalance(std::string_view loan, std::string_view concept_code,
                              std::string_view positioned, const Balance** balance) {
  // The known names are stored trimmed, so only the arguments are trimmed here. The flag is tested
  // because StartLoan leaves the old names in place.
  if (has_known_ && RTrim(loan) == known_loan_ && RTrim(concept_code) == known_concept_) {
    *balance = &known_;
    return Status::Ok();
  }
  return balances_.Get(
      BalanceKey(loan, concept_code),
      [&](Balance* b) {
        std::unique_ptr<Cursor> rows;
        TOLVS_RETURN_IF_ERROR(
            FirstRow(db_, "SELECT SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                     {Value::Of(RTrim(loan)), Value::Of(RTrim(concept_code))}, &rows, &b->found)
                .Context("loan " + EscapedForMessage(positioned) + ": reading its balance"));
        // No row is a valid answer: found stays false and both amounts stay 0.
        if (!b->found) return Status::Ok();
        FieldReader reader("loan ", positioned, ", its balance in SLD");
        reader.Read(rows->View(0), "SLD.SALDO", &b->outstanding);
        reader.Read(rows->View(1), "SLD.SALDO_MORA", &b->overdue);
        return reader.status();
      },
      balance);
}

// Variables and classes outlive the loan; only balances are dropped.
void HostReads::StartLoan() {
  balances_.Clear();
  has_known_ = false;
}

// Copies the balance with its found flag, so a caller can also record that the loan has no row. A
// second call replaces the first.
void HostReads::KnowBalance(std::string_view loan, std::string_view concept_code, const Balance& balance) {
  has_known_ = true;
  known_loan_.assign(RTrim(loan));
  known_concept_.assign(RTrim(concept_code));
  known_ = balance;
}

}  // namespace tolvs::payroll
