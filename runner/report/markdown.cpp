// Plain pipe tables that any Markdown renderer aligns by itself.
#include "runner/report/markdown.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "runner/report/comparison_table.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/sorting.hpp"
#include "runner/report/terminal_text.hpp"
#include "runner/results.hpp"
#include "runner/units.hpp"

namespace ixo::bench {

// A name as a code span in a table cell: its bytes as the terminal shows
// them (a control byte would reach the reader's terminal or end the row, a
// byte that is not UTF-8 would make the file unreadable), a pipe escaped
// (it would end the cell), and fenced by one backtick more than the longest
// run of them in the name.
std::string code_cell(const std::string& name) {
  std::string text;
  std::size_t run = 0, longest = 0;
  for (char c : terminal_text(name)) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
    text += c == '|' ? std::string("\\|") : std::string(1, c);
  }
  const std::string fence(longest + 1, '`');
  // A space inside the fence keeps a backtick at either end apart from it.
  const bool pad = longest > 0;
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// A cell's text, escaped as a name is: a pipe would end the cell, a line
// break the row.
std::string plain_cell(const std::string& text) {
  std::string out;
  for (char c : terminal_text(text)) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

namespace {

// One build's ratio table against the baseline, in the --sort order: the
// terminal's rows without the medians and p-values, which a summary in a
// pull request has no room for.
std::string comparison_table(const Results& results, const Comparison& c) {
  const ComparisonTable table = comparison_rows(results, c, table_order(results, c));
  const std::vector<std::vector<std::string>> rows =
      table.select({Column::Benchmark, Column::Ratio, Column::Interval, Column::Verdict}, true);
  std::string out = "\n|";
  for (std::string heading : rows[0]) {
    heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
    out += " " + plain_cell(heading) + " |";
  }
  out += "\n|:---|---:|:---:|:---|\n";
  for (std::size_t k = 1; k < rows.size(); ++k) {
    // A pair's name is the folder's, any bytes; the geometric mean's is ours.
    const bool pair = table.rows[k - 1].pair != nullptr;
    out += "| " + (pair ? code_cell(rows[k][0]) : rows[k][0]);
    for (std::size_t i = 1; i < rows[k].size(); ++i) out += " | " + plain_cell(rows[k][i]);
    out += " |\n";
  }
  for (const auto& [name, why] : c.geomean_left_out) {
    out += fmt::format("\nThe geometric mean leaves out {}: {}.\n", code_cell(name), why);
  }
  for (const std::string& name : c.only_a) out += fmt::format("\nOnly in A: {}\n", code_cell(name));
  for (const std::string& name : c.only_b) {
    out += fmt::format("\nOnly in {}: {}\n", plain_cell(c.build), code_cell(name));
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
    const Stats* s = stats_of(results.benchmarks[i], Metric::Runtime);
    const Stats* a =
        reference[i] ? stats_of(results.benchmarks[*reference[i]], Metric::Runtime) : nullptr;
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
    const Stats* s = stats_of(r, Metric::Runtime);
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
  if (!results.comparisons.empty()) {
    out += "\n**" + plain_cell(judged_on_text(results.options)) + "**\n";
  }
  for (const Comparison& c : results.comparisons) out += comparison_table(results, c);
  for (const GateResult& gate : gate_results(results)) {
    out += "\n**" + plain_cell(gate_heading(gate, results.options.metric)) + "**\n\n";
    for (const std::string& line : gate_lines(gate)) out += "- " + plain_cell(line) + "\n";
  }
  return out;
}

}  // namespace ixo::bench
