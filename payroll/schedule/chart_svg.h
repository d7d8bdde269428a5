// What an SVG chart is drawn with: coordinates and text as SVG carries them, and round scales for its axes.
#ifndef TOLVS_PAYROLL_SCHEDULE_CHART_SVG_H_
#define TOLVS_PAYROLL_SCHEDULE_CHART_SVG_H_

#include <string>
#include <string_view>

namespace tolvs::payroll {

// A coordinate, to a thousandth of a pixel.
std::string Px(double v);

// Text for an element or an attribute: markup characters escaped, control characters (which XML cannot
// carry) shown as U+FFFD.
std::string Xml(std::string_view text);

// An axis from 0 to `top` in steps of 1, 2 or 5 times a power of ten, about five of them.
struct Axis {
  double step = 1;
  int steps = 1;
  double top() const { return step * steps; }
};

// The round axis that reaches `most` (one step for nothing, or a value that is not a finite number).
Axis RoundAxis(double most);

// A tick's value with its thousands grouped, as many decimals as the step needs.
std::string TickText(double value, double step);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_SCHEDULE_CHART_SVG_H_
