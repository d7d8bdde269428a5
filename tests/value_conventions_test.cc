// The host's value conventions: rounding, decimals, REAL as text, numbers from text, text fields, pictures
// and day serials. Each table row names itself when it fails.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/day_serial.h"
#include "host/decimal.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "host/real_text.h"
#include "host/records.h"
#include "host/text.h"

namespace tolvs {
namespace {

TEST(RoundReal, HalvesAwayFromZeroAtEachStepTheModuleUses) {
  struct Row {
    Real x;
    int places;
    Real expected;
  };
  const Row rows[] = {
      {100.5, 0, 101},
      {-100.5, 0, -101},
      {234.4 - 100, 0, 134},
      {0.5, 0, 1},
      {-0.4, 0, 0},
      {2.675, 2, 2.68},
      {1.005, 2, 1.01},
      {0.1 + 0.2, 1, 0.3},
      // Binary noise below the 15th digit does not move a half: 20.69372245 is written 20.6937224500000.
      {20.69372245, 4, 20.6937},
      {20.69375, 4, 20.6938},
      {20.693722, 4, 20.6937},
      {0.01724475, 6, 0.017245},
      {0.01724474999999, 6, 0.017245},  // 0.0172447499999900: rounds on the 7th digit, a 7
      {0.0172444999, 6, 0.017244},
      {0.0005 / 1200, 6, 0},
      {4614492.4999999995, 0, 4614493} /* a half at 15 digits */,
      {94559.6, 0, 94560},
      {1e20, 0, 1e20},
      {123456789012345.5, 0, 123456789012346},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RoundReal(row.x, row.places), row.expected)
        << "ROUND(" << RealToText(row.x) << ", 1e-" << row.places << ")";
  }
  EXPECT_TRUE(std::isnan(RoundReal(std::nan(""), 0)));
}

// The definition of a REAL in decimal arithmetic, all in text: the 15-digit text std::to_chars writes, as
// fixed notation, parsed.
Decimal ThroughText(Real x) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 14);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(text.substr(e + 1))) - 14;
  const int size = static_cast<int>(digits.size());
  std::string fixed;
  if (exponent >= 0) {
    fixed = digits + std::string(static_cast<std::size_t>(exponent), '0');
  } else if (size > -exponent) {
    fixed = digits.substr(0, static_cast<std::size_t>(size + exponent)) + "." +
            digits.substr(static_cast<std::size_t>(size + exponent));
  } else {
    fixed = "0." + std::string(static_cast<std::size_t>(-exponent - size), '0') + digits;
  }
  Decimal d;
  EXPECT_TRUE(Decimal::Parse((negative ? "-" : "") + fixed, &d)) << fixed;
  return d;
}

// A decimal back to the nearest REAL through its text.
Real BackThroughText(const Decimal& d) { return std::strtod(d.ToText().c_str(), nullptr); }

bool SameBits(Real a, Real b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// RoundReal and Decimal's reading and writing of REALs work in integers where they can; the text path is the
// definition they must match bit for bit, sign of zero included.
TEST(RoundReal, GivesTheTextPathsDoubleForEveryInput) {
  const auto by_text = [](Real x, int places) {
    if (x == 0) return Real{0};
    return BackThroughText(ThroughText(x).Rounded(places));
  };
  const auto check = [&](Real x, int places) {
    const Real expected = by_text(x, places);
    const Real fast = RoundReal(x, places);
    const Real decimal = Decimal::FromReal(x).Rounded(places).ToReal();
    if (SameBits(fast, expected) && SameBits(decimal, expected) &&
        (x == 0 || Decimal::FromReal(x) == ThroughText(x)))
      return true;
    ADD_FAILURE() << std::hexfloat << x << std::defaultfloat << " (" << RealToText(x) << ") at " << places
                  << " places: RoundReal " << fast << ", Decimal " << decimal << ", text " << expected;
    return false;
  };
  const int kPlaces[] = {0, 1, 2, 4, 6, 8, 15, 22, 23, -1, -3};
  // Edges of the integer path (2^-26, 2^49), halves at 15 digits and at each step, ties to even in the 16th
  // digit, carries to a new power of ten, and values the integer path leaves to the text one.
  const Real edges[] = {0.0,
                        -0.0,
                        0.5,
                        1.5,
                        2.5,
                        0.49999999999999994,
                        12345678901234.25,
                        12345678901234.75,
                        1234567890123.125,
                        100000000000000.5,
                        100000000000001.5,
                        999999999999999.5,
                        9.999999999999995,
                        99999.99999999999,
                        4614492.4999999995,
                        0.0005 / 1200,
                        std::ldexp(1.0, -26),
                        std::nextafter(std::ldexp(1.0, -26), 0.0),
                        std::ldexp(1.0, 49),
                        std::nextafter(std::ldexp(1.0, 49), 0.0),
                        1e-8,
                        1e15,
                        1e20,
                        1e-300,
                        5e-324,
                        std::numeric_limits<Real>::max(),
                        std::numeric_limits<Real>::min()};
  for (const Real x : edges) {
    for (const int places : kPlaces) {
      check(x, places);
      check(-x, places);
    }
  }
  // Many values: halves of every step (k + 0.5 at 10^-p), their neighbours, amounts times rates, random
  // magnitudes from 1e-12 to 1e17 and random bit patterns, both signs.
  std::mt19937_64 random(20240301);
  std::uniform_real_distribution<Real> unit(0.0, 1.0);
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const int places = kPlaces[i % 8];
    Real x;
    switch (i % 5) {
      case 0:
        x = (std::floor(unit(random) * 1e7) + 0.5) / std::pow(10.0, places);
        break;
      case 1:
        x = std::nextafter((std::floor(unit(random) * 1e9) + 0.5) / std::pow(10.0, places),
                           unit(random) < 0.5 ? 0.0 : 1e300);
        break;
      case 2:
        x = std::floor(unit(random) * 1e9) * (std::floor(unit(random) * 1e6) / 1e8);
        break;
      case 3:
        x = std::bit_cast<Real>(random());
        if (!std::isfinite(x)) continue;
        break;
      default:
        x = std::pow(10.0, -12 + 29 * unit(random));
        break;
    }
    if (unit(random) < 0.5) x = -x;
    if (!check(x, places)) ++failures;
  }
}

// Exact products carry more than 53 bits of coefficient: Decimal's REAL is still the text's nearest one.
TEST(Decimal, ToRealIsTheNearestDoubleToTheText) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<Real> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const Real x = std::pow(10.0, -10 + 22 * unit(random)) * (unit(random) < 0.5 ? -1 : 1);
    const Real y = std::pow(10.0, -10 + 22 * unit(random));
    const Decimal d = Decimal::FromReal(x) * Decimal::FromReal(y);
    ASSERT_TRUE(SameBits(d.ToReal(), BackThroughText(d))) << d.ToText();
    const Decimal q = Decimal::FromReal(x).DividedBy(Decimal::FromReal(y), 12);
    ASSERT_TRUE(SameBits(q.ToReal(), BackThroughText(q))) << q.ToText();
  }
}

TEST(Decimal, ExactSumsProductsAndQuotients) {
  Decimal rate;
  ASSERT_TRUE(Decimal::Parse("0.00000333", &rate));
  Decimal value;
  ASSERT_TRUE(Decimal::Parse("150000000.00", &value));
  EXPECT_EQ((rate * value * Decimal::FromInteger(30)).ToText(), "14985");
  EXPECT_EQ((Decimal::FromReal(0.1) + Decimal::FromReal(0.2)).ToText(), "0.3");
  EXPECT_EQ(Decimal::FromInteger(10).DividedBy(Decimal::FromInteger(4), 20).ToReal(), 2.5);
  EXPECT_EQ(Decimal::FromInteger(1).DividedBy(Decimal::FromInteger(12), 30).ToReal(), 1.0 / 12);
  EXPECT_EQ(Decimal::FromInteger(-2).DividedBy(Decimal::FromInteger(3), 4).ToText(), "-0.6667");
  EXPECT_EQ(Decimal::FromReal(-0.0).ToText(), "0");
  EXPECT_EQ(Decimal::FromReal(1e-300).Rounded(8).ToText(), "0");
  // Products past 36 digits keep their leading digits.
  const Decimal big = Decimal::FromReal(1.23456789012345e100);
  EXPECT_DOUBLE_EQ((big * big).ToReal(), 1.23456789012345e100 * 1.23456789012345e100);
  EXPECT_EQ((Decimal::FromReal(1e200) * Decimal::FromReal(1e200)).ToReal(), HUGE_VAL);
  // Coefficients past 64 bits are written whole, zeros inside them too.
  for (const char* text : {"123456789012345678901234567890.5", "-100000000000000000000000000000001",
                           "18446744073709551616", "99999999999999999999999999999999.9999",
                           "0.000000000000000000000000000000000012345678901234567890123"}) {
    Decimal d;
    ASSERT_TRUE(Decimal::Parse(text, &d)) << text;
    EXPECT_EQ(d.ToText(), text);
    EXPECT_EQ(d.ToReal(), std::strtod(text, nullptr)) << text;
  }
  Decimal not_a_number;
  EXPECT_FALSE(Decimal::Parse("12a", &not_a_number));
  EXPECT_FALSE(Decimal::Parse("", &not_a_number));
}

// A REAL at 15 significant digits, from the text std::to_chars writes of it, put into fixed notation and read
// back: a reference made without FromReal.
Decimal FifteenDigitsOf(Real x) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 14);
  std::string text(buffer, written.ptr);  // [-]d.ddddddddddddddde[+-]x
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const std::size_t e = text.find('e');
  const std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  const int exponent = std::stoi(text.substr(e + 1)) - 14;
  const int size = static_cast<int>(digits.size());
  std::string fixed;
  if (exponent >= 0) {
    fixed = digits + std::string(static_cast<std::size_t>(exponent), '0');
  } else if (-exponent < size) {
    fixed = digits.substr(0, static_cast<std::size_t>(size + exponent)) + "." +
            digits.substr(static_cast<std::size_t>(size + exponent));
  } else {
    fixed = "0." + std::string(static_cast<std::size_t>(-exponent - size), '0') + digits;
  }
  Decimal d;
  EXPECT_TRUE(Decimal::Parse((negative ? "-" : "") + fixed, &d)) << fixed;
  return d;
}

// FromReal takes the shortest text when it has 15 digits or fewer: it must be the 15-digit value always,
// across amounts of cents, decade edges, the last bits of a double, subnormals and any bit pattern.
TEST(Decimal, FromRealIsTheValueAtFifteenDigits) {
  std::vector<Real> values = {0.1 + 0.2,
                              1.0 / 3,
                              2.0 / 3,
                              1234.56,
                              0.015,
                              999.9999999999999,
                              1000,
                              std::nextafter(1000.0, 2000.0),
                              std::nextafter(1000.0, 0.0),
                              9007199254740992.0,
                              9007199254740994.0,
                              123456789012345.0,
                              1234567890123456.0,
                              99999999999999.99,
                              999999999999999.9,
                              5e-324,
                              1e-310,
                              2.2250738585072014e-308,
                              std::numeric_limits<Real>::max(),
                              1e22,
                              1e23,
                              0.3,
                              117646128678.501};
  std::mt19937_64 random(20240301);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    Real any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    const auto cents = static_cast<int64_t>(random() % 100000000000ULL);
    values.push_back(static_cast<Real>(cents) / 100);
    values.push_back(static_cast<Real>(cents) / 1000000);
    values.push_back(static_cast<Real>(cents) * 0.01 * 1.07);  // a product, with all of a double's digits
  }
  for (const Real x : values) {
    for (const Real signed_x : {x, -x}) {
      const Decimal expected = FifteenDigitsOf(signed_x);
      const Decimal got = Decimal::FromReal(signed_x);
      ASSERT_TRUE(got == expected) << RealToText(signed_x) << ": " << got.ToText()
                                   << " != " << expected.ToText();
    }
  }
}

// ToReal scales a coefficient of at most 2^53 by a power of ten a double holds exactly in one operation: it
// must be the REAL that reading the decimal's text gives, at and past the edges of that shortcut.
TEST(Decimal, ToRealIsTheNearestReal) {
  std::vector<std::string> texts = {"9007199254740992",
                                    "9007199254740993",
                                    "900719925474099.3",
                                    "0.9007199254740993",
                                    "0.0000000000000000000001",
                                    "1.7976931348623157",
                                    "123456789012345678901234567890.123456"};
  std::mt19937_64 random(20240302);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t coefficient = random() % (1ULL << (1 + random() % 56));
    const int exponent = static_cast<int>(random() % 51) - 25;
    std::string digits = std::to_string(coefficient);
    if (exponent >= 0) {
      texts.push_back(digits + std::string(static_cast<std::size_t>(exponent), '0'));
    } else {
      if (digits.size() <= static_cast<std::size_t>(-exponent))
        digits.insert(0, static_cast<std::size_t>(-exponent) - digits.size() + 1, '0');
      digits.insert(digits.size() - static_cast<std::size_t>(-exponent), ".");
      texts.push_back(digits);
    }
  }
  for (const std::string& text : texts) {
    Decimal d;
    ASSERT_TRUE(Decimal::Parse(text, &d)) << text;
    Real expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(d.ToReal(), expected) << text;
    ASSERT_EQ((-d).ToReal(), -expected) << text;
  }
}

TEST(RealToText, FixedNotationFifteenDigits) {
  struct Row {
    Real x;
    const char* expected;
  };
  const Row rows[] = {
      {0, "0"},
      {-0.0, "0"},
      {94560, "94560"},
      {0.02, "0.02"},
      {-20, "-20"},
      {1.0 / 3, "0.333333333333333"},
      {0.1 + 0.2, "0.3"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {20.693722, "20.693722"},
      {1234.56, "1234.56"},
      {std::numeric_limits<Real>::infinity(), "inf"},
  };
  for (const Row& row : rows) EXPECT_EQ(RealToText(row.x), row.expected) << "x=" << row.expected;
}

TEST(ReadNumber, ATextThatIsNotANumberReadsAsZero) {
  struct Row {
    const char* text;
    Real expected;
  };
  const Row rows[] = {{"2", 2},     {" 2 ", 2}, {"-1.5", -1.5}, {"+3", 3},  {"1e2", 100}, {"", 0},
                      {"   ", 0},   {"abc", 0}, {"12abc", 0},   {"inf", 0}, {"nan", 0},   {"0x10", 0},
                      {"1e999", 0}, {"-", 0},   {".5", 0.5},    {"S", 0}};
  for (const Row& row : rows) EXPECT_EQ(ReadNumber(row.text), row.expected) << "text \"" << row.text << "\"";
}

TEST(LowByte, WholeNumberKeptInOneByte) {
  struct Row {
    Real x;
    Byte expected;
  };
  const Row rows[] = {{1, 1}, {0, 0}, {256, 0}, {257, 1}, {1.9, 1}, {-1, 255}, {1e30, 0}, {std::nan(""), 0}};
  for (const Row& row : rows) EXPECT_EQ(LowByte(row.x), row.expected) << "x=" << RealToText(row.x);
}

// Only spaces are trailing padding: a tab, a NUL or a byte above 127 ends the value, wherever it falls
// against the eight- and 32-byte steps the padding is passed in.
TEST(TextFields, RTrimDropsOnlyTrailingSpaces) {
  for (const char last : {'x', '\t', '\0', '\xA0'}) {
    for (std::size_t length = 0; length <= 70; ++length) {
      for (std::size_t kept = 0; kept <= length; ++kept) {
        std::string text(length, ' ');
        if (kept > 0) text[kept - 1] = last;
        if (kept > 1) text[0] = 'a';
        EXPECT_EQ(RTrim(text).size(), kept)
            << "length " << length << ", last byte kept at " << kept << ", value " << static_cast<int>(last);
      }
    }
  }
  const FixedText<1500> trace = "Cuota  ";
  EXPECT_EQ(trace.trimmed(), "Cuota");
}

TEST(TextFields, FixedTextPadsAndCutsTerminatedTextCuts) {
  FixedText<4> code = "AB";
  EXPECT_EQ(code.view(), "AB  ");
  code = "ABCDEF";
  EXPECT_EQ(code.view(), "ABCD");
  CText<5> concept_code = "CAPITAL";
  EXPECT_EQ(concept_code.view(), "CAPI");
  concept_code = "A  ";
  EXPECT_EQ(concept_code.view(), "A  ");  // kept as it stands, trailing spaces included
  concept_code = std::string_view("A\0B", 3);
  EXPECT_EQ(concept_code.view(), "A");
  EXPECT_TRUE(SameText(FixedText<10>("G"), "G  "));
  EXPECT_TRUE(EqualsFolded("g   ", "G"));
  EXPECT_FALSE(EqualsFolded(" G", "G"));
  EXPECT_TRUE(EqualsFolded("Moneda", "MONEDA  "));
  EXPECT_TRUE(EqualsFolded("", "   "));
  EXPECT_FALSE(EqualsFolded("Moned", "MONEDA"));
  EXPECT_FALSE(EqualsFolded("MONEDAS", "moneda"));
  EXPECT_FALSE(EqualsFolded("g\xC3\xA1", "G\xC3\x81"));  // only ASCII letters fold
  EXPECT_TRUE(FixedText<4>().blank());
  EXPECT_TRUE(IsBlank("\t"));  // below a space once padded: does not compare greater than the empty text
  EXPECT_FALSE(IsBlank(" x"));
}

TEST(Pictures, DatesNumbersAndZeroFilled) {
  using namespace std::chrono;
  EXPECT_EQ(PictureD6(ToDaySerial(year{2024} / 2 / 29)), "29.02.2024");
  EXPECT_EQ(PictureD6(0), "");
  EXPECT_EQ(PictureZeroFilled(2024, 4), "2024");
  EXPECT_EQ(PictureZeroFilled(3, 2), "03");
  EXPECT_EQ(PictureZeroFilled(12345, 4), "12345");
  EXPECT_EQ(PictureNumber(0.0083333333333, 15, 8), "     0.00833333");
  EXPECT_EQ(PictureNumber(0.004999999995, 15, 8), "     0.00500000");
  EXPECT_EQ(PictureNumber(0.0, 19, 8), "         0.00000000");
  EXPECT_EQ(PictureNumber(17484.0, 19, 0), "              17484");
  EXPECT_EQ(PictureNumber(-2.5, 19, 0), "                 -3");
  EXPECT_EQ(PictureNumber(1234567.5, 5, 0), "1234568");
}

TEST(DaySerials, DifferencesAcrossLeapYearsAndIsoText) {
  using namespace std::chrono;
  EXPECT_GT(ToDaySerial(year{1801} / 1 / 1), 0);
  EXPECT_EQ(ToDaySerial(year{2024} / 3 / 1) - ToDaySerial(year{2024} / 2 / 28), 2);
  EXPECT_EQ(ToDaySerial(year{2023} / 3 / 1) - ToDaySerial(year{2023} / 2 / 28), 1);
  EXPECT_EQ(ToDaySerial(year{2025} / 1 / 1) - ToDaySerial(year{2024} / 1 / 1), 366);
  EXPECT_EQ(ToDaySerial(year{1901} / 1 / 1) - ToDaySerial(year{1900} / 1 / 1), 365);  // 1900 is not leap
  const DaySerial d = ToDaySerial(year{2024} / 12 / 31);
  EXPECT_EQ(ToCivil(d), year{2024} / 12 / 31);
  EXPECT_EQ(ParseIsoDate("2024-02-29"), d - 306);
  EXPECT_EQ(FormatIsoDate(d), "2024-12-31");
  // Four digits of year, two of month and of day, each zero-filled; a year past 9999 keeps its digits.
  const struct {
    year_month_day date;
    const char* text;
  } texts[] = {{year{1800} / 12 / 29, "1800-12-29"}, {year{1801} / 1 / 1, "1801-01-01"},
               {year{2000} / 10 / 9, "2000-10-09"},  {year{2024} / 2 / 29, "2024-02-29"},
               {year{9999} / 12 / 31, "9999-12-31"}, {year{10000} / 1 / 1, "10000-01-01"},
               {year{32767} / 7 / 8, "32767-07-08"}};
  for (const auto& t : texts) EXPECT_EQ(FormatIsoDate(ToDaySerial(t.date)), t.text);
  EXPECT_EQ(FormatIsoDate(0), "");
  // Every day from 1801 to 2200 reads back as itself.
  for (DaySerial s = ToDaySerial(year{1801} / 1 / 1); s <= ToDaySerial(year{2200} / 12 / 31); ++s) {
    const std::string text = FormatIsoDate(s);
    ASSERT_EQ(ParseIsoDate(text), s) << text;
  }
  for (const char* bad :
       {"2023-02-29", "2024-13-01", "2024-1-01", "24-01-01", "", "2024/01/01", "1800-12-31"}) {
    EXPECT_FALSE(ParseIsoDate(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tolvs
