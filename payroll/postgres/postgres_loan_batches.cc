#include "payroll/postgres/postgres_loan_batches.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "payroll/backend/literal_params.h"
#include "payroll/postgres/postgres_results.h"

namespace tolvs::payroll {
namespace {

// The module's statements around their values (see the header).
constexpr std::string_view kLibBefore = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
constexpr std::string_view kLibBetween = " AND  LIB.N_PRESTAMO = ";
constexpr std::string_view kLibAfter = " ORDER BY LIB.FECHA";
constexpr std::string_view kDcptBefore =
    " SELECT * FROM DCPT  WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE)  FROM DCPT  WHERE CNSDCP = ";
constexpr std::string_view kDcptLoan = " AND CNSMSPS = ";
constexpr std::string_view kDcptBetween = "                    )  AND CNSDCP = ";

// The batch queries: each loan's own statement, with its values from text arrays, run once a loan (a
// subquery with OFFSET 0 is not merged into the join, so each loan's rows are found by its index instead of
// by hashing the whole table). $1 and $2 of LIB are the employees and loan numbers, $1 of DCPT the appraisal
// code and $2 the loan numbers.
constexpr const char* kLibBatch =
    "SELECT k.i, l.* FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS k(e, n, i) CROSS JOIN LATERAL "
    "(SELECT * FROM LIB WHERE LIB.EMPLEADO = k.e AND LIB.N_PRESTAMO = k.n OFFSET 0) AS l ORDER BY k.i, "
    "l.FECHA";
constexpr const char* kDcptBatch =
    "SELECT k.i, a.* FROM unnest($2::text[]) WITH ORDINALITY AS k(n, i) CROSS JOIN LATERAL (SELECT * FROM "
    "DCPT WHERE FCH_TRAMITE = (SELECT MAX(FCH_TRAMITE) FROM DCPT WHERE CNSDCP = $1::text AND CNSMSPS = k.n) "
    "AND CNSDCP = $1::text AND CNSMSPS = k.n OFFSET 0) AS a ORDER BY k.i";

// The key columns of the statements, each of which must be text or varchar.
constexpr const char* kKeyColumnsOfText =
    "SELECT count(*) FROM pg_attribute WHERE NOT attisdropped AND atttypid IN ('text'::regtype, "
    "'varchar'::regtype) AND ((attrelid = to_regclass('lib') AND attname IN ('empleado', 'n_prestamo')) OR "
    "(attrelid = to_regclass('dcpt') AND attname IN ('cnsdcp', 'cnsmsps')))";

// Moves *at past `text` when `sql` holds it there.
bool Skip(std::string_view sql, std::size_t* at, std::string_view text) {
  if (sql.substr(*at, text.size()) != text) return false;
  *at += text.size();
  return true;
}

// Reads at *at a string literal as FNSQLFMT writes it: a quote, the value with each quote doubled, a quote.
// A value holding a NUL byte is not read: the statement's text would end there.
bool Literal(std::string_view sql, std::size_t* at, std::string* value) {
  if (*at >= sql.size() || sql[*at] != '\'') return false;
  value->clear();
  for (std::size_t i = *at + 1; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\0') return false;
    if (c != '\'') {
      *value += c;
    } else if (i + 1 < sql.size() && sql[i + 1] == '\'') {
      *value += '\'';
      ++i;
    } else {
      *at = i + 1;
      return true;
    }
  }
  return false;
}

// `values` as the text of a text array: each element quoted, with backslashes and quotes escaped.
std::string ArrayText(const std::vector<const std::string*>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char c : *values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// Rows [first, end) of a batch's result, without its first column: what the statement itself returns.
class BatchCursor final : public Cursor {
 public:
  BatchCursor(std::shared_ptr<PGresult> result, int first, int end)
      : result_(std::move(result)), row_(first - 1), end_(end) {}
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

void PostgresLoanBatches::Expect(std::vector<ExpectedLoan> loans) {
  Settle();
  loans_.clear();
  index_.clear();
  last_asked_ = -1;
  for (ExpectedLoan& loan : loans) {
    // A value with a NUL byte cannot be a parameter's text; such a loan's statements run as their text.
    if (loan.employee.find('\0') != std::string::npos || loan.loan.find('\0') != std::string::npos) continue;
    if (index_.emplace(loan.loan, static_cast<int>(loans_.size())).second) loans_.push_back(std::move(loan));
  }
  lib_read_ = false;
  lib_.clear();
  dcpt_.clear();
  std::set<std::string> codes;
  codes.swap(asked_codes_);
  // Sent only where there is something to overlap: a piece to read while the first is used.
  if (loans_.size() > kPieceLoans && Allowed()) SendPieces(codes);
  // Last, so that the pieces the first loans wait for are not behind it.
  SendAhead();
  if (!pending_.empty() && PQpipelineSync(reader_) != 1) Settle();
}

void PostgresLoanBatches::QueueAhead(std::string name, std::vector<std::string> params) {
  Settle();
  ahead_.result.reset();
  ahead_.name = std::move(name);
  ahead_.params = std::move(params);
  ahead_.state = Ahead::State::kQueued;
}

PGresult* PostgresLoanBatches::TakeAhead(const std::string& name, const std::vector<std::string>& params) {
  Settle();
  const bool same = ahead_.state == Ahead::State::kHeld && ahead_.name == name && ahead_.params == params;
  ahead_.state = Ahead::State::kNone;
  if (!same) {
    ahead_.result.reset();
    return nullptr;
  }
  ++answered_ahead_;
  return ahead_.result.release();
}

void PostgresLoanBatches::SendAhead() {
  if (ahead_.state != Ahead::State::kQueued) return;
  ahead_.state = Ahead::State::kNone;
  if (!EnterPipeline()) return;
  std::vector<const char*> values;
  values.reserve(ahead_.params.size());
  for (const std::string& p : ahead_.params) values.push_back(p.c_str());
  if (PQsendQueryPrepared(reader_, ahead_.name.c_str(), static_cast<int>(values.size()), values.data(),
                          nullptr, nullptr, 0) != 1)
    return;
  ahead_.state = Ahead::State::kSent;
  pending_.push_back({nullptr, ""});
}

bool PostgresLoanBatches::EnterPipeline() {
  if (PQpipelineStatus(reader_) != PQ_PIPELINE_OFF) return true;
  // libpq keeps a finished statement's single-row mode until a statement is sent outside a pipeline: the
  // first query of a pipeline entered right after it would come a row at a time. An empty statement ends it.
  if (single_row_used_) PQclear(PQexec(reader_, ""));
  single_row_used_ = false;
  return PQenterPipelineMode(reader_) == 1;
}

void PostgresLoanBatches::HoldAhead(PGresult* r) {
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    ahead_.result.reset(r);
    ahead_.state = Ahead::State::kHeld;
  } else {
    // Run again as it comes, for its own failure.
    PQclear(r);
    ahead_.state = Ahead::State::kNone;
  }
}

bool PostgresLoanBatches::Allowed() {
  if (allowed_ < 0) {
    allowed_ = 0;
    if (!StatementsAsGiven()) {
      PGresult* r = PQexec(reader_, kKeyColumnsOfText);
      allowed_ = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                 std::string_view(PQgetvalue(r, 0, 0)) == "4";
      PQclear(r);
    }
  }
  return allowed_ == 1;
}

int PostgresLoanBatches::LoanIndexOf(std::string_view loan) {
  // The loans ask in the order they were told: the loan asked last, or the one after it, before the index.
  for (const int near : {last_asked_, last_asked_ + 1}) {
    if (near >= 0 && static_cast<std::size_t>(near) < loans_.size() &&
        loans_[static_cast<std::size_t>(near)].loan == loan)
      return last_asked_ = near;
  }
  const auto found = index_.find(std::string(loan));
  if (found == index_.end()) return -1;
  return last_asked_ = found->second;
}

int PostgresLoanBatches::LoanIndex(std::string_view employee, std::string_view loan) {
  const int at = LoanIndexOf(loan);
  if (at < 0 || loans_[static_cast<std::size_t>(at)].employee != employee) return -1;
  return at;
}

bool PostgresLoanBatches::Prepare(const char* sql, int params, std::string* name) {
  *name = std::string("tolvs_batch_") + (sql == kLibBatch ? "lib" : "dcpt");
  if (prepared_.count(*name) != 0) return true;
  PGresult* p = PQprepare(reader_, name->c_str(), sql, params, nullptr);
  const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
  PQclear(p);
  if (ok) prepared_.insert(*name);
  return ok;
}

PostgresLoanBatches::Batch PostgresLoanBatches::Read(const char* sql, const std::vector<std::string>& params,
                                                     const char* order_column) {
  ++batches_;
  Batch batch;
  batch.end = static_cast<int>(loans_.size());
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  std::string name;
  if (!Prepare(sql, static_cast<int>(values.size()), &name)) return batch;
  PGresult* r = PQexecPrepared(reader_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                               nullptr, 0);
  Group(r, order_column, &batch);
  return batch;
}

void PostgresLoanBatches::Group(PGresult* r, const char* order_column, Batch* batch) const {
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    PQclear(r);
    return;
  }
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
    if (named != 1 || !postgres::PrintsOneWay(PQftype(r, order))) return;
  }
  const std::size_t loans = static_cast<std::size_t>(batch->end - batch->first);
  std::vector<Batch::Rows> by_loan(loans, Batch::Rows{0, 0, true});
  std::vector<bool> seen(loans, false);
  const int count = PQntuples(r);
  for (int row = 0; row < count;) {
    const char* number = PQgetvalue(r, row, 0);
    long i = 0;
    const auto [end, error] = std::from_chars(number, number + std::strlen(number), i);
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
    rows.end = row;
  }
  batch->by_loan = std::move(by_loan);
}

void PostgresLoanBatches::SendPieces(const std::set<std::string>& codes) {
  struct Query {
    const std::string* code;  // of DCPT; nullptr for LIB
    std::string name;
    Pieces* pieces;
  };
  std::vector<Query> queries;
  std::string name;
  if (Prepare(kLibBatch, 2, &name)) queries.push_back({nullptr, name, &lib_});
  for (const std::string& code : codes) {
    if (dcpt_.size() >= kMostCodes || !Prepare(kDcptBatch, 2, &name)) break;
    queries.push_back({&code, name, &dcpt_[code]});
  }
  const std::size_t count = (loans_.size() + kPieceLoans - 1) / kPieceLoans;
  // Sized once: the pending pieces point into them.
  for (Query& q : queries) q.pieces->assign(count, Batch());
  bool sending = !queries.empty() && EnterPipeline();
  if (!sending) {
    for (Query& q : queries) q.pieces->clear();
  }
  for (std::size_t p = 0; sending && p < count; ++p) {
    const std::size_t first = p * kPieceLoans, end = std::min(loans_.size(), first + kPieceLoans);
    std::vector<const std::string*> employees, numbers;
    for (std::size_t i = first; i < end; ++i) {
      employees.push_back(&loans_[i].employee);
      numbers.push_back(&loans_[i].loan);
    }
    const std::string employee_array = ArrayText(employees), number_array = ArrayText(numbers);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const char* values[] = {queries[q].code != nullptr ? queries[q].code->c_str() : employee_array.c_str(),
                              number_array.c_str()};
      Batch& batch = (*queries[q].pieces)[p];
      batch.first = static_cast<int>(first);
      batch.end = static_cast<int>(end);
      ++batches_;
      if (PQsendQueryPrepared(reader_, queries[q].name.c_str(), 2, values, nullptr, nullptr, 0) != 1) {
        // What was sent is taken by Settle; the loans of the pieces left run their statements as given.
        for (std::size_t before = 0; before < queries.size(); ++before)
          queries[before].pieces->resize(before < q ? p + 1 : p);
        sending = false;
        break;
      }
      batch.sent = true;
      pending_.push_back({&batch, queries[q].code != nullptr ? "" : "fecha"});
    }
  }
  // A query none of whose pieces went is read whole when a statement asks (AnswerAhead).
  for (const Query& q : queries) {
    if (q.code == nullptr) {
      lib_read_ = !lib_.empty();
    } else if (q.pieces->empty()) {
      dcpt_.erase(*q.code);
    }
  }
}

void PostgresLoanBatches::Take(const Batch* batch) {
  while (!pending_.empty()) {
    const Pending next = pending_.front();
    pending_.pop_front();
    PGresult* r = PQgetResult(reader_);
    if (r == nullptr) {
      // The connection is gone: nothing more comes.
      pending_.push_front(next);
      for (const Pending& p : pending_) {
        if (p.batch == nullptr) {
          ahead_.state = Ahead::State::kNone;
          continue;
        }
        p.batch->sent = false;
        p.batch->by_loan.clear();
      }
      pending_.clear();
      return;
    }
    if (next.batch == nullptr) {
      HoldAhead(r);
    } else {
      Group(r, next.order_column, next.batch);
    }
    // Each query's results end with a null result.
    while ((r = PQgetResult(reader_)) != nullptr) PQclear(r);
    if (next.batch == nullptr) continue;
    next.batch->sent = false;
    if (next.batch == batch) return;
  }
}

void PostgresLoanBatches::Settle() {
  if (PQpipelineStatus(reader_) == PQ_PIPELINE_OFF) return;
  Take(nullptr);
  // The end of the pipeline.
  while (true) {
    PGresult* r = PQgetResult(reader_);
    if (r == nullptr) {
      if (PQstatus(reader_) == CONNECTION_BAD || PQisBusy(reader_) == 0) break;
      continue;
    }
    const bool synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (synced) break;
  }
  PQexitPipelineMode(reader_);
}

const PostgresLoanBatches::Batch& PostgresLoanBatches::PieceOf(Pieces& pieces, int loan) {
  static const Batch kNone;
  for (Batch& piece : pieces) {
    if (loan < piece.first || loan >= piece.end) continue;
    if (piece.sent) Take(&piece);
    return piece;
  }
  return kNone;
}

bool PostgresLoanBatches::Serve(const Batch& batch, int loan, std::unique_ptr<Cursor>* rows) {
  const int at_index = loan - batch.first;
  if (batch.by_loan.empty() || at_index < 0 || static_cast<std::size_t>(at_index) >= batch.by_loan.size() ||
      !batch.by_loan[static_cast<std::size_t>(at_index)].usable)
    return false;
  const Batch::Rows& at = batch.by_loan[static_cast<std::size_t>(at_index)];
  *rows = std::make_unique<BatchCursor>(batch.result, at.first, at.end);
  ++answered_;
  return true;
}

bool PostgresLoanBatches::Answer(std::string_view sql, std::unique_ptr<Cursor>* rows) {
  const bool answered = AnswerAhead(sql, rows);
  if (!answered) Settle();
  return answered;
}

bool PostgresLoanBatches::AnswerAhead(std::string_view sql, std::unique_ptr<Cursor>* rows) {
  if (loans_.empty() || !Allowed()) return false;
  std::size_t at = 0;
  std::string employee, loan;
  if (Skip(sql, &at, kLibBefore)) {
    if (!Literal(sql, &at, &employee) || !Skip(sql, &at, kLibBetween) || !Literal(sql, &at, &loan) ||
        !Skip(sql, &at, kLibAfter) || at != sql.size())
      return false;
    const int i = LoanIndex(employee, loan);
    if (i < 0) return false;
    if (!lib_read_) {
      Settle();
      std::vector<const std::string*> employees, numbers;
      for (const ExpectedLoan& l : loans_) {
        employees.push_back(&l.employee);
        numbers.push_back(&l.loan);
      }
      lib_.assign(1, Read(kLibBatch, {ArrayText(employees), ArrayText(numbers)}, "fecha"));
      lib_read_ = true;
    }
    return Serve(PieceOf(lib_, i), i, rows);
  }
  std::string code, code_again, loan_again;
  if (!Skip(sql, &at, kDcptBefore) || !Literal(sql, &at, &code) || !Skip(sql, &at, kDcptLoan) ||
      !Literal(sql, &at, &loan) || !Skip(sql, &at, kDcptBetween) || !Literal(sql, &at, &code_again) ||
      !Skip(sql, &at, kDcptLoan) || !Literal(sql, &at, &loan_again) || at != sql.size() ||
      code != code_again || loan != loan_again)
    return false;
  const int i = LoanIndexOf(loan);
  if (i < 0) return false;
  if (asked_codes_.size() < kMostCodes) asked_codes_.insert(code);
  auto batch = dcpt_.find(code);
  if (batch == dcpt_.end()) {
    if (dcpt_.size() >= kMostCodes) return false;
    Settle();
    std::vector<const std::string*> numbers;
    for (const ExpectedLoan& l : loans_) numbers.push_back(&l.loan);
    batch = dcpt_.emplace(code, Pieces(1, Read(kDcptBatch, {code, ArrayText(numbers)}, ""))).first;
  }
  return Serve(PieceOf(batch->second, i), i, rows);
}

}  // namespace tolvs::payroll
