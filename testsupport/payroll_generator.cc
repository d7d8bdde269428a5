#include "testsupport/payroll_generator.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace tolvs::bench {
namespace {

using payroll::Database;
using payroll::Status;
using payroll::Value;

constexpr const char* kTypes[] = {"M", "Q", "S"};
constexpr int kTypeDays[] = {30, 15, 7};
// Kinds of loan class: with or without interest, with or without insurance, three kinds of late interest.
constexpr int kKinds = 12;
constexpr int kMostClassesPerKind = 83;  // class codes "C0" to "C999" within CMP.CLASE_PRE's 4 bytes

std::string Date(int year, int month, int day) {
  char buffer[40];  // room for any int, so that the compiler sees nothing cut
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Class code for the combination of interest, insurance and late-interest kind (0 class rate, 1 currency,
// 2 none), in its `copy` of the kinds.
std::string ClassCode(bool interest, bool insurance, int late, int copy) {
  return "C" + std::to_string((interest ? 1 : 0) + (insurance ? 2 : 0) + 4 * late + kKinds * copy);
}

// The concept code `letter` of the classes of a copy of the kinds: "K1", "I1", ... for the first.
std::string ConceptCode(const char* letter, int copy) { return letter + std::to_string(copy + 1); }

// The appraisal code the insurance concept of a copy names (CPTVAR CAVAH).
std::string AppraisalCode(int copy) { return copy == 0 ? "HIPOTECA" : "HIPOTECA" + std::to_string(copy + 1); }

// A date `months` months before the first of year-month.
std::string MonthsBefore(int year, int month, int months, int day) {
  const int index = year * 12 + (month - 1) - months;
  return Date(index / 12, index % 12 + 1, day);
}

// Text of the mixed key shape: one of `prefixes`, then `number` unpadded, then letters and punctuation up to
// a random length within `size` bytes. Prefix and tail hold no digit, so the digits tell keys apart.
template <std::size_t N>
std::string MixedKey(std::mt19937_64& random, const char* const (&prefixes)[N], long number,
                     std::size_t size) {
  static constexpr char kTail[] = "abcxyzABCXYZ-._";
  std::string key = prefixes[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
  key += std::to_string(number);
  const std::size_t room = key.size() < size ? size - key.size() : 0;
  const std::size_t tail = std::uniform_int_distribution<std::size_t>(0, room)(random);
  for (std::size_t i = 0; i < tail; ++i)
    key += kTail[std::uniform_int_distribution<std::size_t>(0, sizeof kTail - 2)(random)];
  return key;
}

// Prefixes whose byte order is not a locale's: a lower-case letter sorts after every capital in bytes, an
// accented one after all of ASCII, and a locale passes over punctuation at first.
constexpr const char* kLoanPrefixes[] = {"L", "l", "P-", "p.", "\xc3\x91", "\xc3\xb1", "a", "B", "x_", "Z"};
constexpr const char* kEmployeePrefixes[] = {"E", "e", "Emp-", "emp.", "\xc3\x89", "\xc3\xbc", "b", "A"};

Status CheckShape(const GeneratorOptions& o) {
  if (o.classes_per_kind < 1 || o.classes_per_kind > kMostClassesPerKind)
    return Status::Error("classes of a kind must be 1 to " + std::to_string(kMostClassesPerKind));
  if (o.currencies < 1) return Status::Error("there must be a currency");
  if (o.rates_per_month < 1 || o.rates_per_month > 28) return Status::Error("rates a month must be 1 to 28");
  if (o.max_appraisals < 1 || o.max_appraisals > 120) return Status::Error("appraisals must be 1 to 120");
  for (const double share : {o.pending_share, o.generated_share, o.request_share}) {
    if (!(share >= 0 && share <= 1)) return Status::Error("a share of the loans is 0 to 1");
  }
  return Status::Ok();
}

class Generator {
 public:
  // The draws of the default shape come from `random_` alone, as they always have; what the other shapes
  // add draws from `shape_random_`, so a knob leaves the others' values as they were.
  Generator(Database& db, const GeneratorOptions& options)
      : db_(db), o_(options), random_(options.seed), shape_random_(options.seed ^ 0x5eed5a9e0f1a7e11ULL) {}

  Status Run() {
    TOLVS_RETURN_IF_ERROR(CheckShape(o_));
    TOLVS_RETURN_IF_ERROR(db_.Begin(true));
    Status s = Fill();
    if (s.ok() && o_.cap > 0) s = Cap();
    if (!s.ok()) {
      db_.Rollback();
      return s;
    }
    return db_.Commit();
  }

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
  long Between(long low, long high) { return std::uniform_int_distribution<long>(low, high)(random_); }
  long ShapeBetween(long low, long high) {
    return std::uniform_int_distribution<long>(low, high)(shape_random_);
  }

  Status Fill() {
    TOLVS_RETURN_IF_ERROR(db_.Execute(
        "INSERT INTO VSV VALUES ('MSP:GenNomina', 'N', 'Tipo de Generacion a Nomina', 'Alfanumerica'), "
        "('MSP:DEBUGTOLVU', '0', 'Visualiza proceso TOLVU', 'Numerica'), "
        "('MSPDEBUGINT', '0', 'Visualiza en TOLVU los Intereses', 'Numerica')"));
    for (int t = 0; t < 3; ++t) {
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("INSERT INTO TNM (TIPO_NOMINA, DIAS_MAX) VALUES (?, ?)",
                      {Value::Of(kTypes[t]), Value::Of(static_cast<double>(kTypeDays[t]))}));
      const int last = t == 0 ? DaysIn(o_.year, o_.month) : kTypeDays[t];
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("INSERT INTO CPR (TIPO_NOMINA, ANO, MES, F_INI, F_FIN) VALUES (?, ?, ?, ?, ?)",
                      {Value::Of(kTypes[t]), Value::Of(int64_t{o_.year}), Value::Of(int64_t{o_.month}),
                       Value::Of(Date(o_.year, o_.month, 1)), Value::Of(Date(o_.year, o_.month, last))}));
    }
    for (int copy = 0; copy < o_.classes_per_kind; ++copy) TOLVS_RETURN_IF_ERROR(Classes(copy));
    // Currency rates: `rates_per_month` a month on its first days, ending with the run's month.
    for (int c = 0; c < o_.currencies; ++c) {
      for (int m = o_.rate_months - 1; m >= 0; --m) {
        for (int day = 1; day <= o_.rates_per_month; ++day) {
          const double rate = 6.0 + c + 0.01 * (m % 50);
          TOLVS_RETURN_IF_ERROR(db_.Execute(
              "INSERT INTO MNDC VALUES (?, ?, ?, ?)",
              {Value::Of("CUR" + std::to_string(c)), Value::Of(MonthsBefore(o_.year, o_.month, m, day)),
               Value::Of(day == 1 ? rate : rate + 0.001 * (day - 1)), Value::Of(6.0 + c)}));
        }
      }
    }
    for (long i = 0; i < o_.loans; ++i) TOLVS_RETURN_IF_ERROR(Loan(i));
    return Status::Ok();
  }

  // The 12 kinds of loan class of one copy, with the variables of its insurance concept.
  Status Classes(int copy) {
    for (int late = 0; late < 3; ++late) {
      for (int bits = 0; bits < 4; ++bits) {
        const bool interest = bits & 1, insurance = bits & 2;
        const std::string currency = "CUR" + std::to_string((bits + 4 * copy) % o_.currencies);
        TOLVS_RETURN_IF_ERROR(db_.Execute(
            "INSERT INTO CMP (CLASE_PRE, CPTO_K, CPTO_I, SALDO_EXCLUIDO, CPTO_S, VALOR_MIN_SEG, CPTO_IM, "
            "TIPINT_IM, SUMA_PUNTOS, PUNTOS_IM, TASA_IM, MONEDAINTM) VALUES (?, ?, ?, 0, ?, 500000, ?, ?, ?, "
            "2, ?, ?)",
            {Value::Of(ClassCode(interest, insurance, late, copy)), Value::Of(ConceptCode("K", copy)),
             Value::Of(interest ? ConceptCode("I", copy) : ""),
             Value::Of(insurance ? ConceptCode("S", copy) : ""),
             Value::Of(late == 2 ? "" : ConceptCode("IM", copy)), Value::Of(late == 1 ? "Moneda" : "Fija"),
             Value::Of(bits % 2 ? "S" : "N"), Value::Of(late == 0 ? 18.0 : 0.0),
             Value::Of(late == 1 ? currency : std::string())}));
      }
    }
    const std::string life = copy == 0 ? "3" : std::to_string(3 + copy % 5);
    const std::string property = copy == 0 ? "1.2" : "1." + std::to_string(copy % 10);
    return db_.Execute(
        "INSERT INTO CPTVAR VALUES (?, 'Fct_Seg_Vida', ?), (?, 'Fct_Seg_Inm', ?), (?, 'CAVAH', ?)",
        {Value::Of(ConceptCode("S", copy)), Value::Of(life), Value::Of(ConceptCode("S", copy)),
         Value::Of(property), Value::Of(ConceptCode("S", copy)), Value::Of(AppraisalCode(copy))});
  }

  Status Cap() {
    TOLVS_RETURN_IF_ERROR(db_.Execute("UPDATE TNM SET TOPE = ?", {Value::Of(o_.cap)}));
    return db_.Execute(
        "INSERT INTO NETO (TIPO_NOMINA, ANO, MES, EMPLEADO, VALOR) SELECT TIPO_NOMINA, ?, ?, EMPLEADO, "
        "SUM(CUOTA) * 1.6 + 50000 FROM MSP GROUP BY TIPO_NOMINA, EMPLEADO",
        {Value::Of(int64_t{o_.year}), Value::Of(int64_t{o_.month})});
  }

  // Interest was last charged at the end of the month before the period.
  std::string PreviousMonthEnd() const {
    const int index = o_.year * 12 + (o_.month - 1) - 1;
    return Date(index / 12, index % 12 + 1, DaysIn(index / 12, index % 12 + 1));
  }

  Status Loan(long i) {
    std::string key, employee;
    if (o_.keys == KeyShape::kPadded) {
      char text[24];
      std::snprintf(text, sizeof text, "L%09ld", i);
      key = text;
      std::snprintf(text, sizeof text, "E%08ld", o_.cap > 0 ? i / 3 : i);
      employee = text;
    } else {
      key = MixedKey(shape_random_, kLoanPrefixes, i, 20);
      employee = MixedKey(shape_random_, kEmployeePrefixes, i, 30);
    }
    const int copy =
        o_.classes_per_kind == 1 ? 0 : static_cast<int>(ShapeBetween(0, o_.classes_per_kind - 1));
    const bool interest = Uniform() < 0.5;
    const double insurance_draw = Uniform();
    const bool computed = insurance_draw < 0.5, fixed = insurance_draw >= 0.5 && insurance_draw < 0.6;
    const int late = Uniform() < 1.0 / 3 ? 1 : (Uniform() < 0.8 ? 0 : 2);
    const bool generate = Uniform() < o_.generated_share;
    const double valor = 1000000.0 * static_cast<double>(Between(1, 200));
    const long periods = Between(6, 120), run = Between(0, periods - 1);
    const double rate = 8 + static_cast<double>(Between(0, 160)) / 10;
    const double balance = valor * static_cast<double>(periods - run) / static_cast<double>(periods);
    const double installment = generate ? 0 : std::round(balance / static_cast<double>(periods - run) * 1.1);
    const char* type = kTypes[Between(0, 2)];
    TOLVS_RETURN_IF_ERROR(db_.Execute(
        "INSERT INTO MSP VALUES (?, ?, ?, ?, '2022-01-01', ?, ?, 30, ?, ?, 30, ?, ?, ?, ?, '0', ?, ?)",
        {Value::Of(key), Value::Of(employee), Value::Of(ClassCode(interest, computed || fixed, late, copy)),
         Value::Of(type), Value::Of(valor), Value::Of(int64_t{periods * 30}),
         Value::Of(interest ? (Uniform() < 0.2 ? "V" : "A") : ""), Value::Of(rate),
         Value::Of(int64_t{run * 30}), Value::Of(PreviousMonthEnd()), Value::Of(installment),
         Value::Of(Uniform() < 0.3 ? "J" : "N"), Value::Of(computed ? "H" : ""),
         Value::Of(fixed ? 15000.0 + static_cast<double>(Between(0, 100)) * 100 : 0.0)}));
    TOLVS_RETURN_IF_ERROR(db_.Execute("INSERT INTO SLD VALUES (?, ?, ?, ?)",
                                      {Value::Of(key), Value::Of(ConceptCode("K", copy)), Value::Of(balance),
                                       Value::Of(Uniform() < 0.2 ? std::round(balance * 0.05) : 0.0)}));
    if (Uniform() < o_.pending_share) {
      const long rows = Between(1, o_.max_pending);
      for (long r = 0; r < rows; ++r) {
        TOLVS_RETURN_IF_ERROR(db_.Execute(
            "INSERT INTO LIB VALUES (?, ?, ?, ?, ?, ?)",
            {Value::Of(employee), Value::Of(key), Value::Of(Date(2023, static_cast<int>(r % 12) + 1, 15)),
             Value::Of(static_cast<double>(Between(1, 50)) * 10000), Value::Of(0.0),
             Value::Of(Uniform() < 0.9 ? "REF" + std::to_string(r) : std::string())}));
      }
    }
    if (o_.request_share > 0 &&
        std::uniform_real_distribution<double>(0, 1)(shape_random_) < o_.request_share) {
      const long kind = ShapeBetween(0, 2);
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("INSERT INTO MAM VALUES (?, ?)", {Value::Of(key), kind == 0   ? Value::Of("G")
                                                                        : kind == 1 ? Value::Of("N")
                                                                                    : Value::Null()}));
    }
    if (computed) {
      // The latest appraisal first; any others a month apart before it.
      const long appraisals = o_.max_appraisals == 1 ? 1 : ShapeBetween(1, o_.max_appraisals);
      for (long a = 0; a < appraisals; ++a) {
        const long value = a == 0 ? Between(50, 900) : ShapeBetween(50, 900);
        TOLVS_RETURN_IF_ERROR(db_.Execute("INSERT INTO DCPT VALUES (?, ?, ?, ?)",
                                          {Value::Of(AppraisalCode(copy)), Value::Of(key),
                                           Value::Of(MonthsBefore(2023, 6, static_cast<int>(a), 1)),
                                           Value::Of(std::to_string(value) + "000000.00")}));
      }
    }
    return Status::Ok();
  }

  Database& db_;
  const GeneratorOptions& o_;
  std::mt19937_64 random_;
  std::mt19937_64 shape_random_;
};

}  // namespace

GeneratorOptions Varied(GeneratorOptions base) {
  base.classes_per_kind = 8;
  base.currencies = 24;
  base.rates_per_month = 4;
  base.max_appraisals = 4;
  base.pending_share = 0.5;
  base.generated_share = 0.5;
  base.request_share = 0.3;
  base.keys = KeyShape::kMixed;
  return base;
}

bool DefaultShape(const GeneratorOptions& o) {
  const GeneratorOptions d;
  return o.classes_per_kind == d.classes_per_kind && o.currencies == d.currencies &&
         o.rates_per_month == d.rates_per_month && o.max_appraisals == d.max_appraisals &&
         o.pending_share == d.pending_share && o.generated_share == d.generated_share &&
         o.request_share == d.request_share && o.keys == d.keys;
}

Status GeneratePayroll(Database& db, const GeneratorOptions& options) { return Generator(db, options).Run(); }

}  // namespace tolvs::bench
