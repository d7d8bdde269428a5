// What a close reads of a payroll type's period: the loans with entries, their entries by concept as posted,
// their classes' codes, and the stored values it changes, read and checked before anything is applied.
#ifndef TOLVS_PAYROLL_CLOSE_CLOSE_INPUTS_H_
#define TOLVS_PAYROLL_CLOSE_CLOSE_INPUTS_H_

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"

namespace tolvs::payroll {

struct Entry {
  std::string concept_code;  // as posted, trailing spaces aside
  double amount = 0;
};

struct ClassCodes {
  bool found = false;
  std::string capital_stored;  // CMP.CPTO_K as stored, trailing spaces aside: the key of SLD
  std::string capital, interest, insurance, late;  // as posted
  std::string recovery;  // CMP.CPTO_REC as posted; empty when blank or the database has no such column
};

struct LoanFacts {
  std::string loan;
  std::string class_code;
  std::vector<Entry> entries;
  Value amortization, elapsed, last_interest;
  bool has_request = false;  // MAM has a row
  Value request;             // MAM.GEN_CUOTA
};

// The loans with entries in the type's period, as a subquery of four parameters: its key (PeriodKey); with
// `shortfall`, also those the run kept a shortfall of (LIQ_FALTA), and four parameters more, the same.
std::string PeriodLoans(bool shortfall);

// The stored code as an entry carries it: its first 4 bytes, trailing spaces aside.
std::string AsPosted(const Value& stored);
// Loan numbers for a message, the first few.
std::string ListOfLoans(const std::vector<std::string>& loans);
// A number column's value as a number: NULL reads as 0, text that is not a number is refused.
Status NumberOf(const Value& v, const std::string& what, double* out);
Status WholeNumberOf(const Value& v, const std::string& what, int64_t* out);
Status ReadClassCodes(Database& db, const std::string& code, ClassCodes* out);
// The code of the class that the capital or interest code cannot be told apart from, or "".
std::string Clash(const ClassCodes& c);
// The same for any two of the codes a capped close tells apart: capital, interest, insurance, late interest
// and recovery.
std::string CappedClash(const ClassCodes& c);
std::string BalanceKey(const std::string& loan, const std::string& concept_code);

// The rows of a query, each under the values of its key columns (joined as BalanceKey does), each value read
// by its column's name (in any letter case), not by where the statement put it.
class RowsByKey {
 public:
  Status Read(Database& db, const std::string& sql, const std::vector<Value>& params,
              const std::vector<std::string>& key);
  // The row under `key`, or null.
  const std::vector<Value>* Find(const std::string& key) const;
  // The value of column `name` of a row Find gave; a name the statement has not is a logic error.
  const Value& Get(const std::vector<Value>& row, std::string_view name) const;

 private:
  std::vector<std::string> columns_;  // upper case
  std::map<std::string, std::vector<Value>> rows_;
};
// Loan numbers for a message as ListOfLoans shows them, gathered one at a time: the first few kept, the
// rest counted.
class LoanNames {
 public:
  void Add(const std::string& loan);
  bool empty() const { return count_ == 0; }
  std::string Text() const;

 private:
  std::vector<std::string> first_;
  std::size_t count_ = 0;
};

// "(?, ?, ...)" of `count` parameters: a list for IN.
std::string ParameterList(std::size_t count);

// The loans with entries in the type's period, in N_PRESTAMO order, read one loan at a time with its
// entries in SECUENCIA order, so that a close holds a few loans' entries at a time (on PostgreSQL through a
// cursor of the transaction, fetched some thousand rows at a time). Used inside a transaction.
class PeriodEntryStream {
 public:
  PeriodEntryStream(Database& db, const std::string& type, const PayPeriod& period);
  ~PeriodEntryStream();
  PeriodEntryStream(const PeriodEntryStream&) = delete;
  PeriodEntryStream& operator=(const PeriodEntryStream&) = delete;
  // The next loan with its entries (only `loan` and `entries` set); *has_loan false at the end.
  Status Next(LoanFacts* loan, bool* has_loan);
  long entries() const { return entries_; }  // read so far

 private:
  static constexpr int kRowsFetched = 10000;
  Status NextRow(bool* has_row);
  Database& db_;
  std::string type_;
  PayPeriod period_;
  bool server_cursor_ = false;  // PostgreSQL
  bool started_ = false, ended_ = false, held_ = false;
  int fetched_ = 0;  // rows of the last fetch
  std::unique_ptr<Cursor> rows_;
  long entries_ = 0;
};

// The loans with entries in the type's period and their entries, by loan number; *entries counts them.
Status ReadEntries(Database& db, const std::string& type, const PayPeriod& period,
                   std::vector<LoanFacts>* loans, long* entries);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_CLOSE_CLOSE_INPUTS_H_
