// The signed-rank sign-flip test on samples whose p-values can be counted
// by hand, and the symmetries any paired test of log ratios must have.
#include "runner/stats/signed_rank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ixo::bench {
namespace {

TEST(SignedRankTest, ExactPValuesOfSmallSamples) {
  const struct {
    std::vector<double> log_ratios;
    double p;
  } cases[] = {
      // All five on one side: 1 flip of 32 as extreme on each side.
      {{1, 2, 3, 4, 5}, 2.0 / 32},
      {{-0.1, -0.2, -0.3, -0.4, -0.5, -0.6}, 2.0 / 64},
      // Signed-rank sum 13 of 15: sums 13, 14 and 15 are 3 of 32 flips.
      {{1, -2, 3, 4, 5}, 6.0 / 32},
      // A zero has no sign and is left out.
      {{0, 1, 2, 3, 4, 5}, 2.0 / 32},
      // Three tied magnitudes share rank 2; two plus signs are the middle.
      {{1, 1, -1}, 1},
      {{}, 1},
      {{0, 0}, 1},
      {{0.5}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(paired_p_value(c.log_ratios), c.p, 1e-12) << testing::PrintToString(c.log_ratios);
  }
}

// Swapping A and B flips every sign; a unit or scale of the values changes
// no rank.
TEST(SignedRankTest, SymmetricInTheBuildsAndBlindToScale) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> noise(0.01, 0.03);
  for (std::size_t n : {7, 30, 99, 150, 400}) {
    std::vector<double> d(n), flipped(n), scaled(n);
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = noise(rng);
      flipped[i] = -d[i];
      scaled[i] = 1000 * d[i];
    }
    const double p = paired_p_value(d);
    EXPECT_GT(p, 0) << n;
    EXPECT_LE(p, 1) << n;
    EXPECT_NEAR(paired_p_value(flipped), p, 1e-12 * p) << n;
    EXPECT_NEAR(paired_p_value(scaled), p, 1e-12 * p) << n;
  }
}

// Past the exact range the normal approximation takes over; at the border
// both must give nearly the same p-value, far into the tail.
TEST(SignedRankTest, NormalApproximationMeetsTheExactCount) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> noise(0, 1);
  for (double shift : {0.0, 0.2, 0.4}) {
    std::vector<double> exact(kExactSignedRankRounds);
    for (double& d : exact) d = noise(rng) + shift;
    std::vector<double> approximated = exact;
    approximated.push_back(0.5 * (exact[0] + exact[1]));
    const double p_exact = paired_p_value(exact);
    const double p_normal = paired_p_value(approximated);
    EXPECT_NEAR(std::log(p_normal), std::log(p_exact), 0.25) << shift;
  }
}

}  // namespace
}  // namespace ixo::bench
