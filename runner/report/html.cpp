// The page is well-formed XML as well as HTML, so any XML parser can read it
// back. It needs no script: every plot is inline SVG drawn here, in the
// shared drawing of svg.hpp, and the style sheet prints on white. The suite
// comes first (a forest plot of every benchmark's ratio per metric), then
// each benchmark with A and B on one shared axis.
#include "runner/report/html.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "runner/compare/gate.hpp"
#include "runner/compare/judge.hpp"
#include "runner/report/comparison_table.hpp"
#include "runner/report/forest.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/html_text.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/page_style.hpp"
#include "runner/report/scaling.hpp"
#include "runner/report/svg.hpp"
#include "runner/report/terminal.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"
#include "runner/units.hpp"

namespace ixo::bench {
namespace {

// The width both plots drawn in this namespace are opened with. Each takes its right edge as
// kWidth - 30, so changing this stretches their axes as well as the frame.
constexpr int kWidth = 760;

// Escapes every cell itself, so callers pass plain text; a cell escaped beforehand would show its
// entities to the reader. The tag goes in as it is. The result has to begin with exactly "<tr>",
// because model_row cuts those four characters off to put its own opening tag there.
std::string row(const std::vector<std::string>& cells, const char* tag = "td") {
  std::string out = "<tr>";
  for (const std::string& c : cells) out += fmt::format("<{0}>{1}</{0}>", tag, escape_html(c));
  return out + "</tr>\n";
}

// Escapes the headings as row does its cells, but ends without a newline and without a thead,
// which the caller puts round it.
std::string head_row(const std::vector<std::string>& headings) {
  std::string out = "<tr>";
  for (const std::string& h : headings) out += "<th scope=\"col\">" + escape_html(h) + "</th>";
  return out + "</tr>";
}

// The unit must be the one whose factor the same axis is drawn with, or the title would name a
// different scale from the tick labels.
std::string metric_title(Metric metric, const svg::AxisUnit& unit) {
  return fmt::format("{} ({})", metric_info(metric).name, unit.name);
}

// The judged metrics some pair has a judgement of, in the table's order.
std::vector<Metric> judged_metrics(const Comparison& c) {
  // The outer loop runs over kMetrics rather than over the pairs, which is what gives the table's
  // order and names each metric at most once.
  std::vector<Metric> metrics;
  for (const MetricInfo& info : kMetrics) {
    for (const Pair& p : c.pairs) {
      const MetricJudgement* j = judgement_of(p, info.metric);
      if (j != nullptr && j->ratio) {
        metrics.push_back(info.metric);
        // One pair with a ratio is enough. Without the break the metric would be added once per
        // pair, and render_html would draw its forest plot that many times.
        break;
      }
    }
  }
  return metrics;
}

// Why a pair has no ratio, naming the failure where a run failed: "not
// compared: B crashed: SIGSEGV in warm-up" rather than "a run failed".
std::string forest_note(const Results& results, const Pair& p) {
  // Differing output is reported ahead of a failed run, so a pair with both gets the text for the
  // outputs.
  if (p.outputs_differ) return not_compared_text(p);
  // B is looked at before A: when both sides failed, the note names B's failure. If neither has a
  // failure recorded, the general text below the loop is used.
  for (const std::size_t member : {p.b, p.a}) {
    const BenchmarkResult& r = results.benchmarks[member];
    if (r.failure) {
      return fmt::format("not compared: {} {}", r.suite, failure_reason(*r.failure));
    }
  }
  return not_compared_text(p);
}

// The suite at a glance: every benchmark's B/A of one metric, and the
// geometric mean last (it is taken of the deciding metric only).
std::string forest_svg(const Results& results, const Comparison& c, Metric metric) {
  // One row per pair in the comparison's order, whether or not the pair has a ratio, so a
  // benchmark that failed still shows up in the plot, with its note.
  std::vector<ForestRow> rows;
  for (const Pair& p : c.pairs) {
    ForestRow r;
    r.name = p.name;
    // This is a finished piece of markup, so the name is escaped here, while r.name above stays
    // plain text.
    r.attribute = "data-benchmark=\"" + escape_html(p.name) + "\"";
    r.note = forest_note(results, p);
    // Ratio, exactness and verdict are set together or not at all. A pair without a ratio keeps
    // the row's defaults.
    if (const MetricJudgement* j = judgement_of(p, metric); j != nullptr && j->ratio) {
      r.ratio = j->ratio;
      r.exact = j->exact;
      r.verdict = j->verdict;
    }
    rows.push_back(std::move(r));
  }
  // On another metric's plot this row would mix a mean of one metric with the ratios of another,
  // hence the test on the metric.
  if (metric == results.options.metric && c.geomean) {
    ForestRow r{"geometric mean",  "data-summary=\"geometric mean\"",
                c.geomean,         c.geomean_exact,
                c.geomean_verdict, true};
    rows.push_back(std::move(r));
  }
  // A plot of dots on 1 says less than a line does (peak RSS at its floor).
  const bool all_one = std::all_of(rows.begin(), rows.end(), [](const ForestRow& r) {
    // Comparing with 1 exactly is meant: an interval such as 0.999 to 1.001 still gets its plot.
    // One row without a ratio also makes this false, so a failed benchmark's note is not lost
    // behind the sentence. all_of holds for an empty list too, but render_html asks only for
    // metrics that some pair has a ratio of, so there is at least one row.
    return r.ratio && r.exact && r.ratio->low == 1 && r.ratio->estimate == 1 && r.ratio->high == 1;
  });
  if (all_one) {
    return fmt::format(
        "<p class=\"forest-note\" data-metric=\"{0}\">{0}: B/A is exactly 1.000 for every "
        "benchmark; every run of A and of {1} measured the same.</p>\n",
        metric_info(metric).name, escape_html(c.build));
  }

  // Threshold and confidence level are both looked up for this metric, which need not be the
  // deciding one.
  return page::plot_box(forest_plot(rows, threshold_for(results.options, metric), metric,
                                    level_text(interval_level(c, metric))));
}

// The values of one metric of one benchmark's runs that count, by measured
// round, counted from 1: the warm-up rounds before them are no rounds of
// the plot.
struct RoundValue {
  std::size_t round;
  double value;
};

std::vector<RoundValue> values_by_round(const Results& results, std::size_t benchmark,
                                        Metric metric) {
  // A negative warm-up count is raised to 0 before the cast, since as an unsigned number it would
  // become huge and no round would reach it.
  const auto warmup = static_cast<std::size_t>(std::max(results.options.warmup, 0));
  std::vector<RoundValue> values;
  for (const Run& run : results.runs) {
    if (run.benchmark != benchmark || !is_counted(run)) continue;
    // With 2 warm-up rounds, round 2 becomes 1 and round 5 becomes 4. The test comes first because
    // the subtraction is unsigned: a counted run in round 1 would wrap round, so it takes its own
    // number plus one, 2.
    const std::size_t measured = run.round >= warmup ? run.round - warmup + 1 : run.round + 1;
    // A run without this metric is left out rather than entered as 0. The others keep their round
    // numbers, so the run-order plot shows a gap in the dots there.
    if (auto v = run.value(metric)) values.push_back({measured, *v});
  }
  return values;
}

// The series of one plot: each member of a pair (A, then B), or the one
// benchmark of a run.
struct Series {
  std::string name;       // "A", "B" or the benchmark's
  // Borrowed from svg::suite_class and not owned. The plots also pass it to svg::suite_shape, so
  // it settles the shape of the marks as well as their colour.
  const char* css_class;  // its colour
  std::vector<RoundValue> values;
};

// A member without values still gets its series, so the order follows members and the distribution
// plot keeps an empty, named lane for it. benchmark_section checks whether any series has values
// before it draws.
std::vector<Series> series_of(const Results& results, const std::vector<std::size_t>& members,
                              Metric metric) {
  std::vector<Series> series;
  for (std::size_t i : members) {
    const BenchmarkResult& r = results.benchmarks[i];
    // Where the suite is empty, the benchmark's own name labels the series.
    series.push_back({r.suite.empty() ? r.benchmark.name : r.suite, svg::suite_class(r.suite),
                      values_by_round(results, i, metric)});
  }
  return series;
}

// Starts with the bounds the wrong way round, so the first value sets both. With no values at all
// it returns them like that, as infinity and minus infinity, which no axis can be fitted to;
// callers need at least one value somewhere in the series.
std::pair<double, double> range_of(const std::vector<Series>& series) {
  double lo = INFINITY, hi = -INFINITY;
  for (const Series& s : series) {
    for (const RoundValue& v : s.values) {
      lo = std::min(lo, v.value);
      hi = std::max(hi, v.value);
    }
  }
  return {lo, hi};
}

// Each member on its own lane of one shared axis: every run a dot, the box
// from p25 to p75 and the median as a bar across it.
std::string distribution_svg(const std::string& name, const std::vector<Series>& series,
                             Metric metric) {
  constexpr double kLeft = 90, kRight = kWidth - 30, kTop = 10, kLane = 56;
  // One range over all series, not one per lane: only on a common scale can the lanes be compared
  // by eye.
  const auto [lo, hi] = range_of(series);
  const svg::Scale x = svg::fit(lo, hi, kLeft, kRight, false, 6);
  const std::vector<double> at = svg::ticks(x);
  // Picked from the top of the fitted axis, not from the largest value, so it suits the highest
  // tick.
  const svg::AxisUnit unit = svg::axis_unit(metric_info(metric).unit, x.hi);
  // Two series give 10 + 56 * 2 = 122, and the drawing is then 122 + 42 = 164 high; the 42 leaves
  // room for the axis under the lanes.
  const double bottom = kTop + kLane * static_cast<double>(series.size());
  std::string out = svg::open("distribution", kWidth, static_cast<int>(bottom) + 42,
                              fmt::format("{}: {} of each run", name, metric_info(metric).name),
                              fmt::format("data-benchmark=\"{}\" data-metric=\"{}\"",
                                          escape_html(name), metric_info(metric).name));
  out += svg::x_grid(x, kTop, bottom, at);
  for (std::size_t lane = 0; lane < series.size(); ++lane) {
    const Series& s = series[lane];
    const double top = kTop + kLane * static_cast<double>(lane);
    out += fmt::format("<g data-series=\"{}\">", escape_html(s.name));
    out += svg::text(kLeft - 10, top + kLane / 2 + 4, s.name, "row-name", "end");
    std::vector<double> values;
    // Keeps the order of s.values, because the loop over the marks uses one index for both lists
    // to find the round of a value.
    for (const RoundValue& v : s.values) values.push_back(v.value);
    // A lane whose member has no values gets neither box nor median, only its name.
    if (!values.empty()) {
      const Stats st = summarize(values);
      // The box is inset by 8 at the top and bottom of the lane and the median by 4, so the bar
      // sticks out of the box on both sides.
      out += svg::rect(x.at(st.p25), top + 8, x.at(st.p75) - x.at(st.p25), kLane - 16,
                       std::string("box ") + s.css_class);
      out += svg::line(x.at(st.median), top + 4, x.at(st.median), top + kLane - 4,
                       std::string("median ") + s.css_class);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Spread across the lane by index, so equal values stay apart.
      const double jitter = static_cast<double>((i * 37) % 23) / 22.0;
      // The jitter of 0 to 1 becomes an offset of 12 to 44 within the 56 of the lane, which keeps
      // the dots between the box's edges at 8 and 48.
      out += svg::mark(svg::suite_shape(s.css_class), x.at(values[i]),
                       top + 12 + jitter * (kLane - 24), 2.6, std::string("run ") + s.css_class,
                       fmt::format("{} round {}: {}", s.name, s.values[i].round,
                                   format_metric_value(metric, values[i])));
    }
    out += "</g>\n";
  }
  out += svg::x_axis(x, bottom, at, unit.factor, metric_title(metric, unit));
  return out + "</svg>\n";
}

// Each member's values against the round they ran in: drift shows as a
// slope, and the pairing as the two series moving together.
std::string run_order_svg(const std::string& name, const std::vector<Series>& series,
                          Metric metric) {
  constexpr double kLeft = 90, kRight = kWidth - 30, kTop = 12, kBottom = 172;
  const auto [lo, hi] = range_of(series);
  // Starts inverted like range_of, so the first value seen sets both ends. Rounds are searched
  // over all series, as one member may lack runs the other has.
  std::size_t first = SIZE_MAX, last = 0;
  for (const Series& s : series) {
    for (const RoundValue& v : s.values) {
      first = std::min(first, v.round);
      last = std::max(last, v.round);
    }
  }
  // The bottom is given before the top because y grows downwards in SVG: the smallest value has to
  // land at the larger coordinate.
  const svg::Scale y = svg::fit(lo, hi, kBottom, kTop, false);
  // With a single round, first and last are equal and the axis would have no length. Taking at
  // least first + 1 makes it run from 1 to 2 when only round 1 was measured.
  const svg::Scale x =
      svg::fit(static_cast<double>(first), static_cast<double>(std::max(last, first + 1)), kLeft,
               kRight, false, 8);
  const svg::AxisUnit unit = svg::axis_unit(metric_info(metric).unit, y.hi);
  std::string out = svg::open("run-order", kWidth, static_cast<int>(kBottom) + 42,
                              fmt::format("{}: {} by round", name, metric_info(metric).name),
                              fmt::format("data-benchmark=\"{}\" data-metric=\"{}\"",
                                          escape_html(name), metric_info(metric).name));
  for (const Series& s : series) {
    out += fmt::format("<g data-series=\"{}\">", escape_html(s.name));
    std::string path;
    for (const RoundValue& v : s.values) {
      // The first point starts the path with M and each later one adds an L. Points are joined in
      // the order of results.runs, since nothing sorts them by round here.
      path += fmt::format("{}{:.1f},{:.1f}", path.empty() ? "M" : " L",
                          x.at(static_cast<double>(v.round)), y.at(v.value));
    }
    if (!path.empty()) {
      out += fmt::format("<path d=\"{}\" class=\"trace {}\"/>", path, s.css_class);
    }
    // A second pass after the path, because SVG paints in document order and the dots should lie
    // on top of the line.
    for (const RoundValue& v : s.values) {
      out += svg::mark(
          svg::suite_shape(s.css_class), x.at(static_cast<double>(v.round)), y.at(v.value), 2.4,
          std::string("run ") + s.css_class,
          fmt::format("{} round {}: {}", s.name, v.round, format_metric_value(metric, v.value)));
    }
    out += "</g>\n";
  }
  if (series.size() > 1) {
    for (std::size_t i = 0; i < series.size(); ++i) {
      // Keys are laid out from the right edge, 70 apart. With two series and kRight at 730 they
      // start at 590 and 660, A first.
      out += svg::series_key(kRight - 70 * static_cast<double>(series.size() - i), kTop + 2,
                             series[i].css_class, series[i].name);
    }
  }
  out += svg::y_axis(y, kLeft, svg::ticks(y), unit.factor, metric_title(metric, unit));
  // Rounds are plain counts, so their axis has the factor 1.
  out += svg::x_axis(x, kBottom, svg::ticks(x), 1, "round");
  return out + "</svg>\n";
}

// Text taken from the results is escaped piece by piece, while numbers and fixed words go in
// directly. Fields that may be missing have a stand-by: the CPU model for an unnamed machine,
// "unreadable" for the governor.
std::string header_html(const Results& results) {
  const Environment& e = results.environment;
  const Options& o = results.options;
  std::string out = "<section class=\"header\">\n";
  out += fmt::format(
      "<p>machine <b>{}</b>: {} · {} CPUs · {} · governor {} · load {:.2f} · started {}</p>\n",
      escape_html(e.machine.empty() ? e.cpu_model : e.machine), escape_html(e.cpu_model),
      e.cpu_count, escape_html(e.kernel), escape_html(e.governor.value_or("unreadable")), e.load[0],
      escape_html(results.started_utc));
  out += fmt::format(
      "<p>host <code>{}</code> · {} {} + {} warm-up each · seed {} · metric {} · threshold {:g} "
      "% (counts {:g} %){}</p>\n",
      escape_html(o.host.string()), o.runs, o.runs == 1 ? "run" : "runs", o.warmup, o.seed,
      metric_info(o.metric).name, o.threshold_percent, o.exact_threshold_percent,
      o.cpus.empty() ? "" : " · runs pinned to CPUs " + format_cpu_list(o.cpus));
  // A plain run has no comparisons and so no A to name. With several, A's path is read from the
  // first and shown once, followed by each build's own.
  if (!results.comparisons.empty()) {
    out += fmt::format("<p><span class=\"key a\">A</span> <code>{}</code>",
                       escape_html(results.comparisons.front().suite_a.string()));
    for (const Comparison& c : results.comparisons) {
      out += fmt::format(" · <span class=\"key {}\">{}</span> <code>{}</code>",
                         svg::suite_class(c.build), escape_html(c.build),
                         escape_html(c.suite_b.string()));
    }
    out += "</p>\n";
  }
  if (!e.counters) {
    out +=
        "<p class=\"warning\">counters unavailable: " + escape_html(e.counters_reason) + "</p>\n";
  }
  for (const std::string& w : e.warnings) {
    out += "<p class=\"warning\">" + escape_html(w) + "</p>\n";
  }
  if (const std::string why = interruption_text(results); !why.empty()) {
    out += "<p class=\"warning\">" + escape_html(why) + "</p>\n";
  }
  return out + "</section>\n";
}

// A row of the model's cells, in its verdict's class where it has one.
std::string model_row(const TableRow& r, const std::vector<std::string>& cells,
                      const std::string& attributes = "") {
  // Rows with nothing to add to the tag come straight from row.
  if (!r.verdict && attributes.empty()) return row(cells);
  std::string open = "<tr";
  if (r.verdict) open += fmt::format(" class=\"{}\"", verdict_class(*r.verdict));
  // The attributes follow straight after the tag name or the class, so a non-empty string has to
  // begin with a space, as the one from judgements_table does. substr(4) drops the "<tr>" that row
  // wrote, since the new opening tag replaces it.
  return open + attributes + ">" + row(cells).substr(4);
}

// The change in percent beside B/A, which is what a reader asks first.
std::string change_cell(const Results& results, const Comparison& c, const TableRow& r) {
  const bool fine = metric_info(results.options.metric).count;
  // A row without a pair stands for the geometric mean, so its change comes from the comparison
  // itself.
  if (r.pair == nullptr) {
    return c.geomean ? change_text(c.geomean->estimate, fine) : "-";
  }
  const MetricJudgement* j = judgement_of(*r.pair, results.options.metric);
  // A pair that could not be compared shows a dash, not a change of zero.
  if (j == nullptr || !j->ratio) return "-";
  return change_text(j->ratio->estimate, fine);
}

std::string comparison_table(const Results& results, const Comparison& c) {
  const std::string& x = c.build;
  const ComparisonTable table = comparison_rows(results, c);
  std::vector<std::string> headings = table.headings;
  // The new column goes right after the ratio. If the table has no ratio column, value_or(0) + 1
  // places it after the first column.
  const std::size_t change_at = table.index(Column::Ratio).value_or(0) + 1;
  headings.insert(headings.begin() + static_cast<std::ptrdiff_t>(change_at), "change");
  std::string out = page::table_open("comparison",
                                     fmt::format("{} against A: {}, the median of each side", x,
                                                 metric_info(results.options.metric).name),
                                     headings);
  const std::optional<std::size_t> verdict = table.index(Column::Verdict);
  // Copied, not referenced, because the table is const and the verdict cell may be rewritten for
  // the page.
  for (TableRow r : table.rows) {
    // A page has room for the lines that differ, which the terminal
    // prints below its table.
    if (r.pair != nullptr && r.pair->outputs_differ && !r.verdict && verdict) {
      // Done before the change cell is inserted: verdict is an index into the table's own columns,
      // and the insertion would shift every cell from change_at on by one.
      r.cells[*verdict] = fmt::format("{}: A printed \"{}\", {} printed \"{}\"",
                                      not_compared_text(*r.pair), r.pair->outputs_differ->a_line, x,
                                      r.pair->outputs_differ->b_line);
    }
    std::vector<std::string> cells = r.cells;
    // The same position as in the headings above; the two insertions must stay in step, or the
    // cells would stand under the wrong headings.
    cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(change_at),
                 change_cell(results, c, r));
    out += model_row(r, cells);
  }
  out += page::kTableClose;
  if (const std::string left_out = geomean_left_out_text(c); !left_out.empty()) {
    // Cuts the last character off the text. The test for emptiness matters here, as size() - 1
    // would wrap for an empty string.
    out += "<p>" + escape_html(left_out.substr(0, left_out.size() - 1)) + "</p>\n";
  }
  for (const std::string& n : c.only_a) out += "<p>Only in A: " + escape_html(n) + "</p>\n";
  for (const std::string& n : c.only_b) {
    out += "<p>Only in " + escape_html(x) + ": " + escape_html(n) + "</p>\n";
  }
  return out;
}

// Every judged metric of every pair side by side, and the modules' section
// sizes as ratios: code growth beside speed.
std::string judgements_table(const Results& results, const Comparison& c) {
  const ComparisonTable table = judgement_rows(results, c);
  // The empty string tells render_html to leave out the "Every metric" heading too.
  if (table.rows.empty()) return "";
  std::string out = page::table_open(
      "judgements", fmt::format("{} against A: every judged metric and the sizes", c.build),
      table.headings);
  for (const TableRow& r : table.rows) {
    // Rows without a metric, such as the sizes, get no data-metric attribute.
    out += model_row(r, r.cells,
                     r.metric ? fmt::format(" data-metric=\"{}\"", metric_info(*r.metric).name)
                              : "");
  }
  return out + page::kTableClose;
}

// Per pair, the functions whose simulated window instructions changed
// most, with both counts and the ratio.
std::string function_changes_html(const Comparison& c) {
  std::string out;
  for (const Pair& p : c.pairs) {
    // A pair without function counts gets no heading and no empty table.
    if (p.functions.empty()) continue;
    out += fmt::format(
        "<h3>{}: the functions whose simulated instructions changed most</h3>\n"
        "<div class=\"scroll\"><table class=\"functions\" data-benchmark=\"{}\">\n"
        "<caption>{} against A: simulated instructions of each function</caption>\n",
        escape_html(p.name), escape_html(p.name), escape_html(c.build));
    ComparisonTable table = function_rows(c, p);
    // A page can set a true minus sign, which a terminal's columns cannot
    // count on.
    const std::size_t difference = *table.index(Column::Difference);
    table.headings[difference] = c.build + "−A";
    out += "<thead>" + head_row(table.headings) + "</thead>\n<tbody>\n";
    for (TableRow& r : table.rows) {
      std::string& d = r.cells[difference];
      // Only a leading minus is replaced, so "-120" becomes "−120" while positive differences and
      // other cells stay as they are.
      if (d.starts_with('-')) d = "−" + d.substr(1);
      out += model_row(r, r.cells);
    }
    out += page::kTableClose;
  }
  return out;
}

std::string failures_html(const Results& results) {
  std::string out;
  for (const BenchmarkResult& r : results.benchmarks) {
    if (!r.failure) continue;
    const Failure& f = *r.failure;
    out += fmt::format(
        "<div class=\"failure\" data-benchmark=\"{}\"><p><b>{}</b>: {}: {} failed run{} (first: "
        "run {}, {})</p>\n",
        escape_html(display_label(results, r)), escape_html(display_label(results, r)),
        escape_html(failure_reason(f)), r.runs_failed, r.runs_failed == 1 ? "" : "s", f.run_number,
        escape_html(ending_text(f)));
    // The reference, the line number and the two lines belong to this outcome, so other failures
    // skip them.
    if (f.outcome == Outcome::OutputMismatch) {
      out += fmt::format(
          "<p>first difference at line {}:<br/>{}: <code>{}</code><br/>this run: "
          "<code>{}</code></p>\n",
          f.line, escape_html(f.reference_name), escape_html(f.expected_line),
          escape_html(f.actual_line));
    }
    if (!f.stderr_tail.empty()) out += "<pre>" + escape_html(f.stderr_tail) + "</pre>\n";
    out += "</div>\n";
  }
  // The heading is added last, so that a run without failures has no empty section.
  // benchmark_section's "see Failures above" relies on render_html placing this before the
  // benchmarks.
  if (out.empty()) return out;
  return "<h2>Failures</h2>\n" + out;
}

std::string runtime_table(const Results& results) {
  std::string out = page::table_open("runtimes", "Runtime of each benchmark's runs",
                                     {"benchmark", "runs", "min", "median", "mean", "σ", "MAD",
                                      "p90", "max", "outliers", "overhead"});
  for (const BenchmarkResult& r : results.benchmarks) {
    const Stats* s = stats_of(r, Metric::Runtime);
    if (s == nullptr) {
      // The row must have as many cells as there are headings, eleven: the label, a count of 0 and
      // nine dashes. A new column needs a dash here as well.
      out += row({display_label(results, r), "0", "-", "-", "-", "-", "-", "-", "-", "-", "-"});
      continue;
    }
    // Looked up on its own, since a benchmark can have runtimes and no overhead; the last cell is
    // then a dash.
    const Stats* overhead = stats_of(r, Metric::Overhead);
    out +=
        row({display_label(results, r), fmt::format("{}", s->count), format_duration(s->min),
             format_duration(s->median), format_duration(s->mean), format_duration(s->stddev),
             format_duration(s->mad), format_duration(s->p90), format_duration(s->max),
             fmt::format("{}", s->outliers), overhead ? format_duration(overhead->median) : "-"});
  }
  return out + page::kTableClose;
}

// Every metric some benchmark has, its median per benchmark: what the runs
// measured besides the runtime.
std::string metrics_table(const Results& results) {
  std::vector<Metric> shown;
  for (const MetricInfo& info : kMetrics) {
    for (const BenchmarkResult& r : results.benchmarks) {
      if (stats_of(r, info.metric) != nullptr) {
        shown.push_back(info.metric);
        break;
      }
    }
  }
  // Needs at least two metrics. A table of the runtime alone would only repeat the medians of
  // runtime_table.
  if (shown.size() < 2) return "";
  std::vector<std::string> heads = {"benchmark"};
  for (Metric m : shown) heads.push_back(metric_info(m).name);
  std::string out = page::table_open("metrics", "The median of every metric measured", heads);
  for (const BenchmarkResult& r : results.benchmarks) {
    std::vector<std::string> cells = {display_label(results, r)};
    for (Metric m : shown) {
      const Stats* s = stats_of(r, m);
      // A metric is shown when one benchmark has it, so the others may lack it and get a dash.
      cells.push_back(s ? format_metric_value(m, s->median) : "-");
    }
    out += row(cells);
  }
  return out + page::kTableClose;
}

// The metrics each benchmark's plots show: the deciding one, and the
// runtime beside it.
std::vector<Metric> plotted_metrics(const Options& options) {
  std::vector<Metric> metrics = {options.metric};
  // The test keeps the same plots from being drawn twice when the runtime is itself the deciding
  // metric.
  if (options.metric != Metric::Runtime) metrics.push_back(Metric::Runtime);
  return metrics;
}

// A pair of one judged build, for a benchmark's heading.
struct Judged {
  // Both pointers lead into the comparisons of the Results being rendered, which has to outlive
  // this; render_html uses them at once and keeps none.
  const std::string* build;
  const Pair* pair;
};

std::string benchmark_section(const Results& results, const std::string& name,
                              const std::vector<std::size_t>& members,
                              const std::vector<Judged>& judged) {
  std::string out = fmt::format("<section class=\"benchmark\" data-name=\"{}\">\n<h3>{}",
                                escape_html(name), escape_html(name));
  for (const Judged& k : judged) {
    // One figure per judged build, so with B and C the heading carries both. A pair without a
    // ratio adds nothing to it.
    if (const MetricJudgement* j = judgement_of(*k.pair, results.options.metric);
        j != nullptr && j->ratio) {
      const bool fine = metric_info(j->metric).count;
      out += fmt::format(" <span class=\"{}\">{}/A {} {}: {}</span>", verdict_class(j->verdict),
                         escape_html(*k.build), ratio_text(j->ratio->estimate, fine),
                         interval_text(*j->ratio, j->exact, fine),
                         escape_html(judgement_verdict_text(*j)));
    }
  }
  out += "</h3>\n";
  bool drawn = false;
  for (Metric metric : plotted_metrics(results.options)) {
    const std::vector<Series> series = series_of(results, members, metric);
    bool any = false;
    for (const Series& s : series) any = any || !s.values.empty();
    // Skips a metric that no member has a value of. This is what lets both plots count on a range:
    // without values range_of returns infinities.
    if (!any) continue;
    out += page::plot_box(distribution_svg(name, series, metric));
    out += page::plot_box(run_order_svg(name, series, metric));
    drawn = true;
  }
  if (!drawn) out += "<p class=\"failure\">No run succeeded: see Failures above.</p>\n";
  return out + "</section>\n";
}

// How a comparison's pairs came out on the deciding metric: each pair
// counted once, a failure before any verdict.
struct Tally {
  // Each pair raises exactly one of the five, so together they add up to the number of pairs.
  std::size_t slower = 0, faster = 0, unchanged = 0, not_judged = 0, failed = 0;
  const Pair* worst = nullptr;  // the largest ratio
};

Tally tally(const Results& results, const Comparison& c) {
  Tally t;
  for (const Pair& p : c.pairs) {
    const MetricJudgement* j = judgement_of(p, results.options.metric);
    const bool has_ratio = j != nullptr && j->ratio;
    // Picked apart from the counting below, so a pair counted as failed can still be the worst if
    // it has a ratio. With ratios of 0.90 and 0.95 the worst is 0.95, even though both are below
    // 1; on a tie the earlier pair stays. The judgement of t.worst can be dereferenced because
    // only pairs with a ratio are ever stored there.
    if (has_ratio &&
        (t.worst == nullptr ||
         j->ratio->estimate > judgement_of(*t.worst, results.options.metric)->ratio->estimate)) {
      t.worst = &p;
    }
    // One recorded failure on either side is enough, even where a ratio was worked out.
    if (results.benchmarks[p.a].failure || results.benchmarks[p.b].failure || p.outputs_differ) {
      ++t.failed;
    } else if (!has_ratio || j->verdict == Verdict::TooFewRuns) {
      // Too few runs may come with a ratio, but it supports no verdict, so it must be caught
      // before the last branch would call the pair unchanged.
      ++t.not_judged;
    } else if (j->verdict == Verdict::Slower) {
      ++t.slower;
    } else if (j->verdict == Verdict::Faster) {
      ++t.faster;
    } else {
      ++t.unchanged;
    }
  }
  return t;
}

// Counted runs of each suite: what the figures rest on.
std::size_t counted_runs(const Results& results, std::string_view suite) {
  // A total over all benchmarks of the suite, not per benchmark: 3 benchmarks with 10 counted runs
  // each give 30. Simulated runs are left out.
  std::size_t n = 0;
  for (const Run& run : results.runs) {
    if (is_counted(run) && !run.simulated && results.benchmarks[run.benchmark].suite == suite) ++n;
  }
  return n;
}

std::string count_text(std::size_t n, const char* what) { return fmt::format("{} {}", n, what); }

// The first thing on the page: the gate's outcome as the gate words it,
// how many benchmarks went which way, the worst change, the geometric mean
// and the runs and machine behind them.
std::string summary_html(const Results& results, const std::vector<GateResult>& gates) {
  const Metric metric = results.options.metric;
  const bool fine = metric_info(metric).count;
  std::string out = "<section class=\"summary-box\" id=\"summary\">\n<h2>Summary</h2>\n";
  const Environment& e = results.environment;
  for (std::size_t i = 0; i < results.comparisons.size(); ++i) {
    const Comparison& c = results.comparisons[i];
    // Gates are matched to comparisons by position, so gate_results must keep the comparisons'
    // order. A comparison beyond the end of the list is shown as having no gate.
    const GateResult* gate = i < gates.size() ? &gates[i] : nullptr;
    if (gate != nullptr) {
      // "gate: B against baseline A, ...", said after the outcome's "gate".
      std::string heading = gate_heading(*gate, metric);
      // Removes the six characters of "gate: ", as the outcome in front already says "gate". A
      // heading worded otherwise is kept whole.
      if (heading.starts_with("gate: ")) heading.erase(0, 6);
      out += fmt::format("<p class=\"gate\"><span class=\"{}\">{}</span> {}</p>\n",
                         gate->failed() ? "gate-failed" : "passed",
                         gate->failed() ? "gate FAILED" : "gate passed", escape_html(heading));
      out += "<ul class=\"gate-lines\">\n";
      for (const std::string& line : gate_lines(*gate)) {
        out += "<li>" + escape_html(line) + "</li>\n";
      }
      out += "</ul>\n";
    } else {
      out +=
          "<p class=\"gate\">No gate: --fail-above was not given, so nothing passes or fails "
          "on speed.</p>\n";
    }
    const Tally t = tally(results, c);
    out += "<ul class=\"summary\">\n";
    // The first four counts are printed even when 0, while "not judged" appears only above 0. The
    // counts shown therefore add up to the number of benchmarks either way.
    out += fmt::format(
        "<li data-summary=\"counts\">{} against A on {}, {}: {} benchmark{}: {}, {}, {}, "
        "{}{}</li>\n",
        escape_html(c.build), escape_html(e.machine.empty() ? e.cpu_model : e.machine),
        metric_info(metric).name, c.pairs.size(), c.pairs.size() == 1 ? "" : "s",
        count_text(t.slower, "slower"), count_text(t.faster, "faster"),
        count_text(t.unchanged, "unchanged"), count_text(t.failed, "failed"),
        t.not_judged > 0 ? ", " + count_text(t.not_judged, "not judged") : "");
    if (t.worst != nullptr) {
      // Needs no check of its own: tally sets worst only for a pair with a ratio on this same
      // metric.
      const MetricJudgement& j = *judgement_of(*t.worst, metric);
      out += fmt::format(
          "<li data-summary=\"worst\">worst change: <b>{}</b> {} {} ({} interval; {})</li>\n",
          escape_html(t.worst->name), change_text(j.ratio->estimate, fine),
          change_interval_text(*j.ratio, j.exact, fine),
          j.exact ? "exact" : level_text(j.confidence), escape_html(judgement_verdict_text(j)));
    }
    // Absent when no mean could be given, and the list then goes without the line.
    if (c.geomean) {
      out += fmt::format("<li data-summary=\"geomean\">geometric mean: {} {}: {}</li>\n",
                         change_text(c.geomean->estimate, fine),
                         change_interval_text(*c.geomean, c.geomean_exact, fine),
                         escape_html(geomean_verdict_text(c)));
    }
    out += fmt::format(
        "<li data-summary=\"runs\">runs: {} of each benchmark per side after {} warm-up; "
        "counted: A {}, {} {}</li>\n",
        results.options.runs, results.options.warmup, counted_runs(results, "A"),
        escape_html(c.build), counted_runs(results, c.build));
    out += "</ul>\n";
  }
  return out + "</section>\n";
}

// The page's own rules, after the shared sheet's.
constexpr const char* kPageStyle =
    "body{margin:1.5em auto;max-width:60em;padding:0 .8em}"
    "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}"
    "h3{font-size:1.05em;margin-bottom:.3em}"
    "table{font-size:.9em}"
    "td,th{border:1px solid #ccc;padding:.2em .6em;text-align:right;white-space:nowrap}"
    "td:first-child,th:first-child,td:last-child,th:last-child{text-align:left}"
    "td:last-child{white-space:normal;min-width:12em}"
    "tr.faster td:last-child{color:#1b7a36}tr.slower td:last-child{color:#c0392b}"
    "h3 .faster{color:#1b7a36}h3 .slower{color:#c0392b}h3 .same{color:#595959}"
    "h3 span{font-weight:normal;font-size:.9em;margin-left:.6em}"
    ".warning,.failure{color:#a00}pre{background:#f4f4f4;padding:.5em;overflow-x:auto;"
    "white-space:pre-wrap;color:#222}"
    "@media print{pre{white-space:pre-wrap}}";

}  // namespace

// Assembles the page from strings, in reading order: summary, header, each comparison, failures,
// runtimes, then the plots per benchmark. The page's rules follow the shared sheet in the style
// element, so at equal weight in CSS they win.
std::string render_html(const Results& results) {
  std::string out = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      "<title>ixo-bench {}</title>\n<style>{}{}{}</style>\n</head>\n"
      "<body>\n{}<main id=\"main\">\n<h1>ixo-bench {}</h1>\n",
      escape_html(results.command), page::kBaseStyle, kPageStyle, svg::kPlotStyle, page::kSkipLink,
      escape_html(results.command));
  // The gate is only worked out when there is something to compare; a plain run starts with the
  // header.
  if (!results.comparisons.empty()) out += summary_html(results, gate_results(results));
  out += header_html(results);
  for (const Comparison& c : results.comparisons) {
    out += fmt::format("<h2>The suite at a glance: {} against A</h2>\n", escape_html(c.build));
    for (Metric metric : judged_metrics(c)) out += forest_svg(results, c, metric);
    out += fmt::format("<h2>Comparison{}: {}</h2>\n",
                       results.comparisons.size() > 1 ? " of " + escape_html(c.build) : "",
                       escape_html(judged_on_text(results.options)));
    out += comparison_table(results, c);
    // Builds the table first and tests it, so the heading appears only with rows under it.
    if (const std::string judgements = judgements_table(results, c); !judgements.empty()) {
      out += "<h3>Every metric</h3>\n" + judgements;
    }
    out += function_changes_html(c);
  }
  out += failures_html(results);
  out += "<h2>Runtimes</h2>\n" + runtime_table(results) + metrics_table(results);
  out += scaling_html(results);

  out += "<h2>Each benchmark</h2>\n";
  if (!results.comparisons.empty()) {
    // One section per benchmark: A and every build that has it, on one axis.
    std::vector<std::string> names;
    for (const Comparison& c : results.comparisons) {
      for (const Pair& p : c.pairs) {
        // Names keep the order in which they are first met, and a benchmark found in several
        // comparisons is listed once. A benchmark that only a later build shares with A is still
        // included.
        if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
      }
    }
    for (const std::string& name : names) {
      std::vector<std::size_t> members;
      std::vector<Judged> judged;
      for (const Comparison& c : results.comparisons) {
        for (const Pair& p : c.pairs) {
          if (p.name != name) continue;
          // A is added once, from the first comparison with this benchmark; each build then adds
          // its own member. Builds B and C thus give A, B, C, which is the order of the lanes and
          // the keys.
          if (members.empty()) members.push_back(p.a);
          members.push_back(p.b);
          judged.push_back({&c.build, &p});
        }
      }
      out += benchmark_section(results, name, members, judged);
    }
  } else {
    for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
      // Each benchmark of a plain run stands alone, with one series and no judged pairs, so its
      // heading has no ratio and its plot no key.
      out += benchmark_section(results, results.benchmarks[i].benchmark.name, {i}, {});
    }
  }
  return out + "</main>\n</body>\n</html>\n";
}

}  // namespace ixo::bench
