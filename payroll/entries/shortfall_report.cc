/*
 * Gathers the parts of a period's loans that were not deducted whole, puts them in one fixed order
 * and writes them as CSV, JSON or an aligned table. Reading collects the entries for the whole
 * period or loan by loan, sorts them once and moves them into the caller's vector. Printing takes
 * that vector in the order given and does not touch the database. JSON alone refuses rows, and
 * does so before it writes anything.
 */
#include "payroll/entries/shortfall_report.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "host/real_text.h"
#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/mapping/shown_text.h"
#include "payroll/period/period_shortfall.h"

namespace tolvs::payroll {
namespace {

// The order a loan posts its parts in: I, K, S, IM.
int PostedOrder(const std::string& part) { return part == "I" ? 0 : part == "K" ? 1 : part == "S" ? 2 : 3; }

std::string RowName(const ShortfallRow& r) {
  return "LIQ_FALTA row of loan " + QuotedForMessage(r.loan) + ", part " + QuotedForMessage(r.part);
}

}  // namespace

// The rows are filled only after each read has succeeded, so a failed read leaves the caller an
// empty vector, not a partial list.
Status ReadShortfall(Database& db, const EntriesQuery& query, std::vector<ShortfallRow>* rows) {
  rows->clear();
  // The rows as the close, reconcile and explain read them, each loan asked for once.
  ShortfallQuery of_period{query.year, query.month, query.period, query.type, "", ""};
  std::vector<ShortfallEntry> kept;
  // Without loans one read covers the period. With loans, `kept` gathers one read after another,
  // so the overload called here has to add to the vector, not replace it.
  if (query.loans.empty()) TOLVS_RETURN_IF_ERROR(ReadShortfall(db, of_period, &kept));
  // The set keeps a loan named twice from being listed twice.
  for (const std::string& loan : std::set<std::string>(query.loans.begin(), query.loans.end())) {
    of_period.loan = loan;
    TOLVS_RETURN_IF_ERROR(ReadShortfall(db, of_period, &kept));
  }
  std::sort(kept.begin(), kept.end(), [](const ShortfallEntry& a, const ShortfallEntry& b) {
    return std::make_tuple(std::cref(a.type), std::cref(a.loan), PostedOrder(a.part)) <
           std::make_tuple(std::cref(b.type), std::cref(b.loan), PostedOrder(b.part));
  });
  rows->reserve(kept.size());
  for (ShortfallEntry& k : kept) {
    // The values are matched to ShortfallRow by position: `computed` and `deducted` are both
    // doubles, so swapping them would still compile.
    rows->push_back({std::move(k.type), k.year, k.month, k.period, std::move(k.employee), std::move(k.loan),
                     std::move(k.part), std::move(k.concept_code), k.computed, k.deducted,
                     std::move(k.reason)});
  }
  return Status::Ok();
}

Status PrintShortfall(const std::vector<ShortfallRow>& rows, ReportFormat format, std::ostream& out,
                      CsvCells cells) {
  switch (format) {
    case ReportFormat::Csv:
      out << "type,year,month,period,employee,loan,part,concept,computed,deducted,reason\n";
      for (const ShortfallRow& r : rows) {
        out << CsvField(r.type, cells) << ',' << r.year << ',' << r.month << ',' << r.period << ','
            << CsvField(r.employee, cells) << ',' << CsvField(r.loan, cells) << ',' << CsvField(r.part, cells)
            << ',' << CsvField(r.concept_code, cells) << ',' << NumberText(r.computed) << ','
            << NumberText(r.deducted) << ',' << CsvField(r.reason, cells) << '\n';
      }
      return Status::Ok();
    case ReportFormat::Json:
      // Every text is checked before the opening bracket goes out, so a refusal in the last row
      // still leaves the output empty.
      for (const ShortfallRow& r : rows) {
        for (const std::string* text : {&r.type, &r.employee, &r.loan, &r.part, &r.concept_code, &r.reason}) {
          if (!IsUtf8(*text))
            return Status::Error(RowName(r) + ": holds " + ShownText(*text) +
                                 ", which is not UTF-8 text; JSON carries only UTF-8");
        }
      }
      out << "[";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const ShortfallRow& r = rows[i];
        out << (i ? ",\n " : "\n ") << "{\"type\": " << JsonString(r.type) << ", \"year\": " << r.year
            << ", \"month\": " << r.month << ", \"period\": " << r.period
            << ", \"employee\": " << JsonString(r.employee) << ", \"loan\": " << JsonString(r.loan)
            << ", \"part\": " << JsonString(r.part) << ", \"concept\": " << JsonString(r.concept_code)
            << ", \"computed\": " << NumberText(r.computed) << ", \"deducted\": " << NumberText(r.deducted)
            << ", \"reason\": " << JsonString(r.reason) << "}";
      }
      out << (rows.empty() ? "]\n" : "\n]\n");
      return Status::Ok();
    case ReportFormat::Table: {
      if (rows.empty()) return Status::Ok();
      // Escaping works on a copy because the caller's rows are const, and comes before measuring
      // because escaped text can be wider than the stored text.
      std::vector<ShortfallRow> shown = rows;
      for (ShortfallRow& r : shown) {
        for (std::string* text : {&r.type, &r.employee, &r.loan, &r.concept_code})
          *text = EscapedWhole(*text);
      }
      // Each column starts at least as wide as its heading ("employee" takes 8) and grows to its
      // widest value.
      std::size_t type = 4, employee = 8, loan = 4, concept_code = 7, computed = 14, deducted = 14;
      for (const ShortfallRow& r : shown) {
        type = std::max(type, DisplayWidth(r.type));
        employee = std::max(employee, DisplayWidth(r.employee));
        loan = std::max(loan, DisplayWidth(r.loan));
        concept_code = std::max(concept_code, DisplayWidth(r.concept_code));
        computed = std::max(computed, RealToText(r.computed).size());
        deducted = std::max(deducted, RealToText(r.deducted).size());
      }
      // The heading and the rows share this one layout, so they stay aligned. The reason comes
      // last and unpadded, so its length moves no other column.
      const auto line = [&](std::string_view t, std::string_view e, std::string_view l, std::string_view p,
                            std::string_view c, std::string_view a, std::string_view d,
                            std::string_view why) {
        out << Cell(t, type) << "  " << Cell(e, employee) << "  " << Cell(l, loan) << "  " << Cell(p, 4)
            << "  " << Cell(c, concept_code) << ' ' << Cell(a, computed, true) << ' '
            << Cell(d, deducted, true) << "  " << why << '\n';
      };
      line("type", "employee", "loan", "part", "concept", "computed", "deducted", "reason");
      for (const ShortfallRow& r : shown) {
        // Only the table spells out the two known reasons; CSV and JSON keep the bare code, and
        // another reason is printed as it is.
        line(r.type, r.employee, r.loan, r.part, r.concept_code, RealToText(r.computed),
             RealToText(r.deducted),
             r.reason == "TOPE"   ? "TOPE (the pay cap)"
             : r.reason == "APLZ" ? "APLZ (deferred)"
                                  : r.reason);
      }
      out << rows.size() << (rows.size() == 1 ? " part" : " parts") << " not deducted whole\n";
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace tolvs::payroll
