// A batch's rows grouped by loan, and a loan's own rows served from them as its statement's result.
#include <charconv>
#include <cstring>

#include "payroll/postgres/postgres_loan_batches.h"
#include "payroll/postgres/postgres_results.h"

namespace tolvs::payroll {
namespace {

// Rows [first, end) of a batch's result, without its first column: what the statement itself returns.
class BatchCursor final : public Cursor {
 public:
  // Starts one before the first row, so Next has to be called before View. The shared result keeps
  // the rows alive after the batch itself is dropped.
  BatchCursor(std::shared_ptr<PGresult> result, int first, int end)
      : result_(std::move(result)), row_(first - 1), end_(end) {}
  // At the end row_ stays on the last row, so further calls keep giving false. An empty range (0,
  // 0) starts at -1 and ends at once.
  Status Next(bool* has_row) override {
    *has_row = row_ + 1 < end_;
    if (*has_row) ++row_;
    return Status::Ok();
  }
  int ColumnCount() const override { return PQnfields(result_.get()) - 1; }
  std::string ColumnName(int column) const override { return PQfname(result_.get(), column + 1); }
  ValueView View(int column) const override { return postgres::ViewOf(result_.get(), row_, column + 1); }

 private:
  std::shared_ptr<PGresult> result_;
  int row_;
  int end_;
};

// Whether row `a` and row `b` of `r` hold the same value in `column` (both NULL included).
bool SameValue(const PGresult* r, int a, int b, int column) {
  const bool null = PQgetisnull(r, a, column);
  if (null != static_cast<bool>(PQgetisnull(r, b, column))) return false;
  if (null) return true;
  const int length = PQgetlength(r, a, column);
  return length == PQgetlength(r, b, column) &&
         std::memcmp(PQgetvalue(r, a, column), PQgetvalue(r, b, column), static_cast<std::size_t>(length)) ==
             0;
}

}  // namespace

void PostgresLoanBatches::Group(PGresult* r, const char* order_column, Batch* batch) const {
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    PQclear(r);
    return;
  }
  // The batch owns the result from here on. Each early return below leaves by_loan empty, which
  // makes Serve refuse every loan of the batch.
  batch->result.reset(r, PQclear);
  int order = -1;
  if (*order_column != '\0') {
    int named = 0;
    for (int c = 1; c < PQnfields(r); ++c) {
      if (std::strcmp(PQfname(r, c), order_column) == 0) {
        order = c;
        ++named;
      }
    }
    // A missing or repeated column name leaves the order unknown. The count is tested first, so
    // PQftype is not asked about column -1.
    if (named != 1 || !postgres::PrintsOneWay(PQftype(r, order))) return;
  }
  const std::size_t loans = static_cast<std::size_t>(batch->end - batch->first);
  // Usable from the start: a loan that gets no rows is answered with an empty result, not refused.
  std::vector<Batch::Rows> by_loan(loans, Batch::Rows{0, 0, true});
  std::vector<bool> seen(loans, false);
  const int count = PQntuples(r);
  for (int row = 0; row < count;) {
    const char* number = PQgetvalue(r, row, 0);
    long i = 0;
    const auto [end, error] = std::from_chars(number, number + std::strlen(number), i);
    // A loan number seen before means its rows are not adjacent, which one [first, end) range
    // cannot hold, so the whole batch is given up.
    if (error != std::errc() || i < 1 || static_cast<std::size_t>(i) > loans || seen[i - 1]) {
      batch->by_loan.clear();
      return;
    }
    seen[i - 1] = true;
    Batch::Rows& rows = by_loan[i - 1];
    rows.first = row;
    for (++row; row < count && std::strcmp(PQgetvalue(r, row, 0), number) == 0; ++row) {
      // Rows the statement's ORDER BY leaves in either order.
      if (order < 0 || SameValue(r, row - 1, row, order)) rows.usable = false;
    }
    // With loan numbers 1, 1, 3 in the rows, loan 1 gets [0, 2), loan 3 gets [2, 3) and loan 2
    // keeps [0, 0).
    rows.end = row;
  }
  batch->by_loan = std::move(by_loan);
}

const PostgresLoanBatches::Batch& PostgresLoanBatches::PieceOf(Pieces& pieces, int loan) {
  static const Batch kNone;
  for (Batch& piece : pieces) {
    if (loan < piece.first || loan >= piece.end) continue;
    // Take also reads the pieces sent before this one, and empties by_loan if the connection is
    // lost.
    if (piece.sent) Take(&piece);
    return piece;
  }
  return kNone;
}

bool PostgresLoanBatches::Serve(const Batch& batch, int loan, std::unique_ptr<Cursor>* rows) {
  // Loan 250 in a piece starting at 200 is entry 50.
  const int at_index = loan - batch.first;
  if (batch.by_loan.empty() || at_index < 0 || static_cast<std::size_t>(at_index) >= batch.by_loan.size() ||
      !batch.by_loan[static_cast<std::size_t>(at_index)].usable)
    return false;
  const Batch::Rows& at = batch.by_loan[static_cast<std::size_t>(at_index)];
  *rows = std::make_unique<BatchCursor>(batch.result, at.first, at.end);
  ++answered_;
  return true;
}

}  // namespace tolvs::payroll
