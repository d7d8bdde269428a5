/*
 * Supplies loans to callers a page at a time, in key order from the database, from several sources
 * in turn, or from a vector already in memory. In these sources a successful Next that leaves the
 * page empty means the end, and Chained relies on that to move on. ScanLoans walks the same pages
 * through a callback and keeps rows with unreadable values, while the ReadLoan functions fetch
 * loans by key and append them.
 */
#include "payroll/loan_reads/loan_source.h"

#include <memory>

#include "payroll/backend/committed_reads.h"
#include "payroll/loan_reads/loan_rows.h"

namespace tolvs::payroll {
namespace {

// Each page is a query of its own that resumes after the last key seen, so no cursor stays open
// between calls. The database is held by reference and must outlive the source.
class Paged final : public LoanSource {
 public:
  Paged(Database& db, std::string type, bool keys_only, bool committed)
      : db_(db), type_(std::move(type)), keys_only_(keys_only), committed_(committed) {}

  Status Next(std::vector<LoanRow>* page) override {
    page->clear();
    if (done_) return Status::Ok();
    // The first page includes a key equal to the starting value; later pages must exclude last_,
    // or its loan would come twice.
    const std::string bound = first_ ? ">= ?" : "> ?";
    const std::string of_type = type_.empty() ? "" : " AND M.TIPO_NOMINA = ?";
    const std::string tail = " LIMIT " + std::to_string(kLoanPageSize);
    if (keys_only_) {
      // The bound stands once in this query, so its value is given once, not three times as
      // LoanParams would.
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
    // A page below the limit is the last: 1200 loans come as 500, 500 and 200, and the next call
    // runs no query. With exactly 1000, a third query finds nothing and ends the walk.
    done_ = page->size() < static_cast<std::size_t>(kLoanPageSize);
    if (!page->empty()) last_ = std::string(page->back().msp.N_PRESTAMO.trimmed());
    // The next page's query, which this call makes next time, on its way while this page is computed.
    CommittedReads* reads = committed_ ? db_.committed_reads() : nullptr;
    if (reads != nullptr && !done_ && !keys_only_) {
      // The text and parameters must stay the same as those the next call builds, with first_
      // false and last_ already moved on; change both places together.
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

class Chained final : public LoanSource {
 public:
  explicit Chained(std::vector<std::unique_ptr<LoanSource>> sources) : sources_(std::move(sources)) {}
  Status Next(std::vector<LoanRow>* page) override {
    page->clear();
    // Sources that turn out empty are passed over within one call, so the caller sees an empty
    // page only after the last source.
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
    // The whole vector is one page, whatever kLoanPageSize is. The swap leaves loans_ empty, so
    // the second call reports the end.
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

std::unique_ptr<LoanSource> ChainedLoans(std::vector<std::unique_ptr<LoanSource>> sources) {
  return std::make_unique<Chained>(std::move(sources));
}

std::unique_ptr<LoanSource> GivenLoans(std::vector<LoanRow> loans) {
  return std::make_unique<Given>(std::move(loans));
}

// Unlike Paged, a value that a field cannot hold does not end the walk: the visitor receives the
// row with its refusals. An error from the visitor stops the scan and is returned.
Status ScanLoans(Database& db, const std::string& type, const LoanVisitor& visit) {
  std::string last;
  for (bool first = true;; first = false) {
    const std::string bound = first ? ">= ?" : "> ?";
    const std::string of_type = type.empty() ? "" : " AND M.TIPO_NOMINA = ?";
    std::vector<Value> params = LoanParams({Value::Of(last)});
    if (!type.empty()) params.push_back(Value::Of(type));
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(
        db.Query(LoanQuery(bound, of_type, " LIMIT " + std::to_string(kLoanPageSize)), params, &rows));
    std::vector<LoanRow> page;
    std::vector<RowRefusals> refused;
    TOLVS_RETURN_IF_ERROR(ReadLoans(*rows, &page, &refused));
    // Closes the cursor first, so this read is no longer open on the database while the visitor
    // runs.
    rows.reset();
    for (std::size_t i = 0; i < page.size(); ++i)
      TOLVS_RETURN_IF_ERROR(visit(page[i], refused[i].stored_key, refused[i].refusals));
    if (page.size() < static_cast<std::size_t>(kLoanPageSize)) return Status::Ok();
    // Taken from the stored key, because the loan's own field may have refused it. The page is
    // full here, so refused has a last element.
    last = refused.back().stored_key;
  }
}

// A key that is not found is no error: the status is Ok and *loans is left as it was.
Status ReadLoan(Database& db, std::string_view key, std::vector<LoanRow>* loans) {
  static const std::string sql = LoanQuery("= ?");
  return ReadQuery(db, sql, LoanParams({Value::Of(key)}), loans);
}

Status ReadLoanRange(Database& db, std::string_view first, std::string_view last, const std::string& type,
                     std::vector<LoanRow>* loans) {
  static const std::string all = LoanQuery("BETWEEN ? AND ?");
  static const std::string of_type = LoanQuery("BETWEEN ? AND ?", " AND M.TIPO_NOMINA = ?");
  // Both ends are included. With a type there are seven values: first and last three times over,
  // then the type.
  std::vector<Value> params = LoanParams({Value::Of(first), Value::Of(last)});
  if (!type.empty()) params.push_back(Value::Of(type));
  return ReadQuery(db, type.empty() ? all : of_type, params, loans);
}

Status ReadLoanKeys(Database& db, const std::vector<std::string>& keys, const std::string& type,
                    std::vector<LoanRow>* loans) {
  // PostgreSQL does not accept an empty IN list, so no keys means no query.
  if (keys.empty()) return Status::Ok();
  std::string marks;
  std::vector<Value> bound;
  for (const std::string& key : keys) {
    marks += marks.empty() ? "?" : ", ?";
    bound.push_back(Value::Of(key));
  }
  // A full page of 500 keys makes 1500 values here, and 1501 with the type. Rows come back in key
  // order, not in the order of `keys`, and keys without a loan are simply absent.
  std::vector<Value> params = LoanParams(bound);
  if (!type.empty()) params.push_back(Value::Of(type));
  return ReadQuery(db, LoanQuery("IN (" + marks + ")", type.empty() ? "" : " AND M.TIPO_NOMINA = ?"), params,
                   loans);
}

}  // namespace tolvs::payroll
