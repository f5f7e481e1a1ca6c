// Plain text with UTF-8 units and block characters, so the same bytes read
// well in a terminal, a pipe and a file; colour only when asked for, added
// after the columns are aligned so escapes never count as width.
#include "runner/report/terminal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "runner/compare/judge.hpp"
#include "runner/report/comparison_table.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/sorting.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal_text.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/precision.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::bench {
namespace {

// Turns benchmark results into the text a terminal shows: a header on how and where they were
// measured, then tables and sentences on run times, other metrics, failures, comparisons between
// builds, and whether the asked precision or detection was reached. The render functions read a
// const Results and return a string, sharing no state, so they can be called in any order. Tables
// are built as rows of finished cells, the header first, and handed to the table aligner with a
// TableFit naming the columns that may go; a width of 0 turns that fitting off. Several functions
// return an empty string when they have nothing to say.
constexpr std::size_t kHistogramBins = 16;
// Nine levels, indexed 0 to 8, from a blank to a full block. They are strings, not chars, because
// each block takes three bytes in UTF-8.
constexpr const char* kBlocks[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// A verdict without a row here leaves its line uncoloured. The digits go between ESC [ and m: 32
// is green, 31 red and 2 faint.
constexpr struct {
  Verdict verdict;
  const char* colour;  // SGR parameters
} kVerdictColours[] = {
    {Verdict::Faster, "32"},
    {Verdict::Slower, "31"},
    {Verdict::NoDifference, "2"},
};

// The aligned line's verdict, its last cell, in its verdict's colour.
std::string coloured_verdict(const std::string& line, Verdict verdict) {
  const std::string name = verdict_name(verdict);
  // Searched from the end, because a benchmark's own name, earlier on the line, may contain the
  // same word.
  const std::size_t at = line.rfind(name);
  if (at == std::string::npos) return line;
  for (const auto& row : kVerdictColours) {
    if (row.verdict == verdict) {
      // The line must end in a newline: its last byte is left out of the coloured part and put
      // back after the reset, so the colour ends before the line does. For "x  faster\n" and the
      // name "faster", at is 3 and the size 10, so the six letters of the name are wrapped.
      return line.substr(0, at) + "\x1b[" + row.colour + "m" +
             line.substr(at, line.size() - at - 1) + "\x1b[0m\n";
    }
  }
  return line;
}

// A benchmark's name as the terminal shows it: its folder's bytes escaped.
std::string label(const Results& results, const BenchmarkResult& r) {
  return terminal_text(display_label(results, r));
}

// Puts the prefix before each line of the text and ends each with a newline, adding one where the
// last line lacks it. "a\nb" gives two prefixed lines, "a\n" gives one and not an empty second,
// and an empty text gives nothing. An empty line in the middle is kept, as the bare prefix.
std::string indent(const std::string& text, const char* prefix) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += prefix + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

// "1/2 of 5 benchmarks (slurm)": which part, of how much, and from where.
std::string shard_part_text(const Shard& shard) {
  // A shard given by the flag itself needs no explanation; any other source is named, so a reader
  // can tell why only a part ran.
  const std::string from =
      shard.source == "--shard" ? "" : " (" + terminal_text(shard.source) + ")";
  return fmt::format("{}/{} of {} benchmarks{}", shard.index, shard.count, shard.names.size(),
                     from);
}

// "merged from 2 parts: 1/2 on box-a (started ...), 2/2 on box-b (...)".
std::string merged_text(const std::vector<MergedPart>& parts) {
  // Nothing for an unmerged result; otherwise the text ends its own line, so the header appends it
  // without a check.
  if (parts.empty()) return "";
  std::string text =
      fmt::format("merged from {} part{}:", parts.size(), parts.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const MergedPart& p = parts[i];
    // The processor is left out as a whole when a part has no model recorded, rather than showing
    // a count beside a blank name.
    const std::string kind =
        p.cpu_model.empty()
            ? ""
            : fmt::format(", {} · {} CPUs", terminal_text(p.cpu_model), p.cpu_count);
    text += fmt::format("{} {}/{} on {} ({}{})", i == 0 ? "" : ",", p.shard.index, p.shard.count,
                        terminal_text(p.machine), terminal_text(p.started_utc), kind);
  }
  return text + "\n";
}

}  // namespace

// One block per bin, scaled to the tallest bin, so bars compare within one histogram but not
// between two. No bins give an empty string, and bins that are all zero give blanks.
std::string block_histogram(const std::vector<std::size_t>& counts) {
  const std::size_t tallest = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  std::string out;
  for (std::size_t count : counts) {
    // Any run at all shows at least the lowest block.
    const std::size_t level = tallest == 0 ? 0 : (count * 8 + tallest - 1) / tallest;
    out += kBlocks[level];
  }
  return out;
}

std::string render_header(const Results& results) {
  const Options& o = results.options;
  const Environment& env = results.environment;
  const std::string at_most =
      o.max_time_seconds ? fmt::format(", {:g} s at most", *o.max_time_seconds) : "";
  // A fixed number of runs is the default wording; a precision target replaces it, and a detection
  // target does so only when no precision is set.
  std::string runs = fmt::format("{} {}", o.runs, o.runs == 1 ? "run" : "runs");
  if (o.precision_percent) {
    runs = fmt::format("precision {:g} % (looks at {} rounds{})", *o.precision_percent,
                       fmt::join(precision_looks(o), ", "), at_most);
  } else if (o.detect_percent) {
    const std::vector<std::size_t> looks = precision_looks(o);
    // This wording shows the first two looks and the last, so the list must not be empty. With a
    // single look the first one stands in for the second, which keeps the index in range.
    runs = fmt::format("detect {:g} % over the {:g} % threshold (looks at {}, {}, ... {} rounds{})",
                       *o.detect_percent, threshold_for(o, o.metric), looks.front(),
                       looks.size() > 1 ? looks[1] : looks.front(), looks.back(), at_most);
  }
  std::string out =
      fmt::format("ixo-bench {} · host {} · {} + {} warm-up each · seed {}{}{}\n", kRunnerVersion,
                  terminal_text(o.host.string()), runs, o.warmup, o.seed,
                  o.cpus.empty() ? "" : " · pinned to CPUs " + format_cpu_list(o.cpus),
                  o.shard ? " · shard " + shard_part_text(*o.shard) : "");
  if (!o.output_check) {
    out +=
        "outputs not checked (--no-output-check): neither against a first run, expected.txt "
        "nor the other build's\n";
  }
  // Three states: an empty optional means the setting could not be read, which is kept apart from
  // a turbo that is off.
  const char* turbo = !env.turbo ? "unreadable" : *env.turbo ? "on" : "off";
  out += fmt::format(
      "machine {}: {} · {} CPUs · {} · governor {} · turbo {} · load {:.2f} · affinity {}\n",
      terminal_text(env.machine), terminal_text(env.cpu_model), env.cpu_count,
      terminal_text(env.kernel), terminal_text(env.governor.value_or("unreadable")), turbo,
      env.load[0], format_cpu_list(env.affinity));
  if (!env.counters) out += "counters unavailable: " + terminal_text(env.counters_reason) + "\n";
  for (const std::string& w : env.warnings) out += terminal_text(w) + "\n";
  out += merged_text(results.merged);
  return out;
}

// The phrases a narrow table must not break in two. coloured_verdict depends on this as well: it
// looks for the verdict's name as one unbroken string, and a name split over two lines would not
// be found and would stay uncoloured.
std::vector<std::string> verdict_phrases() {
  std::vector<std::string> phrases;
  for (Verdict v : {Verdict::Faster, Verdict::Slower, Verdict::NoDifference, Verdict::TooFewRuns}) {
    phrases.emplace_back(verdict_name(v));
  }
  phrases.emplace_back("not deterministic");
  phrases.emplace_back("identical modules");
  return phrases;
}

namespace {

// The columns are indices into the full row, counted from 0, and go in the order given. Once they
// are used up the aligner takes the remaining ones from the right, though never the first.
TableFit dropping(std::size_t width, std::vector<std::size_t> drop) {
  TableFit fit;
  fit.width = width;
  fit.drop = std::move(drop);
  return fit;
}

// A table whose last column is a verdict: it wraps, never inside a name.
TableFit verdict_last(std::size_t width, std::vector<std::size_t> drop) {
  TableFit fit = dropping(width, std::move(drop));
  fit.prose_last = true;
  fit.keep_whole = verdict_phrases();
  return fit;
}

}  // namespace

std::string render_runtime_table(const Results& results, std::size_t width) {
  std::vector<std::vector<std::string>> rows = {{"benchmark", "runs", "min", "median", "mean", "σ",
                                                 "MAD", "p90", "max", "outliers", "overhead",
                                                 "distribution"}};
  // Indexed like results.benchmarks, so the loop below uses one i for both.
  const RunsOf runs_of = runs_by_benchmark(results);
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    const BenchmarkResult& r = results.benchmarks[i];
    const Stats* s = stats_of(r, Metric::Runtime);
    // A benchmark without run time statistics still gets a row of all twelve cells, so that it
    // shows up as failed instead of going missing.
    if (s == nullptr) {
      rows.push_back(
          {label(results, r), "0", "-", "-", "-", "-", "-", "-", "-", "-", "-", "failed"});
      continue;
    }
    const std::string& fixed = results.options.time_unit;
    // The unit is chosen once from the median and used for the whole row, so min, median, σ and
    // the others can be compared without converting.
    const DurationUnit u = unit_for(s->median, fixed);
    auto in_unit = [&](double ms) { return format_in(ms, u, fixed) + " " + u.name; };
    const Stats* overhead = stats_of(r, Metric::Overhead);
    // Overhead gets a unit from its own median, as it may be of quite another magnitude than the
    // run time. The row's unit is a mere placeholder when there is no overhead, since the cell is
    // then a dash.
    const DurationUnit overhead_unit = overhead ? unit_for(overhead->median, fixed) : u;
    const std::vector<double> values = measured_values(results, runs_of[i], Metric::Runtime);
    rows.push_back({label(results, r), fmt::format("{}", s->count), in_unit(s->min),
                    in_unit(s->median), in_unit(s->mean), in_unit(s->stddev), in_unit(s->mad),
                    in_unit(s->p90), in_unit(s->max), fmt::format("{}", s->outliers),
                    overhead ? (fixed.empty() ? format_duration(overhead->median)
                                              : format_in(overhead->median, overhead_unit, fixed) +
                                                    " " + overhead_unit.name)
                             : "-",
                    block_histogram(histogram(values, kHistogramBins))});
  }
  std::vector<bool> left(12, false);
  // The distribution starts at the left edge of its column, so the bins of different rows stand
  // under each other.
  left[11] = true;
  // In a narrow terminal p90 goes first, then mean, outliers, overhead, distribution, MAD, min,
  // max, runs and σ. The median, column 3, is not listed and so is the last to go; changing the
  // order of the cells above means renumbering this list.
  return fitted_table(rows, left, dropping(width, {7, 4, 9, 10, 11, 6, 2, 8, 1, 5}));
}

std::string render_metric_table(const Results& results, std::size_t width) {
  std::vector<std::vector<std::string>> rows = {
      {"benchmark", "metric", "runs", "min", "median", "max", "spread"}};
  for (const BenchmarkResult& r : results.benchmarks) {
    bool first = true;
    for (const MetricInfo& row : kMetrics) {
      // Run time has its own table, so it is skipped here, as are metrics that are not judged.
      if (!row.judged || row.metric == Metric::Runtime) continue;
      const Stats* s = stats_of(r, row.metric);
      if (s == nullptr) continue;
      // A count every run repeated is exact; a spread would pretend to noise.
      const bool exact = s->min == s->max;
      rows.push_back(
          {first ? label(results, r) : "", row.name, fmt::format("{}", s->count),
           format_metric_value(row.metric, s->min), format_metric_value(row.metric, s->median),
           format_metric_value(row.metric, s->max),
           exact ? "exact"
                 : fmt::format("{:.3g} %",
                               s->median > 0 ? (s->max - s->min) / s->median * 100 : 0.0)});
      // Cleared only after a row was added, so the benchmark's name lands on its first row shown
      // even when earlier metrics had no statistics.
      first = false;
    }
  }
  std::string out =
      rows.size() > 1 ? fitted_table(rows, {true, true}, dropping(width, {3, 5, 2, 6})) : "";
  // Stands apart from the table, so the reason is given even when no metric had a row.
  if (results.window_unavailable_runs > 0) {
    out +=
        fmt::format("window counts unavailable in {} run{}: {}\n", results.window_unavailable_runs,
                    results.window_unavailable_runs == 1 ? "" : "s",
                    terminal_text(results.window_unavailable_reason));
  }
  return out;
}

// One entry for each benchmark that holds a failure, in the results' order, and an empty string
// when there is none. The count covers all its failed runs, while the details are those of the one
// failure kept.
std::string render_failures(const Results& results) {
  std::string out;
  for (const BenchmarkResult& r : results.benchmarks) {
    if (!r.failure) continue;
    const Failure& f = *r.failure;
    out += fmt::format("{}: {} failed run{} (first: run {}, {})\n", label(results, r),
                       r.runs_failed, r.runs_failed == 1 ? "" : "s", f.run_number, ending_text(f));
    // Only a mismatch has a line to compare with; other outcomes are covered by the ending in the
    // line above.
    if (f.outcome == Outcome::OutputMismatch) {
      out += fmt::format("  first difference at line {}:\n", f.line);
      out += fmt::format("    {}: {}\n", terminal_text(f.reference_name),
                         terminal_text(f.expected_line));
      out += fmt::format("    this run: {}\n", terminal_text(f.actual_line));
    }
    if (!f.stderr_tail.empty()) out += indent(terminal_text(f.stderr_tail, true), "  | ");
  }
  return out;
}

namespace {

// "B against A" once a session judges more than one build, so each table
// says which it is; nothing for one build.
std::string build_title(const Results& results, const Comparison& c, const char* what) {
  if (results.comparisons.size() < 2) return "";
  return fmt::format("{}{} ({}) against A ({}):\n", what, c.build,
                     terminal_text(c.suite_b.string()), terminal_text(c.suite_a.string()));
}

std::string comparison_table(const Results& results, const Comparison& c, bool colour,
                             std::size_t width) {
  const std::string& x = c.build;
  // The raw p-value is the HTML page's; the terminal shows the one judged.
  const ComparisonTable table = comparison_rows(results, c);
  std::vector<std::vector<std::string>> rows =
      table.select({Column::Benchmark, Column::AMedian, Column::BMedian, Column::Ratio,
                    Column::Interval, Column::AdjustedP, Column::Verdict},
                   true);
  // Row 0 is the header, whose words come from the program; the names in the rows below come from
  // the results and are escaped before their widths are measured.
  for (std::size_t k = 1; k < rows.size(); ++k) rows[k][0] = terminal_text(rows[k][0]);
  const bool tested = table.index(Column::AdjustedP).has_value();
  std::string out = build_title(results, c, "");
  std::vector<bool> left(rows[0].size(), false);
  left.back() = true;
  TableFit fit = verdict_last(width, {1, 2});
  // Column 5 is listed only when the table has an adjusted p-value, since the index would
  // otherwise not mean that column. The order is then adjusted p, A's median, B's median; the
  // ratio and its interval stay until the verdict has been moved under its row.
  if (tested) fit.drop.insert(fit.drop.begin(), 5);
  const std::vector<std::string> lines = fit_table(rows, left, fit);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::optional<Verdict> verdict = k == 0 ? std::nullopt : table.rows[k - 1].verdict;
    out += colour && verdict ? coloured_verdict(lines[k], *verdict) : lines[k];
  }
  for (const Pair& p : c.pairs) {
    // The differing lines follow the table, because they can be of any length and would widen its
    // columns.
    if (!p.outputs_differ) continue;
    out += fmt::format("{}: outputs differ, first at line {}:\n", terminal_text(p.name),
                       p.outputs_differ->line);
    out += fmt::format("    A: {}\n", terminal_text(p.outputs_differ->a_line));
    out += fmt::format("    {}: {}\n", x, terminal_text(p.outputs_differ->b_line));
  }
  out += terminal_text(geomean_left_out_text(c), true);
  for (const std::string& name : c.only_a) {
    out += "only in A (not measured): " + terminal_text(name) + "\n";
  }
  // A build that failed to produce a module is no faster for it.
  if (!c.only_a.empty()) {
    out += results.options.allow_missing
               ? "missing from " + x + ", allowed by --allow-missing\n"
               : "missing from " + x + ": the command fails (--allow-missing accepts it)\n";
  }
  for (const std::string& name : c.only_b) {
    out += "only in " + x + " (not measured): " + terminal_text(name) + "\n";
  }
  return out;
}

std::string metrics_table(const Results& results, const Comparison& c, std::size_t width) {
  const ComparisonTable table = judgement_rows(results, c);
  // render_metrics relies on this empty string to tell that neither a table nor a separating blank
  // line is due.
  if (table.rows.empty()) return "";
  std::vector<std::vector<std::string>> rows = table.select(table.columns, true);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    // A pair's name once, on its first row.
    rows[k][0] = table.rows[k - 1].same_pair ? "" : terminal_text(rows[k][0]);
  }
  // The indices count columns of judgement_rows, whose last one has to be the verdict for the
  // wrapping to apply to it.
  const TableFit fit = verdict_last(width, {2, 3});
  return "every metric, " + c.build + " against A:\n" +
         fitted_table(rows, {true, true, false, false, false, false, true}, fit);
}

std::string function_changes(const Comparison& c, std::size_t width) {
  std::string out;
  const std::string& x = c.build;
  for (const Pair& p : c.pairs) {
    if (p.functions.empty()) continue;
    const ComparisonTable table = function_rows(c, p);
    std::vector<std::vector<std::string>> rows = table.select(table.columns, true);
    for (std::size_t k = 1; k < rows.size(); ++k) rows[k][0] = terminal_text(rows[k][0]);
    // The build is named only when it is not B.
    out += fmt::format("{}: the functions whose simulated instructions changed most{}\n",
                       terminal_text(p.name), x == "B" ? "" : " in " + x);
    out += fitted_table(rows, {true, false, false, false, false}, dropping(width, {1, 2}));
  }
  return out;
}

}  // namespace

std::string render_comparison(const Results& results, bool colour, std::size_t width) {
  std::string out = judged_on_text(results.options);
  const std::string correction = correction_text(results);
  // The correction joins the first sentence after a semicolon, and the line is ended here whether
  // or not there is one.
  out += (correction.empty() ? "" : "; " + correction) + "\n";
  for (std::size_t i = 0; i < results.comparisons.size(); ++i) {
    out += (i > 0 ? "\n" : "") + comparison_table(results, results.comparisons[i], colour, width);
  }
  return out;
}

std::string render_summary(const Results& results) {
  std::string out;
  const bool several = results.comparisons.size() > 1;
  for (const Comparison& c : results.comparisons) {
    // summary_order yields indices into c.pairs, not positions in a table.
    for (std::size_t k : summary_order(results, c)) {
      const Pair& p = c.pairs[k];
      const MetricJudgement* j = deciding(p, results.options);
      // A pair without a deciding judgement or without a ratio gets no sentence.
      if (j == nullptr || !j->ratio) continue;
      const Interval& ratio = *j->ratio;
      // hyperfine's "± 0.05" is the spread of the ratio; ours is the
      // interval's half-width, on the faster-than side taken of A/B.
      const bool slower = ratio.estimate >= 1;
      const double times = slower ? ratio.estimate : 1 / ratio.estimate;
      // Turning a ratio over also swaps its bounds. An estimate of 0.80 within 0.75 to 0.85
      // becomes 1.25 within 1 / 0.85 = 1.18 to 1 / 0.75 = 1.33, printed as "1.25 ± 0.08 times
      // faster". Without the swap the half-width would come out negative.
      const double low = slower ? ratio.low : 1 / ratio.high;
      const double high = slower ? ratio.high : 1 / ratio.low;
      const std::string name = (several ? c.build + " " : "") + terminal_text(p.name);
      if (results.options.metric == Metric::Runtime) {
        out +=
            fmt::format("{}: {} ran {:.2f} ± {:.2f} times {} than A ({})\n", name, c.build, times,
                        (high - low) / 2, slower ? "slower" : "faster", verdict_name(j->verdict));
      } else {
        out += fmt::format("{}: {} took {:.2f} ± {:.2f} times {} {} than A ({})\n", name, c.build,
                           times, (high - low) / 2, slower ? "more" : "fewer",
                           metric_info(results.options.metric).name, verdict_name(j->verdict));
      }
    }
  }
  return out;
}

std::string render_precision(const Results& results) {
  const std::optional<double>& asked = results.options.precision_percent;
  if (!asked || results.comparisons.empty()) return "";
  const bool several = results.comparisons.size() > 1;
  // fewest starts at the largest value so that the first pair replaces it; it means nothing until
  // a pair is counted, which is why the return for 0 pairs comes before any use of it.
  std::size_t pairs = 0, fewest = SIZE_MAX, most = 0;
  std::vector<std::vector<std::string>> short_rows;
  for (const Comparison& c : results.comparisons) {
    for (const Pair& p : c.pairs) {
      const MetricJudgement* j = deciding(p, results.options);
      if (j == nullptr || !j->ratio) continue;
      ++pairs;
      const std::size_t rounds = j->round_ratios.size();
      fewest = std::min(fewest, rounds);
      most = std::max(most, rounds);
      const double reached = half_width_percent(*j->ratio);
      const std::size_t least = min_samples(j->exact);
      if (precise_enough(*j->ratio, rounds, least, *asked)) continue;
      // With fewer rounds than an interval needs, the row says how many are needed instead of
      // giving a half-width.
      short_rows.push_back({"  " + (several ? c.build + ": " : "") + terminal_text(p.name),
                            rounds < least
                                ? fmt::format("too few rounds for an interval (needs {})", least)
                                : fmt::format("half-width {:.2f} %", reached),
                            fmt::format("after {} round{}", rounds, rounds == 1 ? "" : "s")});
    }
  }
  // No pair had a ratio to measure, so neither success nor shortfall can be claimed.
  if (pairs == 0) return "";
  if (short_rows.empty()) {
    return fmt::format("precision {:g} %: reached by every pair ({} to {} rounds)\n", *asked,
                       fewest, most);
  }
  return fmt::format("precision {:g} %: {} of {} pairs fell short:\n", *asked, short_rows.size(),
                     pairs) +
         align_table(short_rows, {true, true, true});
}

// Reports whether a change of the asked size could have been noticed. Without comparisons it goes
// by each benchmark's own runs; with them it goes by pairs, as detect_sightings gives them. Both
// ways list just those that fell short, or say in one line that none did.
std::string render_detect(const Results& results) {
  const std::optional<double>& asked = results.options.detect_percent;
  if (!asked) return "";
  if (results.comparisons.empty()) {
    std::vector<std::vector<std::string>> short_rows;
    const RunsOf runs_of = runs_by_benchmark(results);
    for (std::size_t b = 0; b < results.benchmarks.size(); ++b) {
      const std::optional<double> seen = benchmark_detectable_percent(results, runs_of[b]);
      // A smaller percentage is the sharper one: when 2 % is asked, a benchmark that could see 1.5
      // % passes and one that could see 3.1 % is listed.
      if (!seen || *seen <= *asked) continue;
      short_rows.push_back({"  " + terminal_text(results.benchmarks[b].benchmark.name),
                            "could see " + detectable_text(*seen),
                            fmt::format("after {} runs", results.benchmarks[b].runs_ok)});
    }
    if (short_rows.empty()) {
      return fmt::format("detect {:g} %: every benchmark could have seen it\n", *asked);
    }
    return fmt::format("detect {:g} %: {} of {} benchmarks could not see it{}:\n", *asked,
                       short_rows.size(), results.benchmarks.size(),
                       results.options.max_time_seconds ? " in the time" : "") +
           align_table(short_rows, {true, true, true});
  }
  const bool several = results.comparisons.size() > 1;
  std::size_t pairs = 0, fewest = SIZE_MAX, most = 0;
  std::vector<std::vector<std::string>> short_rows;
  for (const Sighting& s : detect_sightings(results)) {
    // A sighting holds indices, not copies: the first into results.comparisons, the second into
    // that comparison's pairs.
    const Comparison& c = results.comparisons[s.comparison];
    const Pair& p = c.pairs[s.pair];
    const MetricJudgement* j = deciding(p, results.options);
    if (j == nullptr || !j->ratio) continue;
    ++pairs;
    fewest = std::min(fewest, s.rounds);
    most = std::max(most, s.rounds);
    // Called at the final judgement, which has more of q than a look had.
    const bool called = j->verdict == Verdict::Slower || j->verdict == Verdict::Faster;
    // A faster or slower verdict spares a pair, since a difference that was found needs no proof
    // that it could have been. A verdict of no difference does not count as called, so such a pair
    // has to be settled.
    if (s.settled || called) continue;
    short_rows.push_back({"  " + (several ? c.build + ": " : "") + terminal_text(p.name),
                          "could see " + detectable_text(s.detectable_percent),
                          fmt::format("after {} rounds", s.rounds)});
  }
  if (pairs == 0) return "";
  if (short_rows.empty()) {
    return fmt::format(
        "detect {:g} %: every pair has a verdict or could have seen it ({} to {} rounds)\n", *asked,
        fewest, most);
  }
  return fmt::format("detect {:g} %: {} of {} pairs could not see it{}:\n", *asked,
                     short_rows.size(), pairs,
                     results.options.max_time_seconds ? " in the time" : "") +
         align_table(short_rows, {true, true, true});
}

std::string render_metrics(const Results& results, std::size_t width) {
  std::string out;
  for (const Comparison& c : results.comparisons) {
    const std::string table = metrics_table(results, c, width);
    // The blank line goes before a table and only after an earlier one, so builds without rows
    // leave no gaps.
    if (!table.empty()) out += (out.empty() ? "" : "\n") + table;
  }
  return out;
}

std::string render_function_changes(const Results& results, std::size_t width) {
  std::string out;
  for (const Comparison& c : results.comparisons) out += function_changes(c, width);
  return out;
}

}  // namespace ixo::bench
