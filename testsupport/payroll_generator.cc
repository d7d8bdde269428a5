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
constexpr int kCurrencies = 4;

std::string Date(int year, int month, int day) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Class code for the combination of interest, insurance and late-interest kind (0 class rate, 1 currency,
// 2 none).
std::string ClassCode(bool interest, bool insurance, int late) {
  return "C" + std::to_string((interest ? 1 : 0) + (insurance ? 2 : 0) + 4 * late);
}

class Generator {
 public:
  Generator(Database& db, const GeneratorOptions& options) : db_(db), o_(options), random_(options.seed) {}

  Status Run() {
    TOLVS_RETURN_IF_ERROR(db_.Begin(true));
    Status s = Fill();
    if (!s.ok()) {
      db_.Rollback();
      return s;
    }
    return db_.Commit();
  }

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
  long Between(long low, long high) { return std::uniform_int_distribution<long>(low, high)(random_); }

  Status Fill() {
    TOLVS_RETURN_IF_ERROR(db_.Execute(
        "INSERT INTO VSV VALUES ('MSP:GenNomina', 'N', 'Tipo de Generacion a Nomina', 'Alfanumerica'), "
        "('MSP:DEBUGTOLVU', '0', 'Visualiza proceso TOLVU', 'Numerica'), "
        "('MSPDEBUGINT', '0', 'Visualiza en TOLVU los Intereses', 'Numerica')"));
    for (int t = 0; t < 3; ++t) {
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("INSERT INTO TNM VALUES (?, ?)",
                      {Value::Of(kTypes[t]), Value::Of(static_cast<double>(kTypeDays[t]))}));
      const int last = t == 0 ? DaysIn(o_.year, o_.month) : kTypeDays[t];
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("INSERT INTO CPR VALUES (?, ?, ?, ?, ?)",
                      {Value::Of(kTypes[t]), Value::Of(int64_t{o_.year}), Value::Of(int64_t{o_.month}),
                       Value::Of(Date(o_.year, o_.month, 1)), Value::Of(Date(o_.year, o_.month, last))}));
    }
    for (int late = 0; late < 3; ++late) {
      for (int bits = 0; bits < 4; ++bits) {
        const bool interest = bits & 1, insurance = bits & 2;
        TOLVS_RETURN_IF_ERROR(
            db_.Execute("INSERT INTO CMP VALUES (?, 'K1', ?, 0, ?, 500000, ?, ?, ?, 2, ?, ?)",
                        {Value::Of(ClassCode(interest, insurance, late)), Value::Of(interest ? "I1" : ""),
                         Value::Of(insurance ? "S1" : ""), Value::Of(late == 2 ? "" : "IM1"),
                         Value::Of(late == 1 ? "Moneda" : "Fija"), Value::Of(bits % 2 ? "S" : "N"),
                         Value::Of(late == 0 ? 18.0 : 0.0),
                         Value::Of(late == 1 ? "CUR" + std::to_string(bits % kCurrencies) : std::string())}));
      }
    }
    TOLVS_RETURN_IF_ERROR(
        db_.Execute("INSERT INTO CPTVAR VALUES ('S1', 'Fct_Seg_Vida', '3'), "
                    "('S1', 'Fct_Seg_Inm', '1.2'), ('S1', 'CAVAH', 'HIPOTECA')"));
    // Currency rates: one a month, ending with the run's month.
    for (int c = 0; c < kCurrencies; ++c) {
      for (int m = o_.rate_months - 1; m >= 0; --m) {
        const int index = o_.year * 12 + (o_.month - 1) - m;
        TOLVS_RETURN_IF_ERROR(
            db_.Execute("INSERT INTO MNDC VALUES (?, ?, ?, ?)",
                        {Value::Of("CUR" + std::to_string(c)), Value::Of(Date(index / 12, index % 12 + 1, 1)),
                         Value::Of(6.0 + c + 0.01 * (m % 50)), Value::Of(6.0 + c)}));
      }
    }
    for (long i = 0; i < o_.loans; ++i) TOLVS_RETURN_IF_ERROR(Loan(i));
    return Status::Ok();
  }

  // Interest was last charged at the end of the month before the period.
  std::string PreviousMonthEnd() const {
    const int index = o_.year * 12 + (o_.month - 1) - 1;
    return Date(index / 12, index % 12 + 1, DaysIn(index / 12, index % 12 + 1));
  }

  Status Loan(long i) {
    char key[24], employee[24];
    std::snprintf(key, sizeof key, "L%09ld", i);
    std::snprintf(employee, sizeof employee, "E%08ld", i);
    const bool interest = Uniform() < 0.5;
    const double insurance_draw = Uniform();
    const bool computed = insurance_draw < 0.5, fixed = insurance_draw >= 0.5 && insurance_draw < 0.6;
    const int late = Uniform() < 1.0 / 3 ? 1 : (Uniform() < 0.8 ? 0 : 2);
    const bool generate = Uniform() < 0.1;
    const double valor = 1000000.0 * static_cast<double>(Between(1, 200));
    const long periods = Between(6, 120), run = Between(0, periods - 1);
    const double rate = 8 + static_cast<double>(Between(0, 160)) / 10;
    const double balance = valor * static_cast<double>(periods - run) / static_cast<double>(periods);
    const double installment = generate ? 0 : std::round(balance / static_cast<double>(periods - run) * 1.1);
    const char* type = kTypes[Between(0, 2)];
    TOLVS_RETURN_IF_ERROR(db_.Execute(
        "INSERT INTO MSP VALUES (?, ?, ?, ?, '2022-01-01', ?, ?, 30, ?, ?, 30, ?, ?, ?, ?, '0', ?, ?)",
        {Value::Of(key), Value::Of(employee), Value::Of(ClassCode(interest, computed || fixed, late)),
         Value::Of(type), Value::Of(valor), Value::Of(int64_t{periods * 30}),
         Value::Of(interest ? (Uniform() < 0.2 ? "V" : "A") : ""), Value::Of(rate),
         Value::Of(int64_t{run * 30}), Value::Of(PreviousMonthEnd()), Value::Of(installment),
         Value::Of(Uniform() < 0.3 ? "J" : "N"), Value::Of(computed ? "H" : ""),
         Value::Of(fixed ? 15000.0 + static_cast<double>(Between(0, 100)) * 100 : 0.0)}));
    TOLVS_RETURN_IF_ERROR(db_.Execute(
        "INSERT INTO SLD VALUES (?, 'K1', ?, ?)",
        {Value::Of(key), Value::Of(balance), Value::Of(Uniform() < 0.2 ? std::round(balance * 0.05) : 0.0)}));
    if (Uniform() < 0.25) {
      const long rows = Between(1, o_.max_pending);
      for (long r = 0; r < rows; ++r) {
        TOLVS_RETURN_IF_ERROR(db_.Execute(
            "INSERT INTO LIB VALUES (?, ?, ?, ?, ?, ?)",
            {Value::Of(employee), Value::Of(key), Value::Of(Date(2023, static_cast<int>(r % 12) + 1, 15)),
             Value::Of(static_cast<double>(Between(1, 50)) * 10000), Value::Of(0.0),
             Value::Of(Uniform() < 0.9 ? "REF" + std::to_string(r) : std::string())}));
      }
    }
    if (computed) {
      TOLVS_RETURN_IF_ERROR(
          db_.Execute("INSERT INTO DCPT VALUES ('HIPOTECA', ?, '2023-06-01', ?)",
                      {Value::Of(key), Value::Of(std::to_string(Between(50, 900)) + "000000.00")}));
    }
    return Status::Ok();
  }

  Database& db_;
  const GeneratorOptions& o_;
  std::mt19937_64 random_;
};

}  // namespace

Status GeneratePayroll(Database& db, const GeneratorOptions& options) { return Generator(db, options).Run(); }

}  // namespace tolvs::bench
