// Sizes that span decades (the largest a hundred times the smallest or
// more) are drawn on log axes, where a power law is a straight line.
#include "runner/report/scaling.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "runner/report/html_text.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/svg.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace {

constexpr double kDecadesForLog = 100;

// The check on lo comes first because a log axis has no place for zero: an input of size 0 keeps
// the axis linear, however large the others are. Sizes 10 and 1000 give a ratio of 100 and a log
// axis, 10 and 999 a linear one.
bool spans_decades(double lo, double hi) { return lo > 0 && hi / lo >= kDecadesForLog; }

// Goes over the points twice: first for the ranges of both axes, then to draw, since no position
// can be worked out before the scales are fitted.
std::string scaling_svg(const Results& results, const ScalingGroup& group) {
  constexpr int kWidth = 760;
  constexpr double kLeft = 90, kRight = kWidth - 30, kTop = 16, kBottom = 236;
  double size_lo = INFINITY, size_hi = -INFINITY, lo = INFINITY, hi = -INFINITY;
  for (const ScalingSeries& s : group.series) {
    for (const ScalingPoint& p : s.points) {
      size_lo = std::min(size_lo, p.size);
      size_hi = std::max(size_hi, p.size);
      // The vertical range is taken from the quartiles rather than the median, so that the whole
      // p25 to p75 bar fits on the plot. The size range above counts points without a runtime too.
      if (const Stats* st = stats_of(results.benchmarks[p.benchmark], Metric::Runtime)) {
        lo = std::min(lo, st->p25);
        hi = std::max(hi, st->p75);
      }
    }
  }
  // lo is still infinite when no point has a runtime. scaling_html takes the empty string as no
  // plot and drops the heading too.
  if (!std::isfinite(lo)) return "";
  const bool log_x = spans_decades(size_lo, size_hi), log_y = spans_decades(lo, hi);
  const svg::Scale x = svg::fit(size_lo, size_hi, kLeft, kRight, log_x);
  // The pixel ends are swapped, bottom first, because SVG's y grows downwards: the larger runtime
  // must get the smaller y.
  const svg::Scale y = svg::fit(lo, hi, kBottom, kTop, log_y);
  // The unit follows the rounded top of the axis, not the largest value: a top of 1000 ms is
  // labelled in seconds even if the slowest quartile lies a little under it.
  const svg::AxisUnit unit = svg::axis_unit("ms", y.hi);
  std::string out =
      svg::open("scaling", kWidth, static_cast<int>(kBottom) + 42,
                fmt::format("{}: median runtime by input size", group.name),
                fmt::format("data-benchmark=\"{}\" data-log-x=\"{}\" data-log-y=\"{}\"",
                            escape_html(group.name), log_x, log_y));
  // SVG paints in document order, so the grid goes in first and stays behind the lines and marks.
  out += svg::x_grid(x, kTop, kBottom, svg::ticks(x));
  for (std::size_t i = 0; i < group.series.size(); ++i) {
    const ScalingSeries& s = group.series[i];
    const char* colour = svg::suite_class(s.suite);
    out +=
        fmt::format("<g data-series=\"{}\">", escape_html(s.suite.empty() ? group.name : s.suite));
    std::string path;
    for (const ScalingPoint& p : s.points) {
      const Stats* st = stats_of(results.benchmarks[p.benchmark], Metric::Runtime);
      // A size without a runtime is left out, and the trace runs straight from the point before it
      // to the one after.
      if (st == nullptr) continue;
      // The first point drawn opens the path with M and later ones add L, as in "M90.0,236.0
      // L410.0,120.0". Testing the path rather than the index keeps this right when the first
      // point is skipped.
      path +=
          fmt::format("{}{:.1f},{:.1f}", path.empty() ? "M" : " L", x.at(p.size), y.at(st->median));
      out += svg::line(x.at(p.size), y.at(st->p25), x.at(p.size), y.at(st->p75),
                       std::string("interval ") + colour);
      out += svg::mark(
          svg::suite_shape(colour), x.at(p.size), y.at(st->median), 4,
          std::string("estimate ") + colour,
          fmt::format("{}{}/{}: median {}", s.suite.empty() ? "" : s.suite + ": ", group.name,
                      svg::tick_text(p.size), format_metric_value(Metric::Runtime, st->median)));
    }
    if (!path.empty()) out += fmt::format("<path d=\"{}\" class=\"trace {}\"/>", path, colour);
    out += "</g>\n";
    if (group.series.size() > 1) {
      out += svg::series_key(kLeft + 10 + 70 * static_cast<double>(i), kTop + 2, colour, s.suite);
    }
  }
  out += svg::y_axis(y, kLeft, svg::ticks(y), unit.factor,
                     fmt::format("median runtime ({}){}", unit.name, log_y ? ", log" : ""));
  out += svg::x_axis(x, kBottom, svg::ticks(x), 1,
                     std::string("input size") + (log_x ? " (log)" : ""));
  return out + "</svg>\n";
}

}  // namespace

// Splits at the last slash, so "sort/ints/1000" gives {"sort/ints", 1000}. A slash at the very
// start leaves no benchmark name and is refused.
std::optional<std::pair<std::string, double>> split_sized_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view input = name.substr(slash + 1);
  double size = 0;
  const auto [end, error] = std::from_chars(input.data(), input.data() + input.size(), size);
  // The number must use up the whole input, so "1000x" is no size. from_chars also reads "inf" and
  // "nan", which would spoil the axis range, hence the finite check.
  if (input.empty() || error != std::errc() || end != input.data() + input.size() ||
      !std::isfinite(size)) {
    return std::nullopt;
  }
  return std::pair{std::string(name.substr(0, slash)), size};
}

std::vector<ScalingGroup> scaling_groups(const Results& results) {
  std::vector<ScalingGroup> groups;
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    const BenchmarkResult& r = results.benchmarks[i];
    const auto sized = split_sized_name(r.benchmark.name);
    if (!sized) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const ScalingGroup& g) { return g.name == sized->first; });
    // insert may move the groups, so the iterator is taken from its result before the series are
    // searched.
    if (group == groups.end()) group = groups.insert(groups.end(), {sized->first, {}});
    auto series = std::find_if(group->series.begin(), group->series.end(),
                               [&](const ScalingSeries& s) { return s.suite == r.suite; });
    if (series == group->series.end())
      series = group->series.insert(group->series.end(), {r.suite, {}});
    // Only the index is kept, so the groups are to be drawn with the same results they were built
    // from.
    series->points.push_back({sized->second, i});
  }
  // One suite with two points keeps the whole group: with two sizes in A and one in B, B's single
  // point stays.
  std::erase_if(groups, [](const ScalingGroup& g) {
    return std::none_of(g.series.begin(), g.series.end(),
                        [](const ScalingSeries& s) { return s.points.size() >= 2; });
  });
  for (ScalingGroup& g : groups) {
    for (ScalingSeries& s : g.series) {
      // The trace joins points in this order, and by name "1000" would come before "200".
      std::sort(s.points.begin(), s.points.end(),
                [](const ScalingPoint& a, const ScalingPoint& b) { return a.size < b.size; });
    }
  }
  return groups;
}

std::string scaling_html(const Results& results) {
  std::string out;
  for (const ScalingGroup& group : scaling_groups(results)) {
    const std::string plot = scaling_svg(results, group);
    if (!plot.empty()) out += "<h3>" + escape_html(group.name) + "</h3>\n" + plot;
  }
  if (out.empty()) return out;
  return "<h2>Scaling: runtime by input size</h2>\n<p>Each input's median runtime, the bar from "
         "p25 to p75.</p>\n" +
         out;
}

}  // namespace ixo::bench
