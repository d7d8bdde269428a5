// The result of computing one loan: what the module's call left, or why the loan failed.
#ifndef TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_
#define TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/types.h"
#include "payroll/adapter/loan_row.h"
#include "payroll/adapter/stop_record.h"
#include "payroll/backend/status.h"
#include "payroll/mapping/loan_rewrite.h"
#include "payroll/period/run_writes.h"

namespace tolvs::payroll {

// A loan whose generated installment is not a positive amount, with the fields it was computed from.
struct BadInstallment {
  std::string loan;
  Real installment = 0;  // as stored: MSP.CUOTA
  std::string fields;    // "MSP.VALOR 1000, MSP.PLAZO 0, ..."
};

// What the run read of a loan that its close relies on, kept with the loan's entries (LIQ_PRE).
struct LoanSeen {
  std::string class_code;       // MSP.CLASE_PRE, trailing spaces aside
  bool has_balance = false;     // SLD has a row under the class's capital concept
  std::string balance_concept;  // that row's SLD.CONCEPTO
  Amount balance = 0;           // that row's SLD.SALDO
  Real installment = 0;         // MSP.CUOTA before the call
  // What the pay cap takes the loan's place in its employee's deductions by.
  std::string employee;  // MSP.EMPLEADO, trailing spaces aside
  DaySerial start = 0;   // MSP.F_INICIO
  Amount overdue = 0;    // that SLD row's SALDO_MORA
};

// A part of a loan's computed deduction that was not deducted whole: a row of LIQ_FALTA.
struct ShortfallPart {
  std::string part;          // IM late interest, S insurance, I interest, K capital
  std::string concept_code;  // as posted (4 bytes)
  Amount computed = 0;       // what the module posted
  Amount deducted = 0;       // what TAB_N holds of it
  std::string reason;        // TOPE the cap, APLZ a deferral
};

struct LoanResult {
  std::string loan;                       // N_PRESTAMO as stored
  std::string type;                       // TIPO_NOMINA
  Status status;                          // a failure of the loan: the run ends with it
  std::optional<StopRecord> ended_at;     // the stop message that ended the run
  LoanOutput output;                      // when the status is ok
  std::vector<std::string> not_deducted;  // what the loan's data lacks (NotDeducted)
  Real installment = 0;                   // MSP.CUOTA as the call left it
  // An installment the loan needed generated (none stored, or asked for) that is still not a positive amount.
  std::optional<BadInstallment> bad_installment;
  LoanSeen seen;
  // The loan as the module got it, when the module rewrote it: what the run's LIQ_VAL rows are made from.
  std::optional<MspRecord> rewritten_from;
  // What storing a rewritten loan takes, made before the result reaches the thread that writes
  // (PeriodWriter::Prepare): the UPDATE's values, and the LIQ_VAL rows where the database keeps them.
  struct PreparedRewrite {
    LoanRewrite rewrite;
    std::string context;  // names the loan's UPDATE in a failure
    std::vector<RunWriteRow> run_writes;
  };
  std::optional<PreparedRewrite> prepared;
  // What the pay cap or a deferral kept from being deducted; the entries hold what is.
  std::vector<ShortfallPart> shortfall;
};

// Refuses an entry whose amount is not a finite number, naming the loan and the concept.
Status CheckPostedAmounts(const LoanResult& result);

// Where computed loans go, in the order they were given; a failure it returns ends the run.
using ResultSink = std::function<Status(LoanResult&)>;

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_PERIOD_LOAN_RESULT_H_
