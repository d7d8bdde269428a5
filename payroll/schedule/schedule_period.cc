#include "payroll/schedule/schedule_period.h"

#include <vector>

#include "payroll/adapter/payroll_host.h"
#include "payroll/close/close_inputs.h"
#include "payroll/close/period_close.h"
#include "payroll/explain/explanation_trace.h"
#include "payroll/explain/loan_explanation.h"
#include "payroll/mapping/message_text.h"
#include "payroll/pay/pay_stage.h"
#include "payroll/pay/pay_terms.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_writer.h"

namespace tolvs::payroll {
namespace {

// SLD.SALDO (or, `overdue`, SLD.SALDO_MORA) of the loan under `concept_code`; 0 when it has no row or cannot
// be read.
double StoredBalance(Database& scratch, const std::string& loan, const std::string& concept_code,
                     bool overdue = false) {
  bool found = false;
  std::vector<Value> row;
  if (!QueryRow(scratch,
                std::string("SELECT ") + (overdue ? "SALDO_MORA" : "SALDO") +
                    " FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                {Value::Of(loan), Value::Of(concept_code)}, &found, &row)
           .ok() ||
      !found)
    return 0;
  if (row[0].kind == Value::Kind::Real) return row[0].real;
  return row[0].kind == Value::Kind::Integer ? static_cast<double>(row[0].integer) : 0;
}

// The period of one loan on the scratch database, worked out step by step into `out`.
class Projection {
 public:
  Projection(Database& scratch, const std::string& loan, const std::string& type, SchedulePeriod* out)
      : scratch_(scratch), loan_(loan), type_(type), out_(*out) {}

  Status Run(ModuleEntry entry) {
    TOLVS_RETURN_IF_ERROR(MakePlan(scratch_, {out_.year, out_.month, type_, {loan_}}, &plan_));
    const LoanRow& row = plan_.named->front();
    const ClassFacts& facts = plan_.classes.at(std::string(row.msp.CLASE_PRE.trimmed()));
    if (!facts.found) {
      return Status::Error("loan " + QuotedForMessage(loan_) + ": its class " +
                           QuotedForMessage(row.msp.CLASE_PRE.trimmed()) + " has no row in CMP");
    }
    const CmpRecord& cmp = facts.record;
    const std::string capital_code(cmp.CPTO_K.trimmed());
    out_.opening = StoredBalance(scratch_, loan_, capital_code);
    LoanResult computed;
    TOLVS_RETURN_IF_ERROR(CallTraced(scratch_, entry, row, plan_, out_.year, out_.month, &computed));
    TOLVS_RETURN_IF_ERROR(TakeInterestDays(cmp, computed));
    LoanResult r;
    TOLVS_RETURN_IF_ERROR(Cap(std::move(computed), &r));
    TakeAmounts(cmp, r);
    TOLVS_RETURN_IF_ERROR(PostAndClose(r));
    out_.closing = StoredBalance(scratch_, loan_, capital_code);
    out_.overdue = StoredBalance(scratch_, loan_, capital_code, true);
    return ReadInstallmentsLeft();
  }

 private:
  // The days of interest the module counted, from its trace when it computed interest (whatever the pay cap
  // then deducts of it); a trace line that does not read as its labels say is refused.
  Status TakeInterestDays(const CmpRecord& cmp, const LoanResult& computed) {
    if (!SumPosted(cmp, computed).interest_posted) return Status::Ok();
    LoanExplanation traced;
    TOLVS_RETURN_IF_ERROR(ReadExplanationTrace(computed.output.trace, &traced)
                              .Context("loan " + QuotedForMessage(loan_) + ": reading its interest days"));
    out_.interest_days = static_cast<long>(traced.interest.days);
    return Status::Ok();
  }

  // The computed loan as the run's pay cap decides it against the net pay the scratch copy holds for the
  // period (none: as computed): its entries are what is deducted, its shortfall what is not.
  Status Cap(LoanResult computed, LoanResult* decided) {
    PayTerms terms;
    TOLVS_RETURN_IF_ERROR(terms.Read(scratch_, plan_));
    PayCapSummary summary;
    bool handed = false;
    PayStage capping(scratch_, plan_, terms, &summary, [&](LoanResult& r) {
      *decided = std::move(r);
      handed = true;
      return Status::Ok();
    });
    TOLVS_RETURN_IF_ERROR(capping.Take(computed));
    TOLVS_RETURN_IF_ERROR(capping.Finish());
    if (!handed) return Status::Error("loan " + QuotedForMessage(loan_) + ": the pay cap did not decide it");
    return Status::Ok();
  }

  // Takes the deducted amounts into the period by concept, and what the cap kept from being deducted.
  void TakeAmounts(const CmpRecord& cmp, const LoanResult& r) {
    const PostedParts posted = SumPosted(cmp, r);
    out_.capital += posted.capital;
    out_.interest += posted.interest;
    out_.insurance += posted.insurance;
    out_.late_interest += posted.late_interest;
    out_.total += posted.total;
    for (const ShortfallPart& part : r.shortfall) out_.not_deducted += part.computed - part.deducted;
  }

  // The call's entries and rewrite stored as a run stores them (PeriodWriter), and the period closed when it
  // has entries or a part not deducted, in one transaction.
  Status PostAndClose(const LoanResult& r) {
    TOLVS_RETURN_IF_ERROR(scratch_.Begin(true));
    PeriodWriter writer(scratch_, plan_);
    long replaced = 0;  // none: the scratch copy holds no entries of a period before it is projected
    Status s = writer.ClearPeriod(&replaced);
    if (s.ok()) s = writer.Write(r);
    if (s.ok()) s = writer.Flush();
    TypeClose close;
    if (s.ok() && (!r.output.entries.empty() || !r.shortfall.empty()))
      s = ApplyClose(scratch_, type_, PayPeriod{out_.year, out_.month, 1}, &close);
    if (!s.ok()) {
      scratch_.Rollback();
      return s;
    }
    return scratch_.Commit();
  }

  // (PLAZO - TRANSCURRIDO) / AMORTIZACION as the close left them; left alone when AMORTIZACION is 0.
  Status ReadInstallmentsLeft() {
    bool found = false;
    std::vector<Value> msp;
    TOLVS_RETURN_IF_ERROR(QueryRow(scratch_,
                                   "SELECT PLAZO, TRANSCURRIDO, AMORTIZACION FROM MSP WHERE N_PRESTAMO = ?",
                                   {Value::Of(loan_)}, &found, &msp));
    if (found && msp[2].integer != 0) {
      out_.installments_left =
          static_cast<double>(msp[0].integer - msp[1].integer) / static_cast<double>(msp[2].integer);
    }
    return Status::Ok();
  }

  Database& scratch_;
  const std::string& loan_;
  const std::string& type_;
  SchedulePeriod& out_;
  PeriodPlan plan_;
};

}  // namespace

PostedParts SumPosted(const CmpRecord& cmp, const LoanResult& r) {
  const std::string capital = AsPosted(Value::Of(cmp.CPTO_K.view())),
                    interest = AsPosted(Value::Of(cmp.CPTO_I.view())),
                    insurance = AsPosted(Value::Of(cmp.CPTO_S.view())),
                    late = AsPosted(Value::Of(cmp.Cpto_iM.view()));
  PostedParts p;
  for (const TabNEntry& e : r.output.entries) {
    const std::string code = AsPosted(Value::Of(e.Concepto.view()));
    if (!capital.empty() && code == capital) {
      p.capital += e.Valor;
    } else if (!interest.empty() && code == interest) {
      p.interest += e.Valor;
      p.interest_posted = true;
    } else if (!insurance.empty() && code == insurance) {
      p.insurance += e.Valor;
    } else if (code == late) {
      p.late_interest += e.Valor;
    }
    p.total += e.Valor;
  }
  return p;
}

Status CallTraced(Database& scratch, ModuleEntry entry, const LoanRow& row, const PeriodPlan& plan, int year,
                  int month, LoanResult* r) {
  CallSettings settings;
  settings.year = year;
  settings.month = month;
  PayrollHost host(scratch, OnStop::End);
  host.set_tracing(true);
  host.set_system_variable("MSP:DEBUGTOLVU", "1");
  *r = CallModule(host, entry, row, plan, settings);
  host.CloseStatements();
  if (!r->status.ok()) return r->status;
  const std::string loan(row.msp.N_PRESTAMO.trimmed());
  if (r->ended_at) return Status::Error("loan " + QuotedForMessage(loan) + ": " + r->ended_at->message);
  return CheckPostedAmounts(*r);
}

Status ProjectPeriod(Database& scratch, ModuleEntry entry, const std::string& loan, const std::string& type,
                     SchedulePeriod* out) {
  return Projection(scratch, loan, type, out).Run(entry);
}

}  // namespace tolvs::payroll
