/*
 * Settles what each held loan deducts, one employee at a time, and passes the loans on through
 * next_. Take gathers the loans of one capped type and employee in held_ and calls Settle as soon
 * as a loan of another type or employee, or of an uncapped type, arrives; Finish must follow the
 * last Take, or the last group is never passed on. Settle works out the capacity, lets ApplyPayCap
 * decide, then rewrites the entries and the summary. NetPay reads NETO alongside the loans, which
 * works only while the employees of a type come in ascending order.
 */
#include "payroll/pay/pay_stage.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "host/decimal.h"
#include "host/real_text.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/pay/pay_cap.h"
#include "payroll/period/class_checks.h"

namespace tolvs::payroll {
namespace {

// A page with fewer rows than this is taken as the last one, so the LIMIT of the query and the
// test in NetPay must use the same number.
constexpr int kNetPayPage = 500;

// The parts in the order the module posts them, each with its code in LIQ_FALTA.
constexpr std::array<DuePart, kDueParts> kPostingOrder = {DuePart::Interest, DuePart::Capital,
                                                          DuePart::Insurance, DuePart::LateInterest};
const char* PartCode(DuePart part) {
  switch (part) {
    case DuePart::LateInterest:
      return "IM";
    case DuePart::Insurance:
      return "S";
    case DuePart::Interest:
      return "I";
    case DuePart::Capital:
      return "K";
  }
  // Reached only by a value outside the cases above; with no default label, a compiler can warn
  // when an enumerator is added.
  return "";
}

// Trims twice because the cut can leave a blank at the end: with 4 bytes kept, "ABC DE" is cut to
// "ABC " and becomes "ABC", which is how PartsOf sees the trimmed code of an entry.
std::string AsPosted(std::string_view stored) {
  const std::string_view trimmed = RTrim(stored);
  return std::string(RTrim(trimmed.substr(0, std::min(trimmed.size(), kPostedCodeBytes))));
}

// Which entry of the loan is which part: the module posts interest, capital, insurance and late interest in
// that order, each at most once and under the class's concept of it, so each entry is the first part from
// the last one's on whose concept it carries (an entry under no such concept, which only a stand-in module
// posts, takes the next part). `codes`: the class's posted concept of each part, by DuePart. Slot: the
// entry's index by part, -1 when the part was not posted.
std::array<int, kDueParts> PartsOf(const LoanResult& r, const std::array<std::string, kDueParts>& codes) {
  std::array<int, kDueParts> slot;
  slot.fill(-1);
  std::size_t from = 0;
  // With entries under the interest and insurance concepts only, entry 0 takes position 0 and from
  // becomes 1; entry 1 does not match capital at 1 but matches insurance at 2, so capital keeps
  // -1. Since from only grows, two parts that share a concept are told apart by their order.
  for (std::size_t e = 0; e < r.output.entries.size() && from < kPostingOrder.size(); ++e) {
    const std::string_view concept_code = RTrim(r.output.entries[e].Concepto.view());
    std::size_t at = from;
    while (at < kPostingOrder.size() && codes[static_cast<int>(kPostingOrder[at])] != concept_code) ++at;
    if (at == kPostingOrder.size()) at = from;
    slot[static_cast<int>(kPostingOrder[at])] = static_cast<int>(e);
    from = at + 1;
  }
  return slot;
}

}  // namespace

// Keeps references to db, plan and terms and the pointer to summary, so all four must outlive the
// stage.
PayStage::PayStage(Database& db, const PeriodPlan& plan, const PayTerms& terms, PayCapSummary* summary,
                   ResultSink next, std::size_t examples)
    : db_(db), plan_(plan), terms_(terms), summary_(summary), next_(std::move(next)), examples_(examples) {}

Status PayStage::Take(LoanResult& r) {
  const bool capped = terms_.Cap(r.type).capped();
  // Between calls held_ has only capped loans of one type and employee, since a deferred loan of
  // an uncapped type is settled before Take returns. That is why the group is settled as capped
  // here and in Finish, and why comparing with the front loan is enough.
  if (!held_.empty() &&
      (!capped || held_.front().type != r.type || held_.front().seen.employee != r.seen.employee))
    TOLVS_RETURN_IF_ERROR(Settle(true));
  if (capped) {
    // The loan is moved out of the caller's r, which must not be read afterwards.
    held_.push_back(std::move(r));
    return Status::Ok();
  }
  if (!terms_.AnyDeferred() || !terms_.Deferred(r.type, r.loan)) return next_(r);
  held_.push_back(std::move(r));
  return Settle(false);
}

Status PayStage::Finish() { return held_.empty() ? Status::Ok() : Settle(true); }

// Needs at least one held loan. With capped false no net pay is read and capacity stays empty,
// which leaves the deferral as the reason to come here.
Status PayStage::Settle(bool capped) {
  const std::string type = held_.front().type, employee = held_.front().seen.employee;
  std::optional<Amount> capacity;
  Amount net_pay = 0;
  if (capped) {
    std::optional<Amount> pay;
    TOLVS_RETURN_IF_ERROR(NetPay(type, employee, &pay));
    if (pay) {
      net_pay = *pay;
      static const Decimal hundredth = [] {
        Decimal d;
        Decimal::Parse("0.01", &d);
        return d;
      }();
      // A TOPE of 35 and a net pay of 1000 give 35 * 1000 * 0.01 = 350. The product is taken in
      // Decimal and turned into a Real once, at the end.
      capacity =
          (Decimal::FromReal(*terms_.Cap(type).percent) * Decimal::FromReal(*pay) * hundredth).ToReal();
      ++summary_->employees_capped;
    } else {
      ++summary_->without_net_pay;
      if (examples_ == 0 || summary_->without_net_pay_first.size() < examples_)
        summary_->without_net_pay_first.push_back(employee);
    }
  }
  std::vector<LoanDue> dues;
  std::vector<std::array<int, kDueParts>> slots;
  dues.reserve(held_.size());
  slots.reserve(held_.size());
  for (const LoanResult& r : held_) {
    LoanDue& due = dues.emplace_back();
    const ClassPay& pay = terms_.Class(r.seen.class_code);
    due.loan = r.loan;
    due.priority = pay.priority;
    due.start = r.seen.start;
    due.deferred = terms_.AnyDeferred() && terms_.Deferred(r.type, r.loan);
    // slots runs parallel to held_, one element a loan, and is later read by the same index.
    slots.push_back(PartsOf(r, PostedCodes(r.seen.class_code)));
    for (int part = 0; part < kDueParts; ++part) {
      if (slots.back()[part] >= 0) due.computed[part] = r.output.entries[slots.back()[part]].Valor;
    }
    // Arrears need both a recovery concept on the class and a known balance; without a balance the
    // amounts below are 0.
    due.recovers = !pay.recovery.empty() && r.seen.has_balance;
    due.balance = r.seen.has_balance ? r.seen.balance : 0;
    due.overdue = r.seen.has_balance ? r.seen.overdue : 0;
  }
  ApplyPayCap(capacity, dues);
  Decimal cut;
  bool employee_cut = false;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    LoanResult& r = held_[i];
    // Found by loan number, not by index, so it does not matter in which order ApplyPayCap leaves
    // dues. Loan numbers must be unique within the group.
    const LoanDue& due =
        *std::find_if(dues.begin(), dues.end(), [&](const LoanDue& d) { return d.loan == r.loan; });
    const std::array<int, kDueParts>& slot = slots[i];
    // By entry: parts are found among the first kDueParts entries only (PartsOf), so only those are dropped.
    std::array<bool, kDueParts> dropped{};
    for (const DuePart part : kPostingOrder) {
      const int p = static_cast<int>(part), e = slot[p];
      // Parts that were not posted, or are deducted in full, keep their entry as it came and leave
      // no shortfall.
      if (e < 0 || due.deducted[p] == due.computed[p]) continue;
      TabNEntry& entry = r.output.entries[e];
      const bool deferral = due.reason == CutReason::Deferral;
      r.shortfall.push_back({PartCode(part), std::string(RTrim(entry.Concepto.view())), due.computed[p],
                             due.deducted[p], deferral ? "APLZ" : "TOPE"});
      if (deferral) {
        summary_->deferred += due.computed[p];
      } else {
        // A part computed at 100 and deducted at 60 adds 40. Deferred amounts are summed apart and
        // do not make the employee count as cut.
        cut = cut + Decimal::FromReal(due.computed[p]) + -Decimal::FromReal(due.deducted[p]);
        employee_cut = true;
      }
      if (due.deducted[p] > 0) {
        entry.Valor = due.deducted[p];
      } else {
        // Only marked here: removing the entry now would shift the indexes that slot still holds
        // for the later parts.
        dropped[e] = true;
      }
    }
    if (due.reason == CutReason::Deferral) ++summary_->loans_deferred;
    if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
      std::size_t kept = 0;
      // Closes the gaps in place and keeps the order: with entry 1 of 3 dropped, entry 2 moves to
      // index 1 and the size becomes 2. The test on kept avoids moving an entry onto itself.
      for (std::size_t e = 0; e < r.output.entries.size(); ++e) {
        if (e < dropped.size() && dropped[e]) continue;
        if (kept != e) r.output.entries[kept] = std::move(r.output.entries[e]);
        ++kept;
      }
      r.output.entries.resize(kept);
    }
    // Appended after the compaction, so the recovery comes last and no index in slot is affected.
    if (due.recovered > 0) {
      TabNEntry recovery;
      recovery.Concepto = terms_.Class(r.seen.class_code).recovery;
      recovery.Valor = due.recovered;
      recovery.EMPLEADO = r.seen.employee;
      recovery.N_PRESTAMO = r.loan;
      r.output.entries.push_back(recovery);
      ++summary_->recoveries;
      summary_->recovered += due.recovered;
    }
  }
  if (employee_cut) {
    if (examples_ == 0 || summary_->cut_first.size() < examples_) {
      Decimal computed;
      for (const LoanDue& due : dues) {
        if (due.deferred) continue;
        for (Amount a : due.computed) computed = computed + Decimal::FromReal(a);
      }
      // Dereferences capacity and percent, so a cut that is not a deferral must arise only when
      // the net pay was found.
      summary_->cut_first.push_back(
          {type, employee, computed.ToReal(), *capacity, *terms_.Cap(type).percent, net_pay});
    }
    ++summary_->employees_cut;
    summary_->cut = (Decimal::FromReal(summary_->cut) + cut).ToReal();
  }
  Status s = Status::Ok();
  // The first loan that next_ refuses ends the handover; the rest of the group is discarded with
  // it.
  for (LoanResult& r : held_) {
    s = next_(r);
    if (!s.ok()) break;
  }
  held_.clear();
  return s;
}

// A class the plan does not know is remembered too, with four empty codes. The returned reference
// stays valid because a std::map does not move its elements.
const std::array<std::string, kDueParts>& PayStage::PostedCodes(const std::string& class_code) {
  const auto known = posted_codes_.find(class_code);
  if (known != posted_codes_.end()) return known->second;
  std::array<std::string, kDueParts> codes;  // by DuePart
  const auto facts = plan_.classes.find(class_code);
  if (facts != plan_.classes.end()) {
    const CmpRecord& cmp = facts->second.record;
    codes[static_cast<int>(DuePart::Interest)] = AsPosted(cmp.CPTO_I.view());
    codes[static_cast<int>(DuePart::Capital)] = AsPosted(cmp.CPTO_K.view());
    codes[static_cast<int>(DuePart::Insurance)] = AsPosted(cmp.CPTO_S.view());
    codes[static_cast<int>(DuePart::LateInterest)] = AsPosted(cmp.Cpto_iM.view());
  }
  return posted_codes_.emplace(class_code, std::move(codes)).first->second;
}

// Walks the pages and the employees forward together and never goes back: an employee below the
// current position is reported as having no net pay. The string comparison here has to agree with
// the ORDER BY of the query. A change of type starts again from the first page.
Status PayStage::NetPay(const std::string& type, const std::string& employee, std::optional<Amount>* pay) {
  pay->reset();
  if (type != net_type_) {
    net_type_ = type;
    net_page_.clear();
    net_at_ = 0;
    net_first_ = true;
    net_done_ = false;
  }
  while (true) {
    while (net_at_ < net_page_.size() && net_page_[net_at_].first < employee) ++net_at_;
    if (net_at_ < net_page_.size()) {
      // A row of a later employee means this one has none; net_at_ stays on it for the next call.
      if (net_page_[net_at_].first == employee) *pay = net_page_[net_at_].second;
      return Status::Ok();
    }
    if (net_done_) return Status::Ok();
    std::vector<Value> params{Value::Of(type), Value::Of(int64_t{plan_.year}),
                              Value::Of(int64_t{plan_.month}), Value::Of(int64_t{plan_.number})};
    // Continues after the last employee read. The page is still filled at this point, since an
    // empty one sets net_done_.
    if (!net_first_) params.push_back(Value::Of(net_page_.back().first));
    std::unique_ptr<Cursor> rows;
    TOLVS_RETURN_IF_ERROR(db_.Query("SELECT EMPLEADO, VALOR FROM " + std::string(kNetPayTable) +
                                        " WHERE TIPO_NOMINA = ? AND ANO = ? AND MES = ? AND PERIODO = ?" +
                                        (net_first_ ? "" : " AND EMPLEADO > ?") +
                                        " ORDER BY EMPLEADO LIMIT " + std::to_string(kNetPayPage),
                                    params, &rows));
    net_first_ = false;
    net_page_.clear();
    net_at_ = 0;
    bool has_row = false;
    while (true) {
      TOLVS_RETURN_IF_ERROR(rows->Next(&has_row));
      if (!has_row) break;
      const std::string who = rows->View(0).AsText();
      Real value = 0;
      // Every row of the page is checked, so a bad VALOR stops the stage even when the run
      // computes no loan of that employee.
      const std::string problem = NetPayProblem(type, plan_.year, plan_.month, who, rows->View(1), &value);
      if (!problem.empty()) return Status::Error(problem);
      net_page_.emplace_back(who, value);
    }
    // With 1000 rows two full pages are read, and a third, empty one ends the reading.
    net_done_ = net_page_.size() < static_cast<std::size_t>(kNetPayPage);
    if (net_page_.empty()) return Status::Ok();
  }
}

}  // namespace tolvs::payroll
