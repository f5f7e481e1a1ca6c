// The change points of a series and the alerts made of them: small series
// whose steps are known, then the method's validation on made-up series
// drawn like measured runs (seeded, no timing of this machine).
#include "runner/compare/change_points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "runner/compare/alerts.hpp"
#include "runner/tests/support/made_up_series.hpp"

namespace ixo::bench {
namespace {

using Labels = std::vector<std::vector<double>>;

// Labels of `runs` equal values each at `level`, the level after `at`
// multiplied by `factor`.
Labels exact_labels(std::size_t n, std::size_t at, double factor, std::size_t runs = 2) {
  Labels labels;
  for (std::size_t i = 0; i < n; ++i) {
    labels.push_back(std::vector<double>(runs, i >= at ? 1000 * factor : 1000));
  }
  return labels;
}

// Runs spread a little about each label's level, deterministically.
Labels noisy_labels(const std::vector<double>& levels) {
  Labels labels;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
      const double wobble = 0.001 * std::sin(static_cast<double>(7 * i + 3 * r + 1));
      runs.push_back(levels[i] * (1 + wobble));
    }
    labels.push_back(runs);
  }
  return labels;
}

std::vector<std::size_t> first_bads(const Labels& labels, double min_step = 1.0) {
  ChangePointOptions options;
  options.min_step_percent = min_step;
  std::vector<std::size_t> found;
  for (const ChangePoint& c : change_points(labels, options)) found.push_back(c.first_bad);
  return found;
}

TEST(ChangePointsTest, FindsEachStepAtItsFirstLabelAndNothingElse) {
  std::vector<double> wild(40, 100.0);
  wild[17] = 130;  // one wild label, back at once: no step
  std::vector<double> two(60, 100.0);
  for (std::size_t i = 20; i < 60; ++i) two[i] = i < 40 ? 104 : 101;
  std::vector<double> small(40, 100.0);
  for (std::size_t i = 25; i < 40; ++i) small[i] = 100.5;  // certain, but under 1 %
  struct Case {
    const char* what;
    Labels labels;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"an exact count 5 % up at the twelfth of 20", exact_labels(20, 11, 1.05), {11}},
      {"an exact count unchanged", exact_labels(20, 20, 1.0), {}},
      {"a step down",
       noisy_labels([] {
         std::vector<double> v(50, 100.0);
         for (std::size_t i = 30; i < 50; ++i) v[i] = 97;
         return v;
       }()),
       {30}},
      {"one wild label", noisy_labels(wild), {}},
      {"up 4 % and most of the way back", noisy_labels(two), {20, 40}},
      {"a step under the threshold", noisy_labels(small), {}},
      {"a step with only two labels after it", exact_labels(20, 18, 1.05), {}},
      {"a step with three labels after it", exact_labels(20, 17, 1.05), {17}},
      {"too few labels for any step", exact_labels(3, 1, 1.05), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(first_bads(c.labels), c.expected) << c.what;
}

TEST(ChangePointsTest, ALabelWithoutValuesIsSkippedNeverASide) {
  Labels labels = exact_labels(20, 10, 1.05);
  labels[9].clear();  // measured, but none of its runs has the metric
  const auto found = change_points(labels, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first_bad, 10u);
  EXPECT_EQ(found[0].last_good, 8u);
}

// A series of `levels` (one run each of exactly that value) under labels
// L1, L2, ..., the k-th first measured k days after the epoch.
std::vector<LabelRuns> series(const std::vector<double>& levels) {
  std::vector<LabelRuns> labels;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    LabelRuns l;
    l.label = "L" + std::to_string(i + 1);
    l.first_time = TimePoint{} + std::chrono::hours(24 * (i + 1));
    l.values = {levels[i], levels[i], levels[i]};
    labels.push_back(l);
  }
  return labels;
}

std::vector<double> levels(std::initializer_list<std::pair<std::size_t, double>> runs) {
  std::vector<double> out;
  for (auto [count, level] : runs) out.insert(out.end(), count, level);
  return out;
}

TEST(AlertsTest, StepsBecomeAlertsWithTheirLabelsRatioDirectionAndStatus) {
  LabelsByBenchmark grouped;
  // Up 5 % at L11, back at L21: the first recovered, the second an improvement.
  grouped[{"back", "m1"}] = series(levels({{10, 100}, {10, 105}, {10, 100}}));
  // Down 3 % at L6 and still there.
  grouped[{"faster", "m1"}] = series(levels({{5, 100}, {25, 97}}));
  // Up 2 % at L28, measured (with L29 and L30) within the history's last day: new.
  auto late = series(levels({{27, 50}, {3, 51}}));
  for (std::size_t i = 27; i < 30; ++i) {
    late[i].first_time = TimePoint{} + std::chrono::hours(24 * 29 + i - 26);
  }
  grouped[{"late", "m2"}] = late;
  AlertOptions options;
  options.history.resamples = kMinResamples;
  const std::vector<Alert> alerts = find_alerts(grouped, options);
  struct Row {
    std::string benchmark, last_good, first_bad;
    double ratio;
    AlertDirection direction;
    AlertStatus status;
  };
  // Newest first bad label first.
  const Row expected[] = {
      {"late", "L27", "L28", 1.02, AlertDirection::Regression, AlertStatus::New},
      {"back", "L20", "L21", 100.0 / 105, AlertDirection::Improvement, AlertStatus::StillPresent},
      {"back", "L10", "L11", 1.05, AlertDirection::Regression, AlertStatus::Recovered},
      {"faster", "L5", "L6", 0.97, AlertDirection::Improvement, AlertStatus::StillPresent},
  };
  ASSERT_EQ(alerts.size(), std::size(expected));
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    const Alert& a = alerts[i];
    const Row& e = expected[i];
    EXPECT_EQ(a.benchmark, e.benchmark) << i;
    EXPECT_EQ(a.last_good, e.last_good) << e.benchmark;
    EXPECT_EQ(a.first_bad, e.first_bad) << e.benchmark;
    EXPECT_NEAR(a.ratio.estimate, e.ratio, 1e-9) << e.benchmark;
    EXPECT_LE(a.ratio.low, a.ratio.estimate) << e.benchmark;
    EXPECT_GE(a.ratio.high, a.ratio.estimate) << e.benchmark;
    EXPECT_EQ(a.direction, e.direction) << e.benchmark;
    EXPECT_EQ(status_name(a.status), status_name(e.status)) << e.benchmark;
    EXPECT_EQ(a.metric, Metric::Runtime);
  }
  // A boundary given: new is what came at or after it.
  options.new_since = TimePoint{} + std::chrono::hours(24 * 11);
  const auto since = find_alerts(grouped, options);
  ASSERT_EQ(since.size(), 4u);
  EXPECT_EQ(since[1].status, AlertStatus::New);           // back's L21
  EXPECT_EQ(since[2].status, AlertStatus::Recovered);     // back's L11: recovered wins
  EXPECT_EQ(since[3].status, AlertStatus::StillPresent);  // faster's L6
}

TEST(AlertsTest, OnlyARegressionStillThereWithItsIntervalAboveTheLimitFails) {
  Alert a;
  a.ratio = {1.05, 1.04, 1.06};
  struct Case {
    AlertDirection direction;
    AlertStatus status;
    double percent;
    bool fails;
  };
  const Case cases[] = {
      {AlertDirection::Regression, AlertStatus::New, 2, true},
      {AlertDirection::Regression, AlertStatus::StillPresent, 3.9, true},
      {AlertDirection::Regression, AlertStatus::StillPresent, 4.5, false},  // low end below
      {AlertDirection::Regression, AlertStatus::Recovered, 2, false},
      {AlertDirection::Improvement, AlertStatus::New, 2, false},
  };
  for (const Case& c : cases) {
    a.direction = c.direction;
    a.status = c.status;
    EXPECT_EQ(fails_above(a, c.percent), c.fails)
        << direction_name(c.direction) << ' ' << status_name(c.status) << ' ' << c.percent;
  }
}

// The method's validation: made-up series of 100 to 1,000 labels with up to
// three steps of 1 to 5 %. Steps of at least three times a run's noise must
// be found at their first bad label in 95 % of cases, and noise must make
// at most one false alert in 1,000 series (here over fewer series than
// bench/alerts_simulation runs, so the bound is that of the series run).
TEST(ChangePointsSimulationTest, FindsLargeStepsExactlyAndRarelyAlertsFalsely) {
  constexpr std::size_t kSeries = 500;
  test::SeriesMaker maker(20270102);
  ChangePointOptions options;
  options.min_step_percent = 0.5;
  std::size_t large = 0, exact = 0, false_alerts = 0;
  for (std::size_t s = 0; s < kSeries; ++s) {
    const test::MadeUpSeries series = maker.make({});
    const test::SeriesScore score = test::score(series, change_points(series.labels, options));
    large += score.large_steps;
    exact += score.large_found_exact;
    false_alerts += score.false_alerts;
  }
  std::printf("%zu series: %zu of %zu large steps exact, %zu false alerts\n", kSeries, exact, large,
              false_alerts);
  ASSERT_GT(large, 100u);  // the figures below stand on enough steps
  EXPECT_GE(static_cast<double>(exact), 0.95 * static_cast<double>(large));
  EXPECT_LE(false_alerts, 1u);
}

}  // namespace
}  // namespace ixo::bench
