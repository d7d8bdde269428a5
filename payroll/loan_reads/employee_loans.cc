// The loans of a payroll type in the order of their employees, a page at a time: the order a capped type's
// run takes an employee's loans together in.
#include <algorithm>
#include <memory>

#include "payroll/loan_reads/loan_rows.h"
#include "payroll/loan_reads/loan_source.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {
namespace {

// The query of a page of a type's loan keys and employees in employee order, after the employee and loan
// given (from the first when `first`).
std::string EmployeeKeysQuery(bool first) {
  return std::string("SELECT M.N_PRESTAMO, M.EMPLEADO FROM MSP M WHERE M.TIPO_NOMINA = ?") +
         (first ? "" : " AND (M.EMPLEADO, M.N_PRESTAMO) > (?, ?)") +
         " ORDER BY M.EMPLEADO, M.N_PRESTAMO LIMIT " + std::to_string(kLoanPageSize);
}

// The query of a page of a type's loans in employee order, after the employee and loan given (from the first
// when `first`), the joined tables found by each loan's key.
std::string EmployeeLoanQuery(bool first) {
  return LoanSelect() +
         " FROM MSP M LEFT JOIN MAM A ON A.N_PRESTAMO = M.N_PRESTAMO LEFT JOIN CMP C ON C.CLASE_PRE = "
         "M.CLASE_PRE LEFT JOIN SLD S ON S.N_PRESTAMO = M.N_PRESTAMO AND S.CONCEPTO = C.CPTO_K"
         " WHERE M.TIPO_NOMINA = ?" +
         (first ? "" : " AND (M.EMPLEADO, M.N_PRESTAMO) > (?, ?)") +
         " ORDER BY M.EMPLEADO, M.N_PRESTAMO LIMIT " + std::to_string(kLoanPageSize);
}

class ByEmployee final : public LoanSource {
 public:
  ByEmployee(Database& db, std::string type, bool keys_only)
      : db_(db), type_(std::move(type)), keys_only_(keys_only) {}

  Status Next(std::vector<LoanRow>* page) override {
    page->clear();
    if (done_) return Status::Ok();
    std::vector<Value> params{Value::Of(type_)};
    if (!first_) {
      params.push_back(Value::Of(last_employee_));
      params.push_back(Value::Of(last_loan_));
    }
    // SQLite walks the index on (TIPO_NOMINA, EMPLEADO, N_PRESTAMO) and looks each joined table up by the
    // loan's key as it goes, so one joined query reads the page. PostgreSQL would plan that join reading MAM
    // and SLD whole for every page: there the page's keys come first, then the rows by those keys.
    if (!keys_only_ && db_.Backend() == "sqlite") {
      std::unique_ptr<Cursor> rows;
      TOLVS_RETURN_IF_ERROR(db_.Query(EmployeeLoanQuery(first_), params, &rows));
      TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, page));
    } else {
      TOLVS_RETURN_IF_ERROR(ReadByKeys(params, page));
    }
    first_ = false;
    done_ = page->size() < static_cast<std::size_t>(kLoanPageSize);
    if (!page->empty()) {
      last_employee_ = std::string(page->back().msp.EMPLEADO.trimmed());
      last_loan_ = std::string(page->back().msp.N_PRESTAMO.trimmed());
    }
    return Status::Ok();
  }

 private:
  // The page by its keys in employee order, then, for a computer that needs the rows, the rows by those
  // keys: each joined table is then looked up by key.
  Status ReadByKeys(const std::vector<Value>& params, std::vector<LoanRow>* page) {
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db_.Query(EmployeeKeysQuery(first_), params, &rows));
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      LoanRow& loan = page->emplace_back();
      FieldReader reader("loan ", rows->View(0).text);
      reader.Read(rows->View(0), "MSP.N_PRESTAMO", &loan.msp.N_PRESTAMO);
      reader.Read(rows->View(1), "MSP.EMPLEADO", &loan.msp.EMPLEADO);
      TOLVS_RETURN_IF_ERROR(reader.status());
    }
    rows.reset();
    if (!keys_only_ && !page->empty()) {
      std::vector<std::string> keys;
      for (const LoanRow& loan : *page) keys.emplace_back(loan.msp.N_PRESTAMO.trimmed());
      std::vector<LoanRow> read;  // in key order
      TOLVS_RETURN_IF_ERROR(ReadLoanKeys(db_, keys, type_, &read));
      for (LoanRow& loan : *page) {
        const std::string_view key = loan.msp.N_PRESTAMO.trimmed();
        const auto found = std::lower_bound(
            read.begin(), read.end(), key,
            [](const LoanRow& r, std::string_view k) { return r.msp.N_PRESTAMO.trimmed() < k; });
        if (found == read.end() || found->msp.N_PRESTAMO.trimmed() != key)
          return Status::Error("loan " + QuotedForMessage(key) + " is gone from MSP");
        loan = std::move(*found);
      }
    }
    return Status::Ok();
  }

  Database& db_;
  const std::string type_;
  const bool keys_only_;
  std::string last_employee_, last_loan_;
  bool first_ = true;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<LoanSource> EmployeeOrderedLoans(Database& db, std::string type, bool keys_only) {
  return std::make_unique<ByEmployee>(db, std::move(type), keys_only);
}

}  // namespace tolvs::payroll
