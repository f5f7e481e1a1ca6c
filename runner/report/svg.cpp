// Ticks are chosen before the domain: the domain is rounded out to the
// ticks around the values, so the first and last tick sit on the plot's
// edges and every mark lies between labelled values.
#include "runner/report/svg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "runner/report/html_text.hpp"

namespace ixo::bench::svg {
namespace {

// 1, 2 or 5 times a power of ten, the nearest to `raw` from above.
double nice_step(double raw) {
  // The power of ten at or below raw, which must be above zero for the logarithm: 0.03 gives 0.01,
  // and of 0.01, 0.02 and 0.05 the last is the first to reach it.
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    // The slack keeps a rounding error from jumping to the next step: 2.001 still gives 2, not 5.
    if (m * power >= raw * 0.999) return m * power;
  }
  return 10 * power;
}

double step_of(double lo, double hi, int count) {
  // A number of ticks has one gap fewer between them, and max keeps a count of 1 from dividing by
  // zero. From 0 to 100 with 5 ticks the raw gap is 25, which becomes 50.
  return nice_step((hi - lo) / std::max(1, count - 1));
}

}  // namespace

// Maps lo to px_lo and hi to px_hi, in proportion between them; px_lo may be the larger, as on a
// vertical axis. The two ends must differ, which fit sees to. On a log scale from 1 to 100, the
// value 10 lands halfway.
double Scale::at(double value) const {
  if (log) {
    const double l = std::log(lo), h = std::log(hi);
    // Zero and negative values have no logarithm, so they are held at a thousandth of lo. They
    // land at a finite place before px_lo instead of putting an infinity in the markup.
    return px_lo + (std::log(std::max(value, lo * 1e-3)) - l) / (h - l) * (px_hi - px_lo);
  }
  return px_lo + (value - lo) / (hi - lo) * (px_hi - px_lo);
}

Scale fit(double lo, double hi, double px_lo, double px_hi, bool log, int count) {
  Scale s{lo, hi, px_lo, px_hi, log, 0};
  if (log) {
    // A log domain has to be positive, so a low end of zero or less is raised to a tiny positive
    // value, and hi is kept from falling under it.
    lo = std::max(lo, 1e-300);
    hi = std::max(hi, lo);
    // A single value such as 10 would round to 10 at both ends and leave at() dividing by zero.
    // Widened to 6.7 and 15, it gets the domain 5 to 20.
    if (hi / lo < 1.0001) {
      lo /= 1.5;
      hi *= 1.5;
    }
    // Out to the 1-2-5 values around them, so ticks sit on both ends.
    auto below = [](double v) {
      const double p = std::pow(10, std::floor(std::log10(v)));
      for (double m : {5.0, 2.0, 1.0}) {
        // Tried from the largest down: for 300, 500 is too big and 200 is taken. The slack lets
        // 199.99 count as 200 instead of dropping to 100.
        if (m * p <= v * 1.0001) return m * p;
      }
      return p;
    };
    auto above = [](double v) {
      const double p = std::pow(10, std::floor(std::log10(v)));
      for (double m : {1.0, 2.0, 5.0, 10.0}) {
        // The mirror of below, tried from the smallest up: 300 gives 500.
        if (m * p >= v * 0.9999) return m * p;
      }
      return 10 * p;
    };
    s.lo = below(lo);
    s.hi = above(hi);
    return s;
  }
  // Equal or nearly equal ends are spread by a twentieth of their size, so 20 alone becomes 19 to
  // 21. The fixed minimum serves a domain at zero, where a twentieth would be nothing.
  if (hi - lo < std::max(std::fabs(hi), 1.0) * 1e-9) {
    const double pad = std::max(std::fabs(hi) * 0.05, 1e-9);
    lo -= pad;
    hi += pad;
  }
  s.step = step_of(lo, hi, count);
  // Both ends move out to multiples of the step: 3 to 97 with a step of 50 becomes 0 to 100. The
  // small nudge keeps an end that is a multiple but for rounding from gaining an empty step.
  s.lo = std::floor(lo / s.step + 1e-9) * s.step;
  s.hi = std::ceil(hi / s.step - 1e-9) * s.step;
  if (s.hi <= s.lo) s.hi = s.lo + s.step;
  return s;
}

std::vector<double> ticks(const Scale& scale) {
  std::vector<double> at;
  if (scale.log) {
    // The wider the span, the fewer ticks in each decade, so labels don't crowd: 1 to 20 is 1.3
    // decades and gets the densest set, while more than three decades get powers of ten alone.
    const double decades = std::log10(scale.hi / scale.lo);
    const std::vector<double> mantissas = decades <= 1.5
                                              ? std::vector<double>{1, 1.2, 1.5, 2, 3, 5, 7}
                                          : decades <= 3 ? std::vector<double>{1, 2, 5}
                                                         : std::vector<double>{1};
    // Starts at the power of ten at or below lo, so the first round may offer values under the
    // domain, which the range test drops. From 5 to 20 this gives 5, 7, 10, 12, 15 and 20.
    for (double p = std::pow(10, std::floor(std::log10(scale.lo))); p <= scale.hi * 1.0001;
         p *= 10) {
      for (double m : mantissas) {
        const double v = m * p;
        if (v >= scale.lo * 0.9999 && v <= scale.hi * 1.0001) at.push_back(v);
      }
    }
    return at;
  }
  // fit stores the step it rounded the ends with, and using it again puts ticks on both. A scale
  // without a step gets one worked out here.
  const double step = scale.step > 0 ? scale.step : step_of(scale.lo, scale.hi, 5);
  // Counted, not summed, so that no rounding drops the last tick.
  const auto count = static_cast<long>(std::llround((scale.hi - scale.lo) / step));
  for (long i = 0; i <= count; ++i) {
    const double v = scale.lo + static_cast<double>(i) * step;
    // Rounding can miss zero by a hair: -0.3 plus three steps of 0.1 is about 5.5e-17, which would
    // be labelled as such rather than as 0.
    at.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
  }
  return at;
}

// Values with a suffix are rounded to two decimals of their unit: 1234567 gives 1.23M. The g
// format drops trailing zeros, so 20000 is 20k.
std::string tick_text(double value) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e9) return fmt::format("{:g}G", std::round(value / 1e7) / 100);
  if (magnitude >= 1e6) return fmt::format("{:g}M", std::round(value / 1e4) / 100);
  if (magnitude >= 1e4) return fmt::format("{:g}k", std::round(value / 10) / 100);
  if (magnitude >= 100) return fmt::format("{:.0f}", value);
  return fmt::format("{:.3g}", value);
}

// On a linear axis the labels share one suffix and one number of decimals, both chosen from the
// whole set, so they read as one column. On a log axis each label is written for its own size.
std::vector<std::string> tick_texts(const Scale& scale, const std::vector<double>& at,
                                    double factor) {
  std::vector<std::string> texts;
  if (scale.log) {
    for (double v : at) texts.push_back(tick_text(v * factor));
    return texts;
  }
  // With fewer than two ticks the gap stays infinite, and the finite check below then gives no
  // decimals.
  double gap = INFINITY, biggest = 0;
  for (std::size_t i = 0; i < at.size(); ++i) {
    biggest = std::max(biggest, std::fabs(at[i] * factor));
    if (i > 0) gap = std::min(gap, std::fabs(at[i] - at[i - 1]) * factor);
  }
  const struct {
    double at_least, divisor;
    const char* suffix;
  } kSuffixes[] = {{1e9, 1e9, "G"}, {1e6, 1e6, "M"}, {1e4, 1e3, "k"}, {0, 1, ""}};
  // The rows run from the largest threshold down and the first that fits is used; the last, at 0,
  // takes what is left. Thousands start only at 10000, so 5000 is written in full.
  for (const auto& s : kSuffixes) {
    if (biggest < s.at_least) continue;
    const double step = gap / s.divisor;
    // Just enough decimals to tell neighbouring ticks apart: a gap of 0.5 needs one, 0.02 needs
    // two. The tiny subtraction keeps a gap of 0.1 from asking for a second through rounding.
    const int decimals = std::isfinite(step) && step > 0 && step < 1
                             ? std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)))
                             : 0;
    for (double v : at)
      texts.push_back(fmt::format("{:.{}f}{}", v * factor / s.divisor, decimals, s.suffix));
    break;
  }
  return texts;
}

// The factor multiplies the values for their labels only; positions stay in the unit given. A
// largest value of 0.25 ms is shown as 250 µs, one of 2500 ms as 2.5 s.
AxisUnit axis_unit(std::string_view unit, double largest) {
  if (unit == "ms") {
    if (largest < 1) return {1e3, "µs"};
    if (largest >= 1e3) return {1e-3, "s"};
    return {1, "ms"};
  }
  return {1, std::string(unit)};
}

// Leaves the element open, so the caller appends </svg>. The title is escaped here but the extra
// attributes go in as given, so the caller escapes values inside them, as scaling_svg does with
// the group's name.
std::string open(std::string_view plot, int width, int height, std::string_view title,
                 std::string_view extra_attributes) {
  return fmt::format(
      "<svg class=\"plot\" data-plot=\"{}\" width=\"{}\" "
      "height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\"{}{}><title>{}</title>\n",
      plot, width, height, width, height, extra_attributes.empty() ? "" : " ", extra_attributes,
      escape_html(title));
}

std::string text(double x, double y, std::string_view content, std::string_view css_class,
                 std::string_view anchor) {
  return fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" class=\"{}\" text-anchor=\"{}\">{}</text>", x,
                     y, css_class, anchor, escape_html(content));
}

std::string line(double x1, double y1, double x2, double y2, std::string_view css_class) {
  return fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" class=\"{}\"/>",
                     x1, y1, x2, y2, css_class);
}

std::string rect(double x, double y, double width, double height, std::string_view css_class) {
  // At least one unit each way, so that a bar of no width or height can still be seen.
  return fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" class=\"{}\"/>", x, y,
      std::max(width, 1.0), std::max(height, 1.0), css_class);
}

std::string circle(double x, double y, double r, std::string_view css_class,
                   std::string_view tooltip) {
  if (tooltip.empty()) {
    return fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" class=\"{}\"/>", x, y, r,
                       css_class);
  }
  return fmt::format(
      "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" class=\"{}\"><title>{}</title></circle>", x, y,
      r, css_class, escape_html(tooltip));
}

std::string mark(Shape shape, double x, double y, double r, std::string_view css_class,
                 std::string_view tooltip) {
  if (shape == Shape::Circle) return circle(x, y, r, css_class, tooltip);
  // Corners as offsets from the centre, in units of r: each shape covers
  // about the area of the circle it stands for.
  struct Corner {
    double dx, dy;
  };
  std::vector<Corner> corners;
  switch (shape) {
    case Shape::Square:
      corners = {{-0.9, -0.9}, {0.9, -0.9}, {0.9, 0.9}, {-0.9, 0.9}};
      break;
    case Shape::Diamond:
      corners = {{0, -1.25}, {1.25, 0}, {0, 1.25}, {-1.25, 0}};
      break;
    case Shape::TriangleUp:
      corners = {{0, -1.3}, {1.2, 0.9}, {-1.2, 0.9}};
      break;
    case Shape::TriangleDown:
      corners = {{0, 1.3}, {1.2, -0.9}, {-1.2, -0.9}};
      break;
    case Shape::TriangleLeft:
      corners = {{-1.3, 0}, {0.9, -1.2}, {0.9, 1.2}};
      break;
    // Shares its corners with default, so that a value outside the list still yields a shape and
    // not an empty path.
    case Shape::TriangleRight:
    default:
      corners = {{1.3, 0}, {-0.9, -1.2}, {-0.9, 1.2}};
      break;
  }
  std::string d;
  for (const Corner& c : corners) {
    // A square of r 4 at (100, 50) starts "M96.4,46.4 L103.6,46.4". A negative dy is upwards, as y
    // grows down the page.
    d += fmt::format("{}{:.1f},{:.1f}", d.empty() ? "M" : " L", x + c.dx * r, y + c.dy * r);
  }
  d += " Z";
  if (tooltip.empty()) return fmt::format("<path d=\"{}\" class=\"{}\"/>", d, css_class);
  return fmt::format("<path d=\"{}\" class=\"{}\"><title>{}</title></path>", d, css_class,
                     escape_html(tooltip));
}

// Takes the ticks in the scale's own unit: the factor changes the labels, not the places.
// tick_texts returns one text per tick in the same order, which the shared index relies on.
std::string x_axis(const Scale& scale, double y, const std::vector<double>& at, double factor,
                   std::string_view title) {
  std::string out = "<g class=\"axis\">" + line(scale.px_lo, y, scale.px_hi, y, "axis-line");
  const std::vector<std::string> texts = tick_texts(scale, at, factor);
  for (std::size_t i = 0; i < at.size(); ++i) {
    const double x = scale.at(at[i]);
    out += line(x, y, x, y + 4, "tick");
    out += text(x, y + 15, texts[i], "tick-text", "middle");
  }
  out += text((scale.px_lo + scale.px_hi) / 2, y + 30, title, "axis-title", "middle");
  return out + "</g>\n";
}

std::string y_axis(const Scale& scale, double x, const std::vector<double>& at, double factor,
                   std::string_view title) {
  std::string out = "<g class=\"axis\">" + line(x, scale.px_lo, x, scale.px_hi, "axis-line");
  const std::vector<std::string> texts = tick_texts(scale, at, factor);
  for (std::size_t i = 0; i < at.size(); ++i) {
    const double y = scale.at(at[i]);
    out += line(x - 4, y, x, y, "tick");
    // A text's y is its baseline, so 4 units down sets the label about level with its tick.
    out += text(x - 6, y + 4, texts[i], "tick-text", "end");
  }
  const double middle = (scale.px_lo + scale.px_hi) / 2;
  // The rotation names the text's own anchor as its centre; without it the title would turn about
  // the plot's origin and leave its place.
  out += fmt::format(
      "<text x=\"{0:.1f}\" y=\"{1:.1f}\" class=\"axis-title\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 {0:.1f} {1:.1f})\">{2}</text>",
      x - 44, middle, escape_html(title));
  return out + "</g>\n";
}

// Give it the same ticks as the axis, so that each line meets a label.
std::string x_grid(const Scale& scale, double y_top, double y_bottom,
                   const std::vector<double>& at) {
  std::string out = "<g class=\"grid\">";
  for (double v : at) out += line(scale.at(v), y_top, scale.at(v), y_bottom, "grid-line");
  return out + "</g>\n";
}

// A run's unnamed suite is coloured like A, and names other than A to D share "e". The classes
// must match those in kPlotStyle and in suite_shape.
const char* suite_class(std::string_view suite) {
  if (suite == "B") return "b";
  if (suite == "C") return "c";
  if (suite == "D") return "d";
  if (suite.empty() || suite == "A") return "a";
  return "e";
}

std::string series_key(double x, double y, std::string_view css_class, std::string_view name) {
  std::string out = line(x, y, x + 24, y, "trace " + std::string(css_class));
  // The mark sits in the middle of the 24 unit sample line, in the shape and colour the suite has
  // in the plot.
  out += mark(suite_shape(css_class), x + 12, y, 3.5, css_class);
  return out + text(x + 29, y + 4, name, "legend");
}

// Expects the bare class that suite_class returns: a combined one such as "estimate b" would match
// nothing and give a circle.
Shape suite_shape(std::string_view css_class) {
  if (css_class == "b") return Shape::Square;
  if (css_class == "c") return Shape::Diamond;
  if (css_class == "d") return Shape::TriangleUp;
  if (css_class == "e") return Shape::TriangleDown;
  return Shape::Circle;
}

// The order of rules matters where an element has two classes: .trace and .estimate come after the
// suite colours, so a trace loses its fill and an estimate gets a white outline.
const char* const kPlotStyle =
    // As wide as its box, never so narrow that its text falls below about
    // 9 px: a narrower screen scrolls the plot's box instead.
    "svg.plot{display:block;width:100%;min-width:640px;max-width:1000px;height:auto;"
    "font-family:sans-serif}"
    ".axis-line,.tick{stroke:#444;stroke-width:1}.grid-line{stroke:#e4e4e4;stroke-width:1}"
    ".tick-text{font-size:11px;fill:#333}.axis-title{font-size:12px;fill:#222}"
    ".row-name{font-size:12px;fill:#222}.note{font-size:11px;fill:#595959}"
    ".band{fill:#d9d9d9;stroke:#9a9a9a;stroke-width:1}"
    ".unity{stroke:#888;stroke-width:1;stroke-dasharray:3 3}"
    ".a{fill:#3b6fb6;stroke:#3b6fb6}.b{fill:#b45309;stroke:#b45309}"
    ".c{fill:#8a55b5;stroke:#8a55b5}.d{fill:#1e7d72;stroke:#1e7d72}.e{fill:#8c6d31;stroke:#8c6d31}"
    ".run{fill-opacity:.55;stroke:none}.box{fill-opacity:.15;stroke-width:1.2}"
    ".median{stroke-width:3;fill:none}.trace{fill:none;stroke-width:1.2;stroke-opacity:.7}"
    // Each suite's lines have a dash of their own, as its marks a shape.
    ".trace.b,.box.b,.interval.b,.median.b{stroke-dasharray:6 3}"
    ".trace.c,.box.c,.interval.c{stroke-dasharray:2 2}"
    ".trace.d,.box.d,.interval.d{stroke-dasharray:8 3 2 3}"
    ".trace.e,.box.e,.interval.e{stroke-dasharray:1 3}"
    ".interval{stroke-width:2.5}.estimate{stroke:#fff;stroke-width:1}"
    ".faster{fill:#1b7a36;stroke:#1b7a36}.slower{fill:#c0392b;stroke:#c0392b}"
    ".same{fill:#6b6b6b;stroke:#6b6b6b}.summary{stroke-width:3.5}"
    ".legend{font-size:11px;fill:#333}"
    ".legend-mark{stroke:none}";

}  // namespace ixo::bench::svg
