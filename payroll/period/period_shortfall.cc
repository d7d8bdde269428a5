/*
 * Reads back from the database what was computed for a period but not deducted whole.
 * ReadShortfall asks KeepsShortfall whether the table is there, selects kShortfallColumns, turns
 * each row into an entry through ShortfallOfRow and sorts what it added with ShortfallBefore.
 * ShortfallOfRow checks part, reason and both amounts, so one bad row ends the whole read with an
 * error.
 */
#include "payroll/period/period_shortfall.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "host/text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/schema.h"

namespace tolvs::payroll {
namespace {

// The position is both the rank ShortfallPartOrder returns and the index into kPartNames, so the
// two arrays and the 4 in that loop must change together.
constexpr const char* kParts[] = {"IM", "S", "I", "K"};
constexpr const char* kPartNames[] = {"late interest", "insurance", "interest", "capital"};

// NULL and text are refused rather than taken as 0. An infinite amount is already in *out when the
// error comes back, so *out counts only when the status is Ok.
Status AmountOf(const Value& v, const std::string& what, double* out) {
  if (v.kind == Value::Kind::Real) {
    *out = v.real;
  } else if (v.kind == Value::Kind::Integer) {
    *out = static_cast<double>(v.integer);
  } else {
    return Status::Error(what + " holds " + (v.is_null() ? "NULL" : QuotedForMessage(v.AsText())) +
                         ", which is not a number");
  }
  // An infinite amount (SQLite stores 1e999 as one) would carry into the balances and every report.
  if (!std::isfinite(*out))
    return Status::Error(what + " holds " + QuotedForMessage(v.AsText()) + ", which is not a finite number");
  return Status::Ok();
}

}  // namespace

int ShortfallPartOrder(const std::string& part) {
  for (int i = 0; i < 4; ++i) {
    if (part == kParts[i]) return i;
  }
  return -1;
}

const char* ShortfallPartName(const std::string& part) {
  const int at = ShortfallPartOrder(part);
  return at < 0 ? "part" : kPartNames[at];
}

Status KeepsShortfall(Database& db, bool* keeps) {
  std::vector<std::string> columns;
  // A missing table shows as an empty column list, not as an error.
  TOLVS_RETURN_IF_ERROR(db.TableColumns(kShortfallTable, &columns));
  *keeps = !columns.empty();
  return Status::Ok();
}

// ShortfallOfRow reads these by position, CALCULADO as 5 and MOTIVO as 7 from `first`, so a column
// moved here must move there too.
const char kShortfallColumns[] =
    "TIPO_NOMINA, N_PRESTAMO, EMPLEADO, PARTE, CONCEPTO, CALCULADO, DEDUCIDO, MOTIVO";

Status ShortfallOfRow(const Cursor& row, int first, const ShortfallQuery& query, ShortfallEntry* r) {
  const auto column = [&](int i) { return row.Get(first + i); };
  r->type = std::string(RTrim(column(0).AsText()));
  // The period is not among the selected columns, so `query` must be the one the row was selected
  // with.
  r->year = query.year;
  r->month = query.month;
  r->period = query.period;
  r->loan = std::string(RTrim(column(1).AsText()));
  r->employee = std::string(RTrim(column(2).AsText()));
  r->part = UpperTrimmed(column(3).AsText());
  r->concept_code = std::string(RTrim(column(4).AsText()));
  r->reason = UpperTrimmed(column(7).AsText());
  const std::string what = std::string(kShortfallTable) + " of loan " + QuotedForMessage(r->loan) +
                           ", part " + QuotedForMessage(r->part);
  if (ShortfallPartOrder(r->part) < 0) {
    return Status::Error(std::string(kShortfallTable) + " of loan " + QuotedForMessage(r->loan) +
                         ": PARTE holds " + QuotedForMessage(column(3).AsText()) +
                         ", which is no part (IM, S, I or K)");
  }
  if (r->reason != "TOPE" && r->reason != "APLZ") {
    return Status::Error(what + ": MOTIVO holds " + QuotedForMessage(column(7).AsText()) +
                         ", which is no reason (TOPE or APLZ)");
  }
  TOLVS_RETURN_IF_ERROR(AmountOf(column(5), what + ": CALCULADO", &r->computed));
  return AmountOf(column(6), what + ": DEDUCIDO", &r->deducted);
}

// Comparing ranks gives IM, S, I, K; compared as text the codes would come out I, IM, K, S.
bool ShortfallBefore(const ShortfallEntry& a, const ShortfallEntry& b) {
  return std::make_tuple(a.type, a.loan, ShortfallPartOrder(a.part)) <
         std::make_tuple(b.type, b.loan, ShortfallPartOrder(b.part));
}

Status ReadShortfall(Database& db, const ShortfallQuery& query, std::vector<ShortfallEntry>* rows) {
  bool keeps = false;
  TOLVS_RETURN_IF_ERROR(KeepsShortfall(db, &keeps));
  if (!keeps) return Status::Ok();
  std::string sql = std::string("SELECT ") + kShortfallColumns + " FROM " + kShortfallTable +
                    " WHERE ANO = ? AND MES = ? AND PERIODO = ?";
  std::vector<Value> params{Value::Of(int64_t{query.year}), Value::Of(int64_t{query.month}),
                            Value::Of(int64_t{query.period})};
  const std::pair<const char*, const std::string*> filters[] = {
      {"TIPO_NOMINA", &query.type}, {"N_PRESTAMO", &query.loan}, {"EMPLEADO", &query.employee}};
  // A filter adds its condition and its parameter together, which keeps placeholders and values in
  // step: with only a loan given, N_PRESTAMO = ? is the fourth placeholder and the loan the fourth
  // value.
  for (const auto& [column, value] : filters) {
    if (value->empty()) continue;
    sql += std::string(" AND ") + column + " = ?";
    params.push_back(Value::Of(*value));
  }
  std::unique_ptr<Cursor> cursor;
  TOLVS_RETURN_IF_ERROR(db.Query(sql, params, &cursor));
  // Rows the caller already had in the vector keep their places; only those added from here on are
  // sorted.
  const std::size_t first = rows->size();
  bool has_row = false;
  while (true) {
    TOLVS_RETURN_IF_ERROR(cursor->Next(&has_row));
    if (!has_row) break;
    ShortfallEntry r;
    TOLVS_RETURN_IF_ERROR(ShortfallOfRow(*cursor, 0, query, &r));
    rows->push_back(std::move(r));
  }
  std::sort(rows->begin() + static_cast<std::ptrdiff_t>(first), rows->end(), ShortfallBefore);
  return Status::Ok();
}

}  // namespace tolvs::payroll
