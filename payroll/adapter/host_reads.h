// The host's own reads for the services it answers: system variables (VSV), loan classes (CMP), concept
// variables (CPTVAR) and loan balances (SLD). What a run does not write is read once a run and then answered
// from memory; balances are kept only while one loan is computed.
#ifndef TOLVS_PAYROLL_ADAPTER_HOST_READS_H_
#define TOLVS_PAYROLL_ADAPTER_HOST_READS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/records.h"
#include "payroll/adapter/memo.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"

namespace tolvs::payroll {

// A loan's balance row under one concept.
struct Balance {
  bool found = false;
  Amount outstanding = 0;  // SLD.SALDO
  Amount overdue = 0;      // SLD.SALDO_MORA
};

class HostReads {
 public:
  explicit HostReads(Database& db) : db_(db) {}
  HostReads(const HostReads&) = delete;
  HostReads& operator=(const HostReads&) = delete;

  // The stored value of system variable `name`; "" when it has no row.
  Status SystemVariable(std::string_view name, const std::string** value);
  // The CMP row of `class_code`, or nothing when it has none; a stored value the record cannot hold is
  // refused.
  Status LoanClass(std::string_view class_code, const std::optional<CmpRecord>** record);
  // The stored value of a concept variable; "" when it has no row.
  Status ConceptVariable(std::string_view concept_code, std::string_view variable, const std::string** value);
  // The balance of `loan` under `concept_code`; failures name the loan being computed, `positioned`.
  Status LoanBalance(std::string_view loan, std::string_view concept_code, std::string_view positioned,
                     const Balance** balance);

  // Forgets the balances: a new loan is positioned.
  void StartLoan();
  // A balance already read with the loan.
  void KnowBalance(std::string_view loan, std::string_view concept_code, const Balance& balance);

 private:
  static std::string BalanceKey(std::string_view loan, std::string_view concept_code);

  Database& db_;
  Memo<std::string, std::string> variables_;
  Memo<std::string, std::optional<CmpRecord>> classes_;
  Memo<std::pair<std::string, std::string>, std::string> concept_variables_;
  Memo<std::string, Balance> balances_;
  // The balance read with the positioned loan, answered before the memo: the one asked for in nearly every
  // call, kept without a node or a key of its own.
  bool has_known_ = false;
  std::string known_loan_, known_concept_;  // trailing spaces aside
  Balance known_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_HOST_READS_H_
