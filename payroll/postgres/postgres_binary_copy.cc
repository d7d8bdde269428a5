/*
 * Encodes rows of values in PostgreSQL's binary COPY format. A stream is the header, then the rows
 * from AppendBinaryRows, then the trailer; BinaryColumnOf turns a column's type OID into the
 * encoding to use. A value that does not fit its column's encoding is refused rather than
 * converted, and the rows of that call are then taken back out of the buffer.
 */
#include "payroll/postgres/postgres_binary_copy.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tolvs::payroll::postgres {
namespace {

// pg_type OIDs, fixed in every server.
constexpr Oid kInt4Oid = 23;
constexpr Oid kInt8Oid = 20;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTextOid = 25;
constexpr Oid kVarcharOid = 1043;
constexpr Oid kDateOid = 1082;

// Network byte order.
template <typename T>
void AppendBig(T v, std::string* out) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  char bytes[sizeof(U)];
  // Fills from the last byte back, lowest bits first, so the int32 4 becomes 00 00 00 04 whatever
  // the machine's own byte order.
  for (std::size_t i = sizeof(U); i-- > 0;) {
    bytes[i] = static_cast<char>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
  out->append(bytes, sizeof(U));
}

// Days from 2000-01-01 of an ISO date "YYYY-MM-DD" that is a real day; false for any other text.
bool IsoDays(std::string_view text, int32_t* days) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int y = 0;
  unsigned m = 0, d = 0;
  // Each character is checked first because from_chars would accept a minus sign in the year, as
  // in "-001".
  const auto digits = [&](std::size_t at, std::size_t n, auto* v) {
    for (std::size_t i = at; i < at + n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return std::from_chars(text.data() + at, text.data() + at + n, *v).ec == std::errc();
  };
  if (!digits(0, 4, &y) || !digits(5, 2, &m) || !digits(8, 2, &d)) return false;
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  // Refuses days the calendar does not have, such as 2023-02-29. Of the real ones, 2000-01-31
  // gives 30 and 1999-12-31 gives -1.
  if (!date.ok()) return false;
  constexpr std::chrono::sys_days kEpoch =
      std::chrono::year_month_day{std::chrono::year{2000}, std::chrono::January, std::chrono::day{1}};
  *days = static_cast<int32_t>((std::chrono::sys_days{date} - kEpoch).count());
  return true;
}

// Writes a field as its int32 length and then its bytes. The value's kind has to match the column
// exactly, and each refusal comes before anything of the field is written.
bool AppendValue(const ValueView& v, BinaryColumn column, std::string* out) {
  if (v.is_null()) {
    // Length -1 marks a null and no bytes follow. This comes before the column is looked at, so a
    // null passes even for kNone.
    AppendBig(int32_t{-1}, out);
    return true;
  }
  switch (column) {
    case BinaryColumn::kInt4:
      if (v.kind != Value::Kind::Integer || v.integer < std::numeric_limits<int32_t>::min() ||
          v.integer > std::numeric_limits<int32_t>::max())
        return false;
      AppendBig(int32_t{4}, out);
      AppendBig(static_cast<int32_t>(v.integer), out);
      return true;
    case BinaryColumn::kInt8:
      if (v.kind != Value::Kind::Integer) return false;
      AppendBig(int32_t{8}, out);
      AppendBig(v.integer, out);
      return true;
    case BinaryColumn::kFloat8:
      if (v.kind != Value::Kind::Real) return false;
      AppendBig(int32_t{8}, out);
      // Copies the bits of the double, so nothing is rounded as it could be through text.
      AppendBig(std::bit_cast<uint64_t>(v.real), out);
      return true;
    case BinaryColumn::kText: {
      if (v.kind != Value::Kind::Text) return false;
      // As the text format writes it: up to a NUL byte, where the value's text ends.
      const std::string_view text = v.text.substr(0, v.text.find('\0'));
      if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
      AppendBig(static_cast<int32_t>(text.size()), out);
      out->append(text);
      return true;
    }
    case BinaryColumn::kDate: {
      int32_t days = 0;
      if (v.kind != Value::Kind::Text || !IsoDays(v.text, &days)) return false;
      AppendBig(int32_t{4}, out);
      AppendBig(days, out);
      return true;
    }
    case BinaryColumn::kNone:
      return false;
  }
  return false;
}

}  // namespace

// Other types give kNone, for which AppendValue refuses any value but null.
BinaryColumn BinaryColumnOf(Oid type) {
  switch (type) {
    case kInt4Oid:
      return BinaryColumn::kInt4;
    case kInt8Oid:
      return BinaryColumn::kInt8;
    case kFloat8Oid:
      return BinaryColumn::kFloat8;
    case kTextOid:
    case kVarcharOid:
      return BinaryColumn::kText;
    case kDateOid:
      return BinaryColumn::kDate;
    default:
      return BinaryColumn::kNone;
  }
}

// Takes the rows laid end to end: six values and three columns make two rows, each opened by its
// int16 field count. Values that do not fill whole rows are refused; no values at all succeed and
// add nothing.
bool AppendBinaryRows(const std::vector<ValueView>& values, const std::vector<BinaryColumn>& columns,
                      std::string* out) {
  const std::size_t width = columns.size();
  if (width == 0 || width > static_cast<std::size_t>(std::numeric_limits<int16_t>::max()) ||
      values.size() % width != 0)
    return false;
  const std::size_t before = out->size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % width == 0) AppendBig(static_cast<int16_t>(width), out);
    if (!AppendValue(values[i], columns[i % width], out)) {
      // Cuts off the rows begun in this call and leaves what *out held before it.
      out->resize(before);
      return false;
    }
  }
  return true;
}

std::string_view BinaryCopyHeader() {
  // The signature, then no flags and no header extension.
  static constexpr char kHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
  // The length, 11 bytes of signature and two int32 zeros, is given because the text contains zero
  // bytes, at which a plain C string would end.
  return {kHeader, 19};
}

// An int16 of -1 where the next row's field count would stand, which ends the data.
std::string_view BinaryCopyTrailer() {
  static constexpr char kTrailer[] = "\377\377";
  return {kTrailer, 2};
}

}  // namespace tolvs::payroll::postgres
