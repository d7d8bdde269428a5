// The module's pending-amount (LIB) and appraisal (DCPT) statements on PostgreSQL, answered from rows read
// ahead for the loans about to be computed: one query for the LIB rows of them all, one for their DCPT rows
// of an appraisal code, instead of a round trip a loan and statement.
//
// Only a statement whose text is exactly the module's, written with the loan's own values as FNSQLFMT quotes
// them, is answered, and only with the rows that statement returns, in its order:
//   LIB   Select * from LIB  WHERE  LIB.EMPLEADO = 'e' AND  LIB.N_PRESTAMO = 'n' ORDER BY LIB.FECHA
//   DCPT  the rows of code 'c' and loan 'n' at their latest FCH_TRAMITE (compute_insurance.cc)
// The batch queries compare the same columns with the same values by the same operators (the key columns
// must be text or varchar: a literal and a text parameter then meet at text = text, under the column's
// collation), so each loan's rows are the statement's as a set. Their order is the statement's only where
// it leaves none open: a loan's LIB rows are used when no two have the same FECHA (of a type that prints
// one way), its DCPT rows when there is at most one. Any other statement, a loan whose rows tie, a batch
// query that fails, and every statement while TOLVS_STATEMENTS_AS_GIVEN is set, run as their text.
//
// The batch queries of a set of loans go in pieces of kPieceLoans loans, sent together in libpq's pipeline
// mode when the loans are told (LIB, and DCPT of the appraisal codes the loans before them asked for), a
// piece's LIB query and its DCPT queries before the next piece's, so that the server reads the later pieces
// while the first loans are computed and a loan waits only for the pieces up to its own; the session is
// used for nothing else until every piece sent has come back (Settle).
//
// The rows are those the server held when the batch was read, a moment before the loan's statement would
// have run; a run does not write LIB or DCPT, and another session's change made during a run reaches some
// loans and not others either way.
//
// One host query may ride at the end of the same pipeline (QueueAhead): the next page of loans, read while
// this page's loans are computed. Its rows are held until asked for (TakeAhead) by the same statement and
// values; asked for by others, or failed, they are dropped and the query runs as it comes.
#ifndef TOLVS_PAYROLL_POSTGRES_POSTGRES_LOAN_BATCHES_H_
#define TOLVS_PAYROLL_POSTGRES_POSTGRES_LOAN_BATCHES_H_

#include <libpq-fe.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/expected_loans.h"

namespace tolvs::payroll {

class PostgresLoanBatches {
 public:
  // `reader` is the reading session, which outlives this.
  explicit PostgresLoanBatches(PGconn* reader) : reader_(reader) {}
  PostgresLoanBatches(const PostgresLoanBatches&) = delete;
  PostgresLoanBatches& operator=(const PostgresLoanBatches&) = delete;

  // The loans computed next; the rows read for earlier ones are dropped, and the batch queries of these sent.
  // The session must have no statement running.
  void Expect(std::vector<ExpectedLoan> loans);
  // Answers `sql` from the rows read ahead, reading them first when they are not yet; false, with nothing
  // answered, when the statement is to run as its text (above), and then with the session settled.
  bool Answer(std::string_view sql, std::unique_ptr<Cursor>* rows);
  // Takes every batch query sent whose rows have not come back, and leaves pipeline mode: before the session
  // is used for anything else.
  void Settle();
  // The prepared host query `name` with the text parameters `params` (none NULL), to be sent after the batch
  // queries of the next Expect; replaces one queued before.
  void QueueAhead(std::string name, std::vector<std::string> params);
  // The rows of the query queued ahead, when it is `name` with `params` and its rows came back (waiting for
  // them); nullptr otherwise. The caller owns the result. The query ahead is forgotten either way.
  PGresult* TakeAhead(const std::string& name, const std::vector<std::string>& params);
  // A statement was sent on the session in single-row mode (see EnterPipeline).
  void UsedSingleRowMode() { single_row_used_ = true; }
  // How many queries ahead were answered so, since the start.
  long answered_ahead() const { return answered_ahead_; }

  // How many statements were answered, and how many batch queries were run, since the start.
  long answered() const { return answered_; }
  long batches() const { return batches_; }

 private:
  // The rows of one batch query of the loans from `first`: a result whose first column numbers the loan
  // (from 1), and each of those loans' rows in it, or none usable.
  struct Batch {
    std::shared_ptr<PGresult> result;
    struct Rows {
      int first = 0;
      int end = 0;
      bool usable = false;
    };
    int first = 0;              // index in loans_ of the first loan of the query
    int end = 0;                // and past its last
    std::vector<Rows> by_loan;  // by index in loans_, from `first`
    bool sent = false;          // sent in the pipeline, its result not taken yet
  };
  // A batch query's pieces, each of kPieceLoans loans (the last of the rest).
  using Pieces = std::vector<Batch>;
  // A piece sent, or the query ahead (batch nullptr).
  struct Pending {
    Batch* batch;
    const char* order_column;
  };
  // The host query sent after the pieces.
  struct Ahead {
    enum class State { kNone, kQueued, kSent, kHeld } state = State::kNone;
    std::string name;
    std::vector<std::string> params;
    std::unique_ptr<PGresult, void (*)(PGresult*)> result{nullptr, PQclear};
  };

  // Answer, leaving the session in the pipeline when it answers.
  bool AnswerAhead(std::string_view sql, std::unique_ptr<Cursor>* rows);
  // Whether batches may be read on the session. Decided once.
  bool Allowed();
  // The index of the expected loan of these values, or -1.
  int LoanIndex(std::string_view employee, std::string_view loan);
  // The index of the expected loan of this number, or -1.
  int LoanIndexOf(std::string_view loan);
  // Runs a batch query (kLibBatch or kDcptBatch, prepared once); its rows grouped by loan, tied when
  // `order_column` ("" for none: tied past one row) repeats within a loan. A failed query leaves the batch
  // without usable rows.
  Batch Read(const char* sql, const std::vector<std::string>& params, const char* order_column);
  // The batch query's name, preparing it the first time; false when it does not prepare.
  bool Prepare(const char* sql, int params, std::string* name);
  // Groups the rows of `r` by loan into `batch` (whose `first` is set), as Read does.
  void Group(PGresult* r, const char* order_column, Batch* batch) const;
  // The pieces of the batch queries of every expected loan, sent in the pipeline: kLibBatch, and kDcptBatch
  // of each of `codes` (at most kMostCodes), piece after piece, each piece's LIB query and then its DCPT
  // queries, so that a loan waits for its own piece of each, not for every LIB piece before a DCPT one. A
  // query that does not prepare, or none of whose pieces went, is left to be read whole (AnswerAhead).
  void SendPieces(const std::set<std::string>& codes);
  // Takes the results of the pipeline, oldest first, until `batch`'s has come.
  void Take(const Batch* batch);
  // The piece of `pieces` that holds loan `loan`, its result taken.
  const Batch& PieceOf(Pieces& pieces, int loan);
  bool Serve(const Batch& batch, int loan, std::unique_ptr<Cursor>* rows);
  // Enters pipeline mode when out of it; false when it cannot.
  bool EnterPipeline();
  // Sends the query queued ahead in the pipeline, entering it when out of it.
  void SendAhead();
  // Keeps `r`, the query ahead's result, when it holds rows.
  void HoldAhead(PGresult* r);

  static constexpr std::size_t kMostCodes = 16;    // appraisal codes read ahead for one set of loans
  static constexpr std::size_t kPieceLoans = 100;  // loans of one piece of a batch query

  PGconn* reader_;
  int allowed_ = -1;  // Allowed: -1 not yet decided
  std::vector<ExpectedLoan> loans_;
  std::unordered_map<std::string, int> index_;  // loans_ by loan number
  int last_asked_ = -1;                         // the index LoanIndexOf found last
  bool lib_read_ = false;
  Pieces lib_;
  std::map<std::string, Pieces, std::less<>> dcpt_;  // by appraisal code
  std::set<std::string> asked_codes_;                // the appraisal codes the loans told last asked for
  std::deque<Pending> pending_;     // the pieces sent whose results are not taken, oldest first
  std::set<std::string> prepared_;  // the batch queries prepared on the session
  Ahead ahead_;
  bool single_row_used_ = false;  // since the session last entered pipeline mode
  long answered_ = 0;
  long answered_ahead_ = 0;
  long batches_ = 0;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_POSTGRES_POSTGRES_LOAN_BATCHES_H_
