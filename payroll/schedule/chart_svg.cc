/*
 * Formats numbers and text for SVG and picks round axis scales; TickText takes the axis step to
 * choose its decimals.
 */
#include "payroll/schedule/chart_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvs::payroll {

std::string Px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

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
        // The cast lets the bytes of multi-byte UTF-8 characters, negative where char is signed,
        // pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

Axis RoundAxis(double most) {
  Axis axis;
  // Written as a negation so that NaN also gets the default axis.
  if (!(most > 0) || !std::isfinite(most)) return axis;
  const double rough = most / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double f = rough / power;
  // For 37, rough is 7.4 and the step 10, giving 4 steps up to 40.
  axis.step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
  // The small margin keeps rounding error from adding a step.
  axis.steps = std::max(1, static_cast<int>(std::ceil(most / axis.step - 1e-9)));
  return axis;
}

std::string TickText(double value, double step) {
  // A step of 0.2 gives 1 decimal, 0.01 gives 2.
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

}  // namespace tolvs::payroll
