// Why a loan's deduction is what it is: the module run for one loan with its trace on, in a transaction that
// is rolled back, and the values its trace lines show read back by their labels. Nothing here computes an
// amount a second time; what the trace does not show is taken from the rows the module read (pending amounts,
// the appraisal, the currency rate) or from the loan's own records.
#ifndef TOLVS_PAYROLL_EXPLAIN_LOAN_EXPLANATION_H_
#define TOLVS_PAYROLL_EXPLAIN_LOAN_EXPLANATION_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/types.h"
#include "payroll/backend/database.h"
#include "payroll/backend/status.h"
#include "payroll/explain/explanation_pay.h"

namespace tolvs::payroll {

struct PostedAmount {
  std::string concept_code;  // as posted, at most 4 bytes
  Real amount = 0;
};

struct InstallmentFacts {
  Real stored = 0;  // MSP.CUOTA as the loan row holds it
  Real used = 0;    // MSP.CUOTA the run deducts from, after any generation
  bool generated = false;
  std::string why_generated;                     // "MAM.GEN_CUOTA is G", "MSP.CUOTA is not above 0"
  Real rate = 0;                                 // the period's rate, a fraction (wiNT)
  Real factor = 0;                               // installment per unit of principal
  Real principal = 0;                            // VlrIni$
  Real loan_value = 0;                           // MSP.VALOR, the principal but under MSP:GenNomina C
  Long term = 0, elapsed = 0, amortization = 0;  // MSP.PLAZO, MSP.TRANSCURRIDO, MSP.AMORTIZACION
};

struct InterestFacts {
  std::string concept_code;   // CMP.CPTO_I
  std::string mode;           // MSP.MODO_INT
  bool computed = false;      // the class and mode call for interest
  bool due = false;           // the period carries interest
  bool generation_c = false;  // MSP:GenNomina C: the stored interest period, the balance with option 6
  Real stored_balance = 0;    // the SLD balance before the excluded part (not under generation C)
  Real excluded = 0;          // CMP.SALDO_EXCLUIDO
  Real balance = 0;           // the balance interest is charged on
  Real rate = 0;              // MSP.I, percent a year
  Real fraction = 0;          // of the balance, for the days
  Real day_base = 0;          // 360, 365 or 366
  std::string base_letter;    // MSP.BASE_DIAS
  Real days = 0;
  DaySerial last_charged = 0;  // MSP.F_ULT_INT, or MSP.F_INICIO when none is stored
  bool from_start = false;     // no MSP.F_ULT_INT stored
  Long period = 0;             // MSP.PER_I after its default
  Long stored_period = 0;      // MSP.PER_I as stored
  Long excess = 0;             // February excess days
  DaySerial through = 0;       // last day interest runs to
  Real uncorrected = 0;        // the interest before the mode V correction
  bool corrected = false;
  Real installment_after_cap = 0;  // the installment capped at balance plus interest
  Real posted = 0;
};

struct PendingRow {
  DaySerial date = 0;
  Real value = 0;
  Real applied = 0;
  std::string reference;
  bool counted = false;
  std::string why_not;  // why a row does not count
};

struct CapitalFacts {
  std::string concept_code;  // CMP.CPTO_K
  bool traced = false;
  Real installment = 0;      // MSP.CUOTA
  Real interest = 0;         // taken off the installment
  Real before_caps = 0;      // installment less interest
  Real balance = 0;          // SLD.SALDO (or the supplied balance)
  bool balance_cap = false;  // the balance was below the installment less interest
  Real after_balance_cap = 0;
  std::vector<PendingRow> pending;
  Real pending_total = 0;    // of the rows that count, in date order
  bool pending_cap = false;  // the pending amounts left less than the installment less interest
  Real posted = 0;
};

struct InsuranceFacts {
  std::string concept_code;  // CMP.CPTO_S as posted (after the class is read again)
  bool computed = false;     // the class names an insurance concept
  bool fixed = false;        // MSP.VLR_SEGURO
  Real fixed_amount = 0;
  bool traced = false;  // the computed insurance's lines were written
  bool below_minimum = false;
  Real loan_value = 0, minimum = 0;          // MSP.VALOR, CMP.VALOR_MIN_SEG
  Long days = 0;                             // MSP.AMORTIZACION
  Real day_base = 0;                         // 360 or 365
  std::string life_factor, property_factor;  // CPTVAR Fct_Seg_Vida and Fct_Seg_Inm as stored
  std::string life_rate, property_rate;      // per unit and day, 8 places, as traced
  Real balance = 0;                          // the balance life insurance is charged on
  std::string appraisal_code;                // CodAvaluo
  bool appraisal_found = false;
  DaySerial appraisal_date = 0;
  std::string appraisal_value;  // DCPT.VALOR_AVALUO, 2 places
  Real posted = 0;
};

struct LateInterestFacts {
  std::string concept_code;   // CMP.CPTO_IM
  std::string rate_type;      // CMP.TIPINT_IM
  bool currency = false;      // the rate comes from MNDC
  Real class_rate = 0;        // CMP.TASA_IM
  std::string currency_code;  // CMP.MONEDAINTM
  bool row_found = false;
  DaySerial row_date = 0;
  Real table_rate = 0;  // LOC:TASA before the spread
  bool spread = false;  // CMP.SUMA_PUNTOS S
  Real points = 0;      // CMP.PUNTOS_IM
  Real base_rate = 0;   // with the spread
  bool converted = false;
  Real quarter_share = 0, quarter_rest = 0, year_factor = 0, twelfth = 0, month_factor = 0;
  Real rate = 0;            // percent a year, before rounding
  Real rounded_rate = 0;    // to 4 places
  Real month_fraction = 0;  // wFact$
  bool charged = false;     // a positive rate met a positive overdue balance
  Real overdue = 0;         // SLD.SALDO_MORA
  Real amount = 0;          // Vlr$, as traced
  // How many times the month fraction multiplies the overdue balance in the amount the module traced (1 or 2;
  // 0 when neither reproduces it).
  int fraction_times = 0;
  Real posted = 0;
};

struct LoanExplanation {
  std::string loan, employee, type, loan_class;
  int year = 0, month = 0;
  int period = 1;                               // CPR.PERIODO within the month
  DaySerial period_first = 0, period_last = 0;  // CPR.F_INI, CPR.F_FIN
  Real day_cap = 0;                             // TNM.DIAS_MAX
  std::vector<PostedAmount> entries;            // as the call posted them
  InstallmentFacts installment;
  InterestFacts interest;
  CapitalFacts capital;
  InsuranceFacts insurance;
  LateInterestFacts late;
  std::vector<std::string> not_deducted;  // what the loan's data lacks
  std::vector<std::string> stops;         // failed statements the call went past
  // The loan's events of the period, each as a sentence ("settlement: the installment takes the whole
  // balance"); a loan settled before the period is left out of the run and has only that event.
  std::vector<std::string> events;
  bool left_out = false;
  PayFacts pay;  // what the run did not deduct of the computed amounts, and why
};

struct ExplainRequest {
  int year = 0;
  int month = 0;
  std::string type;                // empty: every payroll type
  std::vector<std::string> loans;  // empty: every loan of the type(s)
  std::string module_path;         // empty: libtolvs.so beside the executable
  int period = 1;                  // CPR.PERIODO within the month
};

using ExplanationSink = std::function<Status(const LoanExplanation&)>;

// Explains each loan of `request` in key order, in one read transaction that is rolled back. A loan the call
// fails for ends it with the failure; a trace line that does not read as its labels say is an error too.
Status ExplainLoans(Database& db, const ExplainRequest& request, const ExplanationSink& sink);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_EXPLAIN_LOAN_EXPLANATION_H_
