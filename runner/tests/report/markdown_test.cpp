// The Markdown export's Relative column: each build of a benchmark against
// its own A, as hyperfine compares commands that do the same work.
#include "runner/report/markdown.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "runner/results.hpp"

namespace ixo::bench {
namespace {

BenchmarkResult with_mean(const std::string& name, const std::string& suite, double mean_ms) {
  BenchmarkResult r;
  r.benchmark.name = name;
  r.suite = suite;
  // A mean of 0 stands for a benchmark with no runtime to report: stats stays empty, which the
  // case where A failed relies on.
  if (mean_ms > 0) {
    Stats s;
    s.count = 3;
    s.min = s.median = s.mean = s.max = mean_ms;
    r.stats.push_back({Metric::Runtime, s});
  }
  return r;
}

// The Relative cell of each row of the first table, by its first cell.
std::vector<std::string> relative_cells(const std::string& markdown) {
  std::vector<std::string> cells;
  std::istringstream lines(markdown);
  std::string line;
  // The heading row and the rule beneath it are dropped; the loop then ends at the first line that
  // is not a table row, so later tables are not read.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("| ")) {
    std::vector<std::string> split;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) split.push_back(cell);
    // Nothing follows a row's closing bar, so getline yields no empty piece after it and the last
    // piece is the table's last column. A blank cell is reduced to an empty string.
    std::string relative = split.back();
    std::erase(relative, ' ');
    cells.push_back(relative);
  }
  return cells;
}

TEST(ReportMarkdownTest, RelativeIsEachBuildAgainstItsOwnA) {
  const struct {
    const char* what;
    std::vector<BenchmarkResult> benchmarks;
    // Each pair holds indexes into benchmarks, A's first: {0, 2} sets fib's 2.5 ms against 2.0 ms
    // for 1.25, and {1, 3} gives 180 / 200 = 0.90.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<std::string> expected;
  } cases[] = {
      {"a comparison: fast and slow benchmarks each against A",
       {with_mean("fib", "A", 2.0), with_mean("trees", "A", 200.0), with_mean("fib", "B", 2.5),
        with_mean("trees", "B", 180.0)},
       {{0, 2}, {1, 3}},
       {"1.00", "1.00", "1.25", "0.90"}},
      {"a run: each benchmark its own reference",
       {with_mean("fib", "", 2.0), with_mean("trees", "", 200.0)},
       {},
       {"1.00", "1.00"}},
      {"A failed: nothing to be relative to",
       {with_mean("fib", "A", 0), with_mean("fib", "B", 3.0)},
       {{0, 1}},
       {"", ""}},
  };
  for (const auto& c : cases) {
    Results results;
    results.benchmarks = c.benchmarks;
    // Without pairs, comparisons stays empty, as for a plain run.
    if (!c.pairs.empty()) {
      results.comparisons.emplace_back();
      results.comparisons[0].build = "B";
      for (auto [a, b] : c.pairs) {
        // No metric is judged here, so the expected ratios have to come from the benchmarks' own
        // stats.
        Pair p;
        p.name = results.benchmarks[a].benchmark.name;
        p.a = a;
        p.b = b;
        results.comparisons[0].pairs.push_back(p);
      }
    }
    const std::string markdown = render_markdown(results);
    EXPECT_EQ(relative_cells(markdown), c.expected) << c.what << "\n" << markdown;
  }
}

}  // namespace
}  // namespace ixo::bench
