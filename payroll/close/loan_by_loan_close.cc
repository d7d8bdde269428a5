#include "payroll/close/loan_by_loan_close.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host/text.h"
#include "payroll/backend/text_collations.h"
#include "payroll/close/close_guard.h"
#include "payroll/close/close_inputs.h"
#include "payroll/close/loan_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/period_order.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_shortfall.h"
#include "payroll/period/run_seen.h"
#include "payroll/transaction/interruption.h"

namespace tolvs::payroll {
namespace {

// The close of a type's period loan by loan, a chunk of loans at a time: each chunk's MSP (with MAM), SLD and
// run records read together, each loan checked and its changes made. A refusal names what the whole period
// would: once one is found nothing more is changed, and the loans left are still read for the refusals that
// come before it (a loan without its MSP row, then a class, then a loan against its run, then a change).
class LoanByLoanClose {
 public:
  LoanByLoanClose(Database& db, const std::string& type, const PayPeriod& period, const Value& first_day,
                  const Value& last_day, Changer& change, TypeClose* result)
      : db_(db),
        type_(type),
        period_(period),
        where_(TypePeriod(type, period)),
        first_day_(first_day),
        last_day_(last_day),
        change_(change),
        result_(result) {}

  Status Run() {
    if (TextCollations* collations = db_.text_collations(); collations != nullptr) {
      ranged_ = true;
      for (const char* table : {"MSP", "MAM", "SLD", kRunSeenTable}) {
        std::vector<std::pair<std::string, std::string>> unordered;
        TOLVS_RETURN_IF_ERROR(collations->ColumnsNotInByteOrder(table, {"N_PRESTAMO"}, &unordered));
        if (!unordered.empty()) ranged_ = false;
      }
    }
    TOLVS_RETURN_IF_ERROR(KeepsRunSeen(db_, &check_seen_));
    if (check_seen_) TOLVS_RETURN_IF_ERROR(HasRunSeen(db_, type_, period_, &check_seen_));
    // What the run did not deduct: a loan the pay could bear nothing of, or deferred, has such rows and no
    // entries, and closes too, after the loans with entries.
    ShortfallQuery shortfall_query;
    shortfall_query.type = type_;
    shortfall_query.year = period_.year;
    shortfall_query.month = period_.month;
    shortfall_query.period = period_.number;
    std::vector<ShortfallEntry> shortfall;
    TOLVS_RETURN_IF_ERROR(ReadShortfall(db_, shortfall_query, &shortfall));
    for (ShortfallEntry& e : shortfall) shortfall_of_[e.loan].push_back(std::move(e));
    std::set<std::string> with_entries;
    PeriodEntryStream stream(db_, type_, period_);
    std::vector<LoanFacts> chunk;
    long loans = 0;
    while (true) {
      bool has_loan = false;
      LoanFacts loan;
      TOLVS_RETURN_IF_ERROR(stream.Next(&loan, &has_loan));
      if (has_loan) {
        if (!shortfall_of_.empty()) with_entries.insert(loan.loan);
        chunk.push_back(std::move(loan));
        ++loans;
      }
      if (chunk.size() == kLoansAtOnce || (!has_loan && !chunk.empty())) {
        TOLVS_RETURN_IF_ERROR(CloseChunk(&chunk));
        chunk.clear();
      }
      if (!has_loan) break;
    }
    for (const auto& [number, rows] : shortfall_of_) {
      if (with_entries.count(number) != 0) continue;
      LoanFacts loan;
      loan.loan = number;
      chunk.push_back(std::move(loan));
      ++loans;
      if (chunk.size() == kLoansAtOnce) {
        TOLVS_RETURN_IF_ERROR(CloseChunk(&chunk));
        chunk.clear();
      }
    }
    if (!chunk.empty()) TOLVS_RETURN_IF_ERROR(CloseChunk(&chunk));
    result_->entries = stream.entries();
    if (loans == 0) return Status::Error(where_ + " has no entries; run the period before closing it");
    if (!unknown_.empty())
      return Status::Error(where_ + ": loans with entries have no row in MSP: " + unknown_.Text());
    for (const auto& [code, codes] : classes_) {
      if (!codes.found) {
        return Status::Error(where_ + ": loan class " + QuotedForMessage(code) +
                             " has no row in CMP; its loans " + loans_of_class_[code].Text());
      }
      const std::string clash = Clash(codes);
      if (!clash.empty()) {
        return Status::Error(where_ + ": loan class " + QuotedForMessage(code) + ": " + clash +
                             ", so the close cannot tell their entries apart; its loans with entries: " +
                             loans_of_class_[code].Text());
      }
    }
    TOLVS_RETURN_IF_ERROR(seen_refusal_);
    TOLVS_RETURN_IF_ERROR(change_refusal_);
    return change_.Flush();
  }

 private:
  static constexpr std::size_t kLoansAtOnce = 1000;

  bool Refused() const {
    return !unknown_.empty() || bad_class_ || !seen_refusal_.ok() || !change_refusal_.ok();
  }

  Status CloseChunk(std::vector<LoanFacts>* chunk) {
    std::vector<Value> params;
    std::vector<std::string> numbers;
    for (const LoanFacts& loan : *chunk) {
      params.push_back(Value::Of(loan.loan));
      numbers.push_back(loan.loan);
    }
    std::string in = ParameterList(params.size());
    std::optional<std::pair<std::string, std::string>> range;
    if (ranged_) {
      // The loans' first and last in byte order bound the key's range too: a server's plan made once for the
      // statement may otherwise scan the whole table for a long IN list.
      const auto [first, last] = std::minmax_element(numbers.begin(), numbers.end());
      range.emplace(*first, *last);
      in += " AND N_PRESTAMO >= ? AND N_PRESTAMO <= ?";
      params.push_back(Value::Of(*first));
      params.push_back(Value::Of(*last));
    }
    RowsByKey msp_rows;
    TOLVS_RETURN_IF_ERROR(msp_rows.Read(
        db_,
        "SELECT MSP.N_PRESTAMO, MSP.CLASE_PRE, MSP.TIPO_NOMINA, MSP.AMORTIZACION, MSP.TRANSCURRIDO, "
        "MSP.F_ULT_INT, MAM.N_PRESTAMO AS MAM_N_PRESTAMO, MAM.GEN_CUOTA AS MAM_GEN_CUOTA FROM MSP LEFT JOIN "
        "MAM ON MAM.N_PRESTAMO = MSP.N_PRESTAMO WHERE MSP.N_PRESTAMO IN " +
            (ranged_ ? ParameterList(numbers.size()) + " AND MSP.N_PRESTAMO >= ? AND MSP.N_PRESTAMO <= ?"
                     : in),
        params, {"N_PRESTAMO"}));
    RowsByKey balances;  // by loan and concept
    TOLVS_RETURN_IF_ERROR(balances.Read(
        db_, "SELECT N_PRESTAMO, CONCEPTO, SALDO, SALDO_MORA FROM SLD WHERE N_PRESTAMO IN " + in, params,
        {"N_PRESTAMO", "CONCEPTO"}));
    std::map<std::string, RunSeenRow> seen;
    if (check_seen_)
      TOLVS_RETURN_IF_ERROR(ReadRunSeenOf(db_, type_, period_, numbers, range, &seen).Context(where_));
    for (LoanFacts& loan : *chunk) {
      TOLVS_RETURN_IF_ERROR(CheckNotInterrupted());
      const std::vector<Value>* msp = msp_rows.Find(loan.loan);
      if (msp == nullptr) {
        unknown_.Add(loan.loan);
        continue;
      }
      const std::string loan_type(RTrim(msp_rows.Get(*msp, "TIPO_NOMINA").AsText()));
      if (loan_type != type_) {
        return Status::Error(where_ + ": loan " + QuotedForMessage(loan.loan) +
                             " has entries of the period but is now of payroll type " +
                             QuotedForMessage(loan_type) + "; run the period again");
      }
      loan.class_code = std::string(RTrim(msp_rows.Get(*msp, "CLASE_PRE").AsText()));
      loan.amortization = msp_rows.Get(*msp, "AMORTIZACION");
      loan.elapsed = msp_rows.Get(*msp, "TRANSCURRIDO");
      loan.last_interest = msp_rows.Get(*msp, "F_ULT_INT");
      loan.has_request = !msp_rows.Get(*msp, "MAM_N_PRESTAMO").is_null();
      loan.request = msp_rows.Get(*msp, "MAM_GEN_CUOTA");
      loans_of_class_[loan.class_code].Add(loan.loan);
      auto known = classes_.find(loan.class_code);
      if (known == classes_.end()) {
        known = classes_.emplace(loan.class_code, ClassCodes()).first;
        TOLVS_RETURN_IF_ERROR(ReadClassCodes(db_, loan.class_code, &known->second));
        if (!known->second.found || !Clash(known->second).empty()) bad_class_ = true;
      }
      const ClassCodes& codes = known->second;
      if (!codes.found || !Clash(codes).empty()) continue;  // the class's refusal comes first
      const std::vector<Value>* balance_row = balances.Find(BalanceKey(loan.loan, codes.capital_stored));
      const Value* balance = balance_row == nullptr ? nullptr : &balances.Get(*balance_row, "SALDO");
      if (check_seen_ && seen_refusal_.ok()) seen_refusal_ = CheckSeen(loan, codes, balance, seen);
      if (Refused()) continue;
      ++result_->loans;
      const auto kept = shortfall_of_.find(loan.loan);
      change_refusal_ =
          ApplyLoanClose(where_, loan, codes, kept == shortfall_of_.end() ? no_shortfall_ : kept->second,
                         balance_row, balances, last_day_, change_, result_);
    }
    return Refused() ? Status::Ok() : change_.Flush();
  }

  // The loan against what its run saw.
  Status CheckSeen(const LoanFacts& loan, const ClassCodes& codes, const Value* balance,
                   const std::map<std::string, RunSeenRow>& seen) {
    const auto run = seen.find(loan.loan);
    if (run == seen.end()) {
      return Status::Error(where_ + ": loan " + QuotedForMessage(loan.loan) +
                           (loan.entries.empty() ? " has what its run did not deduct kept for the period"
                                                 : " has entries of the period") +
                           " but no record of what its run saw (" + kRunSeenTable +
                           "); run the period again before closing it");
    }
    LoanNow now;
    now.loan = &loan;
    now.codes = &codes;
    now.balance = balance;
    now.first_day = first_day_;
    now.last_day = last_day_;
    return CheckAgainstRun(where_, now, run->second);
  }

  Database& db_;
  const std::string& type_;
  PayPeriod period_;
  std::string where_;
  const Value& first_day_;
  const Value& last_day_;
  Changer& change_;
  TypeClose* result_;
  bool check_seen_ = false;  // the database keeps what runs saw, and this period's run kept it
  bool ranged_ = false;      // a server whose N_PRESTAMO columns compare in byte order
  LoanNames unknown_;        // loans with entries but no MSP row
  std::map<std::string, ClassCodes> classes_;
  std::map<std::string, LoanNames> loans_of_class_;
  bool bad_class_ = false;  // a class without its CMP row or with codes that post as one
  Status seen_refusal_;     // the first loan that is not what its run saw
  Status change_refusal_;   // the first loan whose change cannot be made
  // What the period's run did not deduct, by loan (LIQ_FALTA; none in a database without it).
  std::map<std::string, std::vector<ShortfallEntry>> shortfall_of_;
  const std::vector<ShortfallEntry> no_shortfall_;
};

}  // namespace

Status CloseLoanByLoan(Database& db, const std::string& type, const PayPeriod& period, const Value& first_day,
                       const Value& last_day, Changer& change, TypeClose* result) {
  return LoanByLoanClose(db, type, period, first_day, last_day, change, result).Run();
}

}  // namespace tolvs::payroll
