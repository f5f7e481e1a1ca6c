// The statistics on known samples, one row per case.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

struct SummaryCase {
  std::vector<double> values;
  double min, median, mean, mad, p90, max;
  std::size_t outliers;
};

TEST(StatsTest, SummaryOfKnownSamples) {
  const SummaryCase cases[] = {
      {{5}, 5, 5, 5, 0, 5, 5, 0},
      {{2, 1}, 1, 1.5, 1.5, 0.5, 1.9, 2, 0},
      {{3, 1, 2}, 1, 2, 2, 1, 2.8, 3, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, 5.5, 5.5, 2.5, 9.1, 10, 0},
      // MAD 1 around median 10: 100 lies beyond 5 MADs, 14 does not.
      {{9, 10, 11, 10, 9, 11, 10, 14, 100}, 9, 10, 20.444444444444443, 1, 31.2, 100, 1},
      // All equal: MAD 0, nothing is an outlier.
      {{4, 4, 4, 4}, 4, 4, 4, 0, 4, 4, 0},
  };
  for (const SummaryCase& c : cases) {
    const Stats s = summarize(c.values);
    SCOPED_TRACE(testing::PrintToString(c.values));
    EXPECT_EQ(s.count, c.values.size());
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_DOUBLE_EQ(s.mad, c.mad);
    EXPECT_NEAR(s.p90, c.p90, 1e-12);
    EXPECT_DOUBLE_EQ(s.max, c.max);
    EXPECT_EQ(s.outliers, c.outliers);
  }
}

// An empty module's runtimes at the line's 1 µs step: most runs print the
// same figure, so the MAD is 0, and every run off the median used to be an
// outlier (12 of 40). The MAD is floored at the resolution.
TEST(StatsTest, AMadOfZeroIsFlooredAtTheResolution) {
  const struct {
    std::vector<double> values;
    double resolution;
    std::size_t outliers;
  } cases[] = {
      {{0.002, 0.002, 0.002, 0.002, 0.002, 0.003, 0.002, 0.001, 0.002, 0.004}, 0.001, 0},
      {{0.002, 0.002, 0.002, 0.002, 0.002, 0.003, 0.002, 0.001, 0.002, 0.004}, 0, 3},
      // A run far off still is one.
      {{0.002, 0.002, 0.002, 0.002, 0.002, 0.003, 0.002, 0.001, 0.002, 0.250}, 0.001, 1},
      // Counts move by whole units.
      {{1000, 1000, 1000, 1001, 1000, 999, 1000}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    const Stats s = summarize(c.values, c.resolution);
    EXPECT_EQ(s.mad, 0);
    EXPECT_EQ(s.outliers, c.outliers);
    std::size_t flagged = 0;
    for (double v : c.values) flagged += is_outlier(v, s) ? 1 : 0;
    EXPECT_EQ(flagged, c.outliers);
  }
}

// A verdict and the gate used to come from one or two samples: an interval
// [1.318, 1.318] called "slower". Below the minimum there is no verdict.
TEST(StatsTest, TooFewSamplesGiveNoVerdict) {
  const Interval slower{1.318, 1.318, 1.318};
  const struct {
    std::size_t samples, least;
    Verdict verdict;
  } cases[] = {
      {1, kMinVerdictSamples, Verdict::TooFewRuns}, {2, kMinVerdictSamples, Verdict::TooFewRuns},
      {3, kMinVerdictSamples, Verdict::Slower},     {1, kMinExactSamples, Verdict::TooFewRuns},
      {2, kMinExactSamples, Verdict::Slower},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_for(slower, 1, c.samples, c.least), c.verdict) << c.samples << " " << c.least;
  }
  EXPECT_STREQ(verdict_name(Verdict::TooFewRuns), "too few runs");
}

TEST(StatsTest, StandardDeviationIsTheSampleOne) {
  const std::vector<double> values = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_DOUBLE_EQ(summarize(values).stddev, std::sqrt(32.0 / 7));
  EXPECT_EQ(summarize(std::vector<double>{3}).stddev, 0);
}

TEST(StatsTest, QuantilesInterpolateBetweenRanks) {
  const std::vector<double> sorted = {10, 20, 30, 40};
  const struct {
    double q, expected;
  } cases[] = {{0, 10}, {0.25, 17.5}, {0.5, 25}, {0.75, 32.5}, {0.9, 37}, {1, 40}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(quantile_sorted(sorted, c.q), c.expected) << c.q;
  EXPECT_EQ(quantile_sorted(std::vector<double>{}, 0.5), 0);
}

TEST(StatsTest, GeometricMean) {
  const struct {
    std::vector<double> values;
    double expected;
  } cases[] = {{{0.5, 2}, 1}, {{1, 1, 1}, 1}, {{2, 8}, 4}, {{1.1}, 1.1}, {{1, 10, 100}, 10}};
  for (const auto& c : cases) {
    EXPECT_NEAR(geometric_mean(c.values), c.expected, 1e-12) << testing::PrintToString(c.values);
  }
}

TEST(StatsTest, HistogramCountsEveryValueOnce) {
  const std::vector<double> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  const auto counts = histogram(values, 3);
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 5}));
  EXPECT_EQ(histogram(std::vector<double>{2, 2}, 4), (std::vector<std::size_t>{2, 0, 0, 0}));
}

// Ratios scattered around 1.1 with 5% noise: the interval covers 1.1, the
// estimate is the sample median, and the same seed gives the same interval.
TEST(StatsTest, BootstrapIntervalCoversAKnownRatio) {
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> noise(0, 0.05);
  std::vector<double> ratios;
  for (int i = 0; i < 60; ++i) ratios.push_back(1.1 * noise(rng));
  const Interval ci = bootstrap_median(ratios, 1);
  EXPECT_DOUBLE_EQ(ci.estimate, median(ratios));
  EXPECT_LT(ci.low, 1.1);
  EXPECT_GT(ci.high, 1.1);
  EXPECT_LT(ci.high - ci.low, 0.06);
  EXPECT_GT(ci.low, 1.05);
  const Interval again = bootstrap_median(ratios, 1);
  EXPECT_EQ(again.low, ci.low);
  EXPECT_EQ(again.high, ci.high);
  EXPECT_EQ(verdict_for(ci, 1), Verdict::Slower);
}

TEST(StatsTest, BootstrapOfConstantRatiosIsThatRatio) {
  const std::vector<double> ratios(30, 0.8);
  const Interval ci = bootstrap_median(ratios, 3);
  EXPECT_DOUBLE_EQ(ci.estimate, 0.8);
  EXPECT_DOUBLE_EQ(ci.low, 0.8);
  EXPECT_DOUBLE_EQ(ci.high, 0.8);
}

TEST(StatsTest, VerdictNeedsTheWholeIntervalBeyondTheThreshold) {
  const struct {
    Interval ratio;
    double threshold;
    Verdict expected;
  } cases[] = {
      {{0.95, 0.94, 0.98}, 1, Verdict::Faster},
      {{0.95, 0.94, 0.995}, 1, Verdict::NoDifference},  // inside the 1% band
      {{0.95, 0.94, 1.02}, 1, Verdict::NoDifference},
      {{1.05, 1.02, 1.08}, 1, Verdict::Slower},
      {{1.05, 1.02, 1.08}, 3, Verdict::NoDifference},
      {{1.0, 0.999, 1.001}, 0, Verdict::NoDifference},
      {{1.1, 1.001, 1.2}, 0, Verdict::Slower},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_for(c.ratio, c.threshold), c.expected)
        << c.ratio.low << ".." << c.ratio.high << " at " << c.threshold << "%";
  }
}

TEST(StatsTest, MediansAndQuantilesOfKnownSamples) {
  const struct {
    std::vector<double> sample;
    double median;
  } kMedians[] = {
      {{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7, 7, 7, 1}, 7}, {{-1, 10, 2, 2, 3}, 2},
  };
  for (const auto& c : kMedians) EXPECT_EQ(median(c.sample), c.median) << c.sample.size();

  const std::vector<double> sorted = {10, 20, 30, 40, 50};
  const struct {
    double q, value;
  } kQuantiles[] = {{0, 10}, {1, 50}, {0.5, 30}, {0.25, 20}, {0.1, 14}, {0.975, 49}};
  for (const auto& c : kQuantiles) {
    EXPECT_DOUBLE_EQ(quantile_sorted(sorted, c.q), c.value) << c.q;
  }
}

// The history's bootstraps: one label's runtimes, and the unpaired ratio of
// two labels' medians.
TEST(StatsTest, BootstrapIsSeededAndDegenerateOnConstants) {
  std::vector<double> sample;
  for (int i = 0; i < 31; ++i) sample.push_back(10 + (i * 7 % 31) / 10.0);
  const Interval a = bootstrap_median(sample, 42, 2000);
  const Interval b = bootstrap_median(sample, 42, 2000);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.high, b.high);
  EXPECT_EQ(a.estimate, median(sample));
  EXPECT_LT(a.low, a.estimate);
  EXPECT_GT(a.high, a.estimate);

  const std::vector<double> constant(20, 2.5);
  const Interval flat = bootstrap_median(constant, 1, 2000);
  EXPECT_EQ(flat.estimate, 2.5);
  EXPECT_EQ(flat.low, 2.5);
  EXPECT_EQ(flat.high, 2.5);

  // A sample scaled by 1.5 has exactly that ratio of medians, and every
  // resample pair straddles it.
  std::vector<double> scaled;
  for (double x : sample) scaled.push_back(x * 1.5);
  const Interval ratio = bootstrap_ratio_of_medians(scaled, sample, 3, 2000);
  EXPECT_DOUBLE_EQ(ratio.estimate, 1.5);
  EXPECT_LE(ratio.low, 1.5);
  EXPECT_GE(ratio.high, 1.5);
}

// The intervals must cover the true value about as often as they claim:
// over 200 samples of a known distribution, 95 % intervals that covered
// fewer than 85 % or all would be broken (too narrow or absurdly wide).
TEST(StatsTest, IntervalsCoverKnownMediansAndRatios) {
  std::mt19937_64 generator(7);
  std::lognormal_distribution<double> runtime(std::log(10.0), 0.1);  // median exactly 10
  constexpr int kTrials = 200;
  int median_covered = 0, ratio_covered = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<double> a(30), b(30);
    for (double& x : a) x = runtime(generator);
    for (double& x : b) x = 1.2 * runtime(generator);  // true ratio of medians 1.2
    const Interval m = bootstrap_median(a, trial, 2000);
    median_covered += m.low <= 10 && 10 <= m.high;
    const Interval r = bootstrap_ratio_of_medians(b, a, trial, 2000);
    ratio_covered += r.low <= 1.2 && 1.2 <= r.high;
  }
  EXPECT_GE(median_covered, kTrials * 85 / 100);
  EXPECT_LT(median_covered, kTrials);
  EXPECT_GE(ratio_covered, kTrials * 85 / 100);
  EXPECT_LT(ratio_covered, kTrials);
}

}  // namespace
}  // namespace ixo::bench
