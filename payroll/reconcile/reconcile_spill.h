// A reconcile's balance lines and flags set aside as they are made, in a temporary file per payroll type,
// and read back in report order (by type, then as made) as often as the printer needs them: a report of any
// size holds a few buffers and not its lines.
#ifndef TOLVS_PAYROLL_RECONCILE_RECONCILE_SPILL_H_
#define TOLVS_PAYROLL_RECONCILE_RECONCILE_SPILL_H_

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "payroll/backend/status.h"
#include "payroll/reconcile/reconcile_checks.h"
#include "payroll/reconcile/reconcile_report.h"

namespace tolvs::payroll {

class ReconcileSpill : public ReconcileLines, public ReconcileLineSource {
 public:
  ReconcileSpill() = default;
  ReconcileSpill(const ReconcileSpill&) = delete;
  ReconcileSpill& operator=(const ReconcileSpill&) = delete;
  ~ReconcileSpill() override;

  Status AddBalance(BalanceLine line) override;
  Status AddFlag(ReconcileFlag flag) override;
  Status EachBalance(const std::function<Status(const BalanceLine&)>& each) override;
  Status EachFlag(const std::function<Status(const ReconcileFlag&)>& each) override;

 private:
  // One file per kind of line and payroll type, made when its first line comes; unlinked at once, so that
  // nothing of it outlives the process.
  Status FileOf(std::map<std::string, std::FILE*>& files, const std::string& type, std::FILE** out);
  template <typename Line>
  Status Each(std::map<std::string, std::FILE*>& files, const std::function<Status(const Line&)>& each);

  std::map<std::string, std::FILE*> balances_, flags_;  // by payroll type
  std::string record_;                                  // the line being written
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_RECONCILE_RECONCILE_SPILL_H_
