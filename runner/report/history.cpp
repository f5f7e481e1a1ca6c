// The history and the gate as a terminal table, JSON and an HTML page: pure
// renderings of what compare/'s history and gate and results/noise computed.
#include "runner/report/history.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "fmt/format.h"
#include "fmt/ranges.h"
#include "runner/report/forest.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/html_text.hpp"
#include "runner/report/json_interval.hpp"
#include "runner/report/markdown.hpp"
#include "runner/report/svg.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal.hpp"
#include "runner/report/terminal_text.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::bench {
namespace {

using results::BenchmarkNoise;

// Shared by the terminal, the JSON note, Markdown and HTML, so the caveat has one wording. It is
// plain text, which the HTML page escapes.
constexpr std::string_view kUnpaired =
    "Ratios across labels are unpaired: each label's runs were made at another time, so drift "
    "of the machine falls into them.";
// The backticks are meant to be seen in the terminal and in the JSON note; the HTML page sends the
// text through with_code_html instead of escape_html. Markdown leaves the advice out.
constexpr std::string_view kAdvice =
    "For a verdict that matters, run `ixo-bench compare` of the two builds on one machine.";

// A text of the terminal's, where `command` marks a command, as HTML: the
// marks become code elements instead of being printed.
std::string with_code_html(std::string_view text) {
  std::string out;
  bool inside = false;
  // `<=` lets a text that ends in a backtick take one more round with an empty rest; that round
  // finds no mark and leaves by the break.
  for (std::size_t start = 0; start <= text.size();) {
    // find gives npos when no mark is left, and min cuts that to the end of the text, so the last
    // piece needs no case of its own.
    const std::size_t mark = std::min(text.find('`', start), text.size());
    // Each piece is escaped before the tags are put around it. Escaping the finished string would
    // turn the code elements into visible text.
    out += bench::escape_html(text.substr(start, mark - start));
    if (mark == text.size()) break;
    out += inside ? "</code>" : "<code>";
    inside = !inside;
    start = mark + 1;
  }
  // An odd number of marks leaves an element open, and it is closed here: "a `b" becomes "a
  // <code>b</code>".
  return inside ? out + "</code>" : out;
}

// UTC whatever the time zone of the machine that renders, so the same history gives the same text
// everywhere. iso_text relies on this exact layout.
std::string utc_text(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // gmtime_r fills the caller's struct, where gmtime would share a static one between threads.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions below.
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string iso_text(TimePoint time) {
  // Only the part below a second is kept, since utc_text supplies the rest: 1,500 ms after the
  // epoch leaves 500.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::string text = utc_text(time);
  // Index 10 is the blank between date and time, after the ten characters of "2024-03-05". A
  // change to utc_text's layout must be followed here.
  text[10] = 'T';
  return fmt::format("{}.{:03}Z", text, ms < 0 ? ms + 1000 : ms);
}

// gate.cpp has a function of the same name and form. Both sit in unnamed namespaces, so they do
// not clash as long as the two files are compiled separately.
std::string percent(double value) { return fmt::format("{:g}%", value); }

// The unit is chosen by the caller and named once after the bracket, so both ends are read on the
// same scale.
std::string duration_interval(const bench::Interval& interval, bench::DurationUnit unit) {
  return fmt::format("[{}, {}] {}", bench::format_in(interval.low, unit),
                     bench::format_in(interval.high, unit), unit.name);
}

bool is_duration(bench::Metric metric) {
  // The string_view makes this a comparison of characters; two plain C strings would be compared
  // by address.
  return std::string_view(bench::metric_info(metric).unit) == "ms";
}

// A value of the history's metric: a duration in the unit its size calls
// for, a count or size whole with its unit.
std::string value_text(bench::Metric metric, double value) {
  if (is_duration(metric)) return bench::format_duration(value);
  // Counts and sizes have no use for decimals: a median of 1234.6 is shown as 1235 with the
  // metric's unit.
  return fmt::format("{:.0f} {}", value, bench::metric_info(metric).unit);
}

std::string metric_interval_text(bench::Metric metric, const bench::Interval& interval) {
  // The estimate picks the unit for both ends, so an interval that straddles the border between
  // two units is not written half in each.
  if (is_duration(metric)) return duration_interval(interval, bench::unit_for(interval.estimate));
  return fmt::format("[{:.0f}, {:.0f}] {}", interval.low, interval.high,
                     bench::metric_info(metric).unit);
}

// Written like gate.cpp's ratio_text, so a ratio looks the same in the history's tables and in the
// gate's.
std::string ratio_interval_text(const bench::Interval& ratio) {
  return fmt::format("{:.3f}× [{:.3f}, {:.3f}]", ratio.estimate, ratio.low, ratio.high);
}

// A table of left-aligned text columns except those marked numeric, in
// the runner's one aligner.
// The table fits `fit.width` (0: as wide as its cells) as bench::TableFit
// says, its last column a verdict or a note that wraps.
std::string table(const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& numeric, std::string_view indent,
                  bench::TableFit fit = {}) {
  // Callers mark the numeric columns while fitted_table wants the left-aligned ones, so the flags
  // are inverted. `numeric` needs one flag per column of `rows`.
  std::vector<bool> left(numeric.size());
  for (std::size_t i = 0; i < numeric.size(); ++i) left[i] = !numeric[i];
  // These two settings replace whatever the caller's `fit` held; of a passed fit, only the other
  // members take effect.
  fit.prose_last = true;
  fit.keep_whole = bench::verdict_phrases();
  return bench::fitted_table(rows, left, fit, indent);
}

// `drop` holds column indices counted from 0, listed in the order in which the columns are given
// up as the width shrinks.
bench::TableFit dropping(std::size_t width, std::vector<std::size_t> drop) {
  bench::TableFit fit;
  fit.width = width;
  fit.drop = std::move(drop);
  return fit;
}

// Which metric the history is of, when it is not the runtime.
std::string metric_line(const HistoryOptions& options) {
  // An empty string makes the whole line vanish. The other case brings its own newline, so the
  // caller can put it straight before the next sentence.
  if (options.metric == bench::Metric::Runtime) return "";
  return fmt::format("metric: {} ({})\n", bench::metric_info(options.metric).name,
                     bench::metric_info(options.metric).unit);
}

// A benchmark's title: its machine named when the history spans several.
std::string title_of(const BenchmarkHistory& benchmark, bool several_machines) {
  // `several_machines` must be worked out over the whole history and not per benchmark, or some
  // titles would name their machine and others would not.
  return on_machine({benchmark.benchmark, benchmark.machine}, several_machines);
}

bool spans_machines(std::span<const BenchmarkHistory> history) {
  // Comparing each entry with the first is enough: if none differs from it, all are equal. For an
  // empty span any_of never calls the lambda, so front() is not reached.
  return std::any_of(history.begin(), history.end(), [&](const BenchmarkHistory& b) {
    return b.machine != history.front().machine;
  });
}

std::string machine_name(std::string_view machine) {
  return machine.empty() ? "(not recorded)" : std::string(machine);
}

// Which machines the history holds; each benchmark's history is of one.
// Each name as `shown` gives it, which the terminal escapes.
std::string machines_line(std::span<const BenchmarkHistory> history,
                          std::string (*shown)(std::string_view)) {
  // Must come first, because the single-machine case below reads front(), which an empty span does
  // not have.
  if (history.empty()) return "";
  if (!spans_machines(history)) {
    return "machine: " + shown(machine_name(history.front().machine)) + "\n";
  }
  std::vector<std::string> names;
  for (const BenchmarkHistory& b : history) names.push_back(shown(machine_name(b.machine)));
  // unique removes only neighbouring duplicates, so the names are sorted first. Several benchmarks
  // of one machine each add its name: m2, m1, m2 ends as "m1, m2".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return fmt::format("machines: {} (a history per machine; no ratio is taken across two)\n",
                     fmt::join(names, ", "));
}

}  // namespace

// One plot per benchmark in the drawing of the runner's pages: a row per
// label in time order, its median a dot and its 95% interval a bar on one
// axis of the metric, coloured by the verdict against the label before it.
std::string history_svg(const BenchmarkHistory& benchmark, bench::Metric metric) {
  namespace svg = bench::svg;
  constexpr int kWidth = 760;
  // Label names end 8 units left of kLeft, so the 190 units are their margin. The plot runs from
  // 190 to 730.
  constexpr double kLeft = 190, kRight = kWidth - 30, kTop = 12, kRow = 18;
  // Starting at the opposite infinities lets the first median set both ends. If no label has one,
  // `low` stays infinite, which is what the isfinite test below looks for.
  double low = INFINITY, high = -INFINITY;
  for (const LabelSummary& label : benchmark.labels) {
    if (!label.median) continue;
    low = std::min(low, label.median->low);
    high = std::max(high, label.median->high);
  }
  // Labels without a median count too, since they also get a row. Three labels give 12 + 18 * 3 +
  // 4 = 70, and the drawing is 42 higher to hold the axis: 112.
  const double bottom = kTop + kRow * static_cast<double>(benchmark.labels.size()) + 4;
  std::string out =
      svg::open("history", kWidth, static_cast<int>(bottom) + 42,
                fmt::format("{}: median {} per label, 95% intervals", benchmark.benchmark,
                            bench::metric_info(metric).name),
                fmt::format("data-benchmark=\"{}\"", bench::escape_html(benchmark.benchmark)));
  // Without a median there is no range to build a scale from, so the plot stops at a note. This
  // early return has to close the svg element itself.
  if (!std::isfinite(low)) {
    return out + svg::text(kLeft, kTop + 12, "no successful runs", "note") + "</svg>\n";
  }
  // One scale over all the intervals, so that the bars of different labels can be compared by eye.
  const svg::Scale x = svg::fit(low, high, kLeft, kRight, false, 6);
  const std::vector<double> at = svg::ticks(x);
  // The upper end of the axis picks the unit, and x_axis gets its factor and name below, so the
  // ticks and the caption agree.
  const svg::AxisUnit unit = svg::axis_unit(bench::metric_info(metric).unit, x.hi);
  // SVG paints in document order, so the grid goes in before the rows and lies beneath the bars
  // and marks.
  out += svg::x_grid(x, kTop, bottom, at);
  for (std::size_t i = 0; i < benchmark.labels.size(); ++i) {
    const LabelSummary& label = benchmark.labels[i];
    // The middle of the row: 12 + 9 = 21 for the first label, 39 for the second. The text is set 4
    // lower because its y is the baseline and not the centre.
    const double y = kTop + kRow * static_cast<double>(i) + kRow / 2;
    // No verdict is tested first, because the later arms dereference the optional. A verdict that
    // is neither slower nor faster shares the class of a label without one.
    const char* colour = !label.verdict                      ? "a"
                         : *label.verdict == Verdict::Slower ? "slower"
                         : *label.verdict == Verdict::Faster ? "faster"
                                                             : "a";
    // The label may hold any character, so it is escaped before it goes into the attribute.
    out += fmt::format("<g class=\"row\" data-label=\"{}\">", bench::escape_html(label.label));
    out += svg::text(kLeft - 8, y + 4, label.label, "row-name", "end");
    if (label.median) {
      const bench::Interval& runtime = *label.median;
      out +=
          svg::line(x.at(runtime.low), y, x.at(runtime.high), y, std::string("interval ") + colour);
      // The verdict's shape as well as its colour, and its word in the
      // mark's title.
      out += svg::mark(
          label.verdict ? bench::verdict_shape(*label.verdict) : svg::Shape::Circle,
          x.at(runtime.estimate), y, 4, std::string("estimate ") + colour,
          fmt::format("{}: median {} {}{}", label.label, value_text(metric, runtime.estimate),
                      metric_interval_text(metric, runtime),
                      label.verdict ? fmt::format("; against the label before: {}",
                                                  verdict_name(*label.verdict))
                                    : ""));
    } else {
      // A label whose runs all failed keeps its row, so the gap in the history is visible and the
      // rows below stay where the height was reckoned for them.
      out += svg::text(kLeft + 4, y + 4, "no successful run", "note");
    }
    out += "</g>\n";
  }
  out += svg::x_axis(x, bottom, at, unit.factor,
                     fmt::format("median {} ({})", bench::metric_info(metric).name, unit.name));
  return out + "</svg>\n";
}

std::string render_history_terminal(std::span<const BenchmarkHistory> history,
                                    const HistoryOptions& options, const GateResult* gate,
                                    std::size_t width) {
  std::string text;
  // Worked out once over all benchmarks, so every title either names its machine or none does.
  const bool several = spans_machines(history);
  for (const BenchmarkHistory& benchmark : history) {
    text += fmt::format("{}  {}\n", bench::terminal_text(title_of(benchmark, several)),
                        benchmark.trend);
    // Eight columns. The flags and the drop indices passed to table() below count on this order,
    // so a new or moved column means changing them too.
    std::vector<std::vector<std::string>> rows = {{"label", "first run (UTC)", "runs", "failed",
                                                   "median", "95% interval",
                                                   "ratio to previous [95%]", "verdict"}};
    for (const LabelSummary& label : benchmark.labels) {
      std::vector<std::string> row = {bench::terminal_text(label.label), utc_text(label.first_time),
                                      std::to_string(label.runs), std::to_string(label.failed)};
      if (label.median) {
        row.push_back(value_text(options.metric, label.median->estimate));
        row.push_back(metric_interval_text(options.metric, *label.median));
      } else {
        // Two cells in either branch, so that every row has the header's eight and the later
        // columns do not shift. "-" marks a median that could not be taken.
        row.insert(row.end(), {"-", "-"});
      }
      // The verdict is dereferenced on the strength of the ratio alone, so a summary that sets
      // ratio_to_previous must set verdict as well. The renderers of JSON and HTML rely on the
      // same pairing.
      if (label.ratio_to_previous) {
        row.push_back(ratio_interval_text(*label.ratio_to_previous));
        row.push_back(std::string(verdict_name(*label.verdict)));
      } else {
        // Left blank and not "-": there is no ratio to state, as opposed to a measurement that
        // failed.
        row.insert(row.end(), {"", ""});
      }
      rows.push_back(std::move(row));
    }
    // Narrower: failed, runs, the first run's time and the median's
    // interval go, in order, before the verdict goes under its row.
    text += table(rows, {false, false, true, true, true, false, false, false}, "  ",
                  dropping(width, {3, 2, 1, 5}));
    text += '\n';
  }
  // The lines below still follow for an empty history; machines_line then adds nothing.
  if (history.empty()) text += "no runs recorded\n";
  text += machines_line(history, [](std::string_view m) { return bench::terminal_text(m); });
  // metric_line is empty or ends in its own newline, so no separator stands between it and "noise
  // threshold".
  text += fmt::format("{}noise threshold {}. {}\n{}\n", metric_line(options),
                      percent(threshold_of(options)), kUnpaired, kAdvice);

  // A null gate means that there is none to show, and the section is left out. The heading's
  // metric is the history's, so both speak of the same quantity.
  if (gate != nullptr) {
    text += '\n' + bench::gate_text(*gate, options.metric, width);
  }
  // Runs over the finished text, since the titles, the notes and the advice did not pass through
  // the table's fitting.
  return bench::fit_lines(text, width);
}

nlohmann::json history_json(std::span<const BenchmarkHistory> history,
                            const HistoryOptions& options, const GateResult* gate) {
  nlohmann::json benchmarks = nlohmann::json::array();
  for (const BenchmarkHistory& benchmark : history) {
    nlohmann::json labels = nlohmann::json::array();
    for (const LabelSummary& label : benchmark.labels) {
      // The keys that may lack a value start as null, so every label has the same set of keys and
      // a reader can tell "no median" from an unknown field.
      nlohmann::json entry = {
          {"label", label.label},
          {"module_sha256", label.module_sha256},
          {"first_run", iso_text(label.first_time)},
          {"runs", label.runs},
          {"failed", label.failed},
          {"median", nullptr},
          {"median_ms", nullptr},
          {"ratio_to_previous", nullptr},
      };
      if (label.median) {
        entry["median"] = interval_json(*label.median);
        // median_ms repeats the median for the runtime only. With another metric it stays null,
        // and "median" has to be read with the document's "unit".
        if (options.metric == bench::Metric::Runtime) {
          entry["median_ms"] = interval_json(*label.median);
        }
      }
      // Ratio and verdict share one object, so a reader finds both or null.
      if (label.ratio_to_previous) {
        entry["ratio_to_previous"] = {
            {"ratio", interval_json(*label.ratio_to_previous)},
            {"verdict", verdict_name(*label.verdict)},
        };
      }
      labels.push_back(std::move(entry));
    }
    benchmarks.push_back({{"name", benchmark.benchmark},
                          {"machine", benchmark.machine},
                          {"trend", benchmark.trend},
                          {"labels", labels}});
  }
  // The settings behind the intervals go in beside the results. "resamples" is never below
  // kMinResamples: a smaller number in the options is raised to it here.
  nlohmann::json document = {
      {"schema_version", kHistorySchemaVersion},
      {"metric", bench::metric_info(options.metric).name},
      {"unit", bench::metric_info(options.metric).unit},
      {"threshold_percent", threshold_of(options)},
      {"confidence", 0.95},
      {"resamples", std::max(options.resamples, kMinResamples)},
      {"seed", options.seed},
      {"unpaired", true},
      {"note", fmt::format("{} {}", kUnpaired, kAdvice)},
      {"benchmarks", benchmarks},
  };
  // Without a gate the key is absent altogether, unlike the labels' fields, which are null.
  if (gate != nullptr) {
    document["gate"] = bench::gate_json(*gate);
  }
  return document;
}

std::string render_history_json(std::span<const BenchmarkHistory> history,
                                const HistoryOptions& options, const GateResult* gate) {
  // Labels and names may hold bytes that are not UTF-8. The default handler would throw on them;
  // `replace` writes U+FFFD instead. The `false` leaves valid non-ASCII text unescaped.
  return history_json(history, options, gate)
             .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
         '\n';
}

std::string render_history_markdown(std::span<const BenchmarkHistory> history,
                                    const HistoryOptions& options, const GateResult* gate) {
  const bool several = spans_machines(history);
  // The blank line after the paragraph is needed for Markdown to see a table. The header, the
  // alignment row and the rows below must all keep seven columns.
  std::string out = fmt::format(
      "{} per label; threshold {}. {}\n\n"
      "| Benchmark | Label | Runs | Failed | Median | Ratio to previous [95%] | Verdict |\n"
      "|:---|:---|---:|---:|---:|---:|:---|\n",
      bench::metric_info(options.metric).name, percent(threshold_of(options)), kUnpaired);
  for (const BenchmarkHistory& benchmark : history) {
    for (const LabelSummary& label : benchmark.labels) {
      // All benchmarks share one table, so each row repeats its benchmark's title. The first run's
      // time and the median's interval, which the terminal and HTML show, are not among the
      // columns.
      out += fmt::format(
          "| {} | {} | {} | {} | {} | {} | {} |\n", bench::code_cell(title_of(benchmark, several)),
          bench::code_cell(label.label), label.runs, label.failed,
          label.median ? value_text(options.metric, label.median->estimate) : "-",
          label.ratio_to_previous ? ratio_interval_text(*label.ratio_to_previous) : "",
          label.verdict ? verdict_name(*label.verdict) : "");
    }
  }
  if (gate != nullptr) {
    // gate_heading is called with its default as_given, so the names arrive raw and plain_cell
    // treats the whole text once. Passing an escaping ShownText as well would escape them twice.
    out += "\n**" + bench::plain_cell(bench::gate_heading(*gate, options.metric)) + "**\n\n";
    // The gate appears here as its lines alone, without the table of gate_rows, so the ratio of
    // each compared benchmark is not listed.
    for (const std::string& line : bench::gate_lines(*gate)) {
      out += "- " + bench::plain_cell(line) + "\n";
    }
  }
  return out;
}

std::string render_history_html(std::span<const BenchmarkHistory> history,
                                const HistoryOptions& options, const GateResult* gate,
                                std::string_view title) {
  // The style sheet is written into the page. The class names in it must match those set further
  // down: "n" for numbers, "slower" and "faster" for verdicts, "fail" for the gate's rows.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      bench::escape_html(title) +
      "</title>\n<style>\n"
      "body{font-family:sans-serif;margin:2em auto;max-width:60em;color:#222;background:#fff}\n"
      "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}\n"
      "table{border-collapse:collapse;margin:.5em 0 2em;font-size:.9em}\n"
      "td,th{padding:.2em .8em;border-bottom:1px solid #ddd;text-align:left;white-space:nowrap}\n"
      "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
      "td.slower{color:#c0392b}td.faster{color:#1b7a36}.fail{color:#a30;font-weight:bold}\n" +
      std::string(bench::svg::kPlotStyle) +
      "\n@media print{section,svg,table{break-inside:avoid}}\n"
      "</style>\n</head>\n<body>\n<h1>" +
      bench::escape_html(title) + "</h1>\n";
  // The two sentences need different handling: kUnpaired is plain and gets escaped, while
  // with_code_html escapes kAdvice itself and adds tags that a second escaping would print.
  page += fmt::format("<p>Median {} per label with its 95% interval; threshold {}. {} {}</p>\n",
                      bench::metric_info(options.metric).name, percent(threshold_of(options)),
                      bench::escape_html(kUnpaired), with_code_html(kAdvice));
  if (history.empty()) page += "<p>No runs recorded.</p>\n";
  // The lambda hands each name through unchanged, because the finished line is escaped as a whole.
  page +=
      fmt::format("<p>{}</p>\n", bench::escape_html(machines_line(
                                     history, [](std::string_view m) { return std::string(m); })));
  const bool several = spans_machines(history);
  for (const BenchmarkHistory& benchmark : history) {
    page += fmt::format("<section class=\"benchmark\">\n<h2>{}</h2>\n",
                        bench::escape_html(title_of(benchmark, several)));
    // The drawing is markup already and goes in as it is; escaping it here would show its tags as
    // text.
    page += history_svg(benchmark, options.metric);
    page +=
        "<table>\n<tr><th>label</th><th>first run (UTC)</th><th>runs</th><th>failed</th>"
        "<th>median</th><th>95% interval</th><th>ratio to previous [95%]</th>"
        "<th>verdict</th></tr>\n";
    for (const LabelSummary& label : benchmark.labels) {
      // The defaults are what a label without a median or a ratio shows: "-" for the median and
      // its interval, blank for the rest. They must be declared inside the loop, or a label would
      // inherit the values of the one before.
      std::string median = "-", interval = "-", ratio, verdict, verdict_class;
      if (label.median) {
        median = value_text(options.metric, label.median->estimate);
        interval = metric_interval_text(options.metric, *label.median);
      }
      if (label.ratio_to_previous) {
        ratio = ratio_interval_text(*label.ratio_to_previous);
        verdict = verdict_name(*label.verdict);
        // A verdict that is neither slower nor faster gets an empty class and so the table's
        // ordinary colour; its word is still printed.
        verdict_class = *label.verdict == Verdict::Slower   ? "slower"
                        : *label.verdict == Verdict::Faster ? "faster"
                                                            : "";
      }
      // Eight cells, in the order of the header above. The time and the counts are formatted from
      // numbers and need no escaping; the texts are escaped.
      page += fmt::format(
          "<tr><td>{}</td><td>{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td>"
          "<td class=\"n\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td>"
          "<td class=\"{}\">{}</td></tr>\n",
          bench::escape_html(label.label), utc_text(label.first_time), label.runs, label.failed,
          bench::escape_html(median), bench::escape_html(interval), bench::escape_html(ratio),
          verdict_class, bench::escape_html(verdict));
    }
    page += "</table>\n</section>\n";
  }
  if (gate != nullptr) {
    // The middle heading is taken from the header row of gate_rows, so the page names the same
    // interval as the terminal. The loop below therefore starts at row 1.
    page += fmt::format(
        "<section class=\"gate\">\n<h2>{}</h2>\n<table>\n"
        "<tr><th>benchmark</th><th>{}</th><th></th></tr>\n",
        bench::escape_html(bench::gate_heading(*gate, options.metric)),
        bench::escape_html(bench::gate_rows(*gate)[0][1]));
    // Fetched with the default as_given: each cell is escaped when it is written.
    const auto rows = bench::gate_rows(*gate);
    // The rows come as gate_rows lists them: compared, missing, allowed,
    // not in both, across machines; the missing and the across fail.
    const std::size_t compared_end = gate->compared.size() + 1;
    // Each bound is one past the end of its block, with the header counted in. Two compared, one
    // missing, one allowed, one not in both and one across give 3, 4 and 6 for seven rows: 1 and 2
    // are compared, 3 is missing, 4 and 5 are quiet, 6 is across.
    const std::size_t missing_end = compared_end + gate->missing.size();
    const std::size_t quiet_end =
        missing_end + gate->allowed_missing.size() + gate->not_in_both.size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const bool compared = i < compared_end;
      // `compared` has no header, hence i - 1. The conditional reads it only for the compared
      // rows, so the index stays in range. The other rows are judged by their block alone.
      const bool fails =
          compared ? gate->compared[i - 1].fails_the_gate() : i < missing_end || i >= quiet_end;
      page += fmt::format("<tr><td>{}</td><td{}>{}</td><td class=\"{}\">{}</td></tr>\n",
                          bench::escape_html(rows[i][0]), compared ? " class=\"n\"" : "",
                          bench::escape_html(rows[i][1]), fails ? "fail" : "",
                          bench::escape_html(rows[i][2]));
    }
    page += "</table>\n";
    for (const std::string& line : bench::gate_lines(*gate)) {
      page += fmt::format("<p>{}</p>\n", bench::escape_html(line));
    }
    page += "</section>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

std::string render_noise(std::span<const BenchmarkNoise> noise) {
  // Judged over all entries, quiet ones too, so a noisy benchmark names its machine even when it
  // is the only noisy one. An empty span never reaches front().
  const bool several = std::any_of(noise.begin(), noise.end(), [&](const BenchmarkNoise& n) {
    return n.machine != noise.front().machine;
  });
  std::string out;
  for (const BenchmarkNoise& n : noise) {
    // Quiet benchmarks are passed over, so the result is empty when nothing is noisy;
    // with_noise_text tests for that.
    if (!n.noisy) continue;
    out += fmt::format("noisy: {}: {}\n",
                       bench::terminal_text(on_machine({n.benchmark, n.machine}, several)), n.why);
  }
  return out;
}

// The noisy benchmarks and why, under the tables.
std::string with_noise_text(std::string out, std::span<const BenchmarkNoise> noise) {
  const std::string noisy = render_noise(noise);
  // With nothing noisy the text comes back unchanged. Otherwise the added newline makes a blank
  // line after a text that ends in one, as the terminal's does.
  return noisy.empty() ? out : out + "\n" + noisy;
}

// Every benchmark's noise beside its history, as "noise".
std::string with_noise_json(const std::string& out, std::span<const BenchmarkNoise> noise) {
  // Works on the rendered text, so `out` must be a whole JSON object such as render_history_json
  // returns; parse throws on anything else.
  nlohmann::json document = nlohmann::json::parse(out);
  nlohmann::json entries = nlohmann::json::array();
  // Unlike render_noise this lists the quiet benchmarks as well, with "why" as null, so their
  // spreads can be read too.
  for (const BenchmarkNoise& n : noise) {
    entries.push_back({{"benchmark", n.benchmark},
                       {"machine", n.machine},
                       {"modules", n.modules},
                       {"sessions", n.sessions},
                       {"session_spread_percent", n.session_spread_percent},
                       {"run_spread_percent", n.run_spread_percent},
                       {"noisy", n.noisy},
                       {"why", n.noisy ? nlohmann::json(n.why) : nlohmann::json(nullptr)}});
  }
  document["noise"] = entries;
  // The same dump settings as render_history_json, so the document keeps its layout apart from the
  // new key. Parsing dropped the final newline, and it is put back here.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace ixo::bench
