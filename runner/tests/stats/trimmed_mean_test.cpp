// The verdict's statistic on chosen rounds: its location worked out by hand
// (plain Python over the sorted values), its p-values and interval against
// the closed form of Student's t with two degrees of freedom, P(T > t) =
// (1 - t / sqrt(t^2 + 2)) / 2, and the one property the verdict rests on:
// the p-value is under a level exactly when the interval at that level lies
// beyond the threshold.
#include "runner/stats/trimmed_mean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

TEST(TrimmedMeanTest, LocationOfChosenRounds) {
  const struct {
    std::vector<double> logs;
    double center, standard_error, degrees;
  } cases[] = {
      // Three values: nothing cut, the plain mean and its standard error.
      {{0.03, 0.01, 0.02}, 0.02, 0.005773502691896258, 2},
      // Ten: two cut from each end, the -1.5 of a burst among them; the
      // winsorized spread counts them as the nearest kept values.
      {{0.1, -0.2, 0.05, 0.3, 0.0, 0.12, -0.05, 0.07, 0.2, -1.5},
       0.04833333333333334,
       0.0406653005235012,
       5},
      // Every value alike: known exactly (one cut from each end of five).
      {{0.01, 0.01, 0.01, 0.01, 0.01}, 0.01, 0, 2},
      // NaNs are no rounds.
      {{0.01, NAN, 0.03, 0.02}, 0.02, 0.005773502691896258, 2},
  };
  for (const auto& c : cases) {
    const Location l = trimmed_location(c.logs);
    EXPECT_NEAR(l.center, c.center, 1e-15) << c.logs.size() << " values";
    EXPECT_NEAR(l.standard_error, c.standard_error, 1e-15) << c.logs.size() << " values";
    EXPECT_EQ(l.degrees, c.degrees) << c.logs.size() << " values";
  }
  EXPECT_EQ(trimmed_location({}).count, 0u);
  EXPECT_EQ(beyond_threshold_p_value(trimmed_location({}), 1), 1);
}

TEST(TrimmedMeanTest, PValuesAndIntervalFromStudentsT) {
  const Location slower = trimmed_location(std::vector<double>{0.01, 0.02, 0.03});
  const Location faster = trimmed_location(std::vector<double>{-0.01, -0.02, -0.03});
  const struct {
    const char* name;
    const Location& location;
    double threshold_percent, p;
  } cases[] = {
      {"against no change", slower, 0, 0.07417990022744858},
      {"beyond 1 %", slower, 1, 0.22387124521703639},
      // The estimate (2 %) inside the 2 % band's upper edge: p near 1, capped.
      {"beyond 2 %", slower, 2, 0.9758339388884094},
      // The faster side's edge is 1 - 1 %, not 1 / 1.01.
      {"faster beyond 1 %", faster, 1, 0.22697001923911808},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(beyond_threshold_p_value(c.location, c.threshold_percent), c.p, 1e-12) << c.name;
  }
  const Interval i = location_interval(slower, 0.05);
  EXPECT_NEAR(i.estimate, std::exp(0.02), 1e-15);
  EXPECT_NEAR(i.low, 0.9951703234587773, 1e-12);
  EXPECT_NEAR(i.high, 1.0458619491133785, 1e-12);
  // The threshold plus t(0.975) + t(0.8) standard errors, two degrees.
  EXPECT_NEAR(detectable_change_percent(slower, 1, 0.05, 0.8), 4.176400226335633, 1e-9);
}

// Rounds of every kind (few and many, quiet and loud, with bursts on one
// side, unchanged and changed by more or less than the threshold), judged
// at levels down to those of a correction over hundreds of pairs: the
// p-value and the interval never disagree.
TEST(TrimmedMeanTest, PValueUnderTheLevelExactlyWhenTheIntervalIsBeyondTheThreshold) {
  std::mt19937_64 rng(28);
  const double thresholds[] = {0, 0.5, 1, 3};
  const double levels[] = {0.05, 0.01, 1e-3, 1e-5};
  std::size_t beyond = 0, within = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(3, 300)(rng);
    const double sigma =
        std::exp(std::uniform_real_distribution<>(std::log(1e-4), std::log(0.2))(rng));
    const double shift = std::uniform_real_distribution<>(-0.08, 0.08)(rng);
    const double burst = std::uniform_real_distribution<>(0, 0.25)(rng);
    std::vector<double> logs(n);
    for (double& d : logs) {
      d = shift + std::normal_distribution<>(0, sigma)(rng);
      if (std::bernoulli_distribution(burst)(rng)) d -= std::exponential_distribution<>(2)(rng);
    }
    const Location l = trimmed_location(logs);
    for (double t : thresholds) {
      const double p = beyond_threshold_p_value(l, t);
      for (double alpha : levels) {
        const bool called = verdict_for(location_interval(l, alpha), t) != Verdict::NoDifference;
        ASSERT_EQ(p < alpha, called) << "n " << n << " sigma " << sigma << " shift " << shift
                                     << " threshold " << t << " level " << alpha << " p " << p;
        (called ? beyond : within) += 1;
      }
    }
  }
  // Both sides of the property were met often.
  EXPECT_GT(beyond, 10000u);
  EXPECT_GT(within, 10000u);
}

// The rounds that showed the fault: a pair 5 % slower, 25 quiet rounds (one
// of them under 1) and five hit by load on A's side, ratios 0.37 to 0.77.
// The median's interval lay wholly beyond 1 %, yet the signed ranks, their
// top five taken by the noise, gave no verdict at the level of one pair
// among five (p = 0.06). The trimmed mean calls it slower, by at least 1 %.
TEST(TrimmedMeanTest, FiveNoisyRoundsOnOneSideNoLongerBlockAFivePercentChange) {
  std::vector<double> ratios = {0.37, 0.45, 0.58, 0.66, 0.77};
  // 1.045 exp(0.03 z) at the normal quantiles of (i + 0.5) / 25.
  const double quantiles[] = {-2.054, -1.555, -1.282, -1.080, -0.915, -0.772, -0.643,
                              -0.524, -0.412, -0.305, -0.202, -0.100, 0,      0.100,
                              0.202,  0.305,  0.412,  0.524,  0.643,  0.772,  0.915,
                              1.080,  1.282,  1.555,  2.054};
  for (double z : quantiles) ratios.push_back(1.045 * std::exp(0.03 * z));
  std::vector<double> logs;
  for (double r : ratios) logs.push_back(std::log(r));
  const double lone = 0.05 / 5;

  const Interval median = bootstrap_median(ratios, 1);
  ASSERT_GT(median.low, 1.01) << "the old interval said slower";

  const Location l = trimmed_location(logs);
  const Interval interval = location_interval(l, lone);
  EXPECT_LT(beyond_threshold_p_value(l, 1), lone);
  EXPECT_EQ(verdict_for(interval, 1), Verdict::Slower);
  EXPECT_GT(interval.low, 1.01);
  EXPECT_NEAR(interval.estimate, 1.045, 0.01);
}

}  // namespace
}  // namespace ixo::bench
