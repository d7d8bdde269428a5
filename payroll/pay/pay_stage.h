// The pay cap between the module and the period writer: it holds one employee's computed loans of a capped
// payroll type at a time (they arrive together, in employee order), decides with ApplyPayCap what each part
// deducts within the employee's capacity (TOPE % of the period's NETO.VALOR), rewrites the loans' entries to
// what is deducted, adds the arrears recovered, and records what was not deducted; then hands the loans on in
// the order they came. A deferred loan (APLZ) deducts nothing, whatever its type. Loans of a type without a
// cap, and not deferred, pass as they are.
#ifndef TOLVS_PAYROLL_PAY_PAY_STAGE_H_
#define TOLVS_PAYROLL_PAY_PAY_STAGE_H_

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/pay/pay_cap.h"
#include "payroll/pay/pay_terms.h"
#include "payroll/period/loan_result.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/run_tally.h"

namespace tolvs::payroll {

class PayStage {
 public:
  // `next` gets every loan, decided; `examples` employees without net pay are named in the summary (0: all).
  PayStage(Database& db, const PeriodPlan& plan, const PayTerms& terms, PayCapSummary* summary,
           ResultSink next, std::size_t examples = 5);
  PayStage(const PayStage&) = delete;
  PayStage& operator=(const PayStage&) = delete;

  // Takes a computed loan; it may be held until its employee's last loan has come.
  Status Take(LoanResult& r);
  // Hands on the loans still held.
  Status Finish();

 private:
  // Decides the held loans, all of one employee and type; `capped`: under the type's cap.
  Status Settle(bool capped);
  // The employee's net pay of the type's period, none when NETO has no row; employees are asked for in
  // order, and NETO is read alongside a page at a time.
  Status NetPay(const std::string& type, const std::string& employee, std::optional<Amount>* pay);

  // The concepts the class `class_code` posts each part under, by DuePart, as posted (4 bytes); made once a
  // class.
  const std::array<std::string, kDueParts>& PostedCodes(const std::string& class_code);

  Database& db_;
  const PeriodPlan& plan_;
  const PayTerms& terms_;
  PayCapSummary* summary_;
  ResultSink next_;
  std::size_t examples_;
  std::vector<LoanResult> held_;
  std::map<std::string, std::array<std::string, kDueParts>, std::less<>> posted_codes_;

  // The page of NETO being read, of `net_type_`.
  std::string net_type_;
  std::vector<std::pair<std::string, Amount>> net_page_;
  std::size_t net_at_ = 0;
  bool net_first_ = true, net_done_ = false;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PAY_PAY_STAGE_H_
