// The drawing every page shares (the runner's, the history's): scales with
// round ticks, axes that carry their unit, and the few marks the plots are
// made of, as inline SVG text. Colours and sizes live in the page's style
// sheet (kPlotStyle), so every plot of every page looks alike and prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo::bench::svg {

// Values onto pixels, linear or logarithmic (for ratios and sizes that span
// decades). A flat domain is widened so that it still has a middle.
struct Scale {
  double lo = 0, hi = 1;          // the domain, after rounding out to ticks
  double px_lo = 0, px_hi = 100;  // where lo and hi land
  bool log = false;
  double step = 0;  // between linear ticks
  double at(double value) const;
};

// A scale from the values' range rounded out to round ticks, about `count`
// of them on a linear one. Log needs positive values.
Scale fit(double lo, double hi, double px_lo, double px_hi, bool log, int count = 5);

// Round values from one end of the domain to the other: 1, 2 or 5 times a
// power of ten apart; on a log scale the powers of ten (and 2 and 5 between
// them when there are few decades).
std::vector<double> ticks(const Scale& scale);

// A value as a tick shows it: at most three significant digits, no
// trailing zeros, thousands as k and millions as M.
std::string tick_text(double value);

// The texts of a linear axis's ticks (times `factor`), all with the decimals
// their spacing needs, so that neighbours never read alike; a log axis's as
// tick_text gives them.
std::vector<std::string> tick_texts(const Scale& scale, const std::vector<double>& at,
                                    double factor);

// The unit an axis of a metric is drawn in: durations (unit "ms") in µs, ms
// or s by magnitude, anything else as it is. `factor` turns a value into it.
struct AxisUnit {
  double factor = 1;
  std::string name;
};
AxisUnit axis_unit(std::string_view unit, double largest);

// <svg ...> opening a plot: data-plot names its kind for readers and tests,
// the title says what it shows.
std::string open(std::string_view plot, int width, int height, std::string_view title,
                 std::string_view extra_attributes = "");

// A horizontal axis at y: the line, a tick and its text at each tick, and
// the axis title (with its unit) under them.
std::string x_axis(const Scale& scale, double y, const std::vector<double>& at, double factor,
                   std::string_view title);
// A vertical axis at x: the line, ticks and texts to its left, the title
// rotated beside them.
std::string y_axis(const Scale& scale, double x, const std::vector<double>& at, double factor,
                   std::string_view title);
// Grid lines across the plot at each tick of a horizontal scale.
std::string x_grid(const Scale& scale, double y_top, double y_bottom,
                   const std::vector<double>& at);

std::string text(double x, double y, std::string_view content, std::string_view css_class,
                 std::string_view anchor = "start");
std::string line(double x1, double y1, double x2, double y2, std::string_view css_class);
std::string rect(double x, double y, double width, double height, std::string_view css_class);
std::string circle(double x, double y, double r, std::string_view css_class,
                   std::string_view tooltip = "");

// The shapes a mark may take, so that no two series and no two verdicts
// differ by colour alone: the triangles point the way a ratio moved.
enum class Shape { Circle, Square, Diamond, TriangleUp, TriangleDown, TriangleLeft, TriangleRight };
// A mark of `shape` centred at (x, y), about as large as a circle of
// radius r, with its tooltip (<title>) when one is given.
std::string mark(Shape shape, double x, double y, double r, std::string_view css_class,
                 std::string_view tooltip = "");

// The class of a suite's colour: "a" for A (and a run's one suite), "b",
// "c", "d" for the builds judged against it, "e" for any after those.
const char* suite_class(std::string_view suite);
// The mark of a suite's class (suite_class's): A a circle, B a square,
// then a diamond and triangles; with the dash of its class's lines
// (kPlotStyle), A and B differ without their colours, on paper too.
Shape suite_shape(std::string_view css_class);
// A legend's key of a series at (x, y): a stretch of its dashed trace
// with its mark on it, and its name.
std::string series_key(double x, double y, std::string_view css_class, std::string_view name);

// The style sheet of every plot's classes: the suites' colours (a, b), the
// verdicts' (faster, slower, same), marks, axes and the threshold band.
extern const char* const kPlotStyle;

}  // namespace ixo::bench::svg
