// Plain pipe tables that any Markdown renderer aligns by itself.
#include "runner/report/markdown.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "runner/compare/judge.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/sorting.hpp"
#include "runner/report/utf8.hpp"
#include "runner/stats/bootstrap.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::bench {
namespace {

// A name as a code span in a table cell: valid UTF-8, a line break as a
// space (it would end the row), a pipe escaped (it would end the cell), and
// fenced by one backtick more than the longest run of them in the name.
std::string code_cell(const std::string& name) {
  std::string text;
  std::size_t run = 0, longest = 0;
  for (char c : valid_utf8(name)) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
    if (c == '\n' || c == '\r') {
      text += ' ';
    } else if (c == '|') {
      text += "\\|";
    } else {
      text += c;
    }
  }
  const std::string fence(longest + 1, '`');
  // A space inside the fence keeps a backtick at either end apart from it.
  const bool pad = longest > 0;
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// One build's ratio table against the baseline.
std::string comparison_table(const Results& results, const Comparison& c, Metric metric) {
  const std::string& x = c.build;
  std::string out = fmt::format(
      "\n| Benchmark | {}/A | {} | Verdict |\n"
      "|:---|---:|:---:|:---|\n",
      x, interval_heading(c, metric));
  for (std::size_t k : table_order(results, c)) {
    const Pair& p = c.pairs[k];
    const MetricJudgement* j = deciding(p, results.options);
    if (j == nullptr || !j->ratio) {
      out += fmt::format("| {} | | | {}{} |\n", code_cell(p.name), not_compared_text(p),
                         failed_runs_note(p, j, x));
      continue;
    }
    out += fmt::format("| {} | {:.3f} | [{:.3f}, {:.3f}] | {}{}{} |\n", code_cell(p.name),
                       j->ratio->estimate, j->ratio->low, j->ratio->high, verdict_name(j->verdict),
                       p.identical ? " (identical modules: A/A control)" : "",
                       failed_runs_note(p, j, x));
  }
  if (c.geomean) {
    out += fmt::format("| geometric mean | {:.3f} | [{:.3f}, {:.3f}] | {} |\n", c.geomean->estimate,
                       c.geomean->low, c.geomean->high, geomean_verdict_text(c));
  }
  for (const auto& [name, why] : c.geomean_left_out) {
    out += fmt::format("\nThe geometric mean leaves out {}: {}.\n", code_cell(name), why);
  }
  for (const std::string& name : c.only_a) out += fmt::format("\nOnly in A: {}\n", code_cell(name));
  for (const std::string& name : c.only_b) {
    out += fmt::format("\nOnly in {}: {}\n", x, code_cell(name));
  }
  return out;
}

// hyperfine's Relative compares commands doing the same work: each build of
// a benchmark against its A build's mean, A itself 1.00; a benchmark of a run
// is its own reference. Absent where A has no runtime (it failed, or the
// benchmark is not in A).
std::vector<std::optional<double>> relative_means(const Results& results) {
  std::vector<std::optional<std::size_t>> reference(results.benchmarks.size());
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    if (results.benchmarks[i].suite.empty() || results.benchmarks[i].suite == "A") reference[i] = i;
  }
  for (const Comparison& c : results.comparisons) {
    for (const Pair& p : c.pairs) reference[p.b] = p.a;
  }
  std::vector<std::optional<double>> relative(results.benchmarks.size());
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    const Stats* s = stats_of(results.benchmarks[i], Measure::Runtime);
    const Stats* a =
        reference[i] ? stats_of(results.benchmarks[*reference[i]], Measure::Runtime) : nullptr;
    if (s != nullptr && a != nullptr && a->mean > 0) relative[i] = s->mean / a->mean;
  }
  return relative;
}

}  // namespace

std::string render_markdown(const Results& results) {
  const std::vector<std::optional<double>> relative = relative_means(results);
  const std::string why = interruption_text(results);
  std::string out = (why.empty() ? "" : "**" + why + "**\n\n") +
                    "| Benchmark | Mean ± σ | Median | Min | Max | Relative |\n"
                    "|:---|---:|---:|---:|---:|---:|\n";
  for (std::size_t i : table_order(results)) {
    const BenchmarkResult& r = results.benchmarks[i];
    const Stats* s = stats_of(r, Measure::Runtime);
    if (s == nullptr) {
      out += fmt::format("| {} | failed | | | | |\n", code_cell(display_label(results, r)));
      continue;
    }
    const std::string& fixed = results.options.time_unit;
    const DurationUnit u = unit_for(s->median, fixed);
    out += fmt::format("| {} | {} ± {} {} | {} {} | {} {} | {} {} | {} |\n",
                       code_cell(display_label(results, r)), format_in(s->mean, u, fixed),
                       format_in(s->stddev, u, fixed), u.name, format_in(s->median, u, fixed),
                       u.name, format_in(s->min, u, fixed), u.name, format_in(s->max, u, fixed),
                       u.name, relative[i] ? fmt::format("{:.2f}", *relative[i]) : "");
  }
  for (const Comparison& c : results.comparisons)
    out += comparison_table(results, c, results.options.metric);
  return out;
}

}  // namespace ixo::bench
