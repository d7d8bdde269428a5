#include "payroll/explain/explanation_trace.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>

#include "host/day_serial.h"
#include "host/text.h"
#include "payroll/mapping/message_text.h"

namespace tolvs::payroll {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return RTrim(text);
}

// One trace line read by its labels: the line starts with the first label and holds the others in order;
// the value of a label is the text up to the next one, without the spaces around it. A trace line is kept
// without its trailing spaces, so a last label whose value is blank (a blank concept or appraisal code) ends
// the line without its own trailing spaces.
class TraceLine {
 public:
  TraceLine(std::string_view line, const std::vector<std::string_view>& labels) : line_(line) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      std::string_view label = labels[i];
      std::size_t found = line.find(label, at);
      if (found == std::string_view::npos && i > 0 && i + 1 == labels.size()) {
        label = RTrim(label);
        const std::string_view kept = RTrim(line);
        if (kept.ends_with(label) && kept.size() >= at + label.size()) found = kept.size() - label.size();
      }
      if (found == std::string_view::npos || (values_.empty() && found != 0)) {
        values_.clear();
        return;
      }
      if (!values_.empty()) values_.back() = Trim(line.substr(at, found - at));
      values_.emplace_back();
      at = found + label.size();
    }
    values_.back() = Trim(line.substr(at));
  }
  bool matched() const { return !values_.empty(); }

  std::string Text(std::size_t i) const { return std::string(values_[i]); }
  Real Number(std::size_t i) {
    const std::string_view text = values_[i];
    Real value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) Bad(text);
    return value;
  }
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
    if (!date.ok()) Bad(text);
    return date.ok() ? ToDaySerial(date) : 0;
  }
  const Status& status() const { return status_; }

 private:
  void Bad(std::string_view text) {
    if (status_.ok()) {
      status_ = Status::Error("the trace line " + EscapedForMessage(line_) + " holds " +
                              EscapedForMessage(text) + " where a value belongs");
    }
  }

  std::string_view line_;
  std::vector<std::string_view> values_;
  Status status_;
};

// The labels of one routine's trace line, and what its values say.
struct LineReader {
  std::vector<std::string_view> labels;
  std::function<void(TraceLine&)> take;
};
using LineReaders = std::vector<LineReader>;

// The installment's generation, and the installment the capital part starts from.
LineReaders InstallmentLines(InstallmentFacts* inst) {
  return {
      {{"Genera cuota capital  wInt ", " factor ", " MSP:Cuota ", " MSP:Valor ", " VlrIni$ "},
       [inst](TraceLine& t) {
         inst->generated = true;
         inst->rate = t.Number(0);
         inst->factor = t.Number(1);
         inst->used = t.Number(2);
         inst->principal = t.Number(4);
       }},
      {{" mam:GEN_CUOTA ", " pRESTAMO ", " EMPLEADO ", " MSP:Cuota ", " Ano ", " Mes ", " CuotaK$ "},
       [inst](TraceLine& t) { inst->used = t.Number(3); }},
  };
}

// The interest charged, and the days step before it; `days_line` notes that the days step was traced.
LineReaders InterestLines(InterestFacts* in, bool* days_line) {
  return {
      {{"Prestamo ", " empleado ", " SldTtl$ ", " VlrInt$ ", " MSP:I ", " PrcInt$ ", " MSP:Per_I ",
        " DiaAno$ ", " DiaInt$ ", " CuotaK$ "},
       [in](TraceLine& t) {
         in->computed = in->due = true;
         in->balance = t.Number(2);
         in->posted = t.Number(3);
         in->rate = t.Number(4);
         in->fraction = t.Number(5);
         in->period = t.Whole(6);
         in->day_base = t.Number(7);
         in->days = t.Number(8);
         in->installment_after_cap = t.Number(9);
       }},
      {{"Prestamo ", " empleado ", " Saldo ", " MSP:F_Ult_Int ", " + MSP:Per_I ", " +  DiasExc# "},
       [in, days_line](TraceLine& t) {
         *days_line = in->computed = true;
         in->stored_balance = t.Number(2);
         in->last_charged = t.Date(3);
         in->period = t.Whole(4);
         in->excess = t.Whole(5);
       }},
  };
}

LineReaders CapitalLines(CapitalFacts* k) {
  return {
      {{" Capital SldTtl$ ", " pRESTAMO ", " VlrInt$ ", " MSP:Cuota ", " CuotaK$ ", " CMP:Cpto_K "},
       [k](TraceLine& t) {
         k->traced = true;
         k->balance = t.Number(0);
         k->interest = t.Number(2);
         k->installment = t.Number(3);
         k->before_caps = t.Number(4);
       }},
  };
}

LineReaders InsuranceLines(InsuranceFacts* s) {
  return {
      {{"MSP:VLR_SEGURO = "},
       [s](TraceLine& t) {
         s->fixed = true;
         s->fixed_amount = t.Number(0);
       }},
      {{"MSP:AMORTIZACION = "},
       [s](TraceLine& t) {
         s->traced = true;
         s->days = t.Whole(0);
       }},
      {{"MSP:CLASE_PRE = ", " CMP:CPTO_S "}, [s](TraceLine& t) { s->concept_code = t.Text(1); }},
      {{"Tasa seg_vida = ", " Tasa seg Inmueble ", " cod avaluo  "},
       [s](TraceLine& t) {
         s->life_rate = t.Text(0);
         s->property_rate = t.Text(1);
         s->appraisal_code = t.Text(2);
         t.Number(0);  // both must read as numbers
         t.Number(1);
       }},
      {{"Valor Avaluo"}, [s](TraceLine& t) { s->appraisal_value = t.Text(0); }},
      {{"Cuota Seguro"}, [](TraceLine& t) { t.Number(0); }},
  };
}

// The late-interest rate from the class or the currency table, its conversion, and the charge.
LineReaders LateInterestLines(LateInterestFacts* m) {
  return {
      {{" Mora wiNT ", " CMP:TIPINT_IM ", " Cmp:Clase_pre "},
       [m](TraceLine& t) {
         m->class_rate = t.Number(0);
         m->rate_type = t.Text(1);
       }},
      {{" Mora LOC:TASA ", " CMP:MONEDAINTM ", " Cmp:Clase_pre "},
       [m](TraceLine& t) {
         m->currency = true;
         m->table_rate = t.Number(0);
         m->currency_code = t.Text(1);
       }},
      {{" LOC:TASA ", " EXPO4$ ", " DivTasa$ ", " DivTota$ ", " EXPO12$ ", " Exp$ ", " wiNT "},
       [m](TraceLine& t) {
         m->converted = true;
         m->base_rate = t.Number(0);
         m->year_factor = t.Number(1);
         m->quarter_share = t.Number(2);
         m->quarter_rest = t.Number(3);
         m->month_factor = t.Number(4);
         m->twelfth = t.Number(5);
       }},
      {{" Mora  wiNT ", " wFact$ ", " Cmp:Clase_pre ", " CMP:Cpto_iM "},
       [m](TraceLine& t) { m->rate = t.Number(0); }},
      {{" MOra SldTtl$ ", " wiNT ", " wFact$ ", " Vlr$ ", " CMP:Cpto_iM "},
       [m](TraceLine& t) {
         m->charged = true;
         m->overdue = t.Number(0);
         m->rounded_rate = t.Number(1);
         m->month_fraction = t.Number(2);
         m->amount = t.Number(3);
       }},
  };
}

}  // namespace

Status ReadExplanationTrace(const std::vector<std::string>& trace, LoanExplanation* out) {
  InterestFacts& in = out->interest;
  bool days_line = false;
  // A line is read by the first of these whose labels it holds.
  LineReaders readers;
  for (const LineReaders& part :
       {InstallmentLines(&out->installment), InterestLines(&in, &days_line), CapitalLines(&out->capital),
        InsuranceLines(&out->insurance), LateInterestLines(&out->late)}) {
    readers.insert(readers.end(), part.begin(), part.end());
  }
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
  if (in.due && !in.generation_c) in.through = in.last_charged + static_cast<DaySerial>(in.days);
  return Status::Ok();
}

}  // namespace tolvs::payroll
