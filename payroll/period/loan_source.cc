#include "payroll/period/loan_source.h"

#include <algorithm>
#include <optional>

#include "host/text.h"
#include "payroll/backend/committed_reads.h"
#include "payroll/mapping/field_reader.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/record_fields.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

constexpr int kPageSize = 500;

// The columns joined to MSP, named apart from MSP's own so that rows are read by name.
constexpr const char* kGenCuota = "MAM_GEN_CUOTA";
constexpr const char* kBalanceConcept = "SLD_CONCEPTO";
constexpr const char* kOutstanding = "SLD_SALDO";
constexpr const char* kOverdue = "SLD_SALDO_MORA";

// The query of loans whose key satisfies `bound` (such as "> ?" or "BETWEEN ? AND ?"); `where` and `tail`
// complete it. The bound is repeated on the joined tables' keys: implied by the join, but PostgreSQL does not
// carry a range over a join, and without it each page's merge join reads SLD from its first row.
std::string LoanQuery(std::string_view bound, std::string_view where = {}, std::string_view tail = {}) {
  std::string columns;
  for (const ColumnSpec& c : PayrollTable("MSP").columns) columns += "M." + std::string(c.name) + ", ";
  const std::string b(bound);
  return "SELECT " + columns + "A.GEN_CUOTA AS " + kGenCuota + ", S.CONCEPTO AS " + kBalanceConcept +
         ", S.SALDO AS " + kOutstanding + ", S.SALDO_MORA AS " + kOverdue +
         " FROM MSP M LEFT JOIN MAM A ON A.N_PRESTAMO = M.N_PRESTAMO AND A.N_PRESTAMO " + b +
         " LEFT JOIN CMP C ON C.CLASE_PRE = M.CLASE_PRE "
         "LEFT JOIN SLD S ON S.N_PRESTAMO = M.N_PRESTAMO AND S.N_PRESTAMO " +
         b + " AND S.CONCEPTO = C.CPTO_K WHERE M.N_PRESTAMO " + b + std::string(where) +
         " ORDER BY M.N_PRESTAMO" + std::string(tail);
}

// The query of a page of a type's loan keys and employees in employee order, after the employee and loan
// given (from the first when `first`).
std::string EmployeeKeysQuery(bool first) {
  return std::string("SELECT M.N_PRESTAMO, M.EMPLEADO FROM MSP M WHERE M.TIPO_NOMINA = ?") +
         (first ? "" : " AND (M.EMPLEADO, M.N_PRESTAMO) > (?, ?)") +
         " ORDER BY M.EMPLEADO, M.N_PRESTAMO LIMIT " + std::to_string(kPageSize);
}

// The query of a page of a type's loans in employee order, after the employee and loan given (from the first
// when `first`), the joined tables found by each loan's key.
std::string EmployeeLoanQuery(bool first) {
  std::string columns;
  for (const ColumnSpec& c : PayrollTable("MSP").columns) columns += "M." + std::string(c.name) + ", ";
  return "SELECT " + columns + "A.GEN_CUOTA AS " + kGenCuota + ", S.CONCEPTO AS " + kBalanceConcept +
         ", S.SALDO AS " + kOutstanding + ", S.SALDO_MORA AS " + kOverdue +
         " FROM MSP M LEFT JOIN MAM A ON A.N_PRESTAMO = M.N_PRESTAMO LEFT JOIN CMP C ON C.CLASE_PRE = "
         "M.CLASE_PRE LEFT JOIN SLD S ON S.N_PRESTAMO = M.N_PRESTAMO AND S.CONCEPTO = C.CPTO_K"
         " WHERE M.TIPO_NOMINA = ?" +
         (first ? "" : " AND (M.EMPLEADO, M.N_PRESTAMO) > (?, ?)") +
         " ORDER BY M.EMPLEADO, M.N_PRESTAMO LIMIT " + std::to_string(kPageSize);
}

// The parameters of a loan query's bound: its values once for each table it bounds.
std::vector<Value> LoanParams(const std::vector<Value>& bound) {
  std::vector<Value> params;
  for (int table = 0; table < 3; ++table) params.insert(params.end(), bound.begin(), bound.end());
  return params;
}

int ColumnNamed(const Cursor& rows, std::string_view name) {
  for (int i = 0; i < rows.ColumnCount(); ++i) {
    if (UpperTrimmed(rows.ColumnName(i)) == name) return i;
  }
  return -1;
}

// Where the columns of a loan query are; matched once, at its first row (a cursor may name its columns only
// once it has run).
struct LoanColumns {
  explicit LoanColumns(const Cursor& rows)
      : msp(rows),
        key(ColumnNamed(rows, "N_PRESTAMO")),
        gen_cuota(ColumnNamed(rows, kGenCuota)),
        concept_code(ColumnNamed(rows, kBalanceConcept)),
        outstanding(ColumnNamed(rows, kOutstanding)),
        overdue(ColumnNamed(rows, kOverdue)) {}
  RowReader<MspRecord> msp;
  int key, gen_cuota, concept_code, outstanding, overdue;
};

// Reads the rows of a loan query into loans; the joined columns are optional (a query of keys has none). A
// value a field cannot hold fails the read, unless `refused` is given: then every row is kept, and each row's
// stored key and refusals go to the element of the same index.
struct RowRefusals {
  std::string stored_key;
  std::vector<FieldReader::Refusal> refusals;
};
Status ReadLoans(Cursor& rows, std::vector<LoanRow>* loans, std::vector<RowRefusals>* refused = nullptr) {
  std::optional<LoanColumns> columns;
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows.Next(&has_row));
    if (!has_row) return Status::Ok();
    if (!columns) columns.emplace(rows);
    LoanRow loan;
    const std::string stored_key = rows.View(columns->key).AsText();
    FieldReader reader("loan ", stored_key);
    columns->msp.Read(rows, loan.msp, reader);
    if (columns->gen_cuota >= 0)
      reader.Read(rows.View(columns->gen_cuota), "MAM.GEN_CUOTA", &loan.mam.GEN_CUOTA);
    loan.has_balance = columns->concept_code >= 0 && !rows.View(columns->concept_code).is_null();
    if (loan.has_balance) {
      loan.balance_concept = rows.View(columns->concept_code).AsText();
      reader.Read(rows.View(columns->outstanding), "SLD.SALDO", &loan.outstanding);
      reader.Read(rows.View(columns->overdue), "SLD.SALDO_MORA", &loan.overdue);
    }
    if (refused != nullptr) {
      refused->push_back({stored_key, reader.refusals()});
    } else {
      TOLVS_RETURN_IF_ERROR(reader.status());
    }
    loans->push_back(std::move(loan));
  }
}

// Reads a query of keys alone: only MSP.N_PRESTAMO of each loan is filled.
Status ReadKeys(Cursor& rows, std::vector<LoanRow>* loans) {
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(rows.Next(&has_row));
    if (!has_row) return Status::Ok();
    const ValueView key = rows.View(0);
    FieldReader reader("loan ", key.text);
    reader.Read(key, "MSP.N_PRESTAMO", &loans->emplace_back().msp.N_PRESTAMO);
    TOLVS_RETURN_IF_ERROR(reader.status());
  }
}

Status ReadQuery(Database& db, const std::string& sql, const std::vector<Value>& params,
                 std::vector<LoanRow>* out, bool committed = false) {
  std::unique_ptr<Cursor> rows;
  CommittedReads* reads = committed ? db.committed_reads() : nullptr;
  TOLVS_RETURN_IF_ERROR(reads != nullptr ? reads->QueryCommitted(sql, params, &rows)
                                         : db.Query(sql, params, &rows));
  return ReadLoans(*rows, out);
}

class Paged final : public LoanSource {
 public:
  Paged(Database& db, std::string type, bool keys_only, bool committed)
      : db_(db), type_(std::move(type)), keys_only_(keys_only), committed_(committed) {}

  Status Next(std::vector<LoanRow>* page) override {
    page->clear();
    if (done_) return Status::Ok();
    const std::string bound = first_ ? ">= ?" : "> ?";
    const std::string of_type = type_.empty() ? "" : " AND M.TIPO_NOMINA = ?";
    const std::string tail = " LIMIT " + std::to_string(kPageSize);
    if (keys_only_) {
      std::vector<Value> params{Value::Of(last_)};
      if (!type_.empty()) params.push_back(Value::Of(type_));
      std::unique_ptr<Cursor> rows;
      const std::string sql = "SELECT M.N_PRESTAMO FROM MSP M WHERE M.N_PRESTAMO " + bound + of_type +
                              " ORDER BY M.N_PRESTAMO" + tail;
      CommittedReads* reads = committed_ ? db_.committed_reads() : nullptr;
      TOLVS_RETURN_IF_ERROR(reads != nullptr ? reads->QueryCommitted(sql, params, &rows)
                                             : db_.Query(sql, params, &rows));
      TOLVS_RETURN_IF_ERROR(ReadKeys(*rows, page));
    } else {
      std::vector<Value> params = LoanParams({Value::Of(last_)});
      if (!type_.empty()) params.push_back(Value::Of(type_));
      TOLVS_RETURN_IF_ERROR(ReadQuery(db_, LoanQuery(bound, of_type, tail), params, page, committed_));
    }
    first_ = false;
    done_ = page->size() < static_cast<std::size_t>(kPageSize);
    if (!page->empty()) last_ = std::string(page->back().msp.N_PRESTAMO.trimmed());
    // The next page's query, which this call makes next time, on its way while this page is computed.
    CommittedReads* reads = committed_ ? db_.committed_reads() : nullptr;
    if (reads != nullptr && !done_ && !keys_only_) {
      std::vector<Value> params = LoanParams({Value::Of(last_)});
      if (!type_.empty()) params.push_back(Value::Of(type_));
      reads->QueryCommittedAhead(LoanQuery("> ?", of_type, tail), params);
    }
    return Status::Ok();
  }

 private:
  Database& db_;
  const std::string type_;
  const bool keys_only_;
  const bool committed_;
  std::string last_;
  bool first_ = true;
  bool done_ = false;
};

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
    done_ = page->size() < static_cast<std::size_t>(kPageSize);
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

class Chained final : public LoanSource {
 public:
  explicit Chained(std::vector<std::unique_ptr<LoanSource>> sources) : sources_(std::move(sources)) {}
  Status Next(std::vector<LoanRow>* page) override {
    page->clear();
    while (next_ < sources_.size()) {
      TOLVS_RETURN_IF_ERROR(sources_[next_]->Next(page));
      if (!page->empty()) return Status::Ok();
      ++next_;
    }
    return Status::Ok();
  }

 private:
  std::vector<std::unique_ptr<LoanSource>> sources_;
  std::size_t next_ = 0;
};

class Given final : public LoanSource {
 public:
  explicit Given(std::vector<LoanRow> loans) : loans_(std::move(loans)) {}
  Status Next(std::vector<LoanRow>* page) override {
    page->clear();
    page->swap(loans_);
    return Status::Ok();
  }

 private:
  std::vector<LoanRow> loans_;
};

}  // namespace

std::unique_ptr<LoanSource> PagedLoans(Database& db, std::string type, bool keys_only, bool committed) {
  return std::make_unique<Paged>(db, std::move(type), keys_only, committed);
}

std::unique_ptr<LoanSource> EmployeeOrderedLoans(Database& db, std::string type, bool keys_only) {
  return std::make_unique<ByEmployee>(db, std::move(type), keys_only);
}

std::unique_ptr<LoanSource> ChainedLoans(std::vector<std::unique_ptr<LoanSource>> sources) {
  return std::make_unique<Chained>(std::move(sources));
}

std::unique_ptr<LoanSource> GivenLoans(std::vector<LoanRow> loans) {
  return std::make_unique<Given>(std::move(loans));
}

Status ScanLoans(Database& db, const std::string& type, const LoanVisitor& visit) {
  std::string last;
  for (bool first = true;; first = false) {
    const std::string bound = first ? ">= ?" : "> ?";
    const std::string of_type = type.empty() ? "" : " AND M.TIPO_NOMINA = ?";
    std::vector<Value> params = LoanParams({Value::Of(last)});
    if (!type.empty()) params.push_back(Value::Of(type));
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db.Query(LoanQuery(bound, of_type, " LIMIT " + std::to_string(kPageSize)), params, &rows));
    std::vector<LoanRow> page;
    std::vector<RowRefusals> refused;
    TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, &page, &refused));
    rows.reset();
    for (std::size_t i = 0; i < page.size(); ++i)
      TOLVS_RETURN_IF_ERROR(visit(page[i], refused[i].stored_key, refused[i].refusals));
    if (page.size() < static_cast<std::size_t>(kPageSize)) return Status::Ok();
    last = refused.back().stored_key;
  }
}

Status ReadLoan(Database& db, std::string_view key, std::vector<LoanRow>* loans) {
  static const std::string sql = LoanQuery("= ?");
  return ReadQuery(db, sql, LoanParams({Value::Of(key)}), loans);
}

Status ReadLoanRange(Database& db, std::string_view first, std::string_view last, const std::string& type,
                     std::vector<LoanRow>* loans) {
  static const std::string all = LoanQuery("BETWEEN ? AND ?");
  static const std::string of_type = LoanQuery("BETWEEN ? AND ?", " AND M.TIPO_NOMINA = ?");
  std::vector<Value> params = LoanParams({Value::Of(first), Value::Of(last)});
  if (!type.empty()) params.push_back(Value::Of(type));
  return ReadQuery(db, type.empty() ? all : of_type, params, loans);
}

Status ReadLoanKeys(Database& db, const std::vector<std::string>& keys, const std::string& type,
                    std::vector<LoanRow>* loans) {
  if (keys.empty()) return Status::Ok();
  std::string marks;
  std::vector<Value> bound;
  for (const std::string& key : keys) {
    marks += marks.empty() ? "?" : ", ?";
    bound.push_back(Value::Of(key));
  }
  std::vector<Value> params = LoanParams(bound);
  if (!type.empty()) params.push_back(Value::Of(type));
  return ReadQuery(db, LoanQuery("IN (" + marks + ")", type.empty() ? "" : " AND M.TIPO_NOMINA = ?"), params,
                   loans);
}

}  // namespace tolvs::payroll
