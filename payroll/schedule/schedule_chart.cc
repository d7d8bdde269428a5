#include "payroll/schedule/schedule_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"

namespace tolvs::payroll {
namespace {

// The plot's edges, in pixels from the image's top left corner.
constexpr double kLeft = 110, kRight = kChartWidth - 110, kTop = 70, kBottom = kChartHeight - 60;
constexpr int kMostDateLabels = 10;

constexpr const char* kInterestColour = "#d95f02";
constexpr const char* kCapitalColour = "#1b9e77";
constexpr const char* kInsuranceColour = "#7570b3";
constexpr const char* kBalanceColour = "#1f2937";
constexpr const char* kMadeUpOpacity = "0.4";

// A coordinate, to a thousandth of a pixel.
std::string Px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// Text for an element or an attribute: markup characters escaped, control characters (which XML cannot
// carry) shown as U+FFFD.
std::string Xml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// An axis from 0 to `top` in steps of 1, 2 or 5 times a power of ten, about five of them.
struct Axis {
  double step = 1;
  int steps = 1;
  double top() const { return step * steps; }
};

Axis RoundAxis(double most) {
  Axis axis;
  if (!(most > 0) || !std::isfinite(most)) return axis;
  const double rough = most / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double f = rough / power;
  axis.step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
  axis.steps = std::max(1, static_cast<int>(std::ceil(most / axis.step - 1e-9)));
  return axis;
}

// A tick's value with its thousands grouped, as many decimals as the step needs.
std::string TickText(double value, double step) {
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string digits = text, out;
  const std::size_t point = std::min(digits.find('.'), digits.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i < point && (point - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

double Y(double value, const Axis& axis) {
  return kBottom - std::max(0.0, value) * (kBottom - kTop) / axis.top();
}

void AxisTicks(const Axis& axis, const char* id, bool left, std::string* svg) {
  const double x = left ? kLeft : kRight;
  *svg += "<g id=\"" + std::string(id) + "\" data-top=\"" + NumberText(axis.top()) +
          "\" font-size=\"11\" text-anchor=\"" + (left ? "end" : "start") + "\">\n";
  *svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(kTop) + "\" x2=\"" + Px(x) + "\" y2=\"" + Px(kBottom) +
          "\" stroke=\"#444\"/>\n";
  for (int i = 0; i <= axis.steps; ++i) {
    const double value = axis.step * i, y = Y(value, axis);
    *svg += "<line x1=\"" + Px(left ? x - 5 : x) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(left ? x : x + 5) +
            "\" y2=\"" + Px(y) + "\" stroke=\"#444\"/>";
    *svg += "<text x=\"" + Px(left ? x - 8 : x + 8) + "\" y=\"" + Px(y + 4) + "\">" +
            TickText(value, axis.step) + "</text>\n";
  }
  *svg += "</g>\n";
}

void LegendItem(double x, const char* colour, const char* text, bool line, std::string* svg) {
  if (line) {
    *svg += "<line x1=\"" + Px(x) + "\" y1=\"44\" x2=\"" + Px(x + 18) + "\" y2=\"44\" stroke=\"" + colour +
            "\" stroke-width=\"2\"/>";
  } else {
    *svg += "<rect x=\"" + Px(x) + "\" y=\"38\" width=\"12\" height=\"12\" fill=\"" + colour + "\"" +
            (std::string_view(text).starts_with("not in CPR")
                 ? " fill-opacity=\"" + std::string(kMadeUpOpacity) + "\""
                 : std::string()) +
            "/>";
  }
  *svg += "<text x=\"" + Px(x + 24) + "\" y=\"48\">" + text + "</text>\n";
}

}  // namespace

Status ScheduleChart(const Schedule& s, std::string* svg) {
  if (!IsUtf8(s.loan) || !IsUtf8(s.type)) {
    return Status::Error("loan " + QuotedForMessage(s.loan) +
                         ": its number or payroll type is not UTF-8, which an SVG image cannot carry");
  }
  double most_balance = 0, most_amount = 0;
  bool any_made_up = false;
  for (const SchedulePeriod& p : s.periods) {
    most_balance = std::max({most_balance, p.opening, p.closing});
    most_amount = std::max(most_amount,
                           std::max(0.0, p.interest) + std::max(0.0, p.capital) + std::max(0.0, p.insurance));
    any_made_up = any_made_up || p.made_up;
  }
  const Axis balance_axis = RoundAxis(most_balance), amount_axis = RoundAxis(most_amount);
  const std::size_t count = std::max<std::size_t>(1, s.periods.size());
  const double slot = (kRight - kLeft) / static_cast<double>(count), width = slot * 0.7;

  *svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(kChartWidth) + "\" height=\"" + std::to_string(kChartHeight) + "\" viewBox=\"0 0 " +
         std::to_string(kChartWidth) + " " + std::to_string(kChartHeight) +
         "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  *svg += "<text x=\"" + Px(kLeft) + "\" y=\"22\" font-size=\"15\">Loan " + Xml(s.loan) + ", payroll type " +
          Xml(s.type) + ": " + std::to_string(s.periods.size()) + " period" +
          (s.periods.size() == 1 ? "" : "s") + (s.paid ? ", paid" : ", not paid within them") + "</text>\n";
  *svg += "<g font-size=\"12\">\n";
  LegendItem(kLeft, kBalanceColour, "closing balance, left axis", true, svg);
  LegendItem(kLeft + 200, kInterestColour, "interest", false, svg);
  LegendItem(kLeft + 290, kCapitalColour, "capital", false, svg);
  LegendItem(kLeft + 375, kInsuranceColour, "insurance; bars on the right axis", false, svg);
  if (any_made_up) LegendItem(kLeft + 590, "#888", "not in CPR: made-up period", false, svg);
  *svg += "</g>\n";
  *svg += "<rect id=\"plot\" x=\"" + Px(kLeft) + "\" y=\"" + Px(kTop) + "\" width=\"" + Px(kRight - kLeft) +
          "\" height=\"" + Px(kBottom - kTop) + "\" fill=\"none\" stroke=\"#ddd\"/>\n";
  AxisTicks(balance_axis, "balance-axis", true, svg);
  AxisTicks(amount_axis, "amount-axis", false, svg);

  *svg += "<g id=\"bars\">\n";
  for (std::size_t i = 0; i < s.periods.size(); ++i) {
    const SchedulePeriod& p = s.periods[i];
    const double x = kLeft + slot * static_cast<double>(i) + (slot - width) / 2;
    double base = 0;
    const struct {
      const char* part;
      const char* colour;
      double amount;
    } parts[] = {{"interest", kInterestColour, p.interest},
                 {"capital", kCapitalColour, p.capital},
                 {"insurance", kInsuranceColour, p.insurance}};
    for (const auto& part : parts) {
      const double top = Y(base + std::max(0.0, part.amount), amount_axis), bottom = Y(base, amount_axis);
      *svg += "<rect class=\"" + std::string(part.part) + (p.made_up ? " made-up" : "") +
              "\" data-period=\"" + PeriodName(p.year, p.month) + "\" data-amount=\"" +
              NumberText(part.amount) + "\" x=\"" + Px(x) + "\" y=\"" + Px(top) + "\" width=\"" + Px(width) +
              "\" height=\"" + Px(bottom - top) + "\" fill=\"" + part.colour + "\"" +
              (p.made_up ? " fill-opacity=\"" + std::string(kMadeUpOpacity) + "\"" : std::string()) + "/>\n";
      base += std::max(0.0, part.amount);
    }
  }
  *svg += "</g>\n";

  std::string points, balances;
  for (std::size_t i = 0; i < s.periods.size(); ++i) {
    const double x = kLeft + slot * (static_cast<double>(i) + 0.5);
    points += (i ? " " : "") + Px(x) + "," + Px(Y(s.periods[i].closing, balance_axis));
    balances += (i ? " " : "") + NumberText(s.periods[i].closing);
  }
  *svg += "<polyline id=\"balance\" data-balances=\"" + balances + "\" points=\"" + points +
          "\" fill=\"none\" stroke=\"" + kBalanceColour + "\" stroke-width=\"2\"/>\n";

  // The periods: every one when they are few, else every k-th from the first.
  const std::size_t every = (s.periods.size() + kMostDateLabels - 1) / kMostDateLabels;
  *svg += "<g id=\"periods\" font-size=\"11\" text-anchor=\"middle\">\n";
  *svg += "<line x1=\"" + Px(kLeft) + "\" y1=\"" + Px(kBottom) + "\" x2=\"" + Px(kRight) + "\" y2=\"" +
          Px(kBottom) + "\" stroke=\"#444\"/>\n";
  for (std::size_t i = 0; i < s.periods.size(); i += std::max<std::size_t>(1, every)) {
    const double x = kLeft + slot * (static_cast<double>(i) + 0.5);
    const SchedulePeriod& p = s.periods[i];
    *svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(kBottom) + "\" x2=\"" + Px(x) + "\" y2=\"" +
            Px(kBottom + 5) + "\" stroke=\"#444\"/><text x=\"" + Px(x) + "\" y=\"" + Px(kBottom + 18) +
            "\">" + PeriodName(p.year, p.month) + (p.made_up ? "*" : "") + "</text>\n";
  }
  *svg += "<text x=\"" + Px((kLeft + kRight) / 2) + "\" y=\"" + Px(kBottom + 40) +
          "\" font-size=\"12\">period" + (any_made_up ? " (* not in CPR)" : "") + "</text>\n</g>\n";
  *svg += "<text x=\"" + Px(kLeft) + "\" y=\"" + Px(kTop - 8) +
          "\" font-size=\"12\" text-anchor=\"end\">balance</text>\n";
  *svg += "<text x=\"" + Px(kRight) + "\" y=\"" + Px(kTop - 8) + "\" font-size=\"12\">per period</text>\n";
  *svg += "</svg>\n";
  return Status::Ok();
}

}  // namespace tolvs::payroll
