// The comparison page on made-up results: the forest's threshold band can
// be seen, a metric whose every ratio is exactly 1 is a line instead of a
// plot, and the run-order plot counts measured rounds from 1.
#include "runner/report/html.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "runner/results.hpp"

namespace ixo::bench {
namespace {

Results comparison() {
  Results r;
  r.options.warmup = 3;
  r.options.threshold_percent = 1;
  for (const char* suite : {"A", "B"}) {
    BenchmarkResult b;
    b.benchmark.name = "fib";
    b.suite = suite;
    r.benchmarks.push_back(b);
  }
  for (std::size_t round = 0; round < 8; ++round) {
    for (std::size_t i = 0; i < 2; ++i) {
      Run run;
      run.benchmark = i;
      run.round = round;
      run.order = r.runs.size();
      run.warmup = round < 3;
      run.runtime_ms = (i == 0 ? 2.0 : 4.0) + 0.01 * static_cast<double>(round);
      run.peak_rss_kib = 1200;
      r.runs.push_back(run);
    }
  }
  compute_stats(r);
  Comparison c;
  Pair p;
  p.name = "fib";
  p.a = 0;
  p.b = 1;
  // A doubling: the axis reaches 2, where 1 % of it is a few pixels.
  const Interval doubled{2.0, 1.9, 2.1};
  const auto judged = [](Metric metric, bool exact, Interval ratio, Verdict verdict) {
    MetricJudgement j;
    j.metric = metric;
    j.exact = exact;
    j.ratio = ratio;
    j.verdict = verdict;
    j.threshold_percent = 1;
    return j;
  };
  p.metrics.push_back(judged(Metric::Runtime, false, doubled, Verdict::Slower));
  // Peak RSS at its floor: every run of both the same.
  p.metrics.push_back(judged(Metric::PeakRss, true, {1, 1, 1}, Verdict::NoDifference));
  c.pairs.push_back(p);
  c.geomean = doubled;
  c.geomean_verdict = Verdict::Slower;
  r.comparisons.push_back(c);
  return r;
}

TEST(ReportHtmlTest, TheForestShowsItsBandAndAMetricAllOnOneIsALine) {
  const std::string page = render_html(comparison());
  std::smatch band;
  ASSERT_TRUE(std::regex_search(
      page, band,
      std::regex(R"re(<rect x="[0-9.]+" y="[0-9.]+" width="([0-9.]+)"[^>]*class="band")re")))
      << page;
  EXPECT_GE(std::stod(band[1]), 10.0) << band[0];
  const auto forest_of = [](const char* metric) {
    return std::regex(std::string(R"(data-plot="forest"[^>]*data-metric=")") + metric + "\"");
  };
  EXPECT_TRUE(std::regex_search(page, forest_of("runtime")));
  EXPECT_FALSE(std::regex_search(page, forest_of("peak-rss")));
  EXPECT_NE(page.find("peak-rss: B/A is exactly 1.000 for every benchmark"), std::string::npos);
}

// The page opens on what a reader asks first, and every plot states the
// level its table states: here the corrected one of a paired comparison.
TEST(ReportHtmlTest, TheSummaryComesFirstAndThePlotsStateTheTablesLevel) {
  Results r = comparison();
  r.environment.machine = "ci-7";
  r.comparisons[0].pairs[0].metrics[0].confidence = 0.9778;
  const std::string page = render_html(r);
  const auto summary = page.find("<section class=\"summary-box\" id=\"summary\">");
  ASSERT_NE(summary, std::string::npos);
  EXPECT_LT(summary, page.find("<h2>The suite at a glance"));
  EXPECT_EQ(page.find("<h2", page.find("<h1")), page.find("<h2>Summary</h2>"));
  for (const char* said : {
           "on ci-7, runtime: 1 benchmark: 1 slower, 0 faster, 0 unchanged, 0 failed",
           "worst change: <b>fib</b> +100.0% [+90.0%, +110.0%] (97.78% interval",
           "geometric mean: +100.0% [+90.0%, +110.0%]",
           "No gate: --fail-above was not given",
           "97.78% CI",               // the table's heading
           "B/A  [97.78% interval]",  // the forest's
           "runtime per benchmark, 97.78% intervals",
       }) {
    EXPECT_NE(page.find(said), std::string::npos) << said;
  }
  EXPECT_EQ(page.find("[95% interval]"), std::string::npos);
  // The change beside the ratio, and a phone's viewport.
  EXPECT_NE(page.find("<td>2.000</td><td>+100.0%</td>"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
}

TEST(ReportHtmlTest, TheRunOrderPlotCountsMeasuredRoundsFromOne) {
  const std::string page = render_html(comparison());
  EXPECT_NE(page.find("A round 1: "), std::string::npos);
  EXPECT_NE(page.find("B round 5: "), std::string::npos);
  EXPECT_EQ(page.find("round 6: "), std::string::npos);
  EXPECT_EQ(page.find("round 0: "), std::string::npos);
}

}  // namespace
}  // namespace ixo::bench
