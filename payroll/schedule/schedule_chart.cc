/*
 * Turns a loan schedule into one SVG string, appended piece by piece in the order SVG paints, so
 * what comes later lies on top. One pass over the periods finds the largest balance, the largest
 * stacked amount and which optional features occur; these fix the two axes and the legend. Bars,
 * balance line, payoff mark, event markers and month labels then share one horizontal slot per
 * period, and heights go through Y with the axis of what is drawn. The helpers hold no state
 * except the legend, which keeps its place between entries.
 */
#include "payroll/schedule/schedule_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "payroll/mapping/message_text.h"
#include "payroll/mapping/report_text.h"
#include "payroll/period/period_plan.h"
#include "payroll/schedule/chart_svg.h"

namespace tolvs::payroll {
namespace {

// The plot's edges, in pixels from the image's top left corner; above it the title, a line on late interest
// after the payoff when there is any, and the legend in up to two rows.
constexpr double kLeft = 110, kRight = kChartWidth - 110, kTop = 112, kBottom = kChartHeight - 60;
// Distance between legend rows: with a first row at 44, the second stands at 64.
constexpr double kLegendRowHeight = 20;
constexpr int kMostDateLabels = 10;
// A generous width of a character of the legend's 12-pixel sans-serif text, so that entries never overlap.
constexpr double kLegendCharWidth = 7.2;

// The same colours serve the bars and their legend entries, so a part is recognised by colour
// alone.
constexpr const char* kInterestColour = "#d95f02";
constexpr const char* kCapitalColour = "#1b9e77";
constexpr const char* kInsuranceColour = "#7570b3";
constexpr const char* kLateColour = "#e7298a";
// Used for the balance line, the left axis and the payoff mark, which all belong to the balance.
constexpr const char* kBalanceColour = "#1f2937";
constexpr const char* kAmountColour = "#5b21b6";
// Only the legend uses this grey as the ground under its hatch; the estimated bars themselves keep
// the colours of their parts.
constexpr const char* kMadeUpSwatch = "#9ca3af";
constexpr const char* kEventColour = "#b45309";

// Pixel height of a value: 0 lies on kBottom and the axis top on kTop, since SVG's y grows
// downwards. With the plot from 112 to 480, half the axis top lands at 480 - 184 = 296. A negative
// value is drawn at 0, so nothing falls below the plot. The axis top divides, so it must not be 0.
double Y(double value, const Axis& axis) {
  return kBottom - std::max(0.0, value) * (kBottom - kTop) / axis.top();
}

// An axis with its ticks, in the colour of what it measures.
void AxisTicks(const Axis& axis, const char* id, bool left, const char* colour, std::string* svg) {
  // Tick marks and numbers go outwards from the plot, to the left of the left axis and to the
  // right of the right one, so they never cover the bars.
  const double x = left ? kLeft : kRight;
  *svg += "<g id=\"" + std::string(id) + "\" data-top=\"" + NumberText(axis.top()) +
          "\" font-size=\"11\" fill=\"" + colour + "\" text-anchor=\"" + (left ? "end" : "start") + "\">\n";
  *svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(kTop) + "\" x2=\"" + Px(x) + "\" y2=\"" + Px(kBottom) +
          "\" stroke=\"#444\"/>\n";
  // Both ends are included, so an axis of 5 steps gets 6 ticks, the first at 0. Each value is
  // multiplied out from the step and not summed, so rounding does not build up along the axis.
  for (int i = 0; i <= axis.steps; ++i) {
    const double value = axis.step * i, y = Y(value, axis);
    *svg += "<line x1=\"" + Px(left ? x - 5 : x) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(left ? x : x + 5) +
            "\" y2=\"" + Px(y) + "\" stroke=\"#444\"/>";
    *svg += "<text x=\"" + Px(left ? x - 8 : x + 8) + "\" y=\"" + Px(y + 4) + "\">" +
            TickText(value, axis.step) + "</text>\n";
  }
  *svg += "</g>\n";
}

// The legend, laid out left to right and wrapped onto a second row; each entry is a group placed by its
// transform, so that what it draws can be measured where it stands.
class Legend {
 public:
  // Keeps a reference to the caller's string and appends at its end, so the string must outlive
  // the legend, and the enclosing group must be opened before the first Add and closed after the
  // last.
  Legend(double first_row, std::string* svg) : svg_(*svg), first_row_(first_row) {}

  enum class Mark { kSwatch, kLine, kDashedLine, kHatch };
  // Appends one entry at the current place and moves the place on. The text goes into the markup
  // unescaped, so callers must pass text without & or <.
  void Add(const char* part, const char* colour, const std::string& text, Mark mark) {
    // The 24 is where the text starts, right of the mark. "Interest" has 8 characters, so its
    // entry is taken as 24 + 57.6 = 81.6 wide. The size is in bytes, which equals characters only
    // for ASCII text.
    const double width = 24 + kLegendCharWidth * static_cast<double>(text.size());
    // An entry that starts a row stays there even if it is too wide, since a new row would not
    // help. Example: after balance, interest, capital and insurance the place is 754; "Late
    // interest" needs 117.6 and would end at 871.6, past the right edge at 850, so it opens the
    // next row.
    if (x_ > kLeft && x_ + width > kRight) {
      x_ = kLeft;
      ++row_;
    }
    const double y = first_row_ + kLegendRowHeight * row_;
    svg_ += "<g id=\"legend-" + std::string(part) + "\" class=\"legend-entry\" transform=\"translate(" +
            Px(x_) + "," + Px(y) + ")\">";
    switch (mark) {
      case Mark::kSwatch:
        svg_ += "<rect x=\"0\" y=\"-6\" width=\"12\" height=\"12\" fill=\"" + std::string(colour) + "\"/>";
        break;
      case Mark::kHatch:
        svg_ += "<rect x=\"0\" y=\"-6\" width=\"12\" height=\"12\" fill=\"" + std::string(colour) +
                "\"/><rect x=\"0\" y=\"-6\" width=\"12\" height=\"12\" fill=\"url(#made-up-hatch)\" "
                "stroke=\"#111\" stroke-dasharray=\"2 1\"/>";
        break;
      case Mark::kLine:
      case Mark::kDashedLine:
        svg_ += "<line x1=\"0\" y1=\"0\" x2=\"18\" y2=\"0\" stroke=\"" + std::string(colour) +
                "\" stroke-width=\"2\"" + (mark == Mark::kDashedLine ? " stroke-dasharray=\"4 3\"" : "") +
                "/>";
        break;
    }
    svg_ += "<text x=\"24\" y=\"4\">" + text + "</text></g>\n";
    // Leaves a gap of 20 pixels before the next entry.
    x_ += width + 20;
  }

 private:
  // The same string the caller goes on writing to between and after entries.
  std::string& svg_;
  const double first_row_;
  // Left edge of the next entry; together with row_ it makes the order of the Add calls the order
  // of the legend.
  double x_ = kLeft;
  int row_ = 0;
};

// The title: the loan, its months, and when it is paid off, in words an employee reads.
std::string Title(const Schedule& s) {
  // The result is put into the markup as it stands, which is why the loan number is escaped here.
  const std::size_t n = s.periods.size();
  std::string title = "Loan " + Xml(s.loan) + ": ";
  // Must come before front() and back(), which are undefined on an empty vector.
  if (n == 0) return title + "nothing to show";
  const SchedulePeriod &first = s.periods.front(), &last = s.periods.back();
  // The payoff month comes from the schedule's own fields and not from the last period, because
  // periods can go on after the payoff while late interest is still deducted.
  title += s.paid ? "paid off in " + PeriodName(s.paid_year, s.paid_month)
                  : "not paid off by " + PeriodName(last.year, last.month);
  return title + " (" + std::to_string(n) + " month" + (n == 1 ? "" : "s") + " from " +
         PeriodName(first.year, first.month) + ")";
}

// What follows the payoff when late interest goes on after it; empty when none does.
std::string LateAfterPayoffLine(const Schedule& s) {
  // Returns plain fixed wording with month names, ready for the markup; the caller also reads an
  // empty result as "no line" and moves the legend up.
  switch (s.late_after_payoff) {
    case LateAfterPayoff::kNone:
      return "";
    case LateAfterPayoff::kEnds:
      return "Late interest on an overdue amount is still deducted after the payoff, through the month "
             "before " +
             PeriodName(s.late_end_year, s.late_end_month) + ".";
    // Leaves the switch for the return below it, so the function returns a text on every path.
    case LateAfterPayoff::kDoesNotEnd:
      break;
  }
  return "Late interest on an overdue amount is still deducted after the payoff, in every month shown: it "
         "does "
         "not end.";
}

}  // namespace

// Checks the encoding before touching *svg, so a refused schedule leaves the caller's string as it
// was; otherwise the old content is replaced. A schedule without periods still gives a complete
// image with axes and a title, but no bars.
Status ScheduleChart(const Schedule& s, std::string* svg) {
  if (!IsUtf8(s.loan) || !IsUtf8(s.type)) {
    return Status::Error("loan " + QuotedForMessage(s.loan) +
                         ": its number or payroll type is not UTF-8, which an SVG image cannot carry");
  }
  // Starting from 0 means negative figures never set a scale.
  double most_balance = 0, most_amount = 0;
  bool any_made_up = false, any_insurance = false, any_late = false, any_event = false;
  for (const SchedulePeriod& p : s.periods) {
    // The opening balance counts too, though the line plots closings only, so the scale also
    // covers what was owed before the first month's deduction.
    most_balance = std::max({most_balance, p.opening, p.closing});
    // The bars are stacked, so the scale needs the largest sum and not the largest part. Negative
    // parts count as 0, just as they are drawn: interest 30, capital 170 and insurance -5 make
    // 200.
    most_amount = std::max(most_amount, std::max(0.0, p.interest) + std::max(0.0, p.capital) +
                                            std::max(0.0, p.insurance) + std::max(0.0, p.late_interest));
    any_made_up = any_made_up || p.made_up;
    // Above 0 is also what gives a bar some height, so the legend names insurance and late
    // interest only when one of their bars can be seen.
    any_insurance = any_insurance || p.insurance > 0;
    any_late = any_late || p.late_interest > 0;
    any_event = any_event || !p.events.empty();
  }
  // Two scales, because a balance is usually many times a month's deduction and would flatten the
  // bars on a shared one.
  const Axis balance_axis = RoundAxis(most_balance), amount_axis = RoundAxis(most_amount);
  // At least one slot, so that an empty schedule does not divide by 0.
  const std::size_t count = std::max<std::size_t>(1, s.periods.size());
  // The plot is 740 pixels wide, so 10 periods get slots of 74 and bars of 51.8, which leaves 22.2
  // between bars.
  const double slot = (kRight - kLeft) / static_cast<double>(count), width = slot * 0.7;
  // Middle of a period's slot, shared by bars, line, marks and labels so that they line up. With
  // 10 periods the first centre is 110 + 37 = 147.
  const auto centre = [&](std::size_t i) { return kLeft + slot * (static_cast<double>(i) + 0.5); };

  *svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         std::to_string(kChartWidth) + "\" height=\"" + std::to_string(kChartHeight) + "\" viewBox=\"0 0 " +
         std::to_string(kChartWidth) + " " + std::to_string(kChartHeight) + "\" font-family=\"sans-serif\"" +
         (s.paid ? " data-paid-in=\"" + PeriodName(s.paid_year, s.paid_month) + "\"" : std::string()) + ">\n";
  // Months whose payroll dates are not set yet are hatched over their own colours.
  *svg +=
      "<defs><pattern id=\"made-up-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"2.5\" height=\"6\" fill=\"white\" "
      "fill-opacity=\"0.75\"/></pattern></defs>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  *svg += "<text id=\"title\" x=\"" + Px(kLeft) + "\" y=\"22\" font-size=\"15\">" + Title(s) + "</text>\n";
  const std::string late_line = LateAfterPayoffLine(s);
  if (!late_line.empty()) {
    *svg += "<text id=\"late-after-payoff\" x=\"" + Px(kLeft) + "\" y=\"42\" font-size=\"12\" fill=\"" +
            kLateColour + "\">" + late_line + "</text>\n";
  }
  *svg += "<g id=\"legend\" font-size=\"12\">\n";
  // The late-interest line sits at y 42, where the first legend row would collide with it, so the
  // legend starts 20 pixels lower when there is one.
  Legend legend(late_line.empty() ? 44 : 64, svg);
  // Balance, interest and capital are listed whatever the schedule holds; the others depend on
  // what the periods contain.
  legend.Add("balance", kBalanceColour, "Balance left after the month (left scale)", Legend::Mark::kLine);
  legend.Add("interest", kInterestColour, "Interest", Legend::Mark::kSwatch);
  legend.Add("capital", kCapitalColour, "Capital", Legend::Mark::kSwatch);
  if (any_insurance) legend.Add("insurance", kInsuranceColour, "Insurance", Legend::Mark::kSwatch);
  if (any_late) legend.Add("late-interest", kLateColour, "Late interest", Legend::Mark::kSwatch);
  if (any_made_up)
    legend.Add("made-up", kMadeUpSwatch, "Estimated: payroll dates not set yet", Legend::Mark::kHatch);
  if (s.paid) legend.Add("payoff", kBalanceColour, "Paid off", Legend::Mark::kDashedLine);
  if (any_event)
    legend.Add("event", kEventColour, "Loan event (prepayment, rate, settlement)", Legend::Mark::kLine);
  *svg += "</g>\n";
  *svg += "<rect id=\"plot\" x=\"" + Px(kLeft) + "\" y=\"" + Px(kTop) + "\" width=\"" + Px(kRight - kLeft) +
          "\" height=\"" + Px(kBottom - kTop) + "\" fill=\"none\" stroke=\"#ddd\"/>\n";
  AxisTicks(balance_axis, "balance-axis", true, kBalanceColour, svg);
  AxisTicks(amount_axis, "amount-axis", false, kAmountColour, svg);

  *svg += "<g id=\"bars\">\n";
  for (std::size_t i = 0; i < s.periods.size(); ++i) {
    const SchedulePeriod& p = s.periods[i];
    const double x = centre(i) - width / 2;
    // Sum of the parts already drawn for this period, in money and not pixels.
    double base = 0;
    // The order here is the stacking order, from the bottom up, and matches the legend's.
    const struct {
      const char* part;
      const char* colour;
      double amount;
    } parts[] = {{"interest", kInterestColour, p.interest},
                 {"capital", kCapitalColour, p.capital},
                 {"insurance", kInsuranceColour, p.insurance},
                 {"late-interest", kLateColour, p.late_interest}};
    for (const auto& part : parts) {
      // Interest 30 and then capital 170 gives the capital bar a bottom at Y(30) and a top at
      // Y(200). A negative part gets height 0, while its data-amount still carries the real
      // figure.
      const double top = Y(base + std::max(0.0, part.amount), amount_axis), bottom = Y(base, amount_axis);
      *svg += "<rect class=\"" + std::string(part.part) + (p.made_up ? " made-up" : "") +
              "\" data-period=\"" + PeriodName(p.year, p.month) + "\" data-amount=\"" +
              NumberText(part.amount) + "\" x=\"" + Px(x) + "\" y=\"" + Px(top) + "\" width=\"" + Px(width) +
              "\" height=\"" + Px(bottom - top) + "\" fill=\"" + part.colour + "\"/>\n";
      // Clamped as in the bar's top, so the next part starts exactly where this one ended.
      base += std::max(0.0, part.amount);
    }
    // After the loop base is the height of the whole stack, so one hatched rectangle covers all
    // parts at once. It has to follow them to be painted over them; a period with nothing drawn
    // gets no outline.
    if (p.made_up && base > 0) {
      const double top = Y(base, amount_axis);
      *svg += "<rect data-hatch=\"" + PeriodName(p.year, p.month) + "\" x=\"" + Px(x) + "\" y=\"" + Px(top) +
              "\" width=\"" + Px(width) + "\" height=\"" + Px(kBottom - top) +
              "\" fill=\"url(#made-up-hatch)\" stroke=\"#111\" stroke-dasharray=\"2 1\"/>\n";
    }
  }
  *svg += "</g>\n";

  // Two parallel lists, pixels for drawing and unclamped closings for readers of the image; both
  // need the same order and length.
  std::string points, balances;
  for (std::size_t i = 0; i < s.periods.size(); ++i) {
    points += (i ? " " : "") + Px(centre(i)) + "," + Px(Y(s.periods[i].closing, balance_axis));
    balances += (i ? " " : "") + NumberText(s.periods[i].closing);
  }
  *svg += "<polyline id=\"balance\" data-balances=\"" + balances + "\" points=\"" + points +
          "\" fill=\"none\" stroke=\"" + kBalanceColour + "\" stroke-width=\"2\"/>\n";
  // The paid test sits in the loop condition, so an unpaid loan skips the loop whatever its payoff
  // fields hold.
  for (std::size_t i = 0; s.paid && i < s.periods.size(); ++i) {
    const SchedulePeriod& p = s.periods[i];
    if (p.year != s.paid_year || p.month != s.paid_month) continue;
    const double x = centre(i);
    *svg += "<g id=\"payoff\" data-period=\"" + PeriodName(p.year, p.month) + "\"><line x1=\"" + Px(x) +
            "\" y1=\"" + Px(kTop) + "\" x2=\"" + Px(x) + "\" y2=\"" + Px(kBottom) + "\" stroke=\"" +
            kBalanceColour + "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/><text x=\"" +
            Px(x > (kLeft + kRight) / 2 ? x - 4 : x + 4) + "\" y=\"" + Px(kTop + 14) + "\" font-size=\"12\"" +
            (x > (kLeft + kRight) / 2 ? " text-anchor=\"end\"" : "") + ">paid off " +
            PeriodName(p.year, p.month) + "</text></g>\n";
  }

  // Each month with events: a line down the plot with a marker at its top, and the events in words beside
  // it, staggered so that neighbouring months' words do not sit on one another.
  *svg += "<g id=\"events\" font-size=\"11\" fill=\"" + std::string(kEventColour) + "\">\n";
  // shown counts only periods that have events, so the stagger is not upset by empty months in
  // between.
  for (std::size_t i = 0, shown = 0; i < s.periods.size(); ++i) {
    const SchedulePeriod& p = s.periods[i];
    if (p.events.empty()) continue;
    // Labels cycle through y 142, 156, 170 and 184 and then start again at 142. The first level is
    // below the payoff label at 126, so both can stand in one month.
    const double x = centre(i), y = kTop + 30 + 14 * static_cast<double>(shown++ % 4);
    // Escaped once here because the same text goes into an attribute, a tooltip title and the
    // visible label.
    const std::string text = Xml(EventsText(p.events));
    // Right of the middle the words run leftwards from the line, so that long ones do not run off
    // the image's near edge.
    const bool right_half = x > (kLeft + kRight) / 2;
    *svg += "<g class=\"event\" data-period=\"" + PeriodName(p.year, p.month) + "\" data-event=\"" + text +
            "\"><title>" + PeriodName(p.year, p.month) + ": " + text + "</title><line x1=\"" + Px(x) +
            "\" y1=\"" + Px(kTop) + "\" x2=\"" + Px(x) + "\" y2=\"" + Px(kBottom) + "\" stroke=\"" +
            kEventColour + "\" stroke-width=\"2\" stroke-opacity=\"0.6\"/><path d=\"M" + Px(x - 5) + "," +
            Px(kTop) + " L" + Px(x + 5) + "," + Px(kTop) + " L" + Px(x) + "," + Px(kTop + 8) +
            " Z\"/><text x=\"" + Px(right_half ? x - 4 : x + 4) + "\" y=\"" + Px(y) + "\"" +
            (right_half ? " text-anchor=\"end\"" : "") + ">" + text + "</text></g>\n";
  }
  *svg += "</g>\n";

  // The months: every one when they are few, else every k-th from the first.
  const std::size_t every = (s.periods.size() + kMostDateLabels - 1) / kMostDateLabels;
  *svg += "<g id=\"periods\" font-size=\"11\" text-anchor=\"middle\">\n";
  *svg += "<line x1=\"" + Px(kLeft) + "\" y1=\"" + Px(kBottom) + "\" x2=\"" + Px(kRight) + "\" y2=\"" +
          Px(kBottom) + "\" stroke=\"#444\"/>\n";
  // The step is the count divided by the label limit, rounded up: 24 periods give 33 / 10 = 3, so
  // 8 labels, and 10 periods still give 1. It is 0 only for an empty schedule, and the max keeps
  // the step from ever being 0.
  for (std::size_t i = 0; i < s.periods.size(); i += std::max<std::size_t>(1, every)) {
    const double x = centre(i);
    *svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(kBottom) + "\" x2=\"" + Px(x) + "\" y2=\"" +
            Px(kBottom + 5) + "\" stroke=\"#444\"/><text x=\"" + Px(x) + "\" y=\"" + Px(kBottom + 18) +
            "\">" + PeriodName(s.periods[i].year, s.periods[i].month) + "</text>\n";
  }
  *svg += "<text x=\"" + Px((kLeft + kRight) / 2) + "\" y=\"" + Px(kBottom + 40) +
          "\" font-size=\"12\">Month</text>\n</g>\n";
  *svg += "<text x=\"" + Px(kLeft) + "\" y=\"" + Px(kTop - 8) +
          "\" font-size=\"12\" text-anchor=\"end\" fill=\"" + kBalanceColour + "\">Balance left</text>\n";
  *svg += "<text x=\"" + Px(kChartWidth - 8) + "\" y=\"" + Px(kTop - 8) +
          "\" font-size=\"12\" text-anchor=\"end\" fill=\"" + kAmountColour +
          "\">Deducted each month</text>\n";
  *svg += "</svg>\n";
  return Status::Ok();
}

}  // namespace tolvs::payroll
