// Numbers from text, decimals and pictures: nothing crashes, every result is finite, and the conversions
// agree with each other.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/decimal.h"
#include "host/number_text.h"
#include "host/picture.h"
#include "host/real_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvs;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Real x = ReadNumber(text);
  if (!std::isfinite(x)) abort();
  // A REAL written as text reads back as its 15-digit decimal value.
  const std::string written = RealToText(x);
  if (ReadNumber(written) != Decimal::FromReal(x).ToReal()) abort();
  // Rounding is idempotent and stays finite.
  for (int places : {0, 4, 6, 8}) {
    const Real r = RoundReal(x, places);
    if (!std::isfinite(r) || RoundReal(r, places) != r) abort();
  }
  // "n15.8" read back is the value rounded to 8 places.
  if (std::fabs(x) < 1e15 && ReadNumber(PictureNumber(x, 15, 8)) != RoundReal(x, 8)) abort();
  Decimal d;
  if (Decimal::Parse(text, &d)) {
    Decimal again;
    if (!Decimal::Parse(d.ToText(), &again) || !(again == d)) abort();
    (void)(d * d + d).DividedBy(Decimal::FromInteger(7), 20).ToReal();
  }
  if (size >= 4) {
    int32_t serial;
    std::memcpy(&serial, data, sizeof serial);
    serial = serial % 3000000;
    (void)PictureD6(serial);
    (void)PictureZeroFilled(serial, 4);
  }
  (void)LowByte(x);
  (void)TruncToLong(x * 1e300);
  return 0;
}
