// What a run's pay cap is made of, read and checked before any loan is computed: each payroll type's cap
// (TNM.TOPE) and whether the period has net pay (NETO), the period's deferrals (APLZ), and each loan class's
// order (CMP.PRIORIDAD) and recovery concept (CMP.CPTO_REC). A database made before the cap has none of them:
// nothing is capped or deferred.
#ifndef TOLVS_PAYROLL_PAY_PAY_TERMS_H_
#define TOLVS_PAYROLL_PAY_PAY_TERMS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/pay_period.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {

// One payroll type's cap in a period.
struct TypeCap {
  std::optional<Real> percent;  // TNM.TOPE; none: no cap
  bool has_net_pay = false;     // NETO has a row of the type's period
  // A type is capped when it has a cap and the period has net pay; without any net pay its run is as
  // without a cap (loans in key order).
  bool capped() const { return percent.has_value() && has_net_pay; }
};

// What the cap takes of a loan class.
struct ClassPay {
  std::optional<long> priority;  // CMP.PRIORIDAD
  std::string recovery;          // CMP.CPTO_REC as posted (4 bytes); empty: arrears are not recovered
};

// Reads type `type`'s cap for the period; refuses a TOPE that is not a number from 0 to 100, naming the type.
Status ReadTypeCap(Database& db, const std::string& type, const PayPeriod& period, TypeCap* cap);

// What is wrong with a stored net pay (NETO.VALOR) of `employee` in the type's period, naming the row: not a
// number, or below 0. Empty when it is a net pay.
std::string NetPayProblem(const std::string& type, int64_t year, int64_t month, const std::string& employee,
                          const ValueView& value, Real* pay);

// The deferrals (APLZ) of type `type`, of the period when `year` is not 0 (else of every period): the loans
// they defer into *deferred (when given), and what is wrong with each that a run refuses into *problems: a
// loan MSP does not hold or of another type, a period CPR does not hold.
Status ReadDeferrals(Database& db, const std::string& type, const PayPeriod& period,
                     std::set<std::pair<std::string, std::string>>* deferred,
                     std::vector<std::string>* problems);

class PayTerms {
 public:
  // Reads the caps of the plan's types, the deferrals of its period and the pay facts of its classes.
  // Refuses a bad TOPE, a deferral of a loan MSP does not hold or of another type, a deferral of the plan's
  // types of a period CPR does not hold, and a recovery concept that splits a character or is posted as
  // another concept of the run's classes.
  Status Read(Database& db, const PeriodPlan& plan);

  const TypeCap& Cap(const std::string& type) const;
  bool AnyCapped() const;
  bool AnyDeferred() const { return !deferred_.empty(); }
  bool Deferred(const std::string& type, const std::string& loan) const;
  const ClassPay& Class(const std::string& code) const;
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::map<std::string, TypeCap> caps_;
  std::set<std::pair<std::string, std::string>> deferred_;  // type and loan
  std::map<std::string, ClassPay> classes_;
  std::vector<std::string> warnings_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PAY_PAY_TERMS_H_
