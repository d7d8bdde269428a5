// Which of the module's statements are answered from the rows read ahead, and the batch queries that read
// them: sent in pieces when the loans are told, or read whole when a statement first asks.
#include "payroll/postgres/postgres_loan_batches.h"

#include <algorithm>

#include "payroll/backend/literal_params.h"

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
