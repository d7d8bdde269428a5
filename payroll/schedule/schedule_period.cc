#include "payroll/schedule/schedule_period.h"

#include <algorithm>
#include <vector>

#include "host/day_serial.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/close/close_inputs.h"
#include "payroll/close/period_close.h"
#include "payroll/mapping/message_text.h"
#include "payroll/period/class_checks.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/period_writer.h"

namespace tolvs::payroll {
namespace {

// SLD.SALDO of the loan under `concept_code`; 0 when it has no row or cannot be read.
double StoredBalance(Database& scratch, const std::string& loan, const std::string& concept_code) {
  bool found = false;
  std::vector<Value> row;
  if (!QueryRow(scratch, "SELECT SALDO FROM SLD WHERE N_PRESTAMO = ? AND CONCEPTO = ?",
                {Value::Of(loan), Value::Of(concept_code)}, &found, &row)
           .ok() ||
      !found)
    return 0;
  return row[0].kind == Value::Kind::Real ? row[0].real : static_cast<double>(row[0].integer);
}

// The days of interest the module counted: from the last-interest date (the start, when empty) to the
// period's last day within the type's most days.
long InterestDays(const LoanRow& loan, const TypeRows& rows) {
  const long long length = static_cast<long long>(rows.period.F_Fin) - rows.period.F_Ini + 1;
  const long long most = std::min<long long>(length, static_cast<long long>(rows.type.Dias_Max));
  const long long end =
      std::min<long long>(rows.period.F_Fin, static_cast<long long>(rows.period.F_Ini) + most - 1);
  const DaySerial from = IsEmptyDate(loan.msp.F_Ult_Int) ? loan.msp.F_Inicio : loan.msp.F_Ult_Int;
  return static_cast<long>(end - from);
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
    LoanResult r;
    TOLVS_RETURN_IF_ERROR(Call(entry, row, &r));
    TakeAmounts(row, cmp, r);
    TOLVS_RETURN_IF_ERROR(PostAndClose(r));
    out_.closing = StoredBalance(scratch_, loan_, capital_code);
    return ReadInstallmentsLeft();
  }

 private:
  // The call a run makes for the loan in the period; refuses a call that fails, one a stop message ended,
  // and an amount that is not a finite number.
  Status Call(ModuleEntry entry, const LoanRow& row, LoanResult* r) {
    CallSettings settings;
    settings.year = out_.year;
    settings.month = out_.month;
    PayrollHost host(scratch_, OnStop::End);
    *r = CallModule(host, entry, row, plan_, settings);
    host.CloseStatements();
    if (!r->status.ok()) return r->status;
    if (r->ended_at) return Status::Error("loan " + QuotedForMessage(loan_) + ": " + r->ended_at->message);
    return CheckPostedAmounts(*r);
  }

  // Sums the call's entries into the period by concept (as posted: the class's codes cut to 4 bytes), with
  // the days of interest when it posted interest.
  void TakeAmounts(const LoanRow& row, const CmpRecord& cmp, const LoanResult& r) {
    const std::string capital = AsPosted(Value::Of(cmp.CPTO_K.view())),
                      interest = AsPosted(Value::Of(cmp.CPTO_I.view())),
                      insurance = AsPosted(Value::Of(cmp.CPTO_S.view())),
                      late = AsPosted(Value::Of(cmp.Cpto_iM.view()));
    for (const TabNEntry& e : r.output.entries) {
      const std::string code = AsPosted(Value::Of(e.Concepto.view()));
      if (!capital.empty() && code == capital) {
        out_.capital += e.Valor;
      } else if (!interest.empty() && code == interest) {
        out_.interest += e.Valor;
        out_.interest_days = InterestDays(row, plan_.types.at(type_));
      } else if (!insurance.empty() && code == insurance) {
        out_.insurance += e.Valor;
      } else if (code == late) {
        out_.late_interest += e.Valor;
      }
      out_.total += e.Valor;
    }
  }

  // The call's entries and rewrite stored as a run stores them (PeriodWriter), and the period closed when it
  // has entries, in one transaction.
  Status PostAndClose(const LoanResult& r) {
    TOLVS_RETURN_IF_ERROR(scratch_.Begin(true));
    PeriodWriter writer(scratch_, plan_);
    long replaced = 0;  // none: the scratch copy holds no entries of a period before it is projected
    Status s = writer.ClearPeriod(&replaced);
    if (s.ok()) s = writer.Write(r);
    if (s.ok()) s = writer.Flush();
    TypeClose close;
    if (s.ok() && !r.output.entries.empty()) s = ApplyClose(scratch_, type_, out_.year, out_.month, &close);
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

Status ProjectPeriod(Database& scratch, ModuleEntry entry, const std::string& loan, const std::string& type,
                     SchedulePeriod* out) {
  return Projection(scratch, loan, type, out).Run(entry);
}

}  // namespace tolvs::payroll
