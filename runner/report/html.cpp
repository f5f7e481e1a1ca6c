// The page is well-formed XML as well as HTML, so any XML parser can read it
// back; plots are drawn with a few SVG primitives in fixed pixel sizes.
#include "runner/report/html.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "runner/compare/judge.hpp"
#include "runner/report/terminal.hpp"
#include "runner/stats/bootstrap.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::bench {
namespace {

constexpr int kPlotWidth = 640;
constexpr int kPlotHeight = 150;
constexpr int kMargin = 50;

struct Point {
  std::size_t index;  // among the benchmark's measured runs
  double runtime_ms;
};

std::vector<Point> measured(const Results& results, std::size_t benchmark) {
  std::vector<Point> points;
  for (double runtime : measured_runtimes(results, benchmark))
    points.push_back({points.size(), runtime});
  return points;
}

// Maps [lo, hi] onto [0, span] pixels, a flat range onto the middle.
double scale(double v, double lo, double hi, double span) {
  return hi > lo ? (v - lo) / (hi - lo) * span : span / 2;
}

std::string axis_labels(double lo, double hi, int y) {
  return fmt::format(
      "<text x=\"{}\" y=\"{}\" class=\"tick\">{}</text>"
      "<text x=\"{}\" y=\"{}\" class=\"tick\" text-anchor=\"end\">{}</text>",
      kMargin, y, escape_html(format_duration(lo)), kMargin + kPlotWidth, y,
      escape_html(format_duration(hi)));
}

// Each run a dot spread vertically by its index, the box from p25 to p75
// and the median as a bar across it.
std::string distribution_svg(const std::vector<Point>& points, const Stats& s) {
  const int h = kPlotHeight;
  std::string svg = fmt::format(
      "<svg class=\"plot distribution\" width=\"{}\" "
      "height=\"{}\" role=\"img\"><title>distribution of runtimes</title>",
      kPlotWidth + 2 * kMargin, h + 30);
  auto x = [&](double v) { return kMargin + scale(v, s.min, s.max, kPlotWidth); };
  svg += fmt::format("<rect x=\"{:.1f}\" y=\"20\" width=\"{:.1f}\" height=\"{}\" class=\"box\"/>",
                     x(s.p25), std::max(1.0, x(s.p75) - x(s.p25)), h - 40);
  svg += fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"12\" y2=\"{1}\" class=\"median\"/>",
                     x(s.median), h - 12);
  for (const Point& p : points) {
    const double jitter = 25 + static_cast<double>((p.index * 37) % 97) / 97.0 * (h - 50);
    svg += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" class=\"run\"/>",
                       x(p.runtime_ms), jitter);
  }
  svg += axis_labels(s.min, s.max, h + 20);
  return svg + "</svg>";
}

// Runtime against run index, to show drift over the session.
std::string run_order_svg(const std::vector<Point>& points, const Stats& s) {
  const int h = kPlotHeight;
  std::string svg = fmt::format(
      "<svg class=\"plot run-order\" width=\"{}\" "
      "height=\"{}\" role=\"img\"><title>runtime by run index</title>",
      kPlotWidth + 2 * kMargin, h + 30);
  const double last = points.empty() ? 0 : static_cast<double>(points.size() - 1);
  auto x = [&](double i) { return kMargin + scale(i, 0, last, kPlotWidth); };
  auto y = [&](double v) { return h - 10 - scale(v, s.min, s.max, h - 20); };
  std::string path;
  for (const Point& p : points) {
    path += fmt::format("{}{:.1f},{:.1f}", path.empty() ? "M" : " L",
                        x(static_cast<double>(p.index)), y(p.runtime_ms));
  }
  svg += fmt::format("<path d=\"{}\" class=\"trace\"/>", path);
  for (const Point& p : points) {
    svg += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\" class=\"run\"/>",
                       x(static_cast<double>(p.index)), y(p.runtime_ms));
  }
  svg += fmt::format(
      "<text x=\"4\" y=\"14\" class=\"tick\">{}</text><text x=\"4\" y=\"{}\" "
      "class=\"tick\">{}</text>",
      escape_html(format_duration(s.max)), h - 6, escape_html(format_duration(s.min)));
  svg += fmt::format(
      "<text x=\"{}\" y=\"{}\" class=\"tick\">run 1</text><text x=\"{}\" y=\"{}\" "
      "class=\"tick\" text-anchor=\"end\">run {}</text>",
      kMargin, h + 20, kMargin + kPlotWidth, h + 20, points.size());
  return svg + "</svg>";
}

std::string row(const std::vector<std::string>& cells, const char* tag = "td") {
  std::string out = "<tr>";
  for (const std::string& c : cells) out += fmt::format("<{0}>{1}</{0}>", tag, escape_html(c));
  return out + "</tr>\n";
}

std::string comparison_table(const Results& results) {
  const Comparison& c = *results.comparison;
  std::string out = "<h2>Comparison: B/A of runtimes</h2>\n";
  out += fmt::format("<p>A: <code>{}</code>, B: <code>{}</code></p>\n",
                     escape_html(c.suite_a.string()), escape_html(c.suite_b.string()));
  out += "<table class=\"comparison\">\n" + row({"benchmark", "B/A", "95% CI", "verdict"}, "th");
  for (const Pair& p : c.pairs) {
    if (!p.ratio) {
      out += row({p.name, "-", "-", "not compared: a run failed"});
      continue;
    }
    out += row({p.name, fmt::format("{:.3f}", p.ratio->estimate),
                fmt::format("[{:.3f}, {:.3f}]", p.ratio->low, p.ratio->high),
                std::string(verdict_name(p.verdict)) +
                    (p.identical ? " (identical modules: A/A control)" : "")});
  }
  if (c.geomean) {
    out += row({"geometric mean", fmt::format("{:.3f}", c.geomean->estimate),
                fmt::format("[{:.3f}, {:.3f}]", c.geomean->low, c.geomean->high),
                verdict_name(c.geomean_verdict)});
  }
  out += "</table>\n";
  for (const std::string& n : c.only_a) out += "<p>Only in A: " + escape_html(n) + "</p>\n";
  for (const std::string& n : c.only_b) out += "<p>Only in B: " + escape_html(n) + "</p>\n";
  return out;
}

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin:1em 0}"
    "td,th{border:1px solid #ccc;padding:.2em .6em;text-align:right;white-space:nowrap}"
    ".comparison td:last-child,.comparison th:last-child{text-align:left}"
    "td:first-child,th:first-child{text-align:left}"
    ".box{fill:#cde;stroke:#469}.median{stroke:#c33;stroke-width:2}"
    ".run{fill:#246;fill-opacity:.6}.trace{fill:none;stroke:#999;stroke-width:1}"
    ".tick{font-size:11px;fill:#555}.failure{color:#a00}pre{background:#f4f4f4;padding:.5em}";

}  // namespace

std::string render_html(const Results& results) {
  const Environment& e = results.environment;
  const Options& o = results.options;
  std::string out = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>ixo-bench {}</title>\n<style>{}</style>\n</head>\n"
      "<body>\n<h1>ixo-bench {}</h1>\n",
      escape_html(results.command), kStyle, escape_html(results.command));
  out += fmt::format(
      "<p>{} · {} CPUs · {} · governor {} · load {:.2f} · started {}</p>\n"
      "<p>host <code>{}</code> · {} runs + {} warm-up each · seed {}</p>\n",
      escape_html(e.cpu_model), e.cpu_count, escape_html(e.kernel),
      escape_html(e.governor.value_or("unreadable")), e.load[0], escape_html(results.started_utc),
      escape_html(o.host.string()), o.runs, o.warmup, o.seed);
  for (const std::string& w : e.warnings)
    out += "<p class=\"failure\">" + escape_html(w) + "</p>\n";
  if (results.comparison) out += comparison_table(results);

  out += "<h2>Runtimes</h2>\n<table class=\"runtimes\">\n" +
         row({"benchmark", "runs", "min", "median", "mean", "σ", "MAD", "p90", "max", "outliers"},
             "th");
  for (const BenchmarkResult& r : results.benchmarks) {
    const Stats* s = stats_of(r, Measure::Runtime);
    if (s == nullptr) {
      out += row({display_label(results, r), "0", "-", "-", "-", "-", "-", "-", "-", "-"});
      continue;
    }
    out += row({display_label(results, r), fmt::format("{}", s->count), format_duration(s->min),
                format_duration(s->median), format_duration(s->mean), format_duration(s->stddev),
                format_duration(s->mad), format_duration(s->p90), format_duration(s->max),
                fmt::format("{}", s->outliers)});
  }
  out += "</table>\n";

  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    const BenchmarkResult& r = results.benchmarks[i];
    out += fmt::format("<section class=\"benchmark\">\n<h3>{}</h3>\n",
                       escape_html(display_label(results, r)));
    if (r.failure) {
      out += fmt::format(
          "<p class=\"failure\">{} failed run(s); first: {}</p>\n<pre>{}</pre>\n", r.runs_failed,
          escape_html(ending_text(r.failure->outcome, r.failure->exit_status, r.failure->signal)),
          escape_html(r.failure->stderr_tail));
    }
    if (const Stats* s = stats_of(r, Measure::Runtime)) {
      const std::vector<Point> points = measured(results, i);
      out += "<p>Distribution (each run a dot; box p25 to p75, red bar the median):</p>\n";
      out += distribution_svg(points, *s) + "\n";
      out += "<p>Run order (runtime against run index):</p>\n";
      out += run_order_svg(points, *s) + "\n";
    }
    out += "</section>\n";
  }
  return out + "</body>\n</html>\n";
}

}  // namespace ixo::bench
