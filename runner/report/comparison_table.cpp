// The rows are built here and nowhere else; a writer that wants a cell
// another lacks asks for a column, never builds its own row.
#include "runner/report/comparison_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "runner/report/metric_text.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

std::optional<std::size_t> ComparisonTable::index(Column column) const {
  const auto at = std::find(columns.begin(), columns.end(), column);
  if (at == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(at - columns.begin());
}

// Positions are looked up once and used for the headings and the rows alike, so a column the table
// lacks disappears from both and they stay aligned.
std::vector<std::vector<std::string>> ComparisonTable::select(const std::vector<Column>& wanted,
                                                              bool with_headings) const {
  std::vector<std::size_t> at;
  for (Column c : wanted) {
    if (const auto k = index(c)) at.push_back(*k);
  }
  std::vector<std::vector<std::string>> out;
  auto pick = [&](const std::vector<std::string>& cells) {
    std::vector<std::string> row;
    // A row with fewer cells than the table has columns yields empty text instead of a read past
    // its end.
    for (std::size_t k : at) row.push_back(k < cells.size() ? cells[k] : "");
    out.push_back(std::move(row));
  };
  if (with_headings) pick(headings);
  for (const TableRow& r : rows) pick(r.cells);
  return out;
}

namespace {

// The cells of one row keyed by column, set in any order and laid out in
// the table's.
struct RowCells {
  // Declared before `cells`, whose initializer reads it to get one empty cell per column. The
  // table's columns must therefore be complete before a RowCells is made.
  const ComparisonTable& table;
  std::vector<std::string> cells = std::vector<std::string>(table.columns.size());
  void set(Column column, std::string text) {
    // A column the table lacks is ignored, which lets comparison_rows set the p cells without
    // asking whether those columns were added.
    if (const auto k = table.index(column)) cells[*k] = std::move(text);
  }
};

}  // namespace

ComparisonTable comparison_rows(const Results& results, const Comparison& c,
                                const std::vector<std::size_t>& order) {
  const Metric metric = results.options.metric;
  const bool fine = metric_info(metric).count;
  const std::string& x = c.build;
  // Looked for in all the pairs, not only those in `order`, so the columns do not depend on which
  // rows are asked for.
  bool tested = false;
  for (const Pair& p : c.pairs) {
    const MetricJudgement* j = judgement_of(p, metric);
    tested = tested || (j != nullptr && (j->p_value || j->adjusted_p_value));
  }
  ComparisonTable t;
  t.columns = {Column::Benchmark, Column::AMedian, Column::BMedian, Column::Ratio,
               Column::Interval};
  t.headings = {"benchmark", "A median", x + " median", x + "/A", interval_heading(c, metric)};
  // Columns and headings grow in step, since cells are matched to both by position; the p columns
  // go in before the verdict so that it stays last.
  if (tested) {
    t.columns.insert(t.columns.end(), {Column::PValue, Column::AdjustedP});
    t.headings.insert(t.headings.end(), {"p", "adjusted p"});
  }
  t.columns.push_back(Column::Verdict);
  t.headings.push_back("verdict");

  std::vector<std::size_t> pairs = order;
  // An empty order stands for every pair, so it cannot be used to ask for no pair rows. With three
  // pairs it becomes 0, 1, 2.
  if (pairs.empty()) {
    pairs.resize(c.pairs.size());
    std::iota(pairs.begin(), pairs.end(), 0);
  }
  for (std::size_t k : pairs) {
    const Pair& p = c.pairs[k];
    RowCells row{t};
    TableRow out;
    // Points into the comparison's own pairs, so the comparison must outlive the table and its
    // pairs must not be moved meanwhile.
    out.pair = &p;
    out.metric = metric;
    row.set(Column::Benchmark, p.name);
    row.set(Column::AMedian, median_text(results.benchmarks[p.a], metric));
    row.set(Column::BMedian, median_text(results.benchmarks[p.b], metric));
    const MetricJudgement* j = judgement_of(p, metric);
    // A missing judgement and one without a ratio are shown alike: dashes, the reason in the
    // verdict cell, and no verdict set, so the row gets no colour. The medians set above stay.
    if (j == nullptr || !j->ratio) {
      row.set(Column::Ratio, "-");
      row.set(Column::Interval, "-");
      row.set(Column::PValue, "-");
      row.set(Column::AdjustedP, "-");
      row.set(Column::Verdict, not_compared_text(p) + failed_runs_note(p, j, x));
    } else {
      row.set(Column::Ratio, ratio_text(j->ratio->estimate, fine));
      row.set(Column::Interval, interval_text(*j->ratio, j->exact, fine));
      row.set(Column::PValue, j->p_value ? p_value_text(*j->p_value) : "-");
      row.set(Column::AdjustedP, j->adjusted_p_value ? p_value_text(*j->adjusted_p_value) : "-");
      // A threshold above the one asked for came from the benchmark's own
      // noise in the history, and a reader must know the verdict used it.
      const bool own = j->threshold_percent > threshold_for(results.options, metric);
      // The notes follow the verdict in a fixed order: threshold, A/A control, failed runs. A
      // threshold of 7.5 taken from history adds " (threshold 7.5 % from history)".
      row.set(Column::Verdict,
              judgement_verdict_text(*j) +
                  (own ? fmt::format(" (threshold {:.2g} % from history)", j->threshold_percent)
                       : "") +
                  (p.identical ? " (identical modules: A/A control)" : "") +
                  failed_runs_note(p, j, x));
      out.verdict = j->verdict;
    }
    out.cells = std::move(row.cells);
    t.rows.push_back(std::move(out));
  }
  // The medians and p cells are never set here, so they stay empty rather than "-", and `pair`
  // stays null, which marks the row as belonging to no pair.
  if (c.geomean) {
    RowCells row{t};
    TableRow out;
    row.set(Column::Benchmark, "geometric mean");
    row.set(Column::Ratio, ratio_text(c.geomean->estimate, fine));
    row.set(Column::Interval, interval_text(*c.geomean, c.geomean_exact, fine));
    row.set(Column::Verdict, geomean_verdict_text(c));
    // A withheld mean still shows its ratio and interval; only the verdict that would colour the
    // row is left out.
    if (!c.geomean_withheld) out.verdict = c.geomean_verdict;
    out.metric = metric;
    out.cells = std::move(row.cells);
    t.rows.push_back(std::move(out));
  }
  return t;
}

ComparisonTable judgement_rows(const Results& results, const Comparison& c) {
  const std::string& x = c.build;
  ComparisonTable t;
  t.columns = {Column::Benchmark, Column::Metric,   Column::AMedian, Column::BMedian,
               Column::Ratio,     Column::Interval, Column::Verdict};
  t.headings = {"benchmark",        "metric", "A median", x + " median", x + "/A",
                interval_heading(c, std::nullopt), "verdict"};
  for (const Pair& p : c.pairs) {
    // Tracks whether this pair has a row yet, not whether a metric was seen: if its first metric
    // has no ratio and is skipped, the next one still counts as the pair's first row.
    bool first = true;
    for (const MetricJudgement& j : p.metrics) {
      if (!j.ratio) continue;
      const bool fine = metric_info(j.metric).count;
      // These cells are listed by position, not through RowCells, so they must follow the order of
      // t.columns above; the size row below does the same.
      TableRow row{{p.name, metric_info(j.metric).name,
                    median_text(results.benchmarks[p.a], j.metric),
                    median_text(results.benchmarks[p.b], j.metric),
                    ratio_text(j.ratio->estimate, fine), interval_text(*j.ratio, j.exact, fine),
                    judgement_verdict_text(j)},
                   j.verdict, &p, j.metric, !first};
      t.rows.push_back(std::move(row));
      first = false;
    }
    const auto& a = results.benchmarks[p.a].size;
    const auto& b = results.benchmarks[p.b].size;
    // Needs the sizes of both modules, but no judged metric. The row borrows the columns: .text
    // bytes stand in the medians, their ratio in the ratio, and .data and .bss in the verdict
    // cell.
    if (a && b) {
      // Code growth beside speed: the sections' bytes as ratios.
      TableRow row{{p.name, "size", fmt::format(".text {} B", group_digits(a->text)),
                    fmt::format(".text {} B", group_digits(b->text)),
                    size_ratio_text(a->text, b->text), "",
                    fmt::format(".data {} · .bss {}", size_ratio_text(a->data, b->data),
                                size_ratio_text(a->bss, b->bss))},
                   std::nullopt, &p, std::nullopt, !first};
      t.rows.push_back(std::move(row));
    }
  }
  return t;
}

// The verdict here only carries the colour and comes from the direction of the count, with no
// threshold or test behind it.
ComparisonTable function_rows(const Comparison& c, const Pair& p) {
  const std::string& x = c.build;
  ComparisonTable t;
  t.columns = {Column::Function, Column::A, Column::B, Column::Difference, Column::Ratio};
  t.headings = {"function", "A", x, x + "-A", x + "/A"};
  for (const FunctionChange& f : p.functions) {
    // Decides the sign, the colour and which count is subtracted, so the smaller is always taken
    // from the larger. From 800 to 600 gives "-200", "0.7500" and Faster; a function with no count
    // in A reads "new", which avoids dividing by zero.
    const bool grew = f.b >= f.a;
    TableRow row{{f.name, group_digits(f.a), group_digits(f.b),
                  (grew ? "+" : "-") + group_digits(grew ? f.b - f.a : f.a - f.b),
                  f.a == 0
                      ? "new"
                      : fmt::format("{:.4f}", static_cast<double>(f.b) / static_cast<double>(f.a))},
                 grew ? Verdict::Slower : Verdict::Faster, &p, std::nullopt, false};
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace ixo::bench
