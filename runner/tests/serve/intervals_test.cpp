// The server's kept intervals are the figures drawing them again gives,
// keyed by everything they depend on, and bounded in bytes.
#include "runner/serve/intervals.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runner/stats/bootstrap.hpp"

namespace ixo::serve {
namespace {

void expect_same(const bench::Interval& kept, const bench::Interval& drawn, const char* what) {
  EXPECT_EQ(kept.estimate, drawn.estimate) << what;
  EXPECT_EQ(kept.low, drawn.low) << what;
  EXPECT_EQ(kept.high, drawn.high) << what;
}

TEST(KeptIntervals, AreTheDrawnFiguresAskedOnceOrAgain) {
  const std::vector<double> a = {10, 11, 9, 10.5, 12, 10.2, 9.8};
  const std::vector<double> b = {20, 21, 19, 22};
  // Keys that share their bytes but not their meaning: the split between
  // the two samples, the seed and the resamples are part of each.
  const struct {
    const char* what;
    std::vector<double> numerator, denominator;
    std::uint64_t seed;
    std::size_t resamples;
  } cases[] = {
      {"a/b", a, b, 1, 2000},
      {"a/b another seed", a, b, 2, 2000},
      {"a/b more resamples", a, b, 1, 4000},
      {"split after 1", {1, 2}, {3, 4, 5}, 1, 2000},
      {"split after 2", {1, 2, 3}, {4, 5}, 1, 2000},
  };
  KeptIntervals kept;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      expect_same(
          kept.ratio_of_medians(c.numerator, c.denominator, c.seed, c.resamples),
          bench::bootstrap_ratio_of_medians(c.numerator, c.denominator, c.seed, c.resamples),
          c.what);
      expect_same(kept.median(c.numerator, c.seed, c.resamples),
                  bench::bootstrap_median(c.numerator, c.seed, c.resamples), c.what);
    }
  }
  // Each ratio its own; the medians of a/b's three cases and of the two
  // splits' numerators are five more.
  EXPECT_EQ(kept.size(), 2 * std::size(cases));
  EXPECT_EQ(kept.drawn(), 2 * std::size(cases));  // the second round drew none
}

TEST(KeptIntervals, DropTheLeastRecentlyUsedBeyondTheirBytes) {
  const std::vector<std::vector<double>> samples = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  KeptIntervals probe;
  probe.median(samples[0], 1, 2000);
  const std::size_t one = probe.bytes();
  KeptIntervals kept(2 * one);
  kept.median(samples[0], 1, 2000);
  kept.median(samples[1], 1, 2000);
  kept.median(samples[0], 1, 2000);  // used again: samples[1] is now the oldest
  kept.median(samples[2], 1, 2000);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.bytes(), 2 * one);
  EXPECT_EQ(kept.drawn(), 3u);
  kept.median(samples[0], 1, 2000);
  kept.median(samples[2], 1, 2000);
  EXPECT_EQ(kept.drawn(), 3u);  // both kept
  expect_same(kept.median(samples[1], 1, 2000), bench::bootstrap_median(samples[1], 1, 2000),
              "dropped and drawn again");
  EXPECT_EQ(kept.drawn(), 4u);
}

}  // namespace
}  // namespace ixo::serve
