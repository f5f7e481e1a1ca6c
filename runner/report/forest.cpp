// The forest plot: the drawing of a suite's ratios that the compare page
// and the server's compare page share.
#include "runner/report/forest.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "runner/report/metric_text.hpp"
#include "runner/report/svg.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {

const char* verdict_class(Verdict verdict) {
  switch (verdict) {
    case Verdict::Faster:
      return "faster";
    case Verdict::Slower:
      return "slower";
    default:
      return "same";
  }
}

svg::Shape verdict_shape(Verdict verdict) {
  switch (verdict) {
    case Verdict::Slower:
      return svg::Shape::TriangleRight;
    case Verdict::Faster:
      return svg::Shape::TriangleLeft;
    default:
      return svg::Shape::Circle;
  }
}

std::string level_text(std::optional<double> confidence) {
  return confidence ? fmt::format("{:.4g}%", 100 * *confidence) : "";
}

namespace {
constexpr int kWidth = 760;

// What each mark's shape means, drawn with the shapes themselves.
std::string verdict_legend(double x, double y) {
  std::string out;
  for (const Verdict v : {Verdict::Slower, Verdict::Faster, Verdict::NoDifference}) {
    const std::string css = std::string("legend-mark ") + verdict_class(v);
    out += svg::mark(verdict_shape(v), x, y - 4, 4.5, css);
    const std::string word = verdict_name(v);
    out += svg::text(x + 8, y, word, "legend");
    x += 16 + 6.2 * static_cast<double>(word.size());
  }
  return out;
}
}  // namespace

// The suite at a glance: every benchmark's B/A of one metric with its
// interval, coloured by verdict, on one axis with the threshold band around
// 1; the geometric mean last (it is taken of the deciding metric only).
std::string forest_plot(std::span<const ForestRow> rows, double threshold_percent, Metric metric,
                        std::string_view level) {
  const double threshold = threshold_percent / 100;
  const bool fine = metric_info(metric).count;

  double lo = 1 - threshold, hi = 1 + threshold;
  for (const ForestRow& r : rows) {
    if (!r.ratio) continue;
    lo = std::min(lo, r.ratio->low);
    hi = std::max(hi, r.ratio->high);
  }
  const bool log = lo > 0 && hi / lo > 3;
  constexpr double kLeft = 170, kRight = 590, kTop = 28, kRow = 22;
  const double bottom = kTop + kRow * static_cast<double>(rows.size()) + 6;
  const svg::Scale x = svg::fit(lo, hi, kLeft, kRight, log, 6);
  const std::vector<double> at = svg::ticks(x);
  const int height = static_cast<int>(bottom) + 58;

  std::string out =
      svg::open("forest", kWidth, height,
                fmt::format("B/A of {} per benchmark, {} intervals", metric_info(metric).name,
                            level.empty() ? "confidence" : level),
                fmt::format("data-metric=\"{}\"", metric_info(metric).name));
  out += svg::x_grid(x, kTop - 6, bottom, at);
  // The band inside which no verdict is given, and 1 itself. A threshold
  // narrower than the axis can show is still drawn wide enough to be seen
  // on both sides of the line at 1, and the legend says so.
  constexpr double kLeastHalfBand = 5;
  const double band_lo = std::min(x.at(std::max(1 - threshold, x.lo)), x.at(1) - kLeastHalfBand),
               band_hi = std::max(x.at(std::min(1 + threshold, x.hi)), x.at(1) + kLeastHalfBand);
  const bool widened = x.at(1 + threshold) - x.at(1) < kLeastHalfBand;
  out += svg::rect(band_lo, kTop - 6, band_hi - band_lo, bottom - kTop + 6, "band");
  out += svg::line(x.at(1), kTop - 6, x.at(1), bottom, "unity");
  out += svg::text(kLeft, 14,
                   fmt::format("grey band: the threshold, ±{:g} %{}", threshold * 100,
                               widened ? " (drawn wider than the scale)" : ""),
                   "legend");
  out += svg::text(
      kWidth - 4, 14,
      level.empty() ? std::string("B/A  [interval]") : fmt::format("B/A  [{} interval]", level),
      "legend", "end");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ForestRow& r = rows[i];
    const double y = kTop + kRow * static_cast<double>(i) + kRow / 2;
    const char* colour = verdict_class(r.verdict);
    out += fmt::format("<g class=\"row\" {} data-verdict=\"{}\">", r.attribute,
                       r.ratio ? verdict_name(r.verdict) : "not compared");
    if (r.summary) out += svg::line(kLeft - 160, y - kRow / 2, kWidth - 4, y - kRow / 2, "tick");
    out += svg::text(kLeft - 8, y + 4, r.name, "row-name", "end");
    if (!r.ratio) {
      out += svg::text(kLeft + 4, y + 4, r.note, "note");
      out += "</g>\n";
      continue;
    }
    const std::string label =
        fmt::format("{}: B/A {} {} ({})", r.name, ratio_text(r.ratio->estimate, fine),
                    interval_text(*r.ratio, r.exact, fine), verdict_name(r.verdict));
    if (!r.exact) {
      out += svg::line(x.at(r.ratio->low), y, x.at(r.ratio->high), y,
                       std::string("interval ") + colour + (r.summary ? " summary" : ""));
    }
    out += svg::mark(verdict_shape(r.verdict), x.at(r.ratio->estimate), y, r.summary ? 6 : 4.5,
                     std::string("estimate ") + colour, label);
    out += svg::text(
        kWidth - 4, y + 4,
        ratio_text(r.ratio->estimate, fine) + "  " + interval_text(*r.ratio, r.exact, fine),
        "tick-text", "end");
    out += "</g>\n";
  }
  out += svg::x_axis(x, bottom, at, 1, fmt::format("B/A of {}", metric_info(metric).name));
  out += verdict_legend(kLeft, bottom + 50);
  return out + "</svg>\n";
}

}  // namespace ixo::bench
