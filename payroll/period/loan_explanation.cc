/*
 * Calls the payroll module for the requested loans with its trace switched on, and turns the
 * trace, the rows the module read and the entries it posted into one record of figures per loan,
 * handed to a sink. ExplainLoans makes the plan inside a read transaction and takes the loans page
 * by page through a single Explainer. For a loan the trace is parsed first, traced inputs are then
 * replaced by stored ones, entries are matched to their parts, and pending rows, insurance and
 * late interest come last. The later steps read figures the earlier ones left in the record, so
 * their order matters.
 */
#include "payroll/period/loan_explanation.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "host/day_serial.h"
#include "host/real_text.h"
#include "host/text.h"
#include "payroll/adapter/host_reads.h"
#include "payroll/adapter/module_loader.h"
#include "payroll/adapter/payroll_host.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"
#include "payroll/period/loan_call.h"
#include "payroll/period/loan_source.h"
#include "payroll/period/period_plan.h"
#include "payroll/period/transaction_guard.h"

namespace tolvs::payroll {
namespace {

// The result is a view into `text` and lives no longer than it does.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return RTrim(text);
}

// One trace line read by its labels: the line starts with the first label and holds the others in order;
// the value of a label is the text up to the next one, without the spaces around it.
class TraceLine {
 public:
  // For the labels "MSP:CLASE_PRE = " and " CMP:CPTO_S ", the line "MSP:CLASE_PRE = 01 CMP:CPTO_S
  // 0450" gives the values 01 and 0450. The list needs at least one label.
  TraceLine(std::string_view line, const std::vector<std::string_view>& labels) : line_(line) {
    std::size_t at = 0;
    for (std::string_view label : labels) {
      const std::size_t found = line.find(label, at);
      // `values_` is empty just for the first label, which must stand at the very start. A missing
      // later label drops what was gathered, so that matched() turns false.
      if (found == std::string_view::npos || (values_.empty() && found != 0)) {
        values_.clear();
        return;
      }
      // A value ends where the next label begins, so it is filled in one step late, and the last
      // one after the loop.
      if (!values_.empty()) values_.back() = Trim(line.substr(at, found - at));
      values_.emplace_back();
      at = found + label.size();
    }
    values_.back() = Trim(line.substr(at));
  }
  bool matched() const { return !values_.empty(); }

  // Here and in the readers below, the line must have matched and `i` be the position of one of
  // its labels.
  std::string Text(std::size_t i) const { return std::string(values_[i]); }
  Real Number(std::size_t i) {
    const std::string_view text = values_[i];
    Real value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: an empty value or "1.5x" is refused. A number is still
    // returned then, so the caller must look at status() before relying on it.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) Bad(text);
    return value;
  }
  // A fraction is cut off, not rounded: 30.9 gives 30.
  Long Whole(std::size_t i) { return static_cast<Long>(Number(i)); }
  // A date written "dd.mm.yyyy"; blank is no date.
  DaySerial Date(std::size_t i) {
    const std::string_view text = values_[i];
    if (text.empty()) return 0;
    unsigned d = 0, m = 0;
    int y = 0;
    if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%2u.%2u.%4d", &d, &m, &y) != 3) {
      Bad(text);
      return 0;
    }
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    // The pattern lets 31.02.2024 through; the calendar refuses it.
    if (!date.ok()) Bad(text);
    return date.ok() ? ToDaySerial(date) : 0;
  }
  const Status& status() const { return status_; }

 private:
  void Bad(std::string_view text) {
    // Keeps the first bad value, so the message names where the line went wrong and not what
    // followed from it.
    if (status_.ok()) {
      status_ = Status::Error("the trace line " + EscapedForMessage(line_) + " holds " +
                              EscapedForMessage(text) + " where a value belongs");
    }
  }

  // Views into the caller's line, which must outlive this object.
  std::string_view line_;
  std::vector<std::string_view> values_;
  Status status_;
};

// What the module read through its pass-through statements during one call.
struct RowsRead {
  std::vector<LibRow> lib;
  std::vector<MndcRow> mndc;
  std::vector<DcptRow> dcpt;
};

// Cuts a class's concept code to the length it is compared at with a posted entry: "04501 " gives
// "0450". It counts bytes, not characters.
std::string FourBytes(std::string_view code) {
  code = RTrim(code);
  return std::string(code.substr(0, std::min<std::size_t>(code.size(), 4)));
}

// The trace of one call, read into `out`: each line by the labels of the routine that writes it.
Status ReadTrace(const std::vector<std::string>& trace, LoanExplanation* out) {
  InstallmentFacts& inst = out->installment;
  InterestFacts& in = out->interest;
  CapitalFacts& k = out->capital;
  InsuranceFacts& s = out->insurance;
  LateInterestFacts& m = out->late;
  // Whether the days step wrote its line; together with `due` it decides the generation type after
  // the loop.
  bool days_line = false;
  // The index a reader passes to Text, Number, Whole or Date is the position of a label in its own
  // list, from 0: in the first reader Number(4) is what follows " VlrIni$ ". Adding or moving a
  // label shifts the indices after it.
  struct LineReader {
    std::vector<std::string_view> labels;
    std::function<void(TraceLine&)> take;
  };
  // The first reader whose labels fit takes the line. Two of them begin with "Prestamo " and "
  // empleado "; the labels after these, " SldTtl$ " or " Saldo ", tell them apart.
  const LineReader readers[] = {
      {{"Genera cuota capital  wInt ", " factor ", " MSP:Cuota ", " MSP:Valor ", " VlrIni$ "},
       [&](TraceLine& t) {
         inst.generated = true;
         inst.rate = t.Number(0);
         inst.factor = t.Number(1);
         inst.used = t.Number(2);
         inst.principal = t.Number(4);
       }},
      {{" mam:GEN_CUOTA ", " pRESTAMO ", " EMPLEADO ", " MSP:Cuota ", " Ano ", " Mes ", " CuotaK$ "},
       [&](TraceLine& t) { inst.used = t.Number(3); }},
      {{"Prestamo ", " empleado ", " SldTtl$ ", " VlrInt$ ", " MSP:I ", " PrcInt$ ", " MSP:Per_I ",
        " DiaAno$ ", " DiaInt$ ", " CuotaK$ "},
       [&](TraceLine& t) {
         // Both flags are set here, while the days line sets `computed` alone: computed without
         // due means that the days were worked out but no interest line followed.
         in.computed = in.due = true;
         in.balance = t.Number(2);
         in.posted = t.Number(3);
         in.rate = t.Number(4);
         in.fraction = t.Number(5);
         in.period = t.Whole(6);
         in.day_base = t.Number(7);
         in.days = t.Number(8);
         in.installment_after_cap = t.Number(9);
       }},
      {{"Prestamo ", " empleado ", " Saldo ", " MSP:F_Ult_Int ", " + MSP:Per_I ", " +  DiasExc# "},
       [&](TraceLine& t) {
         days_line = in.computed = true;
         in.stored_balance = t.Number(2);
         in.last_charged = t.Date(3);
         in.period = t.Whole(4);
         in.excess = t.Whole(5);
       }},
      {{" Capital SldTtl$ ", " pRESTAMO ", " VlrInt$ ", " MSP:Cuota ", " CuotaK$ ", " CMP:Cpto_K "},
       [&](TraceLine& t) {
         k.traced = true;
         k.balance = t.Number(0);
         k.interest = t.Number(2);
         k.installment = t.Number(3);
         k.before_caps = t.Number(4);
       }},
      {{"MSP:VLR_SEGURO = "},
       [&](TraceLine& t) {
         s.fixed = true;
         s.fixed_amount = t.Number(0);
       }},
      {{"MSP:AMORTIZACION = "},
       [&](TraceLine& t) {
         s.traced = true;
         s.days = t.Whole(0);
       }},
      {{"MSP:CLASE_PRE = ", " CMP:CPTO_S "}, [&](TraceLine& t) { s.concept_code = t.Text(1); }},
      {{"Tasa seg_vida = ", " Tasa seg Inmueble ", " cod avaluo  "},
       [&](TraceLine& t) {
         s.life_rate = t.Text(0);
         s.property_rate = t.Text(1);
         s.appraisal_code = t.Text(2);
         t.Number(0);  // both must read as numbers
         t.Number(1);
       }},
      {{"Valor Avaluo"}, [&](TraceLine& t) { s.appraisal_value = t.Text(0); }},
      {{"Cuota Seguro"}, [&](TraceLine& t) { t.Number(0); }},
      {{" Mora wiNT ", " CMP:TIPINT_IM ", " Cmp:Clase_pre "},
       [&](TraceLine& t) {
         // Labels match byte for byte, case and blanks included: the first label here has one
         // blank before wiNT, while that of the reader that sets m.rate has two.
         m.class_rate = t.Number(0);
         m.rate_type = t.Text(1);
       }},
      {{" Mora LOC:TASA ", " CMP:MONEDAINTM ", " Cmp:Clase_pre "},
       [&](TraceLine& t) {
         m.currency = true;
         m.table_rate = t.Number(0);
         m.currency_code = t.Text(1);
       }},
      {{" LOC:TASA ", " EXPO4$ ", " DivTasa$ ", " DivTota$ ", " EXPO12$ ", " Exp$ ", " wiNT "},
       [&](TraceLine& t) {
         m.converted = true;
         m.base_rate = t.Number(0);
         m.year_factor = t.Number(1);
         m.quarter_share = t.Number(2);
         m.quarter_rest = t.Number(3);
         m.month_factor = t.Number(4);
         m.twelfth = t.Number(5);
       }},
      {{" Mora  wiNT ", " wFact$ ", " Cmp:Clase_pre ", " CMP:Cpto_iM "},
       [&](TraceLine& t) { m.rate = t.Number(0); }},
      {{" MOra SldTtl$ ", " wiNT ", " wFact$ ", " Vlr$ ", " CMP:Cpto_iM "},
       [&](TraceLine& t) {
         m.charged = true;
         m.overdue = t.Number(0);
         m.rounded_rate = t.Number(1);
         m.month_fraction = t.Number(2);
         m.amount = t.Number(3);
       }},
  };
  // A line that no reader fits is passed over, so other trace output does no harm. A line that
  // fits but holds a bad value ends the reading with an error.
  for (const std::string& line : trace) {
    for (const LineReader& reader : readers) {
      TraceLine t(line, reader.labels);
      if (!t.matched()) continue;
      reader.take(t);
      TOLVS_RETURN_IF_ERROR(t.status());
      break;
    }
  }
  // Under generation type C the interest days are the stored period: the days step traces nothing.
  in.generation_c = in.due && !days_line;
  // Outside generation type C the days line was read, so `last_charged` is set: a last charge on
  // 30 June and 15 days give 15 July.
  if (in.due && !in.generation_c) in.through = in.last_charged + static_cast<DaySerial>(in.days);
  return Status::Ok();
}

// The posted entries taken in the order the run posts them, each under the concept of its part.
void AssignEntries(LoanExplanation* out) {
  // `next` moves on just when an entry is taken, so a part without an entry is skipped: with
  // entries for interest and insurance, capital does not fit the second one and leaves it for
  // insurance.
  std::size_t next = 0;
  const auto take = [&](const std::string& concept_code, Real* posted) {
    // The class's code is cut to four bytes; the entry's code is compared as it stands.
    if (next < out->entries.size() && out->entries[next].concept_code == FourBytes(concept_code)) {
      *posted = out->entries[next++].amount;
    }
  };
  // Without interest due its code is not tried, or a later part posted under the same code would
  // be shown as interest.
  if (out->interest.due) take(out->interest.concept_code, &out->interest.posted);
  take(out->capital.concept_code, &out->capital.posted);
  take(out->insurance.concept_code, &out->insurance.posted);
  take(out->late.concept_code, &out->late.posted);
}

// Explains loans one after another on a single host. It refers to the database and the plan and
// calls the module's entry, so all three must outlive it.
class Explainer {
 public:
  Explainer(Database& db, ModuleEntry entry, const PeriodPlan& plan, const ExplainRequest& request)
      : db_(db), reads_(db), host_(db, OnStop::Continue), entry_(entry), plan_(plan) {
    // ReadTrace depends on the lines the module writes under these two settings, so they are made
    // before the first call.
    host_.set_tracing(true);
    host_.set_system_variable("MSP:DEBUGTOLVU", "1");
    // Keeps a copy of the host's record for each row read, not just the last one. The callback
    // holds `this`, so an Explainer must not be copied or moved.
    host_.set_row_observer([this](Table table) {
      if (!recording_) return;
      switch (table) {
        case Table::LIB:
          rows_.lib.push_back(host_.LIB());
          break;
        case Table::MNDC:
          rows_.mndc.push_back(host_.MNDC());
          break;
        case Table::DCPT:
          rows_.dcpt.push_back(host_.DCPT());
          break;
      }
    });
    // The other settings stay at their defaults: without supplied values CallModule applies the
    // plan's events to the loan, as a run does.
    settings_.year = request.year;
    settings_.month = request.month;
  }
  // CallModule returns without closing the statements when a stop or an exception ends the call,
  // so they are closed here.
  ~Explainer() { host_.CloseStatements(); }

  Status Explain(const LoanRow& row, LoanExplanation* out);

 private:
  // The loan's call; its result, with the rows it read when `record`.
  LoanResult Call(const LoanRow& row, bool record) {
    // Clears the rows on an unrecorded call too, which is why Explain moves those of its first
    // call out and puts them back later.
    rows_ = RowsRead();
    recording_ = record;
    LoanResult r = CallModule(host_, entry_, row, plan_, settings_);
    recording_ = false;
    return r;
  }
  Status ExactInputs(const LoanRow& row, const CmpRecord& before, const LoanOutput& output,
                     LoanExplanation* out);
  Status Pending(LoanExplanation* out);
  Status Insurance(const LoanRow& row, const CmpRecord& before, LoanExplanation* out);
  Status Late(const LoanRow& row, LoanExplanation* out);

  Database& db_;
  HostReads reads_;
  PayrollHost host_;
  const ModuleEntry entry_;
  const PeriodPlan& plan_;
  CallSettings settings_;
  // The rows of the loan's recorded call, read by Pending, Insurance and Late.
  RowsRead rows_;
  bool recording_ = false;
};

Status Explainer::Explain(const LoanRow& row, LoanExplanation* out) {
  *out = LoanExplanation();
  reads_.StartLoan();
  const MspRecord& msp = row.msp;
  out->loan = msp.N_PRESTAMO.str();
  out->employee = msp.EMPLEADO.str();
  out->type = msp.TIPO_NOMINA.str();
  out->loan_class = msp.CLASE_PRE.str();
  out->year = settings_.year;
  out->month = settings_.month;
  // A type the plan does not hold leaves these dates unset; the call below then refuses the loan
  // with an error.
  if (auto rows = plan_.types.find(out->type); rows != plan_.types.end()) {
    out->period_first = rows->second.period.F_Ini;
    out->period_last = rows->second.period.F_Fin;
    out->day_cap = rows->second.type.Dias_Max;
  }

  LoanResult r = Call(row, true);
  if (!r.status.ok()) return r.status;
  const RowsRead rows = std::move(rows_);
  for (const TabNEntry& e : r.output.entries)
    out->entries.push_back({std::string(e.Concepto.trimmed()), e.Valor});
  out->not_deducted = r.not_deducted;
  for (const StopRecord& stop : r.output.stops)
    out->stops.push_back(stop.message + " (statement: " + stop.statement + ")");
  const CmpRecord after = host_.CMP();  // as the call left it, read again by the insurance
  const std::optional<CmpRecord>* loan_class = nullptr;
  TOLVS_RETURN_IF_ERROR(reads_.LoanClass(msp.CLASE_PRE.trimmed(), &loan_class));
  // The class as stored, in contrast to `after`. A class that is not found gives a blank record,
  // and so blank concepts.
  const CmpRecord before = loan_class->has_value() ? **loan_class : CmpRecord();

  InstallmentFacts& inst = out->installment;
  // `used` starts as the stored installment and changes when the trace shows another.
  inst.stored = inst.used = msp.Cuota;
  inst.loan_value = msp.Valor;
  inst.term = msp.Plazo;
  inst.elapsed = msp.Transcurrido;
  inst.amortization = msp.AMORTIZACION;
  // CallModule tests the same two conditions; when neither holds, the reason stays empty.
  if (EqualsFolded(row.mam.GEN_CUOTA, "G")) {
    inst.why_generated = "MAM.GEN_CUOTA is G";
  } else if (!(msp.Cuota > 0)) {
    inst.why_generated = "MSP.CUOTA is not above 0";
  }

  InterestFacts& in = out->interest;
  in.concept_code = before.CPTO_I.str();
  in.mode = msp.Modo_Int.str();
  in.excluded = before.Saldo_Excluido;
  in.base_letter = msp.Base_Dias.str();
  in.from_start = IsEmptyDate(msp.F_Ult_Int);
  in.stored_period = msp.Per_I;
  out->capital.concept_code = before.CPTO_K.str();
  out->insurance.concept_code = after.CPTO_S.str();
  out->insurance.computed = !before.CPTO_S.blank();
  out->late.concept_code = after.Cpto_iM.str();
  TOLVS_RETURN_IF_ERROR(ReadTrace(r.output.trace, out).Context("loan " + QuotedForMessage(out->loan)));
  // Up to here `posted` is the interest from the trace, not the amount of an entry; it is saved
  // before being cleared below.
  in.uncorrected = in.posted;
  TOLVS_RETURN_IF_ERROR(ExactInputs(row, before, r.output, out));

  // Mode V takes a share of the installment off the interest; the same call in mode A shows the interest
  // before it.
  if (in.due && !in.generation_c && in.mode == "V" && in.installment_after_cap > 0) {
    LoanRow plain = row;
    plain.msp.Modo_Int = "A";
    LoanResult a = Call(plain, false);
    if (!a.status.ok()) return a.status;
    // A record of its own, so that the figures of mode A do not overwrite those of the loan's real
    // call.
    LoanExplanation uncorrected;
    TOLVS_RETURN_IF_ERROR(ReadTrace(a.output.trace, &uncorrected));
    in.uncorrected = uncorrected.interest.posted;
    in.corrected = true;
  }
  // Cleared so that interest without a matching entry shows 0 posted and not the traced figure.
  in.posted = 0;
  AssignEntries(out);

  rows_ = rows;
  TOLVS_RETURN_IF_ERROR(Pending(out));
  TOLVS_RETURN_IF_ERROR(Insurance(row, before, out));
  return Late(row, out);
}

// The trace writes a REAL with 15 significant digits. Where the traced value is an input the host holds (a
// balance, the installment), the explanation shows the stored value itself, so that what is shown recomputes
// exactly; a stored value whose 15 digits differ from the traced one is not the one the module used.
Status Explainer::ExactInputs(const LoanRow& row, const CmpRecord& before, const LoanOutput& output,
                              LoanExplanation* out) {
  // A stored 0.30000000000000004 is traced as 0.3: both give the same text, so the stored value is
  // taken. When the texts differ, the traced value stays.
  const auto exact = [](Real* traced, Real stored) {
    if (RealToText(*traced) == RealToText(stored)) *traced = stored;
  };
  // A rewritten record carries the installment the module generated or an event changed; without
  // one the loan as read holds it.
  const MspRecord& after = output.rewrite ? *output.rewrite : row.msp;
  exact(&out->installment.used, after.Cuota);
  exact(&out->capital.installment, after.Cuota);
  if (before.CPTO_K.blank() && !row.has_balance) return Status::Ok();
  const Balance* balance = nullptr;
  TOLVS_RETURN_IF_ERROR(reads_.LoanBalance(row.msp.N_PRESTAMO.trimmed(), before.CPTO_K.trimmed(),
                                           row.msp.N_PRESTAMO.trimmed(), &balance));
  exact(&out->capital.balance, balance->outstanding);
  exact(&out->interest.stored_balance, balance->outstanding);
  exact(&out->late.overdue, balance->overdue);
  return Status::Ok();
}

Status Explainer::Pending(LoanExplanation* out) {
  CapitalFacts& k = out->capital;
  // The capital may not exceed the balance: 300 against a balance of 200 is cut to 200, against
  // 1000 it stays 300.
  k.balance_cap = k.balance < k.before_caps;
  k.after_balance_cap = k.balance_cap ? k.balance : k.before_caps;
  if (k.concept_code.empty()) return Status::Ok();
  for (const LibRow& lib : rows_.lib) {
    PendingRow p;
    p.date = lib.FECHA;
    p.value = lib.Valor;
    p.applied = lib.Aplicado;
    p.reference = lib.Referencia.str();
    // A row that fails both tests is reported for its missing reference.
    if (lib.Referencia.blank()) {
      p.why_not = "no reference";
    } else if (!(lib.Valor > 0)) {
      p.why_not = "value not above 0";
    } else {
      p.counted = true;
      // What has been applied already is no longer pending: a value of 900 with 100 applied adds
      // 800.
      k.pending_total += lib.Valor - lib.Aplicado;
    }
    k.pending.push_back(std::move(p));
  }
  // Tells whether the pending rows exceed what the balance leaves after this period's capital:
  // with a balance of 1000 and capital of 300, a total of 800 is above 700 and sets the flag.
  k.pending_cap = k.pending_total > k.balance - k.after_balance_cap;
  return Status::Ok();
}

Status Explainer::Insurance(const LoanRow& row, const CmpRecord& before, LoanExplanation* out) {
  InsuranceFacts& s = out->insurance;
  s.loan_value = row.msp.Valor;
  s.minimum = before.Valor_Min_Seg;
  // A base letter other than J counts as a 360-day year.
  s.day_base = RTrim(row.msp.Base_Dias.view()) == "J" ? 365 : 360;
  // A fixed amount needs none of the factors, rates or appraisal below.
  if (!s.computed || s.fixed) return Status::Ok();
  // The MSP:AMORTIZACION line is the sign that the computation went ahead; without it, and without
  // a fixed amount, the loan is taken to be under the minimum.
  s.below_minimum = !s.traced;
  if (s.below_minimum) return Status::Ok();
  s.balance = out->capital.balance;  // the same balance service call, before the class is read again
  const std::string* factor = nullptr;
  TOLVS_RETURN_IF_ERROR(reads_.ConceptVariable(s.concept_code, "Fct_Seg_Vida", &factor));
  // One pointer serves both reads, so this factor is copied before the second read redirects it.
  s.life_factor = *factor;
  TOLVS_RETURN_IF_ERROR(reads_.ConceptVariable(s.concept_code, "Fct_Seg_Inm", &factor));
  s.property_factor = *factor;
  // The first appraisal row read gives the date, and its value with two decimals replaces the
  // traced text.
  if (!rows_.dcpt.empty()) {
    s.appraisal_found = true;
    s.appraisal_date = rows_.dcpt.front().FCH_TRAMITE;
    s.appraisal_value = rows_.dcpt.front().Valor_Avaluo.value().ToFixed(2);
  }
  return Status::Ok();
}

Status Explainer::Late(const LoanRow& row, LoanExplanation* out) {
  LateInterestFacts& m = out->late;
  const CmpRecord& cmp = host_.CMP();
  m.spread = EqualsFolded(cmp.Suma_Puntos, "S");
  m.points = cmp.Puntos_IM;
  if (m.currency && m.table_rate > 0 && !rows_.mndc.empty()) {
    m.row_found = true;
    // The last rate row read is shown, whereas the appraisal above takes the first.
    m.row_date = rows_.mndc.back().FECHA;
  }
  // The entry holds the full amount and the trace 15 digits of it. This needs the entries assigned
  // already, and must come before the comparison below.
  if (m.posted > 0 && RealToText(m.posted) == RealToText(m.amount)) m.amount = m.posted;
  if (m.charged) {
    // The trace shows the balance, the fraction and the amount; which product of them the amount is, is read
    // off the values (to the 15 digits the trace carries).
    const auto same = [&](Real a) {
      // The tolerance is relative above 1 and absolute below: an amount of 25000 may differ by
      // 2.5e-8.
      return std::fabs(a - m.amount) <= 1e-12 * std::max(1.0, std::fabs(m.amount));
    };
    // With 100000 overdue and a fraction of 0.02, an amount of 2000 gives 1, an amount of 40 gives
    // 2 and any other gives 0. A fraction of 1 fits both products and gives 1.
    m.fraction_times = same(m.overdue * m.month_fraction)                      ? 1
                       : same(m.overdue * m.month_fraction * m.month_fraction) ? 2
                                                                               : 0;
  }
  // Without a charge line the trace gives no overdue balance, so it is read from the stored
  // balance to show what the rate was set against.
  if (!m.charged && m.rate > 0) {
    const Balance* balance = nullptr;
    TOLVS_RETURN_IF_ERROR(reads_.LoanBalance(row.msp.N_PRESTAMO.trimmed(), cmp.CPTO_K.trimmed(),
                                             row.msp.N_PRESTAMO.trimmed(), &balance));
    m.overdue = balance->overdue;
  }
  return Status::Ok();
}

}  // namespace

Status ExplainLoans(Database& db, const ExplainRequest& request, const ExplanationSink& sink) {
  TOLVS_RETURN_IF_ERROR(CheckPeriod(request.year, request.month));
  TOLVS_RETURN_IF_ERROR(CheckSchema(db));
  // Declared before the explainer and so destroyed after it, because the explainer calls the entry
  // this module supplies.
  Module module;
  TOLVS_RETURN_IF_ERROR(
      module.Load(request.module_path.empty() ? DefaultModulePath() : request.module_path, "TOLVS@F"));
  // Begun before the plan is made, so that the plan, the loans and the module's own reads fall
  // within one transaction.
  TransactionGuard transaction(db);
  TOLVS_RETURN_IF_ERROR(transaction.BeginRead());
  PeriodPlan plan;
  TOLVS_RETURN_IF_ERROR(MakePlan(db, {request.year, request.month, request.type, request.loans}, &plan));
  std::unique_ptr<LoanSource> loans =
      plan.named ? GivenLoans(*plan.named) : PagedLoans(db, plan.only_type, false);
  Explainer explainer(db, module.entry(), plan, request);
  // One record serves all loans and Explain resets it at its start, so a sink that keeps an
  // explanation must copy it.
  LoanExplanation explanation;
  std::vector<LoanRow> page;
  while (true) {
    TOLVS_RETURN_IF_ERROR(loans->Next(&page));
    // An empty page marks the end of the loans.
    if (page.empty()) return Status::Ok();
    for (const LoanRow& loan : page) {
      TOLVS_RETURN_IF_ERROR(explainer.Explain(loan, &explanation));
      // An error from the sink ends the run; the explanations before it have been delivered.
      TOLVS_RETURN_IF_ERROR(sink(explanation));
    }
  }
}

}  // namespace tolvs::payroll
